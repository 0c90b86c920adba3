#pragma once

#include "decode/AudioDecoder.h"
#include "decode/PcmConvert.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The inputs of a re-encoded join as one continuous stream of float frames in the target rate
// and channel count, pulled by the encoder's feeder. Inputs are opened one at a time, so that
// a list of thousands costs no more than a list of two.
class PcmSequence {
public:
    // Asked with each descriptor opened on an input, before any byte is read: a non-empty
    // answer (why the file is not the one that was checked) stops the sequence with it.
    using IdentityCheck = std::function<QString(int index, int fd)>;

    PcmSequence(QList<DecodeSource> inputs, int sampleRate, int channels);
    ~PcmSequence();
    PcmSequence(const PcmSequence&) = delete;
    PcmSequence& operator=(const PcmSequence&) = delete;

    void SetIdentityCheck(IdentityCheck check) { check_ = std::move(check); }

    // Learns every input's exact length: as the scan found it, or else by opening the input;
    // false (see Error()) when one cannot be opened or decoded. Needed before TotalFrames,
    // StartFrame and Read.
    bool Measure();

    // Sum of the inputs' lengths, each converted to the target rate (PcmConverter's rounding).
    qint64 TotalFrames() const { return total_; }
    // Where input `index` begins in the stream, in target frames.
    qint64 StartFrame(int index) const { return starts_.value(index, total_); }
    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }

    // Up to maxFrames interleaved frames; 0 at the end, negative on error.
    qint64 Read(float* interleaved, qint64 maxFrames);
    qint64 FramesRead() const { return delivered_; }
    double Progress() const { return total_ > 0 ? double(delivered_) / double(total_) : 1.0; }

    QString Error() const { return error_; }
    int FailedInput() const { return failedInput_; } // -1 when none

private:
    struct Facts {
        int sampleRate = 0;
        int channels = 0;
        qint64 frames = 0; // at the input's own rate
    };

    std::unique_ptr<AudioDecoder> Open(int index);
    bool StartNext();
    bool Fail(int index, const QString& reason);

    QList<DecodeSource> inputs_;
    int sampleRate_;
    int channels_;
    IdentityCheck check_;
    QList<Facts> facts_;
    QList<qint64> starts_;
    qint64 total_ = 0;
    bool measured_ = false;

    int current_ = -1;
    std::unique_ptr<AudioDecoder> decoder_;
    std::unique_ptr<PcmConverter> converter_;
    std::vector<float> decoded_;
    std::vector<float> ready_; // converted frames not yet read
    size_t readyAt_ = 0;       // in samples
    qint64 delivered_ = 0;
    QString error_;
    int failedInput_ = -1;
};

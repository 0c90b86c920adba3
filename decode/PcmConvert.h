#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

struct SwrContext;

// Brings interleaved float PCM of one rate and channel count to another, for joining files that
// differ. Channels are in WAVE order, as AudioDecoder gives them. The mix:
// - mono into two or more channels: the mono sample, unchanged, in front left and right;
// - stereo into three or more: front left and right, the rest silent;
// - stereo into mono: the average of the two;
// - three or more into fewer: libswresample's standard downmix (centre and surrounds at -3 dB,
//   LFE left out), scaled so that no output can exceed the loudest input;
// - three or more into mono: that stereo downmix, averaged.
// Resampling starts aligned (output frame 0 is input frame 0) and the length is exact.
class PcmConverter {
public:
    // `inputFrames` is the exact length of the input, known up front from the decoder.
    PcmConverter(int inRate, int inChannels, int outRate, int outChannels, qint64 inputFrames);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    bool Ok() const { return error_.isEmpty(); }
    QString Error() const { return error_; }

    // round(frames * outRate / inRate), exact halves rounded up: the length of `frames` at
    // inRate when played at outRate, to the nearest frame.
    static qint64 OutputFrames(qint64 frames, int inRate, int outRate);
    qint64 OutputFrames() const { return outputFrames_; }

    // Converts the next `frames` input frames, appending what is ready to *out. Never gives
    // more than OutputFrames() in all.
    bool Push(const float* in, qint64 frames, std::vector<float>* out);
    // After the last input: drains the resampler, then trims or pads with silence so that
    // exactly OutputFrames() have been given.
    bool Finish(std::vector<float>* out);

private:
    void Append(const float* frames, qint64 count, std::vector<float>* out);

    int inChannels_;
    int outChannels_;
    qint64 outputFrames_;
    qint64 given_ = 0;
    SwrContext* swr_ = nullptr; // null when the formats agree
    std::vector<float> scratch_;
    QString error_;
};

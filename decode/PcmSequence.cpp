/*
 * Joins the inputs into one stream of float frames at the target rate and channel count. Measure
 * must run first: it records each input's rate, channels and length in facts_ and its start in
 * starts_, opening a decoder only when the scan gave no figures. Read then pulls from one input at
 * a time: StartNext opens it, holds it to its facts and pairs it with a PcmConverter, and ready_
 * is refilled in chunks of kDecodeFrames. Failures go through Fail, whose error_ makes every later
 * Read return -1.
 */
#include "decode/PcmSequence.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kDecodeFrames = 4096;

} // namespace

PcmSequence::PcmSequence(QList<DecodeSource> inputs, int sampleRate, int channels)
    : inputs_(std::move(inputs)), sampleRate_(sampleRate), channels_(channels) {}

PcmSequence::~PcmSequence() = default;

// index -1 marks a failure of the sequence itself, which is reported without a file name.
bool PcmSequence::Fail(int index, const QString& reason) {
    failedInput_ = index;
    error_ = index >= 0 ? QStringLiteral("%1 could not be decoded: %2")
                              .arg(QDir::toNativeSeparators(inputs_.at(index).path), reason)
                        : reason;
    // Dropping the decoder and converter closes the current input.
    decoder_.reset();
    converter_.reset();
    return false;
}

std::unique_ptr<AudioDecoder> PcmSequence::Open(int index) {
    const DecodeSource& source = inputs_.at(index);
    const int fd = ::open(QFile::encodeName(source.path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(index, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // The check sees the bare descriptor before the decoder reads any byte.
    if (check_) {
        const QString mismatch = check_(index, fd);
        // On a mismatch the descriptor is closed here, because no decoder has taken it yet.
        if (!mismatch.isEmpty()) {
            ::close(fd);
            Fail(index, mismatch);
            return nullptr;
        }
    }
    QString why;
    std::unique_ptr<AudioDecoder> decoder = OpenDecoder(fd, source, &why);
    if (!decoder) {
        Fail(index, why);
    }
    return decoder;
}

bool PcmSequence::Measure() {
    if (sampleRate_ <= 0 || channels_ < 1) {
        return Fail(-1, QStringLiteral("No target format to convert to."));
    }
    // Clearing lets Measure run again with facts_ and starts_ index-aligned with inputs_.
    facts_.clear();
    starts_.clear();
    total_ = 0;
    for (int i = 0; i < inputs_.size(); ++i) {
        Facts facts;
        if (const auto& scanned = inputs_[i].scanned) {
            // Read already; the decoder that reads the input later is held to it.
            facts = {scanned->sampleRate, scanned->channels, scanned->frames};
        } else {
            const std::unique_ptr<AudioDecoder> decoder = Open(i);
            if (!decoder) {
                return false;
            }
            facts = {decoder->SampleRate(), decoder->Channels(), decoder->TotalFrames()};
        }
        facts_.append(facts);
        starts_.append(total_);
        // Two inputs of 44100 frames at 44100 Hz with a 48000 Hz target give starts 0 and 48000
        // and total_ 96000.
        total_ += PcmConverter::OutputFrames(facts.frames, facts.sampleRate, sampleRate_);
    }
    measured_ = true;
    return true;
}

bool PcmSequence::StartNext() {
    decoder_.reset();
    converter_.reset();
    ++current_;
    if (current_ >= inputs_.size()) {
        return true;
    }
    decoder_ = Open(current_);
    if (!decoder_) {
        return false;
    }
    const Facts& expected = facts_.at(current_);
    if (decoder_->SampleRate() != expected.sampleRate ||
        decoder_->Channels() != expected.channels || decoder_->TotalFrames() != expected.frames) {
        return Fail(current_, QStringLiteral("the file changed after it was measured"));
    }
    // Built from the measured facts, so its exact output length matches what starts_ and total_
    // promised.
    converter_ = std::make_unique<PcmConverter>(expected.sampleRate, expected.channels, sampleRate_,
                                                channels_, expected.frames);
    if (!converter_->Ok()) {
        return Fail(current_, converter_->Error());
    }
    // Room for one read of kDecodeFrames at this input's own channel count.
    decoded_.resize(size_t(kDecodeFrames) * size_t(expected.channels));
    return true;
}

qint64 PcmSequence::Read(float* interleaved, qint64 maxFrames) {
    if (!error_.isEmpty()) {
        return -1;
    }
    if (!measured_) {
        Fail(-1, QStringLiteral("The inputs were not measured before reading."));
        return -1;
    }
    // Refills until converted frames exist, because a Push may yield none while the resampler
    // buffers.
    while (readyAt_ == ready_.size()) {
        ready_.clear();
        readyAt_ = 0;
        if (!decoder_) {
            // current_ starts at -1, so the first Read opens input 0; past the last input, 0 means
            // the end.
            if (current_ + 1 >= inputs_.size()) {
                return 0;
            }
            if (!StartNext()) {
                return -1;
            }
            continue;
        }
        const qint64 got = decoder_->Read(decoded_.data(), kDecodeFrames);
        if (got < 0) {
            Fail(current_, decoder_->Error());
            return -1;
        }
        // A read of 0 is the input's end: Finish drains and pads this input to its exact length.
        const bool ok =
            got > 0 ? converter_->Push(decoded_.data(), got, &ready_) : converter_->Finish(&ready_);
        if (!ok) {
            Fail(current_, converter_->Error());
            return -1;
        }
        if (got == 0) {
            decoder_.reset(); // closes the file before the next one opens
            converter_.reset();
        }
    }
    // ready_ holds whole frames of channels_ samples, so the division is exact; a Read returns
    // fewer than maxFrames when the buffer runs short.
    const qint64 frames = std::min<qint64>(maxFrames, qint64(ready_.size() - readyAt_) / channels_);
    std::copy_n(ready_.data() + readyAt_, frames * channels_, interleaved);
    readyAt_ += size_t(frames * channels_);
    delivered_ += frames;
    return frames;
}

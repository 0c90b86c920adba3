/*
 * Implements PcmConverter on libswresample. The constructor either passes samples straight through
 * or builds an SwrContext with float on both sides, a mixing matrix from MixMatrix and, when rates
 * differ, the soxr resampler. Push feeds input in bounded slices, and Finish drains what the
 * resampler still holds. Both send every output frame through Append, which counts frames in
 * given_ and drops any past outputFrames_, the length OutputFrames works out up front. Finish then
 * pads with silence to that length, and an error_ set at any step makes Push and Finish refuse
 * from then on.
 */
#include "decode/PcmConvert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace {

// The positions of n channels as Vorbis, Opus and FLAC define them, in WAVE order.
AVChannelLayout LayoutOf(int channels) {
    AVChannelLayout layout{};
    // Indexed by channel count minus one, so kMasks[5] is the six-channel layout.
    static constexpr quint64 kMasks[] = {
        AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_SURROUND,
        AV_CH_LAYOUT_QUAD,    AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK,
        AV_CH_LAYOUT_6POINT1, AV_CH_LAYOUT_7POINT1,
    };
    if (channels >= 1 && channels <= 8) {
        av_channel_layout_from_mask(&layout, kMasks[channels - 1]);
    } else {
        // Counts outside 1 to 8 take libavutil's default layout for that count.
        av_channel_layout_default(&layout, channels);
    }
    return layout;
}

// Turns a libav error code into readable text for error_ messages.
QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The mixing matrix, matrix[out * inChannels + in]; empty when the counts agree.
std::vector<double> MixMatrix(int inChannels, int outChannels) {
    // Rows are outputs and columns are inputs: with 2 inputs and 1 output there are 2 entries,
    // at(0,0) and at(0,1).
    std::vector<double> matrix(size_t(inChannels) * size_t(outChannels), 0.0);
    auto at = [&](int out, int in) -> double& {
        return matrix[size_t(out) * size_t(inChannels) + size_t(in)];
    };
    // Equal counts need no matrix, and the empty result tells the constructor to skip
    // swr_set_matrix.
    if (inChannels == outChannels) {
        return {};
    }
    if (inChannels == 1) {
        // No pan law: a mono recording keeps its level in each loudspeaker.
        at(0, 0) = 1.0;
        // Only the first two outputs, front left and right in WAVE order, get the signal; any
        // others stay at zero.
        at(1, 0) = 1.0;
        return matrix;
    }
    // A straight copy, so 2 into 6 channels leaves centre, LFE and both surrounds at zero.
    if (inChannels == 2 && outChannels > 2) {
        at(0, 0) = 1.0;
        at(1, 1) = 1.0;
        return matrix;
    }
    // Here outChannels is 1, because 2 was handled as equal counts, so both inputs are halved into
    // the one output.
    if (inChannels == 2) {
        at(0, 0) = 0.5;
        at(0, 1) = 0.5;
        return matrix;
    }
    // Three or more channels: the standard downmix, normalised so that it cannot clip.
    const int mixTo = std::max(2, outChannels);
    // Mono output first gets a stereo downmix, because mixTo is at least 2, and that downmix is
    // averaged below.
    AVChannelLayout in = LayoutOf(inChannels);
    AVChannelLayout out = LayoutOf(mixTo);
    // libswresample scales the whole 64 x 64 matrix when normalising, whatever the layouts.
    constexpr int kMax = 64;
    // swr_build_matrix2 writes with a row stride of kMax, so row o starts at full[o * 64].
    std::vector<double> full(size_t(kMax) * kMax, 0.0);
    // The two M_SQRT1_2 arguments are the centre and surround gains, 0.0 is the LFE gain and
    // maxval 1.0 is the normalisation target.
    const int status = swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0,
                                         full.data(), kMax, AV_MATRIX_ENCODING_NONE, nullptr);
    std::vector<double> mixed(size_t(inChannels) * size_t(mixTo), 0.0);
    // Repacks the top-left mixTo x inChannels block into the tight stride that swr_set_matrix
    // later reads with inChannels as its stride.
    for (int o = 0; o < mixTo; ++o) {
        for (int c = 0; c < inChannels; ++c) {
            mixed[size_t(o) * size_t(inChannels) + size_t(c)] =
                full[size_t(o) * size_t(kMax) + size_t(c)];
        }
    }
    // Released before the status check so that a failed build also frees both layouts.
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (status < 0) {
        // An empty result for differing counts makes the constructor fail with "no mix".
        return {};
    }
    if (outChannels == 1) {
        for (int c = 0; c < inChannels; ++c) {
            // Row 0 is the stereo left mix and row 1, at mixed[inChannels + c], the right; each
            // input's mono weight is their mean.
            at(0, c) = (mixed[size_t(c)] + mixed[size_t(inChannels) + size_t(c)]) / 2.0;
        }
        return matrix;
    }
    return mixed;
}

} // namespace

qint64 PcmConverter::OutputFrames(qint64 frames, int inRate, int outRate) {
    // Equal rates keep the count; a non-positive rate gives 0, and the constructor reports that
    // case as an error.
    if (inRate == outRate || inRate <= 0 || outRate <= 0) {
        return inRate == outRate ? frames : 0;
    }
    // Whole seconds apart from the rest, so that hours at high rates cannot overflow.
    const qint64 seconds = frames / inRate;
    const qint64 rest = frames % inRate;
    // Rounds to nearest with halves up by adding inRate before dividing by 2 * inRate: 1 frame
    // from 2 Hz to 1 Hz gives (2 + 2) / 4 = 1. For 1001 frames from 44100 to 48000 it gives (1001
    // * 96000 + 44100) / 88200 = 1090, the nearest to 1089.52.
    return seconds * outRate + (rest * outRate * 2 + inRate) / (qint64(inRate) * 2);
}

PcmConverter::PcmConverter(int inRate, int inChannels, int outRate, int outChannels,
                           qint64 inputFrames)
    : inChannels_(inChannels), outChannels_(outChannels),
      outputFrames_(OutputFrames(inputFrames, inRate, outRate)) {
    // 64 matches the matrix width MixMatrix hands to swr_build_matrix2; once error_ is set, Push
    // and Finish return false.
    if (inRate <= 0 || outRate <= 0 || inChannels < 1 || outChannels < 1 || inChannels > 64 ||
        outChannels > 64) {
        error_ = QStringLiteral("cannot convert %1 Hz, %2 channels to %3 Hz, %4 channels")
                     .arg(inRate)
                     .arg(inChannels)
                     .arg(outRate)
                     .arg(outChannels);
        return;
    }
    // swr_ stays null, so Push copies frames straight through Append and Finish only pads.
    if (inRate == outRate && inChannels == outChannels) {
        return; // nothing to do but count
    }
    AVChannelLayout in = LayoutOf(inChannels);
    AVChannelLayout out = LayoutOf(outChannels);
    // Only the rate and layout change, since both sides are interleaved float; once allocated,
    // swr_ is freed by the destructor even if a later step fails.
    int status = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, outRate, &in,
                                     AV_SAMPLE_FMT_FLT, inRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (status < 0) {
        error_ = QStringLiteral("libswresample: %1").arg(AvError(status));
        return;
    }
    const std::vector<double> matrix = MixMatrix(inChannels, outChannels);
    if (inChannels != outChannels && matrix.empty()) {
        error_ = QStringLiteral("no mix from %1 to %2 channels").arg(inChannels).arg(outChannels);
        return;
    }
    // Must come before swr_init; inChannels is the row stride, matching MixMatrix's packing.
    if (!matrix.empty() && (status = swr_set_matrix(swr_, matrix.data(), inChannels)) < 0) {
        error_ = QStringLiteral("libswresample: %1").arg(AvError(status));
        return;
    }
    // SoX's resampler where libswresample has it: a flatter passband than its own. Both start
    // aligned with the input and give ceil(frames * outRate / inRate) once drained.
    if (inRate != outRate) {
        // If soxr is not available, swr_init below fails and the retry switches to libswresample's
        // own resampler.
        av_opt_set(swr_, "resampler", "soxr", 0);
    }
    if (swr_init(swr_) < 0) {
        av_opt_set(swr_, "resampler", "swr", 0);
        if ((status = swr_init(swr_)) < 0) {
            error_ = QStringLiteral("libswresample: %1").arg(AvError(status));
        }
    }
}

PcmConverter::~PcmConverter() {
    swr_free(&swr_);
}

void PcmConverter::Append(const float* frames, qint64 count, std::vector<float>* out) {
    // Clamps to what is still owed: with outputFrames_ 1090 and given_ 1085, a 10-frame chunk
    // keeps only its first 5 frames.
    count = std::min(count, outputFrames_ - given_);
    if (count <= 0) {
        return;
    }
    out->insert(out->end(), frames, frames + count * outChannels_);
    given_ += count;
}

bool PcmConverter::Push(const float* in, qint64 frames, std::vector<float>* out) {
    // A converter that failed at construction or in an earlier call stays failed.
    if (!Ok()) {
        return false;
    }
    if (swr_ == nullptr) {
        Append(in, frames, out);
        return true;
    }
    while (frames > 0) {
        // Slices of at most 16384 frames keep the count within swr_convert's int arguments and
        // keep scratch_ bounded.
        const int step = int(std::min<qint64>(frames, 16384));
        // An upper bound on output for this slice, including frames already buffered, so no
        // converted output is left behind.
        const int room = swr_get_out_samples(swr_, step);
        // At least one frame of room, so scratch_ has storage even when the bound is 0.
        scratch_.resize(size_t(std::max(room, 1)) * size_t(outChannels_));
        auto* target = reinterpret_cast<uint8_t*>(scratch_.data());
        const auto* source = reinterpret_cast<const uint8_t*>(in);
        // May give fewer frames than the slice, or none, while the resampler holds frames back;
        // Finish recovers them.
        const int got = swr_convert(swr_, &target, room, &source, step);
        if (got < 0) {
            error_ = QStringLiteral("libswresample: %1").arg(AvError(got));
            return false;
        }
        Append(scratch_.data(), got, out);
        in += qint64(step) * inChannels_;
        frames -= step;
    }
    return true;
}

bool PcmConverter::Finish(std::vector<float>* out) {
    if (!Ok()) {
        return false;
    }
    if (swr_ != nullptr) {
        for (;;) {
            // The loop asks how much is still buffered and stops once swr_convert without input
            // gives nothing more.
            const int room = std::max(swr_get_out_samples(swr_, 0), 1);
            scratch_.resize(size_t(room) * size_t(outChannels_));
            auto* target = reinterpret_cast<uint8_t*>(scratch_.data());
            // Null input with count 0 is libswresample's flush request.
            const int got = swr_convert(swr_, &target, room, nullptr, 0);
            if (got < 0) {
                error_ = QStringLiteral("libswresample: %1").arg(AvError(got));
                return false;
            }
            if (got == 0) {
                break;
            }
            Append(scratch_.data(), got, out);
        }
    }
    // The resampler gives one frame more or less than the rounded length; silence fills in.
    out->resize(out->size() + size_t(outputFrames_ - given_) * size_t(outChannels_), 0.0f);
    // Append never lets given_ pass outputFrames_, so the resize above only pads; a resampler
    // yielding 1089 of 1090 frames gets one silent frame.
    given_ = outputFrames_;
    return true;
}

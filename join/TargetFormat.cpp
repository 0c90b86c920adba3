#include "join/TargetFormat.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// libvorbis' nominal rates for 44.1 kHz stereo at quality 0 to 10, for layouts it has no
// setup for.
constexpr double kNominalStereo[] = {64000,  80000,  96000,  112000, 128000, 160000,
                                     192000, 224000, 256000, 320000, 500000};

constexpr int kLosslessVorbisQuality = 8;
constexpr int kLosslessOpusPerPair = 192000;

double VorbisNominal(int channels, int sampleRate, int quality) {
    // libvorbisenc keeps a little memory of every setup it completes without an encoder behind
    // it, so each setting is asked once.
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, double> known;
    const std::lock_guard lock(mutex);
    const auto key = std::make_tuple(channels, sampleRate, quality);
    if (const auto found = known.find(key); found != known.end()) {
        return found->second;
    }
    vorbis_info info;
    vorbis_info_init(&info);
    double nominal = -1;
    // The nominal rate is filled in only once the setup is complete.
    if (vorbis_encode_setup_vbr(&info, channels, sampleRate, float(quality) / 10.0f) == 0 &&
        vorbis_encode_setup_init(&info) == 0) {
        nominal = double(info.bitrate_nominal);
    }
    vorbis_info_clear(&info);
    if (nominal <= 0) {
        nominal = kNominalStereo[quality] * std::max(1, channels) / 2.0;
    }
    known.emplace(key, nominal);
    return nominal;
}

// The setup header libvorbis makes at `quality` (0 to 10) for this layout; empty where it makes
// none.
QByteArray MakeLibvorbisSetup(int channels, int sampleRate, int quality) {
    // Layouts libvorbis has no setup of its own for would only cost time and memory.
    if (channels < 1 || channels > 8 || sampleRate < 1 || sampleRate > 192000) {
        return QByteArray();
    }
    QByteArray made;
    vorbis_info info;
    vorbis_info_init(&info);
    // A whole encoder, set up and cleared: a setup alone leaves memory behind.
    if (vorbis_encode_init_vbr(&info, channels, sampleRate, float(quality) / 10.0f) == 0) {
        vorbis_comment comment;
        vorbis_comment_init(&comment);
        vorbis_dsp_state dsp;
        if (vorbis_analysis_init(&dsp, &info) == 0) {
            ogg_packet identification;
            ogg_packet comments;
            ogg_packet setup;
            if (vorbis_analysis_headerout(&dsp, &comment, &identification, &comments, &setup) ==
                0) {
                made = QByteArray(reinterpret_cast<const char*>(setup.packet), setup.bytes);
            }
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
    }
    vorbis_info_clear(&info);
    return made;
}

// The same, made once per layout and quality: an encoder takes a few tens of milliseconds to
// set up, so only the qualities asked about are made.
const QByteArray& LibvorbisSetup(int channels, int sampleRate, int quality) {
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, QByteArray> known;
    const std::lock_guard lock(mutex);
    const auto key = std::make_tuple(channels, sampleRate, quality);
    auto found = known.find(key);
    if (found == known.end()) {
        found = known.emplace(key, MakeLibvorbisSetup(channels, sampleRate, quality)).first;
    }
    return found->second;
}

QString ChannelsName(int channels) {
    return channels == 1   ? QStringLiteral("mono")
           : channels == 2 ? QStringLiteral("stereo")
                           : QStringLiteral("%1 channels").arg(channels);
}

// The key whose durations add up to the most, ties to the higher key.
int LargestShare(const std::map<int, double>& durations) {
    int best = 0;
    double bestDuration = -1;
    for (const auto& [key, duration] : durations) {
        // Keys come in increasing order, so >= lets the higher of equal shares win.
        if (duration >= bestDuration * (1 - 1e-12)) {
            best = key;
            bestDuration = duration;
        }
    }
    return best;
}

// The quality rule, for levels that grow with quality.
int ChooseLevel(const QList<StreamFacts>& inputs, double total,
                const std::function<int(const StreamFacts&)>& levelOf, int losslessLevel) {
    std::map<int, double> byLevel;
    double lossless = 0;
    for (const StreamFacts& input : inputs) {
        if (input.lossless) {
            lossless += input.duration;
        } else {
            byLevel[levelOf(input)] += input.duration;
        }
    }
    const double tenth = total / 10.0;
    // The best level that carries a tenth: levels come in increasing order.
    std::optional<int> best;
    for (const auto& [level, seconds] : byLevel) {
        if (seconds >= tenth) {
            best = level;
        }
    }
    if (best) {
        return *best;
    }
    if (lossless >= tenth || byLevel.empty()) {
        return losslessLevel;
    }
    return LargestShare(byLevel);
}

} // namespace

int VorbisQualityOf(const StreamFacts& input) {
    const int byRate = VorbisQualityForBitrate(input.bitrate, input.channels, input.sampleRate);
    if (input.codec != OggCodec::Vorbis || input.scan.links.empty()) {
        return byRate;
    }
    const OggLink& first = input.scan.links.front();
    if (first.codec != OggCodec::Vorbis || first.headers.size() < 3) {
        return byRate;
    }
    // The qualities whose setup this is; qualities that share a setup (the top two do) are
    // told apart by the rate. The rate's own quality is asked first, and mostly it is the one.
    const auto made = [&](int quality) {
        const QByteArray& setup = LibvorbisSetup(first.channels, first.sampleRate, quality);
        return !setup.isEmpty() && setup == first.headers.at(2);
    };
    if (made(byRate)) {
        return byRate;
    }
    // Else the nearest quality below that makes it and the nearest above: with both, the rate
    // lies between qualities of this setup and stays; with one, it is that one.
    int below = -1;
    for (int quality = byRate - 1; quality >= 0 && below < 0; --quality) {
        below = made(quality) ? quality : -1;
    }
    int above = -1;
    for (int quality = byRate + 1; quality <= 10 && above < 0; ++quality) {
        above = made(quality) ? quality : -1;
    }
    if (below >= 0 && above >= 0) {
        return byRate;
    }
    return below >= 0 ? below : (above >= 0 ? above : byRate);
}

int VorbisQualityForBitrate(double bitrate, int channels, int sampleRate) {
    for (int quality = 0; quality <= 10; ++quality) {
        if (VorbisNominal(channels, sampleRate, quality) >= bitrate * 0.98) { // rounding slack
            return quality;
        }
    }
    return 10;
}

TargetFormat ChooseTargetFormat(const QList<StreamFacts>& inputs) {
    TargetFormat target;
    std::map<int, double> byRate;
    std::map<int, double> byChannels;
    double total = 0;
    double opus = 0;
    bool allLossless = !inputs.isEmpty();
    for (const StreamFacts& input : inputs) {
        const double duration = std::max(0.0, input.duration);
        byRate[input.sampleRate] += duration;
        byChannels[input.channels] += duration;
        total += duration;
        allLossless = allLossless && input.lossless;
        if (input.codec == OggCodec::Opus) {
            opus += duration;
        }
    }
    if (inputs.isEmpty()) {
        return target;
    }
    target.sampleRate = LargestShare(byRate);
    target.channels = std::clamp(LargestShare(byChannels), 1, 8); // what all three carry
    if (allLossless) {
        target.codec = OggCodec::Flac;
    } else if (opus > total / 2) {
        target.codec = OggCodec::Opus;
        target.sampleRate = 48000;
        const int perPair = ChooseLevel(
            inputs, total,
            [](const StreamFacts& input) {
                // Whole kbit/s, so that files of nearly the same rate count as one level.
                return int(std::lround(input.bitrate * 2 / std::max(1, input.channels) / 1000)) *
                       1000;
            },
            kLosslessOpusPerPair);
        const int bitrate = int(std::lround(double(perPair) * target.channels / 2.0 / 1000)) * 1000;
        target.opusBitrate = std::clamp(bitrate, 6000 * target.channels, 256000 * target.channels);
    } else {
        target.codec = OggCodec::Vorbis;
        target.vorbisQuality = ChooseLevel(
            inputs, total, [](const StreamFacts& input) { return VorbisQualityOf(input); },
            kLosslessVorbisQuality);
    }
    return target;
}

QString TargetFormat::Describe() const {
    const QString format = QStringLiteral("%1 Hz %2, ").arg(sampleRate).arg(ChannelsName(channels));
    switch (codec) {
    case OggCodec::Flac:
        return format + QStringLiteral("FLAC");
    case OggCodec::Opus:
        return format + QStringLiteral("Opus %1 kbit/s").arg(opusBitrate / 1000);
    case OggCodec::Vorbis:
    case OggCodec::Speex: // never a target: ChooseTargetFormat picks Vorbis for it
        break;
    }
    return format + QStringLiteral("Vorbis quality %1").arg(vorbisQuality);
}

QStringList TargetFormat::EncoderArguments() const {
    // No -nostdin: standard input carries the audio.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"),        QStringLiteral("-f"),
                          QStringLiteral("f32le"),        QStringLiteral("-ar"),
                          QString::number(sampleRate),    QStringLiteral("-ac"),
                          QString::number(channels),      QStringLiteral("-i"),
                          QStringLiteral("pipe:0"),       QStringLiteral("-map_metadata"),
                          QStringLiteral("-1"),           QStringLiteral("-c:a")};
    switch (codec) {
    case OggCodec::Flac:
        arguments << QStringLiteral("flac") << QStringLiteral("-compression_level")
                  << QStringLiteral("5");
        break;
    case OggCodec::Opus:
        arguments << QStringLiteral("libopus") << QStringLiteral("-b:a")
                  << QString::number(opusBitrate);
        break;
    case OggCodec::Vorbis:
    case OggCodec::Speex: // never a target, as above
        arguments << QStringLiteral("libvorbis") << QStringLiteral("-q:a")
                  << QString::number(vorbisQuality);
        break;
    }
    arguments << QStringLiteral("-f") << QStringLiteral("ogg") << QStringLiteral("pipe:1");
    return arguments;
}

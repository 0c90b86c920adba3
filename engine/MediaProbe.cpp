/*
 * Reads an input's header through libavformat, forcing the Ogg demuxer, and fills StreamFacts from
 * the first audio stream without decoding. The checks run in order: file, container, audio stream,
 * rate and channels, duration. Each failure returns with a reason and ok left false, closing the
 * demuxer once it is open. JoinKey then reduces the codec setup to a key that matching streams
 * share and sets the junction slack; for Vorbis it may also replace the size-based bitrate with
 * the encoder's nominal one.
 */
#include "engine/MediaProbe.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The three Vorbis headers travel in the extradata, Xiph-laced: a count byte (2), the sizes of
// the first two as runs of bytes, then the headers one after another.
bool SplitXiph(const QByteArray& data, QByteArray headers[3]) {
    // Example: bytes 02 FF 10 1E ... give a first header of 255 + 16 = 271 bytes and a second of
    // 30, and the third is whatever follows; a 255 byte means the size carries on into the next
    // byte.
    if (data.size() < 3 || static_cast<uchar>(data[0]) != 2) {
        return false;
    }
    qsizetype pos = 1;
    qsizetype sizes[2] = {0, 0};
    for (qsizetype& size : sizes) {
        uchar byte = 0;
        do {
            if (pos >= data.size()) {
                return false;
            }
            byte = static_cast<uchar>(data[pos++]);
            size += byte;
        } while (byte == 255);
    }
    // Both laced sizes must fit in what is left; the third header may then be empty.
    if (pos + sizes[0] + sizes[1] > data.size()) {
        return false;
    }
    headers[0] = data.mid(pos, sizes[0]);
    headers[1] = data.mid(pos + sizes[0], sizes[1]);
    headers[2] = data.mid(pos + sizes[0] + sizes[1]);
    return true;
}

QByteArray JoinKey(const AVCodecParameters& codec, const QByteArray& extradata, double& bitrate,
                   double& slack, int sampleRate) {
    const QByteArray name = avcodec_get_name(codec.codec_id);
    if (codec.codec_id == AV_CODEC_ID_VORBIS) {
        QByteArray headers[3];
        if (SplitXiph(extradata, headers) && headers[0].size() >= 30) {
            // Identification and setup header; the comment header (tags) does not matter.
            const auto* id = reinterpret_cast<const uchar*>(headers[0].constData());
            // Bytes 20 to 23 of the identification header are the nominal bitrate, little-endian
            // and signed; zero or less keeps the size-based figure ProbeFile already set.
            const qint32 nominal = static_cast<qint32>(id[20] | id[21] << 8 | id[22] << 16 |
                                                       static_cast<quint32>(id[23]) << 24);
            if (nominal > 0) {
                bitrate = nominal;
            }
            // The high nibble of byte 28 is the log2 of the long block size, so 11 gives 2048
            // samples, about 0.046 s at 44100 Hz.
            slack = static_cast<double>(1 << (id[28] >> 4)) / sampleRate; // the long block
            return name + ':' + headers[0] + headers[2];
        }
    } else if (codec.codec_id == AV_CODEC_ID_FLAC && extradata.size() >= 18) {
        // Stream info without the frame sizes, the sample count and the checksum: block sizes,
        // then rate, channels and sample size.
        return name + ':' + extradata.left(4) + extradata.mid(10, 3) +
               static_cast<char>(extradata[13] & 0xF0);
    }
    // Bytes 10 and 11 of OpusHead hold the pre-skip, little-endian, and 960 samples are added: a
    // pre-skip of 312 gives 1272 / 48000 = 0.0265 s. FLAC keeps the slack it came in with, and any
    // other codec, including Vorbis whose headers could not be split, gets 0.1 s.
    if (codec.codec_id == AV_CODEC_ID_OPUS && extradata.size() >= 12) {
        const int preSkip = static_cast<uchar>(extradata[10]) | static_cast<uchar>(extradata[11])
                                                                    << 8;
        slack = (preSkip + 960) / 48000.0;
    } else if (codec.codec_id != AV_CODEC_ID_FLAC) {
        slack = 0.1;
    }
    // Opus (its OpusHead) and anything else: the whole setup must match.
    return name + ':' + QByteArray::number(codec.sample_rate) + ':' +
           QByteArray::number(codec.ch_layout.nb_channels) + ':' + extradata;
}

} // namespace

QString StreamFacts::Describe() const {
    // Example: one channel of "opus" at 48000 gives "48000 Hz mono Opus"; "flac" becomes "FLAC",
    // and other names only gain a capital first letter.
    const QString layout = channels == 1   ? QStringLiteral("mono")
                           : channels == 2 ? QStringLiteral("stereo")
                                           : QStringLiteral("%1 channels").arg(channels);
    QString name = codec == QStringLiteral("flac") ? QStringLiteral("FLAC") : codec;
    if (!name.isEmpty()) {
        name[0] = name[0].toUpper();
    }
    return QStringLiteral("%1 Hz %2 %3").arg(sampleRate).arg(layout, name);
}

StreamFacts ProbeFile(const QString& path) {
    StreamFacts facts;
    const QFileInfo info(path);
    if (!info.exists()) {
        facts.problem = QStringLiteral("not found");
        return facts;
    }
    if (!info.isFile()) {
        facts.problem = QStringLiteral("not a file");
        return facts;
    }
    if (info.size() == 0) {
        facts.problem = QStringLiteral("empty");
        return facts;
    }
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, QFile::encodeName(path).constData(),
                                           av_find_input_format("ogg"), nullptr);
    if (opened < 0) {
        // A permission error and plain bad data get short reasons; any other error carries the
        // library's own message.
        facts.problem = opened == AVERROR(EACCES) ? QStringLiteral("cannot be read")
                        : opened == AVERROR_EOF || opened == AVERROR_INVALIDDATA
                            ? QStringLiteral("not Ogg audio")
                            : QStringLiteral("not Ogg audio (%1)").arg(AvError(opened));
        return facts;
    }
    const AVStream* stream = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream = context->streams[i];
            break;
        }
    }
    if (stream == nullptr || stream->codecpar->codec_id == AV_CODEC_ID_NONE) {
        facts.problem = QStringLiteral("no audio stream");
        avformat_close_input(&context);
        return facts;
    }
    const AVCodecParameters& codec = *stream->codecpar;
    const QByteArray extradata(reinterpret_cast<const char*>(codec.extradata),
                               codec.extradata_size);
    facts.codec = QString::fromLatin1(avcodec_get_name(codec.codec_id));
    facts.sampleRate = codec.sample_rate;
    facts.channels = codec.ch_layout.nb_channels;
    // The rate is the 20 bits starting at byte 10, and the channel count is three bits of byte 12
    // plus one; 44100 is 0x0AC44, stored as 0A C4 4x.
    if (codec.codec_id == AV_CODEC_ID_FLAC && facts.sampleRate <= 0 && extradata.size() >= 18) {
        // The Ogg reader leaves these to the decoder; the stream info has them.
        const auto* streamInfo = reinterpret_cast<const uchar*>(extradata.constData());
        facts.sampleRate = streamInfo[10] << 12 | streamInfo[11] << 4 | streamInfo[12] >> 4;
        facts.channels = ((streamInfo[12] >> 1) & 7) + 1;
    }
    if (facts.sampleRate <= 0 || facts.channels <= 0) {
        facts.problem = QStringLiteral("no audio stream");
        avformat_close_input(&context);
        return facts;
    }
    // The stream's own duration in its time base is preferred, then the container's in
    // AV_TIME_BASE units; the negated test below also rejects NaN.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        facts.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        facts.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    }
    if (!(facts.duration > 0)) {
        facts.problem = QStringLiteral("no audio in it (or cut short)");
        avformat_close_input(&context);
        return facts;
    }
    // Example: 4,000,000 bytes over 200 s give 160000 bits per second, container overhead
    // included.
    facts.bitrate = static_cast<double>(info.size()) * 8.0 / facts.duration;
    facts.lossless = codec.codec_id == AV_CODEC_ID_FLAC || codec.codec_id == AV_CODEC_ID_PCM_S16LE;
    facts.joinKey = JoinKey(codec, extradata, facts.bitrate, facts.junctionSlack, facts.sampleRate);
    // Stream tags are read before container tags, and the first value found for a key wins; only
    // title, artist and album are looked up.
    for (const AVDictionary* tags : {stream->metadata, context->metadata}) {
        for (const char* key : {"title", "artist", "album"}) {
            const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
            if (entry != nullptr && !facts.tags.contains(QLatin1String(key))) {
                facts.tags.insert(QLatin1String(key), QString::fromUtf8(entry->value));
            }
        }
    }
    avformat_close_input(&context);
    facts.ok = true;
    return facts;
}

#include "ogg/OggPackets.h"

#include "ogg/OggComments.h"

#include <array>
#include <cstring>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>
#include <vorbis/codec.h>

namespace {

quint32 Le16(const unsigned char* p) {
    return quint32(p[0]) | quint32(p[1]) << 8;
}
quint32 Le32(const unsigned char* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint32 Be16(const unsigned char* p) {
    return quint32(p[0]) << 8 | quint32(p[1]);
}

const unsigned char* Bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

bool StartsWith(const unsigned char* data, long size, const char* magic, long length) {
    return size >= length && std::memcmp(data, magic, size_t(length)) == 0;
}

// FLAC's checksums: CRC-8 (x^8+x^2+x+1) over frame headers, CRC-16 (x^16+x^15+x^2+1) over
// whole frames.
struct FlacCrcTables {
    std::array<quint8, 256> crc8{};
    std::array<quint16, 256> crc16{};
    FlacCrcTables() {
        for (int i = 0; i < 256; ++i) {
            quint8 c8 = quint8(i);
            quint16 c16 = quint16(i << 8);
            for (int bit = 0; bit < 8; ++bit) {
                c8 = quint8((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
                c16 = quint16((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
            }
            crc8[size_t(i)] = c8;
            crc16[size_t(i)] = c16;
        }
    }
};
const FlacCrcTables& CrcTables() {
    static const FlacCrcTables tables;
    return tables;
}
quint8 FlacCrc8(const unsigned char* data, long size) {
    quint8 crc = 0;
    for (long i = 0; i < size; ++i) {
        crc = CrcTables().crc8[crc ^ data[i]];
    }
    return crc;
}
quint16 FlacCrc16(const unsigned char* data, long size) {
    quint16 crc = 0;
    for (long i = 0; i < size; ++i) {
        crc = quint16((crc << 8) ^ CrcTables().crc16[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

struct FlacHeaderLayout {
    FlacFrameHeader header;
    long numberEnd = 0; // the coded number runs from byte 4 to here
    long length = 0;    // header bytes including the CRC-8
};

std::optional<FlacHeaderLayout> ReadFlacLayout(const unsigned char* data, long size) {
    if (size < 6 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8) {
        return std::nullopt;
    }
    FlacHeaderLayout layout;
    layout.header.variableBlockSize = (data[1] & 1) != 0;
    const int sizeCode = data[2] >> 4;
    const int rateCode = data[2] & 0x0F;
    const int channelCode = data[3] >> 4;
    const int bitsCode = (data[3] >> 1) & 0x07;
    constexpr int kLastChannelCode = 10; // 0-7: 1-8 channels; 8-10: stereo, decorrelated
    if (sizeCode == 0 || rateCode == 15 || channelCode > kLastChannelCode || bitsCode == 3 ||
        (data[3] & 1) != 0) {
        return std::nullopt;
    }
    layout.header.channels = channelCode < 8 ? channelCode + 1 : 2;
    static constexpr int kBits[] = {0, 8, 12, 0, 16, 20, 24, 32};
    layout.header.bitsPerSample = kBits[bitsCode];
    static constexpr int kRates[] = {0,     88200, 176400, 192000, 8000,  16000,
                                     22050, 24000, 32000,  44100,  48000, 96000};
    if (rateCode < 12) {
        layout.header.sampleRate = kRates[rateCode];
    }
    long pos = 4;
    const unsigned char lead = data[pos++];
    int more = 0;
    quint64 number = 0;
    if (lead < 0x80) {
        number = lead;
    } else if (lead >= 0xC0 && lead != 0xFF) {
        while (lead & (0x40 >> more)) {
            ++more;
        }
        number = lead & (0x3F >> more);
    } else {
        return std::nullopt;
    }
    for (int i = 0; i < more; ++i) {
        if (pos >= size || (data[pos] & 0xC0) != 0x80) {
            return std::nullopt;
        }
        number = number << 6 | (data[pos++] & 0x3F);
    }
    layout.numberEnd = pos;
    layout.header.number = number;
    int blockSize = 0;
    if (sizeCode == 1) {
        blockSize = 192;
    } else if (sizeCode <= 5) {
        blockSize = 576 << (sizeCode - 2);
    } else if (sizeCode == 6) {
        if (pos + 1 > size) {
            return std::nullopt;
        }
        blockSize = data[pos] + 1;
        pos += 1;
    } else if (sizeCode == 7) {
        if (pos + 2 > size) {
            return std::nullopt;
        }
        blockSize = int(data[pos] << 8 | data[pos + 1]) + 1;
        pos += 2;
    } else {
        blockSize = 256 << (sizeCode - 8);
    }
    if (rateCode == 12) {
        if (pos + 1 > size) {
            return std::nullopt;
        }
        layout.header.sampleRate = data[pos] * 1000;
        pos += 1;
    } else if (rateCode == 13 || rateCode == 14) {
        if (pos + 2 > size) {
            return std::nullopt;
        }
        layout.header.sampleRate = int(data[pos] << 8 | data[pos + 1]) * (rateCode == 14 ? 10 : 1);
        pos += 2;
    }
    if (pos + 1 > size || FlacCrc8(data, pos) != data[pos]) {
        return std::nullopt;
    }
    layout.header.blockSize = blockSize;
    layout.length = pos + 1;
    return layout;
}

void AppendCodedNumber(QByteArray& out, quint64 value) {
    if (value < 0x80) {
        out.append(char(value));
        return;
    }
    int bytes = 2;
    while (bytes < 7 && value >= (quint64(1) << (5 * bytes + 1))) {
        ++bytes;
    }
    out.append(char(((0xFF00 >> bytes) & 0xFF) | (value >> (6 * (bytes - 1)))));
    for (int k = bytes - 2; k >= 0; --k) {
        out.append(char(0x80 | ((value >> (6 * k)) & 0x3F)));
    }
}

class VorbisClock : public OggPacketClock {
public:
    explicit VorbisClock(const std::vector<QByteArray>& headers) {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
        ok_ = headers.size() == 3;
        for (size_t i = 0; ok_ && i < headers.size(); ++i) {
            ogg_packet packet{};
            packet.packet = const_cast<unsigned char*>(Bytes(headers[i]));
            packet.bytes = headers[i].size();
            packet.b_o_s = i == 0;
            packet.packetno = ogg_int64_t(i);
            ok_ = vorbis_synthesis_headerin(&info_, &comment_, &packet) == 0;
        }
        // libvorbis reads a packet's type bit and mode number (at most 64 modes: 6 bits) to
        // tell its block size, all from the first byte; so it is asked once per first byte.
        for (int first = 0; ok_ && first < 256; ++first) {
            unsigned char byte = static_cast<unsigned char>(first);
            ogg_packet packet{};
            packet.packet = &byte;
            packet.bytes = 1;
            const long block = vorbis_packet_blocksize(&info_, &packet);
            blockByFirstByte_[size_t(first)] = block > 0 ? block : -1;
        }
    }
    ~VorbisClock() override {
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    VorbisClock(const VorbisClock&) = delete;
    VorbisClock& operator=(const VorbisClock&) = delete;

    bool ok() const { return ok_; }

    long BlockSize(const unsigned char* data, long size) override {
        return size > 0 ? blockByFirstByte_[data[0]] : -1;
    }
    long Samples(const unsigned char* data, long size) override {
        const long block = BlockSize(data, size);
        if (block < 0) {
            return -1;
        }
        const long samples = previous_ < 0 ? 0 : previous_ / 4 + block / 4;
        previous_ = block;
        return samples;
    }
    void Restart() override { previous_ = -1; }

private:
    vorbis_info info_;
    vorbis_comment comment_;
    bool ok_ = false;
    std::array<long, 256> blockByFirstByte_{};
    long previous_ = -1;
};

class OpusClock : public OggPacketClock {
public:
    long Samples(const unsigned char* data, long size) override {
        if (size <= 0) {
            return -1;
        }
        const int samples = opus_packet_get_nb_samples(data, opus_int32(size), 48000);
        return samples > 0 ? samples : -1;
    }
};

class FlacClock : public OggPacketClock {
public:
    long Samples(const unsigned char* data, long size) override {
        const auto header = ReadFlacFrameHeader(data, size);
        return header ? header->blockSize : -1;
    }
};

class SpeexClock : public OggPacketClock {
public:
    explicit SpeexClock(long perPacket) : perPacket_(perPacket) {}
    long Samples(const unsigned char*, long size) override { return size > 0 ? perPacket_ : -1; }

private:
    long perPacket_;
};

bool ReadVorbisSetup(const std::vector<QByteArray>& headers, OggStreamSetup* setup, QString* reason,
                     std::unique_ptr<OggPacketClock>* clock) {
    auto check = std::make_unique<VorbisClock>(headers);
    if (!check->ok()) {
        *reason = "bad Vorbis headers";
        return false;
    }
    const unsigned char* ident = Bytes(headers[0]);
    setup->channels = ident[11];
    setup->sampleRate = int(Le32(ident + 12));
    const auto comments = ParseCommentBody(Bytes(headers[1]) + 7, headers[1].size() - 7);
    if (!comments) {
        *reason = "bad Vorbis comments";
        return false;
    }
    setup->comments = *comments;
    setup->joinKey = "vorbis\n" + headers[0] + headers[2];
    if (clock != nullptr) {
        *clock = std::move(check);
    }
    return true;
}

bool ReadOpusSetup(const std::vector<QByteArray>& headers, OggStreamSetup* setup, QString* reason) {
    const QByteArray& head = headers[0];
    const unsigned char* p = Bytes(head);
    if (headers.size() != 2 || head.size() < 19 || (p[8] & 0xF0) != 0 || p[9] == 0) {
        *reason = "bad Opus header";
        return false;
    }
    setup->channels = p[9];
    setup->preSkip = int(Le16(p + 10));
    setup->outputGain = int(qint16(Le16(p + 16)));
    setup->sampleRate = 48000;
    const int family = p[18];
    QByteArray key = "opus\n" + head.mid(9, 1) + head.mid(16, 3);
    if (family != 0) {
        if (head.size() < 21 + setup->channels) {
            *reason = "bad Opus header";
            return false;
        }
        key += head.mid(19, 2 + setup->channels);
    } else if (setup->channels > 2) {
        *reason = "bad Opus header";
        return false;
    }
    // What opusfile takes is what can be decoded and checked: its own reading of the header
    // (mapping family, stream and coupled counts, the channel mapping).
    OpusHead parsed{};
    if (const int parse = opus_head_parse(&parsed, p, size_t(head.size())); parse != 0) {
        *reason = parse == OP_EIMPL ? "an Opus channel mapping that cannot be decoded"
                                    : "bad Opus header";
        return false;
    }
    // The output gain is in the key: a later file played at the first file's gain would change
    // loudness. Pre-skip and the input rate are not: the splicer deals with the one and the
    // other is only informative.
    setup->joinKey = key;
    const QByteArray& tags = headers[1];
    const auto comments = tags.startsWith("OpusTags")
                              ? ParseCommentBody(Bytes(tags) + 8, tags.size() - 8)
                              : std::nullopt;
    if (!comments) {
        *reason = "bad Opus tags";
        return false;
    }
    setup->comments = *comments;
    return true;
}

bool ReadFlacSetup(const std::vector<QByteArray>& headers, OggStreamSetup* setup, QString* reason) {
    const QByteArray& first = headers[0];
    const unsigned char* p = Bytes(first);
    if (first.size() < 51 || std::memcmp(p + 9, "fLaC", 4) != 0 || (p[13] & 0x7F) != 0) {
        *reason = "bad FLAC header";
        return false;
    }
    const std::optional<FlacStreamInfo> info = ReadFlacStreamInfo(first);
    if (!info) {
        *reason = "bad FLAC header";
        return false;
    }
    setup->sampleRate = info->sampleRate;
    setup->channels = info->channels;
    // block sizes, then rate, channels and bits per sample (the 20+3+5 bits after the frame
    // sizes)
    setup->joinKey = "flac\n" + first.mid(17, 4) + first.mid(27, 4);
    setup->joinKey[setup->joinKey.size() - 1] = char(setup->joinKey.back() & 0xF0);
    for (size_t i = 1; i < headers.size(); ++i) {
        const QByteArray& block = headers[i];
        if (block.size() >= 4 && (block[0] & 0x7F) == 4) {
            const auto comments = ParseCommentBody(Bytes(block) + 4, block.size() - 4);
            if (!comments) {
                *reason = "bad FLAC comments";
                return false;
            }
            setup->comments = *comments;
        }
    }
    return true;
}

// What the Speex decoders accept, and what the sample counts here rely on: a known mode (narrow,
// wide or ultra-wide band), one or two channels, a rate an encoder takes (6 to 48 kHz), the
// mode's own frame size and a sane number of frames per packet.
bool SpeexHeaderIsSound(const QByteArray& head) {
    if (head.size() < 80) {
        return false;
    }
    const unsigned char* p = Bytes(head);
    constexpr quint32 kModes = 3;
    constexpr quint32 kMostFramesPerPacket = 64;
    const quint32 mode = Le32(p + 40);
    const quint32 rate = Le32(p + 36);
    const quint32 channels = Le32(p + 48);
    const quint32 framesPerPacket = Le32(p + 64);
    return mode < kModes && rate >= 6000 && rate <= 48000 && channels >= 1 && channels <= 2 &&
           Le32(p + 56) == (160u << mode) && framesPerPacket >= 1 &&
           framesPerPacket <= kMostFramesPerPacket;
}

bool ReadSpeexSetup(const std::vector<QByteArray>& headers, OggStreamSetup* setup,
                    QString* reason) {
    const QByteArray& head = headers[0];
    if (!SpeexHeaderIsSound(head)) {
        *reason = "bad Speex header";
        return false;
    }
    const unsigned char* p = Bytes(head);
    setup->sampleRate = int(Le32(p + 36));
    setup->channels = int(Le32(p + 48));
    // mode, bitstream version and rate; channels; frame size; frames per packet
    setup->joinKey = "speex\n" + head.mid(36, 16) + head.mid(56, 4) + head.mid(64, 4);
    const auto comments = ParseCommentBody(Bytes(headers[1]), headers[1].size());
    if (!comments) {
        *reason = "bad Speex comments";
        return false;
    }
    setup->comments = *comments;
    return true;
}

} // namespace

QString OggCodecName(OggCodec codec) {
    switch (codec) {
    case OggCodec::Vorbis:
        return "Vorbis";
    case OggCodec::Opus:
        return "Opus";
    case OggCodec::Flac:
        return "FLAC";
    case OggCodec::Speex:
        return "Speex";
    }
    return {};
}

OggStreamKind KindOfFirstPacket(const unsigned char* data, long size) {
    if (StartsWith(data, size, "\x01vorbis", 7)) {
        return OggStreamKind::Vorbis;
    }
    if (StartsWith(data, size, "OpusHead", 8)) {
        return OggStreamKind::Opus;
    }
    if (StartsWith(data, size,
                   "\x7F"
                   "FLAC",
                   5)) {
        return OggStreamKind::Flac;
    }
    if (StartsWith(data, size, "Speex   ", 8)) {
        return OggStreamKind::Speex;
    }
    return OggStreamKind::Other;
}

std::optional<OggCodec> AudioCodecOf(OggStreamKind kind) {
    switch (kind) {
    case OggStreamKind::Vorbis:
        return OggCodec::Vorbis;
    case OggStreamKind::Opus:
        return OggCodec::Opus;
    case OggStreamKind::Flac:
        return OggCodec::Flac;
    case OggStreamKind::Speex:
        return OggCodec::Speex;
    case OggStreamKind::Other:
        break;
    }
    return std::nullopt;
}

int HeaderPacketCount(OggCodec codec, const QByteArray& firstPacket) {
    const unsigned char* p = Bytes(firstPacket);
    switch (codec) {
    case OggCodec::Vorbis:
        return 3;
    case OggCodec::Opus:
        return 2;
    case OggCodec::Flac:
        if (firstPacket.size() < 9) {
            return 1;
        }
        return Be16(p + 7) == 0 ? 0 : 1 + int(Be16(p + 7));
    case OggCodec::Speex:
        if (firstPacket.size() < 80 || Le32(p + 68) > 16) {
            return 2;
        }
        return 2 + int(Le32(p + 68));
    }
    return 0;
}

bool IsLastFlacHeader(const QByteArray& packet) {
    return !packet.isEmpty() && (packet[0] & 0x80) != 0;
}

bool ReadStreamSetup(OggCodec codec, const std::vector<QByteArray>& headers, OggStreamSetup* setup,
                     QString* reason, std::unique_ptr<OggPacketClock>* clock) {
    setup->codec = codec;
    if (headers.size() < (codec == OggCodec::Flac ? 1u : 2u)) {
        *reason = "missing headers";
        return false;
    }
    bool ok = false;
    switch (codec) {
    case OggCodec::Vorbis:
        return ReadVorbisSetup(headers, setup, reason, clock);
    case OggCodec::Opus:
        ok = ReadOpusSetup(headers, setup, reason);
        break;
    case OggCodec::Flac:
        ok = ReadFlacSetup(headers, setup, reason);
        break;
    case OggCodec::Speex:
        ok = ReadSpeexSetup(headers, setup, reason);
        break;
    }
    if (ok && clock != nullptr) {
        *clock = OggPacketClock::Make(codec, headers);
    }
    return ok;
}

std::unique_ptr<OggPacketClock> OggPacketClock::Make(OggCodec codec,
                                                     const std::vector<QByteArray>& headers) {
    switch (codec) {
    case OggCodec::Vorbis: {
        auto clock = std::make_unique<VorbisClock>(headers);
        if (!clock->ok()) {
            return nullptr;
        }
        return clock;
    }
    case OggCodec::Opus:
        return std::make_unique<OpusClock>();
    case OggCodec::Flac:
        return std::make_unique<FlacClock>();
    case OggCodec::Speex: {
        if (headers.empty() || !SpeexHeaderIsSound(headers[0])) {
            return nullptr;
        }
        const unsigned char* p = Bytes(headers[0]);
        return std::make_unique<SpeexClock>(long(Le32(p + 56)) * long(Le32(p + 64)));
    }
    }
    return nullptr;
}

std::optional<FlacFrameHeader> ReadFlacFrameHeader(const unsigned char* data, long size) {
    const auto layout = ReadFlacLayout(data, size);
    if (!layout) {
        return std::nullopt;
    }
    return layout->header;
}

bool FlacFrameIsIntact(const unsigned char* data, long size) {
    const auto layout = ReadFlacLayout(data, size);
    return layout && size >= layout->length + 2 &&
           FlacCrc16(data, size - 2) == quint16(data[size - 2] << 8 | data[size - 1]);
}

std::optional<FlacStreamInfo> ReadFlacStreamInfo(const QByteArray& firstPacket) {
    // "\x7FFLAC", version, header count, "fLaC", then the STREAMINFO block's header and body.
    if (firstPacket.size() < 51) {
        return std::nullopt;
    }
    const unsigned char* info = Bytes(firstPacket) + 17;
    FlacStreamInfo stream;
    stream.minBlockSize = int(info[0] << 8 | info[1]);
    stream.maxBlockSize = int(info[2] << 8 | info[3]);
    stream.sampleRate = int(quint32(info[10]) << 12 | quint32(info[11]) << 4 | info[12] >> 4);
    stream.channels = ((info[12] >> 1) & 0x07) + 1;
    stream.bitsPerSample = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
    // The format's own limits: up to 65535 samples a block, 655,350 Hz, 4 to 32 bits. A short
    // block is allowed (a joined file has one where each input ended).
    constexpr int kMostRate = 655350;
    if (stream.minBlockSize < 1 || stream.maxBlockSize < stream.minBlockSize ||
        stream.sampleRate == 0 || stream.sampleRate > kMostRate || stream.bitsPerSample < 4) {
        return std::nullopt;
    }
    return stream;
}

QString FlacFrameMismatch(const FlacFrameHeader& frame, const FlacStreamInfo& info) {
    if (frame.channels != info.channels) {
        return QStringLiteral("a frame has %1 channels, the header says %2")
            .arg(frame.channels)
            .arg(info.channels);
    }
    if (frame.sampleRate != 0 && frame.sampleRate != info.sampleRate) {
        return QStringLiteral("a frame is at %1 Hz, the header says %2 Hz")
            .arg(frame.sampleRate)
            .arg(info.sampleRate);
    }
    if (frame.bitsPerSample != 0 && frame.bitsPerSample != info.bitsPerSample) {
        return QStringLiteral("a frame has %1-bit samples, the header says %2")
            .arg(frame.bitsPerSample)
            .arg(info.bitsPerSample);
    }
    if (frame.blockSize > info.maxBlockSize) {
        return QStringLiteral("a frame holds %1 samples, the header says at most %2")
            .arg(frame.blockSize)
            .arg(info.maxBlockSize);
    }
    return QString();
}

QByteArray RenumberFlacFrame(const unsigned char* data, long size, bool variableBlockSize,
                             quint64 number) {
    const auto layout = ReadFlacLayout(data, size);
    if (!layout || !FlacFrameIsIntact(data, size)) {
        return {};
    }
    QByteArray frame;
    frame.reserve(size + 8);
    frame.append(char(0xFF));
    frame.append(char(0xF8 | (variableBlockSize ? 1 : 0)));
    frame.append(reinterpret_cast<const char*>(data + 2), 2);
    AppendCodedNumber(frame, number);
    frame.append(reinterpret_cast<const char*>(data + layout->numberEnd),
                 layout->length - 1 - layout->numberEnd);
    frame.append(char(FlacCrc8(Bytes(frame), frame.size())));
    frame.append(reinterpret_cast<const char*>(data + layout->length), size - 2 - layout->length);
    const quint16 crc = FlacCrc16(Bytes(frame), frame.size());
    frame.append(char(crc >> 8));
    frame.append(char(crc & 0xFF));
    return frame;
}

QByteArray RewriteFlacFirstHeader(const QByteArray& packet, quint64 totalSamples, int minBlockSize,
                                  int maxBlockSize, int headersFollowing) {
    if (packet.size() < 51 ||
        KindOfFirstPacket(Bytes(packet), packet.size()) != OggStreamKind::Flac) {
        return {};
    }
    QByteArray out = packet;
    out[7] = char((headersFollowing >> 8) & 0xFF);
    out[8] = char(headersFollowing & 0xFF);
    out[17] = char((minBlockSize >> 8) & 0xFF);
    out[18] = char(minBlockSize & 0xFF);
    out[19] = char((maxBlockSize >> 8) & 0xFF);
    out[20] = char(maxBlockSize & 0xFF);
    for (int i = 21; i < 27; ++i) {
        out[i] = 0; // frame sizes unknown
    }
    out[30] = char((out[30] & 0xF0) | ((totalSamples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        out[31 + i] = char((totalSamples >> (24 - 8 * i)) & 0xFF);
    }
    for (int i = 35; i < 51; ++i) {
        out[i] = 0; // MD5 unknown
    }
    return out;
}

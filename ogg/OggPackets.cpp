/*
 * Parses and rewrites FLAC frames and the Ogg FLAC first header packet, and hands the per-codec
 * questions (name, header count, setup, clock) to the codec's entry. ReadFlacLayout checks a frame
 * header's sync code, field codes, coded number and CRC-8, and records where the number and the
 * header end. RenumberFlacFrame splices a new number in at those offsets and reseals both
 * checksums. STREAMINFO is read and rewritten at fixed byte offsets.
 */
#include "ogg/OggPackets.h"

#include "common/ByteOrder.h"
#include "ogg/OggCodecs.h"

#include <array>
#include <cstring>

namespace {

const unsigned char* Bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// FLAC's checksums: CRC-8 (x^8+x^2+x+1) over frame headers, CRC-16 (x^16+x^15+x^2+1) over
// whole frames.
struct FlacCrcTables {
    std::array<quint8, 256> crc8{};
    std::array<quint16, 256> crc16{};
    // Each entry is its byte run through eight shift-and-xor steps, most significant bit first, so
    // a CRC then needs one lookup per byte.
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
// A function-local static is built once, on first use, and C++ makes that construction safe across
// threads.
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

// Bytes 0 to 3 are fixed fields, 4 up to numberEnd the coded number, numberEnd up to length - 1
// the optional block size and rate bytes, and length - 1 the CRC-8.
struct FlacHeaderLayout {
    FlacFrameHeader header;
    long numberEnd = 0; // the coded number runs from byte 4 to here
    long length = 0;    // header bytes including the CRC-8
};

// The block size a frame header's size code (1 to 15) gives, reading the one or two bytes at
// `*pos` that codes 6 and 7 add; 0 when they are not there.
int FlacBlockSize(int sizeCode, const unsigned char* data, long size, long* pos) {
    if (sizeCode == 1) {
        return 192;
    }
    if (sizeCode <= 5) {
        return 576 << (sizeCode - 2);
    }
    // Codes 6 and 7 read one or two big-endian bytes holding the size less one: 0x0F 0xFF under
    // code 7 gives 4096.
    if (sizeCode == 6 || sizeCode == 7) {
        const long bytes = sizeCode - 5;
        if (*pos + bytes > size) {
            return 0;
        }
        const int value = bytes == 1 ? data[*pos] : int(data[*pos] << 8 | data[*pos + 1]);
        *pos += bytes;
        return value + 1;
    }
    return 256 << (sizeCode - 8);
}

std::optional<FlacHeaderLayout> ReadFlacLayout(const unsigned char* data, long size) {
    // Six bytes is the shortest header: four fixed bytes, a one-byte number and the CRC-8. The
    // mask lets both 0xF8 and 0xF9 through, and the low bit is the blocking strategy.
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
    // These are the codes the format reserves: size 0, rate 15, channel codes above 10, sample
    // size 3, and the last bit of byte 3.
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
        // A lead byte at or above 0xC0 (never 0xFF) has one continuation byte for each one bit
        // after its first. 0xE2 gives more = 2 and keeps its low four bits, 0x2.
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
    const int blockSize = FlacBlockSize(sizeCode, data, size, &pos);
    if (blockSize == 0) {
        return std::nullopt;
    }
    // Code 12 gives kHz in one byte, 13 gives Hz in two bytes, and 14 gives tens of Hz in two
    // bytes: 0x1B 0x90 under code 14 is 70560 Hz.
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

// An n-byte form holds 5n + 1 bits for n from 2 to 6, and 36 bits at seven bytes, so the loop
// picks the shortest form that fits.
void AppendCodedNumber(QByteArray& out, quint64 value) {
    if (value < 0x80) {
        out.append(char(value));
        return;
    }
    int bytes = 2;
    while (bytes < 7 && value >= (quint64(1) << (5 * bytes + 1))) {
        ++bytes;
    }
    // The lead byte is `bytes` ones then a zero over the value's top bits, and each continuation
    // byte carries six bits, highest first: 2048 becomes E0 A0 80.
    out.append(char(((0xFF00 >> bytes) & 0xFF) | (value >> (6 * (bytes - 1)))));
    for (int k = bytes - 2; k >= 0; --k) {
        out.append(char(0x80 | ((value >> (6 * k)) & 0x3F)));
    }
}

} // namespace

QString OggCodecName(OggCodec codec) {
    return QString::fromLatin1(CodecEntry(codec).name);
}

int HeaderPacketCount(OggCodec codec, const QByteArray& firstPacket) {
    return CodecEntry(codec).headerPacketCount(firstPacket);
}

// The top bit of a FLAC metadata block header marks the last block. An empty packet is not last.
bool IsLastFlacHeader(const QByteArray& packet) {
    return !packet.isEmpty() && (packet[0] & 0x80) != 0;
}

bool ReadStreamSetup(OggCodec codec, const std::vector<QByteArray>& headers, OggStreamSetup* setup,
                     QString* reason, std::unique_ptr<OggPacketClock>* clock) {
    setup->codec = codec;
    if (headers.size() < CodecEntry(codec).leastHeaders) {
        *reason = "missing headers";
        return false;
    }
    return CodecEntry(codec).readSetup(headers, setup, reason, clock);
}

std::unique_ptr<OggPacketClock> OggPacketClock::Make(OggCodec codec,
                                                     const std::vector<QByteArray>& headers) {
    return CodecEntry(codec).makeClock(headers);
}

std::optional<FlacFrameHeader> ReadFlacFrameHeader(const unsigned char* data, long size) {
    const auto layout = ReadFlacLayout(data, size);
    if (!layout) {
        return std::nullopt;
    }
    return layout->header;
}

// The CRC-16 covers all but the last two bytes, which hold it big-endian, and the header must
// leave room for them.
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
    // Thirteen bytes of Ogg FLAC prefix and a four-byte block header come first, so STREAMINFO's
    // 34 bytes end at byte 51.
    const unsigned char* info = Bytes(firstPacket) + 17;
    FlacStreamInfo stream;
    stream.minBlockSize = int(info[0] << 8 | info[1]);
    stream.maxBlockSize = int(info[2] << 8 | info[3]);
    // The rate is 20 bits over bytes 10, 11 and the high half of 12: 0x0A, 0xC4 and a high nibble
    // of 4 give 44100. Channels and bits per sample are stored less one.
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

// Only the first disagreement is returned. A frame's rate or sample size of 0 defers to STREAMINFO
// and passes. Block size is held only to the maximum.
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
    // Bytes 2 and 3 (size, rate, channel and sample-size codes) are kept, so the extension bytes
    // copied next still match them.
    frame.append(char(0xF8 | (variableBlockSize ? 1 : 0)));
    frame.append(reinterpret_cast<const char*>(data + 2), 2);
    AppendCodedNumber(frame, number);
    frame.append(reinterpret_cast<const char*>(data + layout->numberEnd),
                 layout->length - 1 - layout->numberEnd);
    // The CRC-8 is taken over the new header. The body between the old CRC-8 and CRC-16 follows,
    // and the new CRC-16, high byte first, covers all of it.
    frame.append(char(FlacCrc8(Bytes(frame), frame.size())));
    frame.append(reinterpret_cast<const char*>(data + layout->length), size - 2 - layout->length);
    const quint16 crc = FlacCrc16(Bytes(frame), frame.size());
    frame.append(char(crc >> 8));
    frame.append(char(crc & 0xFF));
    return frame;
}

// A copy is changed, not the packet. The block sizes and the header count keep only their low 16
// bits.
QByteArray RewriteFlacFirstHeader(const QByteArray& packet, quint64 totalSamples, int minBlockSize,
                                  int maxBlockSize, int headersFollowing) {
    if (packet.size() < 51 || CodecOfFirstPacket(Bytes(packet), packet.size()) != OggCodec::Flac) {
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
    // The 36-bit sample count starts in the low half of byte 30, whose high half (part of the
    // sample size) is kept. Bytes 31 to 34 take the count's low 32 bits.
    out[30] = char((out[30] & 0xF0) | ((totalSamples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        out[31 + i] = char((totalSamples >> (24 - 8 * i)) & 0xFF);
    }
    for (int i = 35; i < 51; ++i) {
        out[i] = 0; // MD5 unknown
    }
    return out;
}

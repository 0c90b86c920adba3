// The codec headers and what follows them: ReadStreamSetup and the packet clock, FLAC frame
// headers and their renumbering, and the header rewrites a join makes, which must read back.
//
// The input: a codec byte (its low two bits: Vorbis, Opus, FLAC, Speex), then packets, each a
// 16-bit little-endian length and its bytes (the last one cut short where the input ends). The
// first packets are the headers, as many as the scan would take; the rest are audio packets.

#include "FuzzTarget.h"
#include "ogg/OggCodecs.h"
#include "ogg/OggComments.h"
#include "ogg/OggPackets.h"

#include <algorithm>

namespace {

const unsigned char* Bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

std::vector<QByteArray> SplitPackets(const std::uint8_t* data, std::size_t size) {
    std::vector<QByteArray> packets;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::size_t length =
            std::min<std::size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
        packets.emplace_back(reinterpret_cast<const char*>(data + pos + 2), qsizetype(length));
        pos += 2 + length;
    }
    return packets;
}

// As the scan counts them: the first header says how many there are, or FLAC's last flag tells.
std::size_t HeaderCount(OggCodec codec, const std::vector<QByteArray>& packets) {
    const int wanted = HeaderPacketCount(codec, packets.front());
    if (wanted > 0) {
        return std::min<std::size_t>(std::size_t(wanted), packets.size());
    }
    std::size_t count = 1;
    while (count < packets.size()) {
        if (IsLastFlacHeader(packets[count++])) {
            break;
        }
    }
    return count;
}

// A frame renumbered as the splicer does it must read back with the new number and the same
// block size.
void CheckRenumber(const QByteArray& packet, bool variable, quint64 number) {
    const auto* data = Bytes(packet);
    const auto header = ReadFlacFrameHeader(data, packet.size());
    const QByteArray frame = RenumberFlacFrame(data, packet.size(), variable, number);
    if (!header || frame.isEmpty()) {
        if (!header && !frame.isEmpty()) {
            FuzzBroken("renumbered a frame it cannot read");
        }
        return;
    }
    const auto again = ReadFlacFrameHeader(Bytes(frame), frame.size());
    if (!again || again->number != number || again->variableBlockSize != variable ||
        again->blockSize != header->blockSize) {
        FuzzBroken("a renumbered FLAC frame does not read back");
    }
}

// The headers a join writes (new comments; for FLAC a new STREAMINFO count) must read back
// with those comments and the same join key.
void CheckRewrite(OggCodec codec, const std::vector<QByteArray>& headers,
                  const OggStreamSetup& setup, quint64 samples) {
    std::vector<QByteArray> out = HeadersWithComments(codec, headers, setup.comments);
    if (out.empty()) {
        return;
    }
    if (codec == OggCodec::Flac) {
        const auto* p = Bytes(out[0]);
        out[0] = RewriteFlacFirstHeader(out[0], samples, int(p[17]) << 8 | p[18],
                                        int(p[19]) << 8 | p[20], int(out.size()) - 1);
        if (out[0].isEmpty()) {
            // the rewrite wants the Ogg FLAC mark, which the scan has seen before any reading
            if (CodecOfFirstPacket(Bytes(headers[0]), headers[0].size()) == OggCodec::Flac) {
                FuzzBroken("a FLAC header read could not be rewritten");
            }
            return;
        }
    }
    OggStreamSetup again;
    QString reason;
    if (!ReadStreamSetup(codec, out, &again, &reason) || again.comments != setup.comments ||
        again.joinKey != setup.joinKey) {
        FuzzBroken("rewritten headers do not read back alike");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInputRead() = false;
    if (size == 0) {
        return 0;
    }
    const auto codec = OggCodec(data[0] & 3);
    const std::vector<QByteArray> packets = SplitPackets(data + 1, size - 1);
    if (packets.empty()) {
        return 0;
    }
    (void)CodecOfFirstPacket(Bytes(packets.front()), packets.front().size());
    const std::size_t count = HeaderCount(codec, packets);
    const std::vector<QByteArray> headers(packets.begin(), packets.begin() + qsizetype(count));

    OggStreamSetup setup;
    QString reason;
    std::unique_ptr<OggPacketClock> clock;
    const bool read = ReadStreamSetup(codec, headers, &setup, &reason, &clock);
    FuzzInputRead() = read;
    if (!read) {
        if (reason.isEmpty()) {
            FuzzBroken("headers refused without a reason");
        }
        // the splicer and the re-pager make their clocks straight from the headers
        clock = OggPacketClock::Make(codec, headers);
    }

    quint64 frames = 0;
    quint64 samples = 0;
    for (std::size_t i = count; i < packets.size(); ++i) {
        const QByteArray& packet = packets[i];
        long added = -1;
        if (clock) {
            (void)clock->BlockSize(Bytes(packet), packet.size());
            added = clock->Samples(Bytes(packet), packet.size());
        }
        if (codec == OggCodec::Flac) {
            const auto header = ReadFlacFrameHeader(Bytes(packet), packet.size());
            const bool variable = header && header->variableBlockSize;
            CheckRenumber(packet, variable, variable ? samples : frames);
            ++frames;
        }
        if (added > 0) {
            samples += quint64(added);
        }
    }
    if (read) {
        CheckRewrite(codec, headers, setup, samples);
    }
    return 0;
}

#include "ogg/OggCodecs.h"

#include "common/ByteOrder.h"
#include "ogg/OggComments.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>
#include <vorbis/codec.h>

namespace {

const unsigned char* Bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// A Vorbis packet's block size by its first byte: libvorbis reads a packet's type bit and mode
// number (at most 64 modes: 6 bits) from it; -1 where that byte starts no audio packet.
using VorbisBlockTable = std::array<long, 256>;

// Feeds `count` header packets to libvorbis; false when one is refused.
bool VorbisHeadersIn(const std::vector<QByteArray>& headers, size_t count, vorbis_info* info,
                     vorbis_comment* comment) {
    for (size_t i = 0; i < count; ++i) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(Bytes(headers[i]));
        packet.bytes = headers[i].size();
        packet.b_o_s = i == 0;
        packet.packetno = ogg_int64_t(i);
        if (vorbis_synthesis_headerin(info, comment, &packet) != 0) {
            return false;
        }
    }
    return true;
}

// Reads all three headers and asks libvorbis the block size for every first byte; null when a
// header is refused.
std::shared_ptr<const VorbisBlockTable> ReadVorbisBlocks(const std::vector<QByteArray>& headers) {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    std::shared_ptr<VorbisBlockTable> table;
    if (VorbisHeadersIn(headers, 3, &info, &comment)) {
        table = std::make_shared<VorbisBlockTable>();
        for (int first = 0; first < 256; ++first) {
            unsigned char byte = static_cast<unsigned char>(first);
            ogg_packet packet{};
            packet.packet = &byte;
            packet.bytes = 1;
            const long block = vorbis_packet_blocksize(&info, &packet);
            (*table)[size_t(first)] = block > 0 ? block : -1;
        }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return table;
}

// The block table of a Vorbis stream. Reading the setup header's codebooks is the dear part of
// opening a stream, and every file made with one encoder setting has the same identification
// and setup headers: so the tables are kept by those two headers, a few dozen at most, and
// only the comment header (cheap) is read for each stream. Null when the headers are refused.
std::shared_ptr<const VorbisBlockTable> VorbisBlocks(const std::vector<QByteArray>& headers) {
    constexpr size_t kKept = 32;
    static std::mutex mutex;
    static std::map<QByteArray, std::shared_ptr<const VorbisBlockTable>> kept;
    {
        // The comment header is the stream's own: it is checked every time.
        vorbis_info info;
        vorbis_comment comment;
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        const bool ok = VorbisHeadersIn(headers, 2, &info, &comment);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        if (!ok) {
            return nullptr;
        }
    }
    const QByteArray key = headers[0] + '\n' + headers[2];
    {
        const std::lock_guard lock(mutex);
        if (const auto found = kept.find(key); found != kept.end()) {
            return found->second;
        }
    }
    std::shared_ptr<const VorbisBlockTable> table = ReadVorbisBlocks(headers);
    const std::lock_guard lock(mutex);
    if (kept.size() >= kKept) {
        kept.clear();
    }
    kept.emplace(key, table);
    return table;
}

class VorbisClock : public OggPacketClock {
public:
    explicit VorbisClock(const std::vector<QByteArray>& headers)
        : blocks_(headers.size() == 3 ? VorbisBlocks(headers) : nullptr) {}

    bool ok() const { return blocks_ != nullptr; }

    long BlockSize(const unsigned char* data, long size) override {
        return size > 0 ? (*blocks_)[data[0]] : -1;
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
    std::shared_ptr<const VorbisBlockTable> blocks_;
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

bool ReadSpeexSetup(const std::vector<QByteArray>& headers, OggStreamSetup* setup,
                    QString* reason) {
    const QByteArray& head = headers[0];
    const std::optional<SpeexHeader> speex = ReadSpeexHeader(head);
    if (!speex) {
        *reason = "bad Speex header";
        return false;
    }
    setup->sampleRate = speex->sampleRate;
    setup->channels = speex->channels;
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

int VorbisHeaderCount(const QByteArray&) {
    return 3;
}

int OpusHeaderCount(const QByteArray&) {
    return 2;
}

int FlacHeaderCount(const QByteArray& first) {
    if (first.size() < 9) {
        return 1;
    }
    const int following = int(Be16(Bytes(first) + 7));
    return following == 0 ? 0 : 1 + following;
}

int SpeexHeaderCount(const QByteArray& first) {
    // The header names its extra headers after the comments; a count past 16 is no encoder's.
    constexpr quint32 kMostExtraHeaders = 16;
    if (first.size() < 80 || Le32(Bytes(first) + 68) > kMostExtraHeaders) {
        return 2;
    }
    return 2 + int(Le32(Bytes(first) + 68));
}

std::unique_ptr<OggPacketClock> MakeVorbisClock(const std::vector<QByteArray>& headers) {
    auto clock = std::make_unique<VorbisClock>(headers);
    if (!clock->ok()) {
        return nullptr;
    }
    return clock;
}

std::unique_ptr<OggPacketClock> MakeOpusClock(const std::vector<QByteArray>&) {
    return std::make_unique<OpusClock>();
}

std::unique_ptr<OggPacketClock> MakeFlacClock(const std::vector<QByteArray>&) {
    return std::make_unique<FlacClock>();
}

std::unique_ptr<OggPacketClock> MakeSpeexClock(const std::vector<QByteArray>& headers) {
    const std::optional<SpeexHeader> speex =
        headers.empty() ? std::nullopt : ReadSpeexHeader(headers[0]);
    if (!speex) {
        return nullptr;
    }
    return std::make_unique<SpeexClock>(long(speex->frameSize) * long(speex->framesPerPacket));
}

// The readers that make no clock of their own leave it to the entry's factory.
template <bool (*Read)(const std::vector<QByteArray>&, OggStreamSetup*, QString*),
          std::unique_ptr<OggPacketClock> (*Make)(const std::vector<QByteArray>&)>
bool ReadThenClock(const std::vector<QByteArray>& headers, OggStreamSetup* setup, QString* reason,
                   std::unique_ptr<OggPacketClock>* clock) {
    if (!Read(headers, setup, reason)) {
        return false;
    }
    if (clock != nullptr) {
        *clock = Make(headers);
    }
    return true;
}

using namespace std::string_view_literals;

// The nominal bit rate of a Vorbis identification header (0 when the encoder gave none).
double VorbisNominalBitrate(const QByteArray& identification) {
    if (identification.size() < 30) {
        return 0;
    }
    const auto nominal = static_cast<qint32>(Le32(Bytes(identification) + 20));
    return nominal > 0 ? nominal : 0;
}

constexpr OggCodecEntry kCodecs[] = {
    {OggCodec::Vorbis, "Vorbis", "vorbis", "\x01vorbis"sv, false, VorbisHeaderCount,
     ReadVorbisSetup, MakeVorbisClock, OggStartTrim::Granule, false,
     "the overlap of the last block of one file with the first of the next, plus the first "
     "file's end padding: less than one long block (2048 samples at 44.1 kHz, 46 ms); 20 "
     "one-second files come out about 0.5 s longer",
     2, false, 0, VorbisNominalBitrate, VorbisHeadersWithComments},
    {OggCodec::Opus, "Opus", "opus", "OpusHead"sv, false, OpusHeaderCount,
     ReadThenClock<ReadOpusSetup, MakeOpusClock>, MakeOpusClock, OggStartTrim::PreSkip, true,
     "the previous file's end trimming and the next file's pre-skip: at most one frame plus the "
     "pre-skip (960 samples, 20 ms, with files from libopus)",
     2, false, 48000, nullptr, OpusHeadersWithComments},
    {OggCodec::Flac, "FLAC", "flac",
     "\x7F"
     "FLAC"sv,
     true, FlacHeaderCount, ReadThenClock<ReadFlacSetup, MakeFlacClock>, MakeFlacClock,
     OggStartTrim::None, false,
     "nothing: the join is bit-exact, and `flac -t` passes (the sample count is set, the MD5 is "
     "left unknown)",
     1, true, 0, nullptr, FlacHeadersWithComments},
    {OggCodec::Speex, "Speex", "speex", "Speex   "sv, false, SpeexHeaderCount,
     ReadThenClock<ReadSpeexSetup, MakeSpeexClock>, MakeSpeexClock, OggStartTrim::LookAhead, false,
     "the previous file's end padding (less than one packet, 20 ms) and the next file's "
     "look-ahead (40 samples narrowband, 143 wideband, 9 ms): nothing of either file is lost; "
     "against `speexdec` each junction comes out 100 to 320 samples longer",
     2, false, 0, nullptr, SpeexHeadersWithComments},
};

// One entry for each codec, in the order of OggCodec, so that a codec is its own index.
constexpr bool InCodecOrder() {
    for (size_t i = 0; i < std::size(kCodecs); ++i) {
        if (kCodecs[i].codec != OggCodec(i)) {
            return false;
        }
    }
    return std::size(kCodecs) == size_t(OggCodec::Speex) + 1;
}
static_assert(InCodecOrder(), "the table of codecs follows OggCodec, one entry each");

} // namespace

std::span<const OggCodecEntry> OggCodecTable() {
    return kCodecs;
}

const OggCodecEntry& CodecEntry(OggCodec codec) {
    return kCodecs[size_t(codec)];
}

int PlaybackRate(OggCodec codec, int streamRate) {
    const int fixed = CodecEntry(codec).playbackRate;
    return fixed > 0 ? fixed : streamRate;
}

std::optional<OggCodec> CodecOfFirstPacket(const unsigned char* data, long size) {
    for (const OggCodecEntry& entry : kCodecs) {
        if (size >= long(entry.magic.size()) &&
            std::memcmp(data, entry.magic.data(), entry.magic.size()) == 0) {
            return entry.codec;
        }
    }
    return std::nullopt;
}

std::optional<SpeexHeader> ReadSpeexHeader(const QByteArray& first) {
    if (first.size() < 80) {
        return std::nullopt;
    }
    const unsigned char* p = Bytes(first);
    constexpr quint32 kModes = 3;
    constexpr quint32 kMostFramesPerPacket = 64;
    const quint32 mode = Le32(p + 40);
    const quint32 rate = Le32(p + 36);
    const quint32 channels = Le32(p + 48);
    const quint32 framesPerPacket = Le32(p + 64);
    if (mode >= kModes || rate < 6000 || rate > 48000 || channels < 1 || channels > 2 ||
        Le32(p + 56) != (160u << mode) || framesPerPacket < 1 ||
        framesPerPacket > kMostFramesPerPacket) {
        return std::nullopt;
    }
    // The decoder's look-ahead for narrowband, wideband and ultra-wideband.
    static constexpr int kLookahead[] = {40, 80, 160};
    SpeexHeader header;
    header.sampleRate = int(rate);
    header.mode = int(mode);
    header.channels = int(channels);
    header.frameSize = int(160u << mode);
    header.framesPerPacket = int(framesPerPacket);
    header.lookahead = kLookahead[mode];
    return header;
}

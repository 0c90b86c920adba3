#pragma once

// What the scanner, the splicer and the re-pager share about the four Ogg audio codecs: how
// to recognise a stream from its first packet, what its header packets say, and how many
// samples a decoder puts out for each audio packet.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

enum class OggCodec { Vorbis, Opus, Flac, Speex };

// "Vorbis", "FLAC": the codec's name in messages (ogg/OggCodecs.h has all else about it).
QString OggCodecName(OggCodec codec);

// The vendor string and the "KEY=value" fields of a Vorbis-style comment block.
struct OggComments {
    QByteArray vendor;
    QList<QByteArray> fields;
    bool operator==(const OggComments&) const = default;
};

// What the header packets of one audio stream say.
struct OggStreamSetup {
    OggCodec codec = OggCodec::Vorbis;
    int sampleRate = 0; // the rate decoders play at (48000 for Opus)
    int channels = 0;
    int preSkip = 0;    // Opus: samples at 48 kHz to drop at the start
    int outputGain = 0; // Opus: Q7.8 dB
    OggComments comments;
    // Equal exactly when two streams' packets can follow one another in one stream.
    QByteArray joinKey;
};

// How many header packets the stream has, judged from its first packet; 0 when the first
// packet does not say (Ogg FLAC may leave it open; the metadata blocks' last flag tells).
int HeaderPacketCount(OggCodec codec, const QByteArray& firstPacket);

// True when `packet` is the last header of a FLAC stream whose count was left open.
bool IsLastFlacHeader(const QByteArray& packet);

class OggPacketClock;

// Reads the header packets; false with a reason when they do not make sense. `clock`, when
// given, gets the stream's packet clock from the same reading: Vorbis setup headers are costly
// to read twice.
bool ReadStreamSetup(OggCodec codec, const std::vector<QByteArray>& headers, OggStreamSetup* setup,
                     QString* reason, std::unique_ptr<OggPacketClock>* clock = nullptr);

// Counts the samples a decoder outputs per audio packet. For Vorbis the count depends on the
// previous packet's block size, so the clock runs across packets; a new stream starts it
// afresh (its first packet puts out nothing).
class OggPacketClock {
public:
    virtual ~OggPacketClock() = default;
    // Samples this packet adds to the output; -1 for a packet decoders skip.
    virtual long Samples(const unsigned char* data, long size) = 0;
    // Vorbis: the packet's block size, or -1. Other codecs: -1.
    virtual long BlockSize(const unsigned char*, long) { return -1; }
    virtual void Restart() {}

    static std::unique_ptr<OggPacketClock> Make(OggCodec codec,
                                                const std::vector<QByteArray>& headers);
};

// FLAC frames inside Ogg packets.
struct FlacFrameHeader {
    bool variableBlockSize = false;
    quint64 number = 0; // frame number (fixed block size) or first sample (variable)
    int blockSize = 0;
    int channels = 0;      // 1 to 8
    int sampleRate = 0;    // 0: as STREAMINFO says
    int bitsPerSample = 0; // 0: as STREAMINFO says
};
// The header of a frame, its CRC-8 checked; empty when it is not one.
std::optional<FlacFrameHeader> ReadFlacFrameHeader(const unsigned char* data, long size);

// True when the frame's header and its CRC-16 over the whole frame are right.
bool FlacFrameIsIntact(const unsigned char* data, long size);

// What STREAMINFO (in the Ogg FLAC first header packet) says of the audio.
struct FlacStreamInfo {
    int minBlockSize = 0;
    int maxBlockSize = 0;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
};
std::optional<FlacStreamInfo> ReadFlacStreamInfo(const QByteArray& firstPacket);

// Why a frame cannot belong to a stream with `info`, or empty.
QString FlacFrameMismatch(const FlacFrameHeader& frame, const FlacStreamInfo& info);

// The frame with its number rewritten (and the blocking strategy set), both checksums made
// anew. Empty when the frame cannot be read or fails its checksums: damage is never sealed in.
QByteArray RenumberFlacFrame(const unsigned char* data, long size, bool variableBlockSize,
                             quint64 number);

// The Ogg FLAC first header packet with STREAMINFO's sample count, block sizes and the count
// of header packets that follow set; frame sizes and MD5 become "unknown". Empty on a bad
// packet.
QByteArray RewriteFlacFirstHeader(const QByteArray& packet, quint64 totalSamples, int minBlockSize,
                                  int maxBlockSize, int headersFollowing);

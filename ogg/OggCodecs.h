#pragma once

// All this program knows of each Ogg audio codec, one entry a codec: the scanner, the splicer,
// the decoders and the join ask here rather than keep their own lists.

#include "ogg/OggPackets.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// How a codec's first page may hold more audio than its granule counts, and where that extra
// is dropped.
enum class OggStartTrim {
    None,      // granules count every sample decoded (FLAC)
    PreSkip,   // the identification header names how many samples to drop (Opus)
    LookAhead, // the encoder's look-ahead is left out of the granules (Speex)
    Granule,   // the first granule tells, as the packets would count it (Vorbis)
};

struct OggCodecEntry {
    OggCodec codec;
    const char* name;       // as messages name it: "Vorbis", "FLAC"
    const char* lowerName;  // as the join's facts and scripts name it: "vorbis", "flac"
    std::string_view magic; // how the first packet of its streams starts
    bool lossless;
    // Header packets, judged from the first packet; 0 when it leaves the count open (FLAC).
    int (*headerPacketCount)(const QByteArray& firstPacket);
    // Reads the header packets into `setup` (its codec already set); `clock`, when given, gets
    // the stream's packet clock from the same reading.
    bool (*readSetup)(const std::vector<QByteArray>& headers, OggStreamSetup* setup,
                      QString* reason, std::unique_ptr<OggPacketClock>* clock);
    std::unique_ptr<OggPacketClock> (*makeClock)(const std::vector<QByteArray>& headers);
    OggStartTrim startTrim;
    // An end trim below what the packets hold is allowed on the end-marked page only.
    bool endTrimOnMarkedPageOnly;
    // What a decoder plays at each junction that neither file held alone, as the README's table
    // of joins tells it.
    const char* junctionAdds;
    // Header packets a stream cannot do without.
    size_t leastHeaders;
    // Its audio packets are frames that carry their own numbers and checksums, and its first
    // header the stream's totals (FLAC): each frame is checked when read, renumbered and the
    // totals rewritten when streams are joined, and a frame gets a page of its own.
    bool numberedFrames;
    // The rate its decoders play at whatever the stream was made at (Opus: 48 kHz); 0 when they
    // play at the stream's own rate.
    int playbackRate;
    // The encoder's nominal bit rate, from the first header; null when the codec names none.
    double (*nominalBitrate)(const QByteArray& firstPacket);
    // The headers with other comments in place of theirs; empty when they cannot be read.
    std::vector<QByteArray> (*headersWithComments)(const std::vector<QByteArray>& headers,
                                                   const OggComments& comments);
};

// The rate that decoders of `codec` play a stream made at `streamRate` at.
int PlaybackRate(OggCodec codec, int streamRate);

// Every codec, in the order of OggCodec.
std::span<const OggCodecEntry> OggCodecTable();
const OggCodecEntry& CodecEntry(OggCodec codec);

// The codec whose magic starts the first packet of a stream; empty for a stream that is not
// audio this program reads.
std::optional<OggCodec> CodecOfFirstPacket(const unsigned char* data, long size);

// What the Speex header (the first packet) says, once sound: a known mode (narrow, wide or
// ultra-wide band), one or two channels, a rate an encoder takes (6 to 48 kHz), the mode's own
// frame size and a sane number of frames per packet. Empty otherwise.
struct SpeexHeader {
    int sampleRate = 0;
    int mode = 0;
    int channels = 0;
    int frameSize = 0;
    int framesPerPacket = 0;
    int lookahead = 0; // samples the decoder holds back, by mode
};
std::optional<SpeexHeader> ReadSpeexHeader(const QByteArray& first);

#pragma once

// Reads an Ogg file page by page and describes the audio of each link of its chain: the first
// audio stream of the link, its headers, and exactly how many samples a decoder gets from it.

#include "ogg/OggPackets.h"

#include <functional>

#include <QString>
#include <optional>
#include <vector>

// Where a file stood when it was read; a splice refuses a file that no longer matches.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(int fd);

// One link of a chained file, as far as its first audio stream goes. Sample counts are at the
// decoder's output rate (48 kHz for Opus).
//
// The "packet timeline" counts the samples decoders produce from the packets before any
// trimming: Vorbis packets give (previous block + this block) / 4 each, the first nothing;
// Opus packets their duration, pre-skip included; FLAC frames their block size. The audio a
// decoder hands out is [audioStart, audioEnd) of that timeline.
struct OggLink {
    qint64 begin = 0; // byte range of the whole link in the file
    qint64 end = 0;
    quint32 serial = 0;
    OggCodec codec = OggCodec::Vorbis;
    int streams = 1;                 // logical streams in the link, the audio one among them
    std::vector<QByteArray> headers; // verbatim
    int sampleRate = 0;
    int channels = 0;
    int preSkip = 0;
    int outputGain = 0;
    OggComments comments;
    QByteArray joinKey;

    qint64 length = 0; // samples a reference decoder puts out
    qint64 lastGranule = 0;
    qint64 startGranule = 0; // Vorbis: vorbisfile's pcm offset; Opus: opusfile's start granule
    qint64 audioPackets = 0;
    qint64 audioBytes = 0;    // of those packets: the audio alone, without headers or pages
    qint64 packetSamples = 0; // the whole packet timeline
    qint64 audioStart = 0;
    qint64 audioEnd = 0;
    // Vorbis: the packet whose output is cut at the start, when the first granule says so.
    qint64 startTrimPacket = -1;
    long firstBlockSize = 0; // Vorbis: block sizes of the first and last audio packets
    long lastBlockSize = 0;

    // FLAC frames: the fixed block size when every frame is numbered by frame and all but the
    // last have that size (0 otherwise); the smallest and largest frame but the last; the last.
    int flacFixedBlockSize = 0;
    int flacMinBlockSize = 0;
    int flacMaxBlockSize = 0;
    int flacLastBlockSize = 0;
};

struct OggFileScan {
    bool ok = false;
    QString reason; // short and for people: "not Ogg audio", "no audio stream", "cut short"
    QString path;
    FileIdentity identity;
    std::vector<OggLink> links;
};

OggFileScan ScanOggFile(const QString& path);

// Why a file cannot be opened, in a few words, from the system's error number: "not found"
// (nothing there, or a link that points nowhere), a loop of symbolic links, no permission, or
// the system's own words for anything else.
QString UnopenableReason(int error);

// The first audio stream of a link, told by the pages that open its streams (they all come
// first, in a row), for a reader the scan did not already tell. `readAt(offset, buffer, bytes)`
// reads exactly that many bytes of the link or fails.
struct OggLinkStart {
    std::optional<OggCodec> codec; // empty: no stream of audio this program reads
    quint32 serial = 0;
    int streams = 0;
};
OggLinkStart ReadLinkStart(const std::function<bool(qint64, void*, qint64)>& readAt);

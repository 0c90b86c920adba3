#pragma once

#include "ogg/OggScan.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// One link of a possibly chained Ogg file: its byte range, and what the scan found in it. A
// decoder opened on it sees those bytes as a file of their own.
struct DecodeSource {
    QString path;
    qint64 begin = 0;
    qint64 end = -1; // one past the last byte; -1 = to the end of the file
    // The audio stream to decode. Without a codec (a link nobody scanned) the decoder reads
    // the link's opening pages to find it.
    std::optional<OggCodec> codec = std::nullopt;
    quint32 serial = 0;
    bool alone = true; // the link holds no other stream
    // What the scan found the decoder puts out, when it read the link: who needs no more
    // than that need not open a decoder, and a decoder opened later must agree with it.
    struct Output {
        int sampleRate = 0;
        int channels = 0;
        qint64 frames = 0;
    };
    std::optional<Output> scanned = std::nullopt;
};

// The source for a link the scan read.
DecodeSource DecodeSourceOf(const QString& path, const OggLink& link);

// Decodes the first audio stream of an Ogg link to float PCM, with the codec's priming and end
// trimming applied, so that the frames are exactly those the codec's own decoder gives:
// Vorbis (libvorbisfile, as oggdec), Opus (libopusfile at 48 kHz, as opusdec), FLAC (libFLAC,
// as flac -d) and Speex (libspeex, trimmed as speexdec trims).
// Channels come in WAVE order (FL FR FC LFE BL BR SL SR), whatever order the codec stores.
class AudioDecoder {
public:
    virtual ~AudioDecoder();

    OggCodec Codec() const { return codec_; }
    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    // Exact count of frames that Read gives before it returns 0.
    qint64 TotalFrames() const { return totalFrames_; }
    // Frames one audio packet gives, as far as the headers tell: half a Vorbis long block (its
    // longest packet), FLAC's largest block, a Speex packet's frames; for Opus, whose headers
    // do not tell, 20 ms, its usual frame (a packet may hold up to 120 ms).
    qint64 PacketFrames() const { return packetFrames_; }

    // Up to maxFrames interleaved frames; 0 at the end, negative on error (see Error()). Audio
    // that stops short of TotalFrames() is an error, not a quiet early end.
    virtual qint64 Read(float* interleaved, qint64 maxFrames) = 0;
    QString Error() const { return error_; }

    // Moves to `frame` (0 to TotalFrames()), so that Read goes on from there with the codec
    // started afresh and primed from the packets just before: the very frames of a straight
    // read for Vorbis and FLAC, and from the start for all; for Opus and Speex, frames that
    // come near a straight read's within a few packets (Speex's gains take a fifth of a second
    // or so). False, with Error() set, when the stream cannot be sought there; a link that
    // shares its pages with other streams cannot be sought.
    bool Seek(qint64 frame);

    // Gaps that the decoder has played past, as the reference decoders play past them: a page
    // missing or unreadable, FLAC frames that do not follow on. A file this program wrote has
    // none.
    qint64 Gaps() const { return gaps_; }

protected:
    // For a stream that runs out before TotalFrames(): damage or a cut that the headers and
    // granules did not show. Sets the error and returns -1.
    qint64 EndedEarly(qint64 delivered);
    // Seek's work, for 0 <= frame < TotalFrames(): positions the codec and drops what it holds;
    // false with error_ set. Seek then counts Read's frames from `frame`.
    virtual bool SeekTo(qint64 frame) = 0;

    OggCodec codec_ = OggCodec::Vorbis;
    int sampleRate_ = 0;
    int channels_ = 0;
    qint64 totalFrames_ = 0;
    qint64 packetFrames_ = 0;
    qint64 delivered_ = 0; // frames Read has given, counted from the start of the audio
    qint64 gaps_ = 0;
    QString error_;
};

// Opens `source` and reads its headers; null with *error set when it cannot be decoded.
std::unique_ptr<AudioDecoder> OpenDecoder(const DecodeSource& source, QString* error);

// The same on a descriptor the caller has opened on source.path; the decoder owns it from
// here on (closes it, even on failure).
std::unique_ptr<AudioDecoder> OpenDecoder(int fd, const DecodeSource& source, QString* error);

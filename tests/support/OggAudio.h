#pragma once

// Real Ogg audio for the Ogg layer's tests: files made with ffmpeg, decoded with the reference
// libraries in-process (vorbisfile, opusfile, libFLAC) and with the reference command-line
// decoders (oggdec, opusdec, flac).

#include "ogg/OggPackets.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <ogg/ogg.h>
#include <vector>

// The rate the fixtures of a codec are made at (Opus: 48 kHz, so samples count alike).
int FixtureRate(OggCodec codec);

// A stereo sine of exactly `samples` frames at `rate`, or FixtureRate(codec) when it is 0.
// Empty on success, else ffmpeg's complaint.
QString EncodeSine(const QString& path, OggCodec codec, int frequency, qint64 samples,
                   int rate = 0);

// Runs ffmpeg with the arguments (plus -nostdin -y -loglevel error); empty on success.
QString RunFfmpeg(const QStringList& arguments);

struct DecodedAudio {
    QString error; // empty when decoding worked
    int channels = 0;
    qint64 frames = 0;
    qint64 reported = -1;       // what the library says the length is (ov_pcm_total, ...)
    std::vector<float> samples; // interleaved
    float at(qint64 frame, int channel) const {
        return samples[size_t(frame * channels + channel)];
    }
};

DecodedAudio DecodeInProcess(const QString& path, OggCodec codec);

// Frames the command-line decoder writes to a WAV file in `scratch`; -1 when it fails.
qint64 ReferenceDecoderFrames(const QString& path, OggCodec codec, const QString& scratch);

// Frequency of channel 0 over [start, start + count), from zero crossings.
double ToneAt(const DecodedAudio& audio, qint64 start, qint64 count, int rate);

// Seeks to `frame` with the codec's library (not Speex) and decodes about `count` frames from
// there (the library's reads may give a few more).
DecodedAudio DecodeInProcessAfterSeek(const QString& path, OggCodec codec, qint64 frame,
                                      qint64 count);

// Seeks to `frame` with the codec's library and measures the tone of the next `count` frames;
// negative when the seek fails.
double ToneAfterSeek(const QString& path, OggCodec codec, qint64 frame, qint64 count, int rate);

// Copies an Ogg file page by page through `edit`, which may change a page's header fields
// (the checksum is set again afterwards). `edit` gets the page's index.
QString EditPages(const QString& source, const QString& destination,
                  const std::function<void(ogg_page&, int)>& edit);

// The same file with a Skeleton stream opened in front of its streams.
QString AddSkeleton(const QString& source, const QString& destination);

// The pages of a file: count, and the index of the last one.
int PageCount(const QString& path);

// Calls `visit` with every page of a file, in order.
void ForEachPage(const QString& path, const std::function<void(ogg_page&)>& visit);

// A copy of `source` with one kind of damage that passes the page checksums (they are set
// anew), so that only the codec's own checks can catch it: "flip a frame byte" (in the middle
// page), "streaminfo channels 8", "streaminfo rate" (past FLAC's limit), "speex rate 0",
// "speex channels 255", "speex frames per packet" (2^31 - 1), "granule -5" and "granule huge"
// (2^63 - 11, both on the third page),
// "no end mark", "end mark on a middle page". Empty on success.
QString Damage(const QString& source, const QString& destination, const QString& damage);

#pragma once

#include "join/MediaProbe.h"

#include <QList>
#include <QString>
#include <QStringList>

// The one format that inputs of differing formats are re-encoded into, chosen by what carries
// most of the audio rather than by the most demanding input, so that one short file cannot
// turn a long recording into something else.
struct TargetFormat {
    // Vorbis, Opus or FLAC: the codecs ffmpeg encodes into here (Speex is read, never made).
    OggCodec codec = OggCodec::Vorbis;
    int sampleRate = 44100;
    int channels = 2;
    int vorbisQuality = 3;    // libvorbis -q:a, 0 to 10
    int opusBitrate = 128000; // bits per second, for all channels together

    // "44100 Hz stereo, Vorbis quality 5", for the question put to the user.
    QString Describe() const;

    // ffmpeg reading raw f32le frames of this format on its standard input and writing Ogg
    // without tags to its standard output.
    QStringList EncoderArguments() const;
};

// The rules, by the inputs' durations:
// - sample rate: the one that carries the largest share of the total duration, ties to the
//   higher; the channel count likewise, by itself. Opus is always 48 kHz.
// - codec: FLAC when every input is lossless; else Opus when Opus inputs carry more than half
//   of the duration; else Vorbis.
// - quality: each lossy input's level (its Vorbis quality as VorbisQualityOf tells it, or for
//   Opus its rate per two channels); the best level whose inputs together carry at least a tenth of
//   the duration. When no level does, lossless inputs that carry a tenth ask for a high level
//   (Vorbis 8, Opus 96 kbit/s a channel); otherwise the level that carries the most lossy audio
//   wins.
TargetFormat ChooseTargetFormat(const QList<StreamFacts>& inputs);

// The libvorbis quality (0 to 10) whose nominal rate for this many channels at this rate first
// reaches `bitrate`; libvorbis' own nominal rates, so a Vorbis file's nominal rate gives back
// the quality it was made with.
int VorbisQualityForBitrate(double bitrate, int channels, int sampleRate);

// The libvorbis quality (0 to 10) a Vorbis input was made with. Its setup header tells it when
// it is one that libvorbis makes for a quality at the input's channel count and rate (libvorbis
// made most Vorbis files there are); otherwise its bit rate does, as VorbisQualityForBitrate
// maps it. Any other input is judged by its bit rate alone.
int VorbisQualityOf(const StreamFacts& input);

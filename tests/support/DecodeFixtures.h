#pragma once

#include "decode/AudioDecoder.h"

#include <QString>
#include <QStringList>

#include <vector>

// Generated audio and what decoders make of it, for the decoding and mixing tests.

// Runs ffmpeg on a lavfi source (e.g. "aevalsrc=...") with the given output arguments; fails
// the current test when ffmpeg does.
void MakeAudio(const QString& path, const QString& lavfiSource, const QStringList& output);

// aevalsrc with one tone per channel (440 Hz, 550 Hz, ...), so that channels can be told apart.
QString Tones(int sampleRate, int channels, double seconds, double amplitude = 0.5);

struct Pcm {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved, full scale = 1

    qint64 Frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
    float At(qint64 frame, int channel) const {
        return samples[size_t(frame * channels + channel)];
    }
};

// Reads a WAVE file of 8/16/24/32-bit integers or 32-bit floats; empty Pcm when it cannot.
Pcm ReadWave(const QString& path);

// Everything a decoder gives, read in small odd-sized steps; *error set when it fails, and
// *promised to its TotalFrames().
Pcm DecodeAll(const DecodeSource& source, QString* error, qint64* promised = nullptr);

// Copies only the pages of the first Vorbis, Opus or FLAC stream of `path` to `out`, so that a
// reference decoder that reads only plain files can decode a multiplexed one. False when there
// is no such stream.
bool KeepFirstAudioStream(const QString& path, const QString& out);

#pragma once

#include <QMap>
#include <QString>
#include <optional>

#include "ogg/OggScan.h"

// What one input holds, read page by page without decoding the audio.
struct StreamFacts {
    bool ok = false;
    QString problem;                              // why the file cannot be joined, when not ok
    std::optional<OggCodec> codec = std::nullopt; // of the first link; empty when not ok
    int sampleRate = 0;                           // the rate decoders play at (48000 for Opus)
    int channels = 0;
    qint64 samples = 0;  // exactly what a decoder puts out, all links together
    double duration = 0; // seconds
    // Bits per second: the encoder's nominal rate, else what the audio packets take over the
    // duration (headers, a cover among them, and page overhead left out).
    double bitrate = 0;
    bool lossless = false;
    // Equal keys mean the streams can follow one another without re-encoding; empty when the
    // links of a chained file differ among themselves.
    QByteArray joinKey;
    QMap<QString, QString> tags; // title, artist, album, when present (lower-case keys)
    OggFileScan scan;            // every link, its headers and the file as it was read

    // "44100 Hz stereo Vorbis", for telling the user how files differ.
    QString Describe() const;
    // "vorbis", "flac": the codec as scripts and tests name it; empty when not ok.
    QString CodecName() const;
};

// Reads the facts of an Ogg audio file. Anything else (missing, unreadable, another
// container, no audio stream, damaged) comes back not ok, with the reason.
StreamFacts ProbeFile(const QString& path);

#pragma once

#include <QMap>
#include <QString>

// What the header of one input says, read in-process without decoding the audio.
struct StreamFacts {
    bool ok = false;
    QString problem; // why the file cannot be joined, when not ok
    QString codec;   // "vorbis", "opus", "flac", ...
    int sampleRate = 0;
    int channels = 0;
    double duration = 0; // seconds
    double bitrate = 0;  // bits per second: the encoder's nominal rate, else size / duration
    bool lossless = false;
    // How much longer a stream-copy join may come out at each junction with this file: the
    // codec's priming and end trimming do not survive being joined into one stream.
    double junctionSlack = 0;
    // Equal keys mean the streams can follow one another without re-encoding: the codec's
    // setup, leaving out what differs from file to file (tags, lengths, checksums).
    QByteArray joinKey;
    QMap<QString, QString> tags; // title, artist, album, when present

    // "44100 Hz stereo Vorbis", for telling the user how files differ.
    QString Describe() const;
};

// Reads the facts of an Ogg audio file. Anything else (missing, unreadable, another
// container, no audio stream) comes back not ok, with the reason.
StreamFacts ProbeFile(const QString& path);

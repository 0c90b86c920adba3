/*
 * Reads what an Ogg audio file holds and why it cannot be joined when it cannot. ProbeFile checks
 * the path with stat first, then scans it as Ogg and fills StreamFacts from the first link, adding
 * up samples, duration and audio bytes over every link. Each failed check sets problem and returns
 * at once, so ok turns true only when every check has passed. Describe and CodecName give the
 * first link's codec through its CodecEntry, and an empty string where no codec was found.
 */
#include "join/MediaProbe.h"

#include "common/ByteOrder.h"
#include "ogg/OggCodecs.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

QString StreamFacts::Describe() const {
    const QString layout = channels == 1   ? QStringLiteral("mono")
                           : channels == 2 ? QStringLiteral("stereo")
                                           : QStringLiteral("%1 channels").arg(channels);
    const QString name = codec ? QString::fromLatin1(CodecEntry(*codec).name) : QString();
    return QStringLiteral("%1 Hz %2 %3").arg(sampleRate).arg(layout, name);
}

QString StreamFacts::CodecName() const {
    return codec ? QString::fromLatin1(CodecEntry(*codec).lowerName) : QString();
}

StreamFacts ProbeFile(const QString& path) {
    StreamFacts facts;
    // Whether it can be read is for open() to say, in the scan: the permission bits alone do
    // not tell (root reads what they forbid).
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        facts.problem = UnopenableReason(errno);
        return facts;
    }
    if (!S_ISREG(info.st_mode)) {
        facts.problem = QStringLiteral("not a file");
        return facts;
    }
    if (info.st_size == 0) {
        facts.problem = QStringLiteral("empty");
        return facts;
    }
    facts.scan = ScanOggFile(path);
    // A scan that reports no reason of its own, or that finds no link, is reported as not Ogg
    // audio.
    if (!facts.scan.ok || facts.scan.links.empty()) {
        facts.problem =
            facts.scan.reason.isEmpty() ? QStringLiteral("not Ogg audio") : facts.scan.reason;
        return facts;
    }
    const OggLink& first = facts.scan.links.front();
    facts.codec = first.codec;
    facts.sampleRate = first.sampleRate;
    facts.channels = first.channels;
    facts.lossless = CodecEntry(first.codec).lossless;
    facts.joinKey = first.joinKey;
    qint64 audioBytes = 0;
    for (const OggLink& link : facts.scan.links) {
        audioBytes += link.audioBytes;
        facts.samples += link.length;
        // Each link is divided by its own rate, so chained links at different rates still add up:
        // 96000 samples at 48000 Hz add 2 seconds.
        facts.duration += static_cast<double>(link.length) / link.sampleRate;
        // A single link whose key differs from the first empties the file's key.
        if (link.joinKey != first.joinKey) {
            facts.joinKey.clear();
        }
    }
    if (facts.samples <= 0) {
        facts.problem = QStringLiteral("no audio in it");
        return facts;
    }
    const OggCodecEntry& entry = CodecEntry(first.codec);
    // The codec's own reading of the first header packet is used, where its table entry has one;
    // without one the rate is zero and falls through to the measured rate.
    facts.bitrate =
        entry.nominalBitrate != nullptr ? entry.nominalBitrate(first.headers.front()) : 0;
    if (facts.bitrate <= 0) {
        // For example, 1,000,000 audio bytes over 100 seconds give 80000 bits per second.
        facts.bitrate = static_cast<double>(audioBytes) * 8.0 / facts.duration;
    }
    for (const QByteArray& field : first.comments.fields) {
        const qsizetype equals = field.indexOf('=');
        const QString key = QString::fromUtf8(field.left(equals)).toLower();
        // A field with no '=' or an empty key is skipped, and because of the contains check the
        // first title, artist or album field wins over any later one.
        if (equals > 0 &&
            (key == QLatin1String("title") || key == QLatin1String("artist") ||
             key == QLatin1String("album")) &&
            !facts.tags.contains(key)) {
            facts.tags.insert(key, QString::fromUtf8(field.mid(equals + 1)));
        }
    }
    facts.ok = true;
    return facts;
}

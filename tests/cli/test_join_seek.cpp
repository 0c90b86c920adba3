// Seeking in joined files as a player does it: ffmpeg's Ogg demuxer bisects on page granules.
// A seek to a chapter start, or into an input only 50 ms long, must play that input; a stream
// copy from a chapter start of a copy join must begin with that input's first packet; and in
// FLAC a stream copy must begin on the frame that holds the target or on the one before it.

#include "Ogg.h"
#include "OggAudio.h"
#include "ogg/OggScan.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ogg/ogg.h>

Q_DECLARE_METATYPE(OggCodec)

namespace {

constexpr int kFirstTone = 440;
constexpr int kShortTone = 1000; // the 50 ms input in the middle
constexpr int kLastTone = 660;
constexpr double kListen = 0.02; // seconds decoded after a seek to tell the tone

// What a program writes to standard output; empty, with a warning, when it fails.
QByteArray Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return process.readAllStandardOutput();
}

QStringList Ffmpeg(const QStringList& arguments) {
    return QStringList{"-nostdin", "-hide_banner", "-loglevel", "error"} + arguments;
}

QString Seconds(double seconds) {
    return QString::number(seconds, 'f', 6);
}

// What `ffmpeg -ss` decodes from `seconds` on for `length` seconds, mono at `rate`.
std::vector<float> DecodeAfterSeek(const QString& path, double seconds, double length, int rate) {
    const QByteArray bytes =
        Output("ffmpeg", Ffmpeg({"-ss", Seconds(seconds), "-i", path, "-t", Seconds(length), "-ac",
                                 "1", "-ar", QString::number(rate), "-f", "f32le", "-"}));
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Frequency from zero crossings; -1 for too few samples.
double Tone(const std::vector<float>& samples, int rate) {
    if (samples.size() < 2) {
        return -1;
    }
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    return crossings / 2.0 / (double(samples.size()) / rate);
}

struct Packet {
    qint64 pts = 0; // in samples
    qint64 duration = 0;
    QByteArray id; // size and checksum
};

// The packets ffmpeg's demuxer hands a stream copy: all of them, or those from a seek to
// `seek` seconds on, for `length` seconds.
std::vector<Packet> CopiedPackets(const QString& path, double seek = -1, double length = 0) {
    QStringList arguments;
    if (seek >= 0) {
        arguments << "-ss" << Seconds(seek) << "-t" << Seconds(length);
    }
    arguments << "-i" << path << "-c"
              << "copy"
              << "-copyts"
              << "-f"
              << "framecrc"
              << "-";
    std::vector<Packet> packets;
    for (const QByteArray& line : Output("ffmpeg", Ffmpeg(arguments)).split('\n')) {
        // stream, dts, pts, duration, size, checksum[, side data]
        const QList<QByteArray> fields = line.split(',');
        if (line.startsWith('#') || fields.size() < 6) {
            continue;
        }
        packets.push_back({fields[2].trimmed().toLongLong(), fields[3].trimmed().toLongLong(),
                           fields[4].trimmed() + '/' + fields[5].trimmed()});
    }
    return packets;
}

struct Page {
    qint64 granule = 0;
    int packetsEnded = 0;
    bool continued = false;
};

// The audio pages of a one-stream file (those after the header pages, whose granule is 0).
std::vector<Page> AudioPages(const QString& path) {
    std::vector<Page> pages;
    ForEachPage(path, [&pages](ogg_page& page) {
        if (ogg_page_granulepos(&page) != 0) {
            pages.push_back({ogg_page_granulepos(&page), ogg_page_packets(&page),
                             ogg_page_continued(&page) != 0});
        }
    });
    return pages;
}

// Chapter starts as a player reads them, in seconds.
QList<double> ChapterStarts(const QString& path) {
    const QJsonDocument json = QJsonDocument::fromJson(
        Output("ffprobe", {"-v", "error", "-show_chapters", "-of", "json", path}));
    const QJsonArray chapters = json["chapters"].toArray();
    QList<double> starts;
    for (const auto& chapter : chapters) {
        starts << chapter.toObject().value(QLatin1String("start_time")).toString().toDouble();
    }
    return starts;
}

} // namespace

class JoinSeekTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    void seekLandsInTheInputAskedFor_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<bool>("reencode");
        QTest::newRow("vorbis, copied") << OggCodec::Vorbis << false;
        QTest::newRow("vorbis, re-encoded") << OggCodec::Vorbis << true;
        QTest::newRow("opus, copied") << OggCodec::Opus << false;
        QTest::newRow("opus, re-encoded") << OggCodec::Opus << true;
        QTest::newRow("flac, copied") << OggCodec::Flac << false;
        QTest::newRow("flac, re-encoded") << OggCodec::Flac << true;
    }
    void seekLandsInTheInputAskedFor() {
        QFETCH(OggCodec, codec);
        QFETCH(bool, reencode);
        const QString folder = dir_.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        // The short input is made alike, or at another rate (Opus: as 44.1 kHz Vorbis) so that
        // the join re-encodes; the two long ones carry the result's format.
        const int rate = FixtureRate(codec);
        OggCodec shortCodec = codec;
        int shortRate = rate;
        if (reencode) {
            shortCodec = codec == OggCodec::Opus ? OggCodec::Vorbis : codec;
            shortRate = codec == OggCodec::Opus ? 44100 : 48000;
        }
        const QStringList inputs{folder + "/1.ogg", folder + "/2.ogg", folder + "/3.ogg"};
        QString problem = EncodeSine(inputs[0], codec, kFirstTone, rate);
        problem += EncodeSine(inputs[1], shortCodec, kShortTone, shortRate / 20, shortRate);
        problem += EncodeSine(inputs[2], codec, kLastTone, rate);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // Without --yes only a copy join goes ahead.
        const QString joined = folder + "/joined.ogg";
        QStringList arguments{"-o", joined};
        if (reencode) {
            arguments.prepend("--yes");
        }
        QString errors;
        QVERIFY2(RunTool(QUORVANE_JOIN_TOOL, arguments + inputs, &errors) == 0, qPrintable(errors));
        const OggFileScan scan = ScanOggFile(joined);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        QCOMPARE(scan.links.at(0).codec, codec);
        const int joinedRate = scan.links[0].sampleRate;
        const QList<double> starts = ChapterStarts(joined);
        QCOMPARE(starts.size(), 3);

        if (codec == OggCodec::Flac) {
            // One frame a page, and in a copy join each input starts a page.
            const std::vector<Page> pages = AudioPages(joined);
            QVERIFY(!pages.empty());
            for (const Page& page : pages) {
                QVERIFY2(page.packetsEnded == 1 && !page.continued,
                         qPrintable(QString("the page ending at %1").arg(page.granule)));
            }
            for (int i = 1; !reencode && i < 3; ++i) {
                const qint64 start = std::llround(starts[i] * joinedRate);
                QVERIFY2(std::any_of(pages.begin(), pages.end(),
                                     [&](const Page& page) { return page.granule == start; }),
                         qPrintable(QString("no page ends at %1").arg(start)));
            }
        }

        const std::vector<Packet> all = CopiedPackets(joined);
        QVERIFY(!all.empty());
        struct Target {
            QString what;
            double at;
            int tone;
            int input; // whose first packet a copy seek lands on; -1 when anywhere before
        };
        const Target targets[] = {
            {"the second chapter", starts[1], kShortTone, 1},
            {"the third chapter", starts[2], kLastTone, 2},
            {"the middle of the short input", starts[1] + 0.025, kShortTone, -1},
        };
        for (const Target& target : targets) {
            const QString where = QString("%1 (%2 s)").arg(target.what).arg(target.at);
            const double heard =
                Tone(DecodeAfterSeek(joined, target.at, kListen, joinedRate), joinedRate);
            QVERIFY2(
                std::abs(heard - target.tone) < target.tone * 0.08,
                qPrintable(
                    QString("%1 plays %2 Hz, not %3 Hz").arg(where).arg(heard).arg(target.tone)));

            const std::vector<Packet> copied = CopiedPackets(joined, target.at, 0.05);
            QVERIFY2(!copied.empty(), qPrintable(where));
            const auto landed = std::find_if(all.begin(), all.end(), [&](const Packet& packet) {
                return packet.id == copied[0].id;
            });
            QVERIFY2(landed != all.end(), qPrintable(where));
            const qint64 wanted = std::llround(target.at * joinedRate);
            const double off = double(landed->pts - wanted) * 1000 / joinedRate;
            const QString offBy = QString("%1: a copy starts %2 ms off").arg(where).arg(off);
            QVERIFY2(landed->pts <= wanted, qPrintable(offBy));
            if (!reencode && target.input >= 0 && codec != OggCodec::Flac) {
                // The chapter starts a page: the copy starts with the input's own first packet.
                const std::vector<Packet> own = CopiedPackets(inputs[target.input]);
                QVERIFY(!own.empty());
                QVERIFY2(landed->id == own[0].id, qPrintable(offBy));
            }
            if (codec == OggCodec::Flac) {
                // The frame landed on holds the target, or the next one does.
                QCOMPARE(copied[0].pts, landed->pts);
                const auto next = landed + 1;
                const qint64 reach =
                    next == all.end() ? landed->pts + landed->duration : next->pts + next->duration;
                QVERIFY2(wanted < reach, qPrintable(offBy));
            }
        }
    }
};

QTEST_GUILESS_MAIN(JoinSeekTest)
#include "test_join_seek.moc"

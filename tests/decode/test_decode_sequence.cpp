/*
 * Tests `PcmSequence`, which plays a list of inputs back to back as one stream at a target rate
 * and channel count. The order of calls is: construct, optionally `SetIdentityCheck`, `Measure` to
 * fix each `StartFrame` and `TotalFrames`, then `Read` until it returns 0, or a negative count on
 * failure. Output is compared sample for sample with each input decoded and converted alone
 * through `DecodeAll` and `PcmConverter`. Open descriptors are counted through /proc/self/fd.
 * Failures are checked to name the failing input, its path and the reason.
 */
#include "DecodeFixtures.h"
#include "TestEnv.h"
#include "decode/PcmConvert.h"
#include "decode/PcmSequence.h"
#include "ogg/OggScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads a sequence to its end in uneven steps, checking the progress figure on the way.
std::vector<float> ReadAll(PcmSequence& sequence, QString* error) {
    std::vector<float> all;
    // Sized for the largest step, 5000 frames.
    std::vector<float> buffer(size_t(5000) * size_t(sequence.Channels()));
    double progress = 0;
    // Uneven request sizes make reads end inside inputs and straddle the joins between them.
    const qint64 steps[] = {5000, 3, 1777};
    for (int turn = 0;; ++turn) {
        const qint64 got = sequence.Read(buffer.data(), steps[turn % 3]);
        // A negative count is failure; what was gathered so far is returned with the sequence's
        // error.
        if (got < 0) {
            *error = sequence.Error();
            return all;
        }
        if (got == 0) {
            break;
        }
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * sequence.Channels());
        // Progress may never fall, and after the final read it must be exactly 1.0.
        if (sequence.Progress() < progress) {
            *error = QStringLiteral("progress went back");
            return all;
        }
        progress = sequence.Progress();
    }
    if (sequence.Progress() != 1.0) {
        *error = QStringLiteral("progress ended at %1").arg(sequence.Progress());
    }
    return all;
}

// Descriptors of this process open on files inside `folder`.
int OpenFilesIn(const QString& folder) {
    int count = 0;
    // Each entry is a symlink from a descriptor number to what it is open on; this is Linux only.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        // The trailing '/' keeps a sibling folder whose name merely starts the same from being
        // counted.
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(folder + '/')) {
            ++count;
        }
    }
    return count;
}

// One input on its own, decoded and converted the way the sequence should do it.
std::vector<float> ConvertedAlone(const DecodeSource& source, int rate, int channels) {
    QString error;
    const Pcm pcm = DecodeAll(source, &error);
    if (!error.isEmpty()) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    // The expected output: the whole input pushed in one call with its true length, then flushed.
    PcmConverter converter(pcm.sampleRate, pcm.channels, rate, channels, pcm.Frames());
    std::vector<float> out;
    converter.Push(pcm.samples.data(), pcm.Frames(), &out);
    converter.Finish(&out);
    return out;
}

} // namespace

class SequenceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        inputs_ = dir_.filePath("inputs");
        QVERIFY(QDir().mkpath(inputs_));
    }

    // Inputs of every codec, rate and channel count, one of them a link inside a chained file,
    // come out back to back at the target format, each where StartFrame says.
    void joinsInputsBackToBack() {
        const QString a = inputs_ + "/a.ogg";
        const QString b = inputs_ + "/b.opus";
        const QString c = inputs_ + "/c.oga";
        const QString d = inputs_ + "/d.ogg";
        // Rates, channel counts, lengths and codecs all differ. d lasts 1 ms, only 8 frames at
        // 8000 Hz.
        MakeAudio(a, Tones(44100, 2, 0.137), {"-c:a", "libvorbis", "-f", "ogg"});
        MakeAudio(b, Tones(48000, 1, 0.05), {"-c:a", "libopus", "-f", "ogg"});
        MakeAudio(c, Tones(22050, 6, 0.2), {"-c:a", "flac", "-f", "ogg"});
        MakeAudio(d, Tones(8000, 1, 0.001), {"-c:a", "libvorbis", "-f", "ogg"});
        // A chained file of b then a; its second link is one input.
        const QString chained = inputs_ + "/chained.ogg";
        const QByteArray first = Bytes(b);
        // The chained file is b's bytes followed by a's. Its source below starts at first.size(),
        // where a's copy begins.
        WriteFile(chained, first + Bytes(a));
        // a appears twice, so one file is decoded in two places of the list.
        const QList<DecodeSource> sources{{a}, {b}, {c}, {d}, {chained, first.size(), -1}, {a}};

        PcmSequence sequence(sources, 44100, 2);
        QVERIFY2(sequence.Measure(), qPrintable(sequence.Error()));
        std::vector<std::vector<float>> alone;
        qint64 start = 0;
        for (int i = 0; i < sources.size(); ++i) {
            alone.push_back(ConvertedAlone(sources[i], 44100, 2));
            // Each input must start at the sum of the standalone lengths before it.
            QCOMPARE(sequence.StartFrame(i), start);
            start += qint64(alone.back().size()) / 2;
        }
        QCOMPARE(sequence.TotalFrames(), start);
        QVERIFY(alone[3].size() > 0); // even 1 ms at 8 kHz is a few frames at 44.1 kHz

        QString error;
        const std::vector<float> all = ReadAll(sequence, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(qint64(all.size()), sequence.TotalFrames() * 2);
        for (int i = 0; i < sources.size(); ++i) {
            const auto from = all.begin() + sequence.StartFrame(i) * 2;
            // Exact equality: the sequence must convert each input exactly as a lone converter
            // does.
            QVERIFY2(std::equal(alone[i].begin(), alone[i].end(), from),
                     qPrintable(QStringLiteral("input %1 differs").arg(i)));
        }

        // Told each link's output by its scan instead, the sequence opens nothing to measure
        // and comes out the same: the scan and the decoders agree on every codec.
        QList<DecodeSource> scanned;
        for (const QString& path : {a, b, c, d, chained, a}) {
            // For the chained file back() is its second link, the copy of a; the other files have
            // one link.
            const OggFileScan scan = ScanOggFile(path);
            QVERIFY2(scan.ok, qPrintable(scan.reason));
            scanned.append(DecodeSourceOf(path, scan.links.back()));
        }
        PcmSequence fromScans(scanned, 44100, 2);
        int opened = 0;
        // Every call counts as an input opened; zero proves `Measure` relied on the scans alone.
        fromScans.SetIdentityCheck([&opened](int, int) {
            ++opened;
            return QString();
        });
        QVERIFY2(fromScans.Measure(), qPrintable(fromScans.Error()));
        QCOMPARE(opened, 0);
        QCOMPARE(fromScans.TotalFrames(), sequence.TotalFrames());
        QVERIFY(ReadAll(fromScans, &error) == all);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // However long the list, one input file is open at a time, both while measuring and while
    // reading; the identity check sees every descriptor before it is read.
    void opensOneInputAtATime() {
        const QString folder = dir_.filePath("many");
        QVERIFY(QDir().mkpath(folder));
        const QString tone = folder + "/0.ogg";
        MakeAudio(tone, Tones(44100, 1, 0.02), {"-c:a", "libvorbis", "-f", "ogg"});
        QList<DecodeSource> sources;
        // 0.ogg is the original, so copying is skipped for i == 0 and the other 199 are copies.
        for (int i = 0; i < 200; ++i) {
            const QString copy = folder + QStringLiteral("/%1.ogg").arg(i);
            QVERIFY(i == 0 || QFile::copy(tone, copy));
            sources.append({copy});
        }
        PcmSequence sequence(sources, 48000, 2);
        int checks = 0;
        int mostOpen = 0;
        sequence.SetIdentityCheck([&](int index, int fd) {
            ++checks;
            // Sampled while the checked descriptor is open, the point where the most would be open
            // at once.
            mostOpen = std::max(mostOpen, OpenFilesIn(folder));
            const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
            // Refuses unless the descriptor really points at the path of the input with that
            // index.
            return target == sources[index].path ? QString() : QStringLiteral("wrong file");
        });
        QVERIFY2(sequence.Measure(), qPrintable(sequence.Error()));
        // One check per input while measuring; reading opens each again, making 400 below.
        QCOMPARE(checks, 200);
        std::vector<float> buffer(2 * 300);
        qint64 total = 0;
        for (;;) {
            const qint64 got = sequence.Read(buffer.data(), 300);
            QVERIFY2(got >= 0, qPrintable(sequence.Error()));
            if (got == 0) {
                break;
            }
            total += got;
            mostOpen = std::max(mostOpen, OpenFilesIn(folder));
        }
        QCOMPARE(checks, 400);
        // Never more than one input file open, and none left open after the end.
        QCOMPARE(mostOpen, 1);
        QCOMPARE(total, sequence.TotalFrames());
        QCOMPARE(OpenFilesIn(folder), 0);
    }

    void namesTheInputThatFails_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("whileMeasuring");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing" << true << "No such file";
        // Measured from its scan, the input is first opened when its turn comes.
        QTest::newRow("missing, scanned") << "missing, scanned" << false << "No such file";
        QTest::newRow("not audio") << "text" << true << "no Vorbis, Opus, FLAC or Speex";
        QTest::newRow("identity check refuses") << "identity" << true << "not the file you added";
        QTest::newRow("replaced after measuring") << "replaced" << false << "changed after";
        QTest::newRow("audio lost in the middle") << "damaged" << false << "before its stated";
    }
    void namesTheInputThatFails() {
        QFETCH(QString, fault);
        QFETCH(bool, whileMeasuring);
        QFETCH(QString, reason);
        const QString folder = dir_.filePath(fault);
        QVERIFY(QDir().mkpath(folder));
        QList<DecodeSource> sources;
        for (int i = 0; i < 3; ++i) {
            sources.append({folder + QStringLiteral("/%1.ogg").arg(i)});
            // Every input is two seconds of stereo Opus at 48000 Hz.
            MakeAudio(sources[i].path, Tones(48000, 2, 2.0), {"-c:a", "libopus", "-f", "ogg"});
        }
        const QString bad = sources[1].path;
        if (fault.endsWith(", scanned")) {
            const OggFileScan scan = ScanOggFile(bad);
            QVERIFY2(scan.ok, qPrintable(scan.reason));
            sources[1] = DecodeSourceOf(bad, scan.links.front());
        }
        if (fault.startsWith("missing")) {
            QVERIFY(QFile::remove(bad));
        } else if (fault == "text") {
            WriteFile(bad, "just some words\n");
        } else if (fault == "damaged") { // the headers and the last granule are intact
            QByteArray bytes = Bytes(bad);
            // Overwrites 4000 bytes from the middle of the file.
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 4000; ++i) {
                bytes[i] = char(i * 7);
            }
            WriteFile(bad, bytes);
        }
        PcmSequence sequence(sources, 44100, 2);
        if (fault == "identity") {
            sequence.SetIdentityCheck([](int index, int) {
                return index == 1 ? QStringLiteral("not the file you added") : QString();
            });
        }
        const bool measured = sequence.Measure();
        // Faults expected while measuring must make `Measure` fail; the others must let it
        // succeed.
        QCOMPARE(measured, !whileMeasuring);
        if (fault == "replaced") {
            // The file is rewritten after `Measure` with half a second of audio, so its measured
            // length no longer holds.
            MakeAudio(bad, Tones(48000, 2, 0.5), {"-c:a", "libopus", "-f", "ogg"});
        }
        if (measured) {
            QString error;
            ReadAll(sequence, &error);
            // Once failed, further reads keep failing, even with no buffer given.
            QVERIFY(sequence.Read(nullptr, 10) < 0); // stays failed
            // Failure must come while reading input 1: at or past its start frame and before input
            // 2's.
            QVERIFY(sequence.FramesRead() >= sequence.StartFrame(1));
            QVERIFY(sequence.FramesRead() < sequence.StartFrame(2));
        }
        QCOMPARE(sequence.FailedInput(), 1);
        // The error names the failing input by its native path as well as the reason.
        QVERIFY2(sequence.Error().contains(QDir::toNativeSeparators(bad)),
                 qPrintable(sequence.Error()));
        QVERIFY2(sequence.Error().contains(reason), qPrintable(sequence.Error()));
    }

private:
    // Deleted with everything in it when the test object is destroyed.
    QTemporaryDir dir_;
    QString inputs_;
};

QTEST_GUILESS_MAIN(SequenceTest)
#include "test_decode_sequence.moc"

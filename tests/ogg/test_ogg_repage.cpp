/*
 * Tests OggRepager, which receives ffmpeg's Ogg output in whatever chunks the pipe delivers,
 * writes it out with the given comments, and ends the stream at a chosen total length. The output
 * is checked by VerifyOggFile, ScanOggFile, a reference decoder, the in-process decoder and, for
 * FLAC, "flac -t". Writing to /dev/full checks that write failures, from the repager and from
 * OggWriter used alone, report the system's ENOSPC message.
 */
#include "Ogg.h"
#include "OggAudio.h"
#include "ogg/OggRepage.h"
#include "ogg/OggScan.h"
#include "ogg/OggVerify.h"
#include "ogg/OggWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Needed so QFETCH can carry OggCodec values through the data tables.
Q_DECLARE_METATYPE(OggCodec)

namespace {

// Encodes `samples` frames of a tone with ffmpeg into a pipe and feeds what comes out, as it
// comes, to a re-pager writing `output`; then ends the stream at `total`.
bool Repage(OggCodec codec, qint64 samples, qint64 total, const QString& output,
            const OggComments& comments, QString* error, qint64* finalGranule,
            bool* writeFailed = nullptr) {
    // Any codec other than Vorbis or Opus is encoded as FLAC.
    const QString codecName = codec == OggCodec::Vorbis ? "libvorbis"
                              : codec == OggCodec::Opus ? "libopus"
                                                        : "flac";
    QProcess encoder;
    // stdin comes from the null device and -nostdin is passed, so ffmpeg never waits on input.
    encoder.setStandardInputFile(QProcess::nullDevice());
    encoder.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             QString("sine=frequency=500:sample_rate=%1").arg(FixtureRate(codec)),
                             "-af", QString("atrim=end_sample=%1").arg(samples), "-ac", "2", "-c:a",
                             codecName, "-f", "ogg", "-"});
    const int fd = ::open(QFile::encodeName(output).constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    OggRepager repager(fd, comments);
    bool fed = encoder.waitForStarted(-1);
    int feeds = 0;
    // Runs until the process has stopped and its output is drained. The 100 ms wait keeps the loop
    // from blocking once the process has ended. Chunks arrive in arbitrary sizes, so Feed must
    // cope with pages split across calls, and a failed Feed stops further feeding.
    while (fed && (encoder.state() == QProcess::Running || encoder.bytesAvailable() > 0)) {
        encoder.waitForReadyRead(100);
        const QByteArray chunk = encoder.readAllStandardOutput();
        if (!chunk.isEmpty()) {
            fed = repager.Feed(chunk.constData(), chunk.size());
            ++feeds;
        }
    }
    encoder.waitForFinished(-1);
    // feeds > 0 rejects an encoder that produced nothing, and Finish runs only if every Feed
    // succeeded.
    const bool ok = fed && feeds > 0 && repager.Finish(total);
    ::close(fd);
    *error = repager.error();
    *finalGranule = repager.finalGranule();
    if (writeFailed != nullptr) {
        *writeFailed = repager.WriteFailed();
    }
    return ok;
}

} // namespace

class OggRepageTest : public QObject {
    Q_OBJECT

private slots:
    void exactLengthAndOurComments_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<qint64>("samples");
        QTest::newRow("vorbis") << OggCodec::Vorbis << qint64(123457);
        QTest::newRow("vorbis short") << OggCodec::Vorbis << qint64(1000);
        QTest::newRow("opus") << OggCodec::Opus << qint64(100001);
        QTest::newRow("flac") << OggCodec::Flac << qint64(50001);
    }
    void exactLengthAndOurComments() {
        QFETCH(OggCodec, codec);
        QFETCH(qint64, samples);
        QTemporaryDir dir;
        const QString output = dir.filePath("out.ogg");
        OggComments comments{"Quorvane", {"TITLE=Again", "ALBUM=Both"}};
        QString error;
        qint64 granule = -1;
        QVERIFY2(Repage(codec, samples, samples, output, comments, &error, &granule),
                 qPrintable(error));

        // The repager's own final granule is the length the verifier holds the file to.
        const OggCheck check = VerifyOggFile(output, granule);
        QVERIFY2(check.ok, qPrintable(check.reason));
        const OggFileScan scan = ScanOggFile(output);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        QCOMPARE(scan.links.size(), size_t(1));
        QCOMPARE(scan.links[0].comments, comments);
        // With the total equal to the encoded count, the scanned length, both decoders' frame
        // counts and the reported length must all equal it.
        QCOMPARE(scan.links[0].length, samples);
        QCOMPARE(ReferenceDecoderFrames(output, codec, dir.path()), samples);
        const DecodedAudio decoded = DecodeInProcess(output, codec);
        QCOMPARE(decoded.frames, samples);
        QCOMPARE(decoded.reported, samples);
        if (codec == OggCodec::Flac) {
            QCOMPARE(RunTool("flac", {"-t", "-s", output}), 0);
        }
    }

    // A shorter total cuts the end; one beyond what the encoder wrote is refused.
    void otherTotals() {
        QTemporaryDir dir;
        const QString output = dir.filePath("out.ogg");
        QString error;
        qint64 granule = -1;
        // 48000 frames are encoded and cut to 47000.
        QVERIFY2(Repage(OggCodec::Opus, 48000, 47000, output, {}, &error, &granule),
                 qPrintable(error));
        QCOMPARE(ReferenceDecoderFrames(output, OggCodec::Opus, dir.path()), qint64(47000));
        // 44100 frames are encoded but 50000 requested, so Finish refuses and the error names the
        // expected total.
        QVERIFY(!Repage(OggCodec::Vorbis, 44100, 50000, output, {}, &error, &granule));
        QVERIFY2(error.contains("expected 50000"), qPrintable(error));
    }

    // /dev/full takes no byte: every write fails with ENOSPC, as on a full disk. The failure
    // says so in the system's words, and that it was the writing, not the encoder's output.
    void writeFailuresSayWhy_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::newRow("vorbis") << OggCodec::Vorbis;
        QTest::newRow("flac") << OggCodec::Flac;
    }
    void writeFailuresSayWhy() {
        QFETCH(OggCodec, codec);
        // strerror gives the locale's wording, so the expected text is built the same way the
        // message is.
        const QString expected = "The joined file could not be written: " +
                                 QString::fromLocal8Bit(std::strerror(ENOSPC));
        QString error;
        qint64 granule = -1;
        bool writeFailed = false;
        // writeFailed separates a failed write from bad encoder output.
        QVERIFY(!Repage(codec, 20000, 20000, "/dev/full", {}, &error, &granule, &writeFailed));
        QCOMPARE(error, expected);
        QVERIFY(writeFailed);

        // The writer alone, as a copy join drives it.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        OggWriter writer(fd, 1);
        const QByteArray packet(5000, 'x');
        // Either call may fail first; because of the short-circuit, the result is false either way
        // and the error text must be the same.
        const bool written =
            writer.WriteHeaders({packet}) &&
            writer.WriteAudio(reinterpret_cast<const unsigned char*>(packet.constData()),
                              packet.size(), 100, true);
        ::close(fd);
        QVERIFY(!written);
        QCOMPARE(writer.error(), expected);
        QCOMPARE(writer.systemError(), ENOSPC);
    }
};

QTEST_GUILESS_MAIN(OggRepageTest)
#include "test_ogg_repage.moc"

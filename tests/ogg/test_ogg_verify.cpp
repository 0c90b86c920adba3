/*
 * Encodes a Vorbis sine, copies it with one kind of damage per data row, and checks that
 * VerifyOggFile fails each damaged copy with a reason that begins with the row's text. The intact
 * copy must pass with the page count and final granule that PageCount and ScanOggFile read from
 * the original.
 */
#include "OggAudio.h"
#include "ogg/OggScan.h"
#include "ogg/OggVerify.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class OggVerifyTest : public QObject {
    Q_OBJECT

private slots:
    void checksEveryPage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason"); // empty: the file passes
        QTest::newRow("intact") << ""
                                << "";
        QTest::newRow("flipped byte") << "flip"
                                      << "bad page or checksum";
        QTest::newRow("granule goes back") << "granule"
                                           << "the granule goes back";
        QTest::newRow("two streams") << "chain"
                                     << "a second logical stream";
        QTest::newRow("another final granule") << "final"
                                               << "final granule";
        QTest::newRow("no end") << "no end"
                                << "the last page does not end the stream";
        QTest::newRow("cut inside a page") << "cut"
                                           << "cut short";
    }
    void checksEveryPage() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString good = dir.filePath("good.ogg");
        const QString file = dir.filePath("file.ogg");
        QVERIFY(EncodeSine(good, OggCodec::Vorbis, 440, 100000).isEmpty());
        // The last granule of the first link is the expected final granule passed to the verifier.
        const qint64 granule = ScanOggFile(good).links.at(0).lastGranule;
        const int pages = PageCount(good);
        // More than four pages leaves a page three from the end, with pages after it, for the
        // granule row to edit.
        QVERIFY(pages > 4);
        QByteArray bytes;
        {
            QFile in(good);
            QVERIFY(in.open(QIODevice::ReadOnly));
            bytes = in.readAll();
        }
        if (damage == "flip") {
            // Flipping the low bit of the middle byte damages whichever page holds it, either its
            // structure or its checksum.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        } else if (damage == "chain") {
            // The doubled bytes start the same stream over after it has ended.
            bytes += bytes;
        } else if (damage == "no end") {
            // Cutting at the last "OggS" drops the final page, so no page left carries the
            // end-of-stream flag.
            bytes.truncate(bytes.lastIndexOf("OggS"));
        } else if (damage == "cut") {
            // Ten bytes off the end leave the final page shorter than its header and lacing say.
            bytes.chop(10);
        }
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        // This row builds the output page by page from the untouched original instead.
        if (damage == "granule") {
            QVERIFY(EditPages(good, file, [&](ogg_page& page, int index) {
                        // Bytes 6 to 13 of an Ogg page header hold its granule position,
                        // little-endian, which this sets far above the pages that follow.
                        if (index == pages - 3) {
                            for (int i = 6; i < 14; ++i) {
                                page.header[i] = i == 10 ? 1 : 0; // 2^32
                            }
                        }
                    }).isEmpty());
        }
        // Only the "final" row expects one more than the real final granule, so the verifier has
        // to report a mismatch.
        const OggCheck check = VerifyOggFile(file, damage == "final" ? granule + 1 : granule);
        if (reason.isEmpty()) {
            QVERIFY2(check.ok, qPrintable(check.reason));
            QCOMPARE(check.pages, qint64(pages));
            QCOMPARE(check.finalGranule, granule);
        } else {
            QVERIFY(!check.ok);
            QVERIFY2(check.reason.startsWith(reason), qPrintable(check.reason));
        }
    }
};

QTEST_GUILESS_MAIN(OggVerifyTest)
#include "test_ogg_verify.moc"

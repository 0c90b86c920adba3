/*
 * Tests SpliceOgg, which joins the audio of several scanned Ogg inputs into one stream written to
 * a file descriptor. The usual path scans every file with ScanOggFile, turns the scans into splice
 * inputs with SpliceInputsOf, splices, and then checks the output. The checks use VerifyOggFile, a
 * walk comparing granules with packet durations, two decoders, and a sample-by-sample comparison
 * with each input decoded on its own. Some tests call SpliceOgg directly so they can change a file
 * between scan and splice, write to /dev/full, or watch progress and cancel through a shared flag.
 */
#include "Ogg.h"
#include "OggAudio.h"
#include "ogg/OggScan.h"
#include "ogg/OggSplice.h"
#include "ogg/OggVerify.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Lets OggCodec serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(OggCodec)

namespace {

// Keeps the scans, the splice inputs and the result together, so tests can match each input's link
// with its start in the output.
struct Joined {
    std::vector<OggFileScan> scans;
    std::vector<OggSpliceInput> inputs;
    OggSpliceResult result;
};

// Stops at the first file that fails to scan and puts the file name in front of the scan's reason.
// Otherwise it opens the output, creating or truncating it, and splices. Unless comments are
// given, it uses the comments of the first input's link.
Joined Join(const QStringList& files, const QString& output,
            std::optional<OggComments> comments = std::nullopt) {
    Joined joined;
    for (const QString& file : files) {
        joined.scans.push_back(ScanOggFile(file));
        if (!joined.scans.back().ok) {
            joined.result.reason = file + ": " + joined.scans.back().reason;
            return joined;
        }
    }
    // Inputs follow links, not files: a chained file gives one input per link, so four files can
    // give five inputs.
    joined.inputs = SpliceInputsOf(joined.scans);
    const int fd =
        ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    joined.result =
        SpliceOgg(joined.inputs, fd, comments ? *comments : joined.inputs[0].link.comments);
    ::close(fd);
    return joined;
}

// Largest difference between the decoded input and the result from `at` on, over the input's
// frames [from, to).
float LargestDifference(const DecodedAudio& input, const DecodedAudio& result, qint64 at,
                        qint64 from, qint64 to) {
    float largest = 0;
    for (qint64 i = from; i < to; ++i) {
        for (int c = 0; c < input.channels; ++c) {
            largest = std::max(largest, std::fabs(input.at(i, c) - result.at(at + i, c)));
        }
    }
    return largest;
}

// Checks that every page's granule but the last one's is where the result's packet timeline
// stands after the last packet finished on the page (the last page may end the audio sooner: an
// end trim). Empty, or what is wrong.
QString GranulesFollowThePackets(const QString& path, OggCodec codec) {
    // Rebuilds the packet timeline of the first link from scratch, using a clock made from that
    // link's header packets.
    const OggFileScan scan = ScanOggFile(path);
    if (!scan.ok) {
        return scan.reason;
    }
    const std::vector<QByteArray>& headers = scan.links[0].headers;
    const std::unique_ptr<OggPacketClock> clock = OggPacketClock::Make(codec, headers);
    ogg_stream_state stream;
    // The stream state takes the first link's serial, so libogg refuses pages of other serials and
    // only that stream's packets are counted.
    ogg_stream_init(&stream, int(scan.links[0].serial));
    size_t packets = 0;
    qint64 timeline = 0;
    int index = 0;
    QString problem;
    ForEachPage(path, [&](ogg_page& page) {
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) > 0) {
            // The first headers.size() packets are the headers and add no time; each later packet
            // adds its sample count, with negative counts treated as 0.
            if (packets++ >= headers.size()) {
                timeline += std::max(0L, clock->Samples(packet.packet, packet.bytes));
            }
        }
        const qint64 granule = ogg_page_granulepos(&page);
        // The end-marked page may stop short of the timeline because of an end trim; every other
        // page must match it exactly.
        const bool fits = ogg_page_eos(&page) ? granule <= timeline : granule == timeline;
        // Skips pages that hold only header packets and pages with granule -1, on which no packet
        // finishes. Only the first mismatch is reported.
        if (packets > headers.size() && granule != -1 && !fits && problem.isEmpty()) {
            problem =
                QString("page %1: granule %2, packets to %3").arg(index).arg(granule).arg(timeline);
        }
        ++index;
    });
    ogg_stream_clear(&stream);
    return problem;
}

// How many of the result's pages carry the very bytes of an input's page.
int PagesCopiedWhole(const QStringList& inputs, const QString& output) {
    QSet<QByteArray> bodies;
    for (const QString& input : inputs) {
        ForEachPage(input, [&bodies](ogg_page& page) {
            bodies.insert(QByteArray(reinterpret_cast<const char*>(page.body), page.body_len));
        });
    }
    int copied = 0;
    ForEachPage(output, [&](ogg_page& page) {
        copied +=
            bodies.contains(QByteArray(reinterpret_cast<const char*>(page.body), page.body_len));
    });
    return copied;
}

// Writes the granule little-endian into header bytes 6 to 13; -1 becomes eight 0xFF bytes.
void SetGranule(ogg_page& page, qint64 granule) {
    for (int i = 0; i < 8; ++i) {
        page.header[6 + i] = static_cast<unsigned char>((quint64(granule) >> (8 * i)) & 0xFF);
    }
}

} // namespace

class OggSpliceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // A Vorbis file whose last granule cuts 1500 samples, more than its last packet holds.
    QString OddEnd(const QString& name, int frequency, qint64 samples) {
        const QString plain = Path("plain-" + name);
        QString odd = Path(name);
        if (!EncodeSine(plain, OggCodec::Vorbis, frequency, samples).isEmpty()) {
            return {};
        }
        const int last = PageCount(plain) - 1;
        const qint64 granule = ScanOggFile(plain).links.at(0).lastGranule;
        EditPages(plain, odd, [&](ogg_page& page, int index) {
            if (index == last) {
                SetGranule(page, granule - 1500);
            }
        });
        return odd;
    }

private slots:
    void joinsExactly_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<bool>("oddEnds");
        QTest::addColumn<QList<qint64>>("lengths");
        // Short inputs, a single audio page or a few, so most of the work is at the junctions.
        const QList<qint64> lengths{20000, 13001, 17003};
        QTest::newRow("vorbis") << OggCodec::Vorbis << false << lengths;
        QTest::newRow("vorbis, ends cut past the last packet")
            << OggCodec::Vorbis << true << lengths;
        QTest::newRow("opus") << OggCodec::Opus << false << lengths;
        // Several pages each: the pages between an input's first and last go out as they are.
        const QList<qint64> longer{300000, 250001, 280003};
        QTest::newRow("vorbis, longer") << OggCodec::Vorbis << false << longer;
        QTest::newRow("vorbis, longer, ends cut past the last packet")
            << OggCodec::Vorbis << true << longer;
        QTest::newRow("opus, longer") << OggCodec::Opus << false << longer;
        QTest::newRow("flac") << OggCodec::Flac << false << lengths;
        // every input but the last fills its frames: frames stay numbered by frame
        QTest::newRow("flac, whole frames")
            << OggCodec::Flac << false << QList<qint64>{3 * 4608, 4608, 10000};
    }
    // For each row it joins three tones and verifies the container and the granules. It checks
    // that both decoders agree with totalSamples, that each input sits at its reported start
    // within the allowed gap, and that each input's samples and pitch survive.
    void joinsExactly() {
        QFETCH(OggCodec, codec);
        QFETCH(bool, oddEnds);
        QFETCH(QList<qint64>, lengths);
        const int rate = FixtureRate(codec);
        const QList<int> tones{400, 600, 800};
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            const QString name = QString("in%1.ogg").arg(i);
            // Only the second and third inputs get an odd end; the first stays plain.
            if (oddEnds && i > 0) {
                files << OddEnd(name, tones[i], lengths[i]);
                QVERIFY(!files.last().isEmpty());
            } else {
                files << Path(name);
                const QString problem = EncodeSine(files.last(), codec, tones[i], lengths[i]);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
            }
        }
        const QString output = Path("joined.ogg");
        const Joined joined = Join(files, output);
        const OggSpliceResult& result = joined.result;
        QVERIFY2(result.ok, qPrintable(result.reason));
        const OggCheck check = VerifyOggFile(output, result.finalGranule);
        QVERIFY2(check.ok, qPrintable(check.reason));
        const QString granules = GranulesFollowThePackets(output, codec);
        QVERIFY2(granules.isEmpty(), qPrintable(granules));
        // Only the longer rows have middle pages, and at least one page per input must then come
        // through byte for byte.
        if (lengths.front() > 100000) {
            // Every input has pages besides its first and last, and those are copied whole.
            QVERIFY(PagesCopiedWhole(files, output) >= files.size());
        }

        // The length the result reports is what decoders put out.
        QCOMPARE(ReferenceDecoderFrames(output, codec, dir_.path()), result.totalSamples);
        const DecodedAudio decoded = DecodeInProcess(output, codec);
        QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
        QCOMPARE(decoded.frames, result.totalSamples);
        // The length the decoder reports from granules must also equal totalSamples, so the final
        // granule and the end trim are right.
        QCOMPARE(decoded.reported, result.totalSamples);
        if (codec == OggCodec::Flac) {
            QCOMPARE(RunTool("flac", {"-t", "-s", output}), 0);
        }

        const int preSkip = joined.inputs[0].link.preSkip;
        // The gap allowed between one input's end and the next input's start: up to 2048 samples
        // for Vorbis, 960 plus the first input's pre-skip for Opus (1272 with a pre-skip of 312),
        // and none for FLAC.
        const qint64 allowance = codec == OggCodec::Vorbis ? 2048
                                 : codec == OggCodec::Opus ? 960 + preSkip
                                                           : 0;
        for (size_t i = 0; i < size_t(files.size()); ++i) {
            const OggLink& link = joined.inputs[i].link;
            // inputStarts[i] is the output sample at which input i's audio begins.
            const qint64 start = result.inputStarts[i];
            QCOMPARE(ReferenceDecoderFrames(files[int(i)], codec, dir_.path()), link.length);
            if (i == 0) {
                QCOMPARE(start, qint64(0));
            } else {
                // what plays between two inputs' audio
                const qint64 previousEnd =
                    result.inputStarts[i - 1] + joined.inputs[i - 1].link.length;
                QVERIFY(start >= previousEnd);
                QVERIFY2(start - previousEnd <= allowance,
                         qPrintable(QString::number(start - previousEnd)));
            }
            const DecodedAudio alone = DecodeInProcess(files[int(i)], codec);
            QCOMPARE(alone.frames, link.length);
            // Lossless and Vorbis give the very samples; Opus settles after the junction.
            const qint64 settle = codec == OggCodec::Opus && i > 0 ? 1920 : 0;
            const float tolerance = codec == OggCodec::Opus ? 0.001f : 0.0f;
            const float difference = LargestDifference(alone, decoded, start, settle, link.length);
            QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
            // Seeks to the middle of this input in the output and measures 2048 samples. The pitch
            // must be within 5% of the tone; for 600 Hz that means strictly between 570 and 630.
            const double middle = ToneAfterSeek(output, codec, start + link.length / 2, 2048, rate);
            QVERIFY2(std::abs(middle - tones[int(i)]) < tones[int(i)] * 0.05,
                     qPrintable(QString::number(middle)));
        }
        // The last input must end exactly at totalSamples, with no extra audio after it.
        const qint64 lastEnd = result.inputStarts.back() + joined.inputs.back().link.length;
        QCOMPARE(lastEnd, result.totalSamples);
    }

    // Theora-plus-Vorbis, two audio streams, skeleton-first and a two-link chain: the four files
    // give five inputs, each 44100 samples of its own tone.
    void multiplexedAndChainedInputsKeepTheirAudio() {
        const QString tone = "sine=frequency=%1:sample_rate=44100";
        const QStringList vorbis{
            "-af", "atrim=end_sample=44100", "-ac", "2", "-c:a", "libvorbis", "-q:a", "3", "-f",
            "ogg"};
        const QString theora = Path("theora.ogg");
        const QString two = Path("two.ogg");
        const QString plain = Path("plain.ogg");
        const QString skeleton = Path("skeleton.ogg");
        const QString chain = Path("chain.ogg");
        QVERIFY(RunFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=3",
                                      "-f", "lavfi", "-i", tone.arg(300), "-map", "0:v", "-map",
                                      "1:a", "-c:v", "libtheora"} +
                          vorbis + QStringList{theora})
                    .isEmpty());
        QVERIFY(RunFfmpeg(QStringList{"-f", "lavfi", "-i", tone.arg(500), "-f", "lavfi", "-i",
                                      tone.arg(1500), "-map", "0:a", "-map", "1:a"} +
                          vorbis + QStringList{two})
                    .isEmpty());
        QVERIFY(EncodeSine(plain, OggCodec::Vorbis, 700, 44100).isEmpty());
        QVERIFY(AddSkeleton(plain, skeleton).isEmpty());
        QVERIFY(EncodeSine(Path("c1.ogg"), OggCodec::Vorbis, 900, 44100).isEmpty());
        QVERIFY(EncodeSine(Path("c2.ogg"), OggCodec::Vorbis, 1100, 44100).isEmpty());
        // The chain is c1.ogg copied whole with c2.ogg appended, making a file of two links.
        QVERIFY(QFile::copy(Path("c1.ogg"), chain));
        {
            QFile out(chain);
            QFile second(Path("c2.ogg"));
            QVERIFY(out.open(QIODevice::Append) && second.open(QIODevice::ReadOnly));
            out.write(second.readAll());
        }

        const QString output = Path("joined.ogg");
        const Joined joined = Join({theora, two, skeleton, chain}, output);
        QVERIFY2(joined.result.ok, qPrintable(joined.result.reason));
        QCOMPARE(joined.inputs.size(), size_t(5));
        QVERIFY(VerifyOggFile(output, joined.result.finalGranule).ok);
        const DecodedAudio decoded = DecodeInProcess(output, OggCodec::Vorbis);
        QCOMPARE(decoded.frames, joined.result.totalSamples);
        const QList<int> tones{300, 500, 700, 900, 1100};
        for (size_t i = 0; i < joined.inputs.size(); ++i) {
            QCOMPARE(joined.inputs[i].link.length, qint64(44100));
            const qint64 start = joined.result.inputStarts[i];
            // the tone holds from the first 10 ms of the input to its last
            const double heard = ToneAt(decoded, start + 441, 44100 - 882, 44100);
            QVERIFY2(std::abs(heard - tones[int(i)]) < 10, qPrintable(QString::number(heard)));
        }
    }

    void customComments_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::newRow("vorbis") << OggCodec::Vorbis;
        QTest::newRow("opus") << OggCodec::Opus;
        QTest::newRow("flac") << OggCodec::Flac;
    }
    void customComments() {
        QFETCH(OggCodec, codec);
        QVERIFY(EncodeSine(Path("a.ogg"), codec, 440, 4000).isEmpty());
        QVERIFY(EncodeSine(Path("b.ogg"), codec, 880, 4000).isEmpty());
        OggComments comments;
        comments.vendor = "Quorvane";
        // A non-ASCII value and a 3000-byte field make the comment packet much larger than the
        // inputs' own.
        comments.fields = {"TITLE=Joined", "ARTIST=Ä person",
                           "METADATA_BLOCK_PICTURE=" + QByteArray(3000, 'A')};
        const QString output = Path("joined.ogg");
        const Joined joined = Join({Path("a.ogg"), Path("b.ogg")}, output, comments);
        QVERIFY2(joined.result.ok, qPrintable(joined.result.reason));
        const OggFileScan scan = ScanOggFile(output);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        // The output's comments must equal the given ones exactly, vendor included, and the
        // output's scanned length must equal totalSamples.
        QCOMPARE(scan.links[0].comments, comments);
        QCOMPARE(scan.links[0].length, joined.result.totalSamples);
        if (codec == OggCodec::Flac) {
            QCOMPARE(RunTool("flac", {"-t", "-s", output}), 0);
        }
    }

    void changedInputFails_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("touched") << "touch";
        QTest::newRow("rewritten") << "rewrite";
        QTest::newRow("removed") << "remove";
    }
    void changedInputFails() {
        QFETCH(QString, change);
        const QString a = Path("a.ogg");
        const QString b = Path("b.ogg");
        QVERIFY(EncodeSine(a, OggCodec::Vorbis, 440, 4000).isEmpty());
        QVERIFY(EncodeSine(b, OggCodec::Vorbis, 880, 4000).isEmpty());
        // Scans are taken before b.ogg changes, so the splice has to notice the difference by
        // itself.
        const std::vector<OggFileScan> scans{ScanOggFile(a), ScanOggFile(b)};
        if (change == "touch") {
            QFile touched(b);
            QVERIFY(touched.open(QIODevice::ReadWrite));
            // Only the modification time changes; the contents stay as they were.
            QVERIFY(touched.setFileTime(QDateTime::fromSecsSinceEpoch(1234567),
                                        QFileDevice::FileModificationTime));
        } else if (change == "rewrite") {
            // Re-encodes b.ogg with the same settings, which replaces the file scanned earlier.
            QVERIFY(EncodeSine(b, OggCodec::Vorbis, 880, 4000).isEmpty());
        } else {
            QVERIFY(QFile::remove(b));
        }
        const int fd = ::open(QFile::encodeName(Path("out.ogg")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const OggSpliceResult result =
            SpliceOgg(SpliceInputsOf(scans), fd, scans[0].links[0].comments);
        ::close(fd);
        QVERIFY(!result.ok);
        // failedInput is zero-based, so 1 is b.ogg. The reason uses the file's name without its
        // directory.
        QCOMPARE(result.failedInput, 1);
        QCOMPARE(result.reason, change == "remove" ? QString("b.ogg is missing")
                                                   : QString("b.ogg changed after it was checked"));
    }

    void differentSetupsFail() {
        QVERIFY(EncodeSine(Path("a.ogg"), OggCodec::Vorbis, 440, 4000).isEmpty());
        QVERIFY(EncodeSine(Path("b.ogg"), OggCodec::Vorbis, 440, 4000).isEmpty());
        QVERIFY(EncodeSine(Path("c.ogg"), OggCodec::Opus, 440, 4000).isEmpty());
        const Joined joined = Join({Path("a.ogg"), Path("b.ogg"), Path("c.ogg")}, Path("o.ogg"));
        QVERIFY(!joined.result.ok);
        // The Opus file is the third input, index 2; the first two Vorbis files are accepted
        // together.
        QCOMPARE(joined.result.failedInput, 2);
        QCOMPARE(joined.result.reason,
                 QString("c.ogg cannot follow the first file without re-encoding"));
    }

    void writeErrorFails() {
        QVERIFY(EncodeSine(Path("a.ogg"), OggCodec::Flac, 440, 40000).isEmpty());
        const std::vector<OggFileScan> scans{ScanOggFile(Path("a.ogg"))};
        // Every write to /dev/full fails with ENOSPC, so the splice must fail and carry the
        // system's message for that error.
        const int fd = ::open("/dev/full", O_WRONLY);
        QVERIFY(fd >= 0);
        const OggSpliceResult result =
            SpliceOgg(SpliceInputsOf(scans), fd, scans[0].links[0].comments);
        ::close(fd);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(result.reason));
    }

    void progressAndCancel() {
        QVERIFY(EncodeSine(Path("a.ogg"), OggCodec::Vorbis, 440, 200000).isEmpty());
        QVERIFY(EncodeSine(Path("b.ogg"), OggCodec::Vorbis, 880, 200000).isEmpty());
        const std::vector<OggFileScan> scans{ScanOggFile(Path("a.ogg")),
                                             ScanOggFile(Path("b.ogg"))};
        const auto inputs = SpliceInputsOf(scans);
        // The progress total is the sum of the input file sizes, and every callback must report it
        // as its second argument.
        const qint64 total = QFileInfo(Path("a.ogg")).size() + QFileInfo(Path("b.ogg")).size();

        QList<qint64> seen;
        std::atomic<bool> cancel{false};
        const int fd = ::open(QFile::encodeName(Path("o.ogg")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        OggSpliceResult result = SpliceOgg(
            inputs, fd, scans[0].links[0].comments,
            [&](qint64 done, qint64 all) {
                QCOMPARE(all, total);
                seen.append(done);
            },
            &cancel);
        QVERIFY(result.ok);
        QVERIFY(seen.size() >= 2);
        // Progress never goes backwards, and the last call reports the whole total.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.last(), total);

        ::ftruncate(fd, 0);
        ::lseek(fd, 0, SEEK_SET);
        // The progress callback raises the cancel flag on its first call. The splice must then
        // stop, mark the result as cancelled and give the reason "cancelled".
        result = SpliceOgg(
            inputs, fd, scans[0].links[0].comments, [&](qint64, qint64) { cancel = true; },
            &cancel);
        ::close(fd);
        QVERIFY(!result.ok);
        QVERIFY(result.cancelled);
        QCOMPARE(result.reason, QString("cancelled"));
    }
};

// Generates a main() that runs these tests without a GUI application object; the .moc include
// supplies meta-object code for the class declared in this .cpp file.
QTEST_GUILESS_MAIN(OggSpliceTest)
#include "test_ogg_splice.moc"

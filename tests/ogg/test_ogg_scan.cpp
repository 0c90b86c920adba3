/*
 * Builds Ogg files on the fly and checks what ScanOggFile reports about them. The files come from
 * encoding sine tones, from editing single pages, from joining whole files into chains or from
 * damaging bytes. Lengths are checked against both the reference decoder and the in-process
 * decoder, so a link's length must equal what decoders put out, not just what the granules claim.
 * Failures are checked by their exact reason strings, and unopenable paths must also get the same
 * words from ProbeFile. Every slot writes into the one QTemporaryDir held by the test object, so
 * names such as good.ogg are reused across rows and tests.
 */
#include "Ogg.h"
#include "OggAudio.h"
#include "TestEnv.h"
#include "join/MediaProbe.h"
#include "ogg/OggScan.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Registers OggCodec with Qt's meta-type system so it can be a column type in QTest::addColumn and
// be read back with QFETCH.
Q_DECLARE_METATYPE(OggCodec)

namespace {

// Overwrites the 64-bit granule position, which the Ogg page header stores little-endian in header
// bytes 6 to 13. For example, granule 0x0102 sets header[6] to 0x02, header[7] to 0x01 and the
// other six bytes to zero. A negative value goes through the quint64 cast as two's complement, so
// -1 writes eight 0xFF bytes.
void SetGranule(ogg_page& page, qint64 granule) {
    for (int i = 0; i < 8; ++i) {
        // Shifting by 8*i and masking picks byte i, from the lowest to the highest.
        page.header[6 + i] = static_cast<unsigned char>((quint64(granule) >> (8 * i)) & 0xFF);
    }
}

} // namespace

class OggScanTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files left by an earlier row or slot are still there
    // unless a test overwrites or removes them.
    QTemporaryDir dir_;
    QString Path(const QString& name) const { return dir_.filePath(name); }

private slots:
    // Each row gives a codec and an exact sample count. The very short counts (1, 44, 100, 960)
    // give streams with few audio pages, where the end trim falls on a page that is also first or
    // nearly so.
    void lengthIsWhatDecodersPutOut_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<qint64>("samples");
        QTest::newRow("vorbis") << OggCodec::Vorbis << qint64(22050);
        // one audio page that is first and last: the end is cut on it
        QTest::newRow("vorbis 1 ms") << OggCodec::Vorbis << qint64(44);
        QTest::newRow("vorbis 106 ms") << OggCodec::Vorbis << qint64(4675);
        // A single sample: the end trim has to cut away almost everything the last packet decodes
        // to.
        QTest::newRow("vorbis, one sample") << OggCodec::Vorbis << qint64(1); // audio all the same
        QTest::newRow("opus") << OggCodec::Opus << qint64(24007);
        QTest::newRow("opus 20 ms") << OggCodec::Opus << qint64(960);
        QTest::newRow("flac") << OggCodec::Flac << qint64(30001);
        QTest::newRow("flac tiny") << OggCodec::Flac << qint64(100);
    }
    // Encodes one tone, scans it, and requires one link that spans the whole file from byte 0 to
    // the file size, with 2 channels. Its length must match the requested count, the reference
    // decoder's frame count and the in-process decoder's frame count.
    void lengthIsWhatDecodersPutOut() {
        QFETCH(OggCodec, codec);
        QFETCH(qint64, samples);
        const QString file = Path("tone.ogg");
        const QString problem = EncodeSine(file, codec, 440, samples);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        const OggFileScan scan = ScanOggFile(file);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        QCOMPARE(scan.links.size(), size_t(1));
        const OggLink& link = scan.links[0];
        QCOMPARE(link.codec, codec);
        QCOMPARE(link.channels, 2);
        // The scan must read the same rate the fixture encoder used for this codec.
        QCOMPARE(link.sampleRate, FixtureRate(codec));
        QCOMPARE(link.begin, qint64(0));
        QCOMPARE(link.end, QFileInfo(file).size());
        QCOMPARE(link.length, samples);
        // Ties the scan's length to a separate decoder, so a length taken from granules alone
        // would fail whenever the decoder disagrees.
        QCOMPARE(ReferenceDecoderFrames(file, codec, dir_.path()), samples);
        const DecodedAudio decoded = DecodeInProcess(file, codec);
        QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
        QCOMPARE(decoded.frames, samples);
    }

    // A last granule that cuts more than the last packet holds: libvorbis only takes back the
    // last packet's samples, so the decoded length is longer than the granules say.
    void vorbisEndTrimBeyondLastPacket() {
        const QString normal = Path("normal.ogg");
        const QString odd = Path("odd.ogg");
        QVERIFY(EncodeSine(normal, OggCodec::Vorbis, 440, 22050).isEmpty());
        // Zero-based index of the last page, the one that carries the end trim.
        const int last = PageCount(normal) - 1;
        // The untouched last granule is read from the normal file first, so the edit can move it
        // back by exactly 1500 samples. For example, 22050 becomes 20550.
        const qint64 lastGranule = ScanOggFile(normal).links.at(0).lastGranule;
        QVERIFY(EditPages(normal, odd, [&](ogg_page& page, int index) {
                    if (index == last) {
                        SetGranule(page, lastGranule - 1500);
                    }
                }).isEmpty());

        const OggFileScan scan = ScanOggFile(odd);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        const OggLink& link = scan.links[0];
        QCOMPARE(link.lastGranule, lastGranule - 1500);
        const DecodedAudio decoded = DecodeInProcess(odd, OggCodec::Vorbis);
        // Makes sure the edit really creates disagreement: the length the decoder reports from
        // granules must be shorter than the frames it actually put out.
        QVERIFY(decoded.reported < decoded.frames); // the granules and the decoder disagree
        // The scan must follow the decoder's actual output, not the edited granule.
        QCOMPARE(link.length, decoded.frames);
        QCOMPARE(ReferenceDecoderFrames(odd, OggCodec::Vorbis, dir_.path()), link.length);
    }

    // Each row is a set of ffmpeg arguments, plus whether a skeleton stream is put in front
    // afterwards. The shared Vorbis arguments cut the audio at sample 44100, so the expected
    // length is exact.
    void firstAudioStreamOfALink_data() {
        QTest::addColumn<QStringList>("ffmpeg");
        QTest::addColumn<bool>("skeleton");
        const QString tone = "sine=frequency=700:sample_rate=44100";
        const QStringList vorbis{
            "-af", "atrim=end_sample=44100", "-ac", "2", "-c:a", "libvorbis", "-q:a", "3"};
        // Theora video is mapped first and Vorbis second, so the scan has to pass over a stream
        // that isn't audio.
        QTest::newRow("theora first")
            << (QStringList{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=3", "-f",
                            "lavfi", "-i", tone, "-map", "0:v", "-map", "1:a", "-c:v",
                            "libtheora"} +
                vorbis)
            << false;
        // Two Vorbis streams, the 700 Hz tone mapped first. The scan must pick the first one,
        // whose length is 44100 after the trim.
        QTest::newRow("two audio streams")
            << (QStringList{"-f", "lavfi", "-i", tone, "-f", "lavfi", "-i",
                            "sine=frequency=900:sample_rate=44100:duration=2", "-map", "0:a",
                            "-map", "1:a"} +
                vorbis)
            << false;
        // An audio-only file that gets a skeleton stream added in front by AddSkeleton.
        QTest::newRow("skeleton first")
            << (QStringList{"-f", "lavfi", "-i", tone} + vorbis) << true;
    }
    void firstAudioStreamOfALink() {
        QFETCH(QStringList, ffmpeg);
        QFETCH(bool, skeleton);
        const QString made = Path("made.ogg");
        // With a skeleton, ffmpeg's output is only an intermediate: AddSkeleton reads made.ogg and
        // writes skeleton.ogg, which is the file scanned.
        const QString file = skeleton ? Path("skeleton.ogg") : made;
        const QString problem = RunFfmpeg(ffmpeg + QStringList{"-f", "ogg", made});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (skeleton) {
            QVERIFY(AddSkeleton(made, file).isEmpty());
        }
        const OggFileScan scan = ScanOggFile(file);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        QCOMPARE(scan.links.size(), size_t(1));
        QCOMPARE(scan.links[0].codec, OggCodec::Vorbis);
        QCOMPARE(scan.links[0].length, qint64(44100));
        // Exactly the three Vorbis header packets (identification, comment, setup). This shows
        // that no packets from the video, the second audio stream or the skeleton were collected.
        QCOMPARE(scan.links[0].headers.size(), size_t(3));
    }

    // Joining three complete files byte for byte makes a chained Ogg file with three links. Each
    // link's byte range must fall exactly on the original file boundaries and keep its own codec
    // and length.
    void everyLinkOfAChain() {
        const QString a = Path("a.ogg");
        const QString b = Path("b.opus");
        const QString c = Path("c.ogg");
        QVERIFY(EncodeSine(a, OggCodec::Vorbis, 440, 10000).isEmpty());
        QVERIFY(EncodeSine(b, OggCodec::Opus, 550, 20000).isEmpty());
        QVERIFY(EncodeSine(c, OggCodec::Flac, 660, 5000).isEmpty());
        const QString chain = Path("chain.ogg");
        QFile out(chain);
        QVERIFY(out.open(QIODevice::WriteOnly));
        for (const QString& part : {a, b, c}) {
            QFile in(part);
            QVERIFY(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
        out.close();

        const OggFileScan scan = ScanOggFile(chain);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        QCOMPARE(scan.links.size(), size_t(3));
        const qint64 sizeA = QFileInfo(a).size();
        const qint64 sizeB = QFileInfo(b).size();
        QCOMPARE(scan.links[0].begin, qint64(0));
        QCOMPARE(scan.links[0].end, sizeA);
        QCOMPARE(scan.links[1].begin, sizeA);
        QCOMPARE(scan.links[1].end, sizeA + sizeB);
        // The last link's begin isn't compared; its end must reach the end of the chained file.
        QCOMPARE(scan.links[2].end, QFileInfo(chain).size());
        QCOMPARE(scan.links[0].codec, OggCodec::Vorbis);
        QCOMPARE(scan.links[1].codec, OggCodec::Opus);
        QCOMPARE(scan.links[2].codec, OggCodec::Flac);
        QCOMPARE(scan.links[0].length, qint64(10000));
        QCOMPARE(scan.links[1].length, qint64(20000));
        QCOMPARE(scan.links[2].length, qint64(5000));
    }

    // Writes a 0.2 s Opus file with two tags, one with a non-ASCII character and one with an
    // upper-case key. It then checks the headers, the parsed comments and the file identity that
    // the scan records.
    void headersCommentsAndIdentity() {
        const QString file = Path("tagged.ogg");
        QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=0.2", "-c:a",
                           "libopus", "-metadata", "title=Über", "-metadata", "ARTIST=Someone",
                           "-f", "ogg", file})
                    .isEmpty());
        const OggFileScan scan = ScanOggFile(file);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        const OggLink& link = scan.links[0];
        // Opus has two header packets, OpusHead then OpusTags, unlike the three of Vorbis.
        QCOMPARE(link.headers.size(), size_t(2));
        QVERIFY(link.headers[0].startsWith("OpusHead"));
        QVERIFY(link.headers[1].startsWith("OpusTags"));
        // Pre-skip is read from the OpusHead packet; 312 is the value this encoder path is
        // expected to write.
        QCOMPARE(link.preSkip, 312);
        QVERIFY(link.comments.vendor.startsWith("Lavf"));
        // Fields are compared as raw bytes, so the title must come back as the exact UTF-8
        // encoding of the value given to ffmpeg.
        QVERIFY(link.comments.fields.contains(QString("title=Über").toUtf8()));
        // The key's case is kept as written; the fields aren't normalised.
        QVERIFY(link.comments.fields.contains("ARTIST=Someone"));

        // The identity must match stat() field for field: inode, size and only the nanosecond part
        // of the modification time.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(scan.identity.inode, quint64(info.st_ino));
        QCOMPARE(scan.identity.size, qint64(info.st_size));
        QCOMPARE(scan.identity.modifiedNanoseconds, qint64(info.st_mtim.tv_nsec));
    }

    // Two stereo Vorbis files from EncodeSine with different tones and lengths must share a join
    // key. So the key doesn't depend on the audio or its length. A mono file made directly by
    // ffmpeg must get a different key.
    void joinKeys() {
        const QString a = Path("a.ogg");
        const QString b = Path("b.ogg");
        const QString mono = Path("mono.ogg");
        QVERIFY(EncodeSine(a, OggCodec::Vorbis, 440, 5000).isEmpty());
        QVERIFY(EncodeSine(b, OggCodec::Vorbis, 880, 9000).isEmpty());
        QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=0.2", "-c:a",
                           "libvorbis", "-q:a", "3", "-f", "ogg", mono})
                    .isEmpty());
        const QByteArray keyA = ScanOggFile(a).links.at(0).joinKey;
        QCOMPARE(ScanOggFile(b).links.at(0).joinKey, keyA);
        QVERIFY(ScanOggFile(mono).links.at(0).joinKey != keyA);
    }

    // A file that cannot be opened is named by what it is, the same way by the scan and by the
    // probe that every join starts with.
    void unopenableFilesSayWhy_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // A path that doesn't exist at all.
        QTest::newRow("missing") << "gone.ogg"
                                 << "not found";
        // A symbolic link whose target, nowhere.ogg, is never created.
        QTest::newRow("a link that leads nowhere") << "dangling.ogg"
                                                   << "not found";
        // Uses a regular file as if it were a directory, which the system reports as ENOTDIR; that
        // must also read as not found.
        QTest::newRow("a path through a file") << "plain.ogg/inside.ogg"
                                               << "not found";
        // loop-a.ogg and loop-b.ogg point at each other, so resolving either one fails with ELOOP.
        QTest::newRow("a loop of links") << "loop-a.ogg"
                                         << "a loop of symbolic links, which leads to no file";
        QTest::newRow("no permission") << "locked.ogg"
                                       << "cannot be read: permission denied";
    }
    // Builds every fixture in a fresh QTemporaryDir for each row, so broken links and removed
    // permissions don't stay in dir_ for later tests. The link targets are relative, so they
    // resolve inside this directory.
    void unopenableFilesSayWhy() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(EncodeSine(dir.filePath("plain.ogg"), OggCodec::Vorbis, 440, 5000).isEmpty());
        QVERIFY(QFile::copy(dir.filePath("plain.ogg"), dir.filePath("locked.ogg")));
        // An empty permission set removes every read bit from the copy.
        QVERIFY(QFile::setPermissions(dir.filePath("locked.ogg"), QFileDevice::Permissions()));
        QVERIFY(QFile::link("nowhere.ogg", dir.filePath("dangling.ogg")));
        QVERIFY(QFile::link("loop-b.ogg", dir.filePath("loop-a.ogg")));
        QVERIFY(QFile::link("loop-a.ogg", dir.filePath("loop-b.ogg")));
        // Skips only after the fixtures are built, and only for the permission row, because root
        // can open the file whatever its mode bits say.
        if (name == "locked.ogg" && ::geteuid() == 0) {
            QSKIP("root reads a file whatever its permission bits say");
        }
        const OggFileScan scan = ScanOggFile(dir.filePath(name));
        QVERIFY(!scan.ok);
        QCOMPARE(scan.reason, reason);
        // The probe run at the start of a join must fail with the same wording as the scan.
        const StreamFacts facts = ProbeFile(dir.filePath(name));
        QVERIFY(!facts.ok);
        QCOMPARE(facts.problem, reason);
    }

    // The words for each error, those that root never meets among them.
    void reasonsForSystemErrors_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ENOENT") << ENOENT << "not found";
        // ENOTDIR maps to the same words as ENOENT.
        QTest::newRow("ENOTDIR") << ENOTDIR << "not found";
        QTest::newRow("ELOOP") << ELOOP << "a loop of symbolic links, which leads to no file";
        QTest::newRow("EACCES") << EACCES << "cannot be read: permission denied";
        // EPERM shares the EACCES wording.
        QTest::newRow("EPERM") << EPERM << "cannot be read: permission denied";
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "the name is too long";
        // EIO stands for an error without its own wording. It gets a generic prefix plus the
        // system's strerror text, decoded from the local 8-bit encoding, so the expected string
        // follows the running locale.
        QTest::newRow("EIO") << EIO << "cannot be read: " + QString::fromLocal8Bit(strerror(EIO));
    }
    void reasonsForSystemErrors() {
        QFETCH(int, error);
        QFETCH(QString, reason);
        // UnopenableReason maps an errno value straight to its wording, which covers errors that
        // can't be produced from a file when running as root.
        QCOMPARE(UnopenableReason(error), reason);
    }

    void rejects_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text") << "text"
                              << "not Ogg audio";
        QTest::newRow("empty") << "empty"
                               << "not Ogg audio";
        QTest::newRow("video only") << "video"
                                    << "no audio stream";
        // Chopping 100 bytes off the end leaves the final page incomplete.
        QTest::newRow("cut inside a page") << "cut"
                                           << "cut short";
        // One changed byte inside a page should fail that page's checksum.
        QTest::newRow("flipped byte") << "flip"
                                      << "damaged";
        QTest::newRow("junk after the last page") << "junk"
                                                  << "junk after the last page";
        // Forty bytes are more than the 27-byte fixed part of an Ogg page header, yet they must
        // still count as junk, not as a truncated page.
        QTest::newRow("a page header's worth of junk") << "long junk"
                                                       << "junk after the last page";
        // Pages that end without the end mark are a sound stream: what follows is junk.
        QTest::newRow("junk after a stream without its end mark") << "junk, no last page"
                                                                  << "junk after the last page";
        // The capture pattern plus a version byte looks like the beginning of a page, so it reads
        // as a cut-off page rather than as junk.
        QTest::newRow("the start of a page after the last") << "page start"
                                                            << "cut short";
    }
    void rejects() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        const QString good = Path("good.ogg");
        const QString file = Path("bad.ogg");
        // The clean source for every damage, rewritten for each row.
        QVERIFY(EncodeSine(good, OggCodec::Vorbis, 440, 30000).isEmpty());
        // Removes the previous row's bad.ogg so no earlier damage remains.
        QFile::remove(file);
        QByteArray bytes;
        {
            QFile in(good);
            QVERIFY(in.open(QIODevice::ReadOnly));
            bytes = in.readAll();
        }
        if (damage == "text") {
            bytes = "just some words\n";
        } else if (damage == "empty") {
            bytes.clear();
        } else if (damage == "cut") {
            bytes.chop(100);
        } else if (damage == "junk") {
            // Ten bytes of junk appended after the final page.
            bytes += QByteArray::fromHex("5a139901fe7720428810");
        } else if (damage == "long junk") {
            bytes += QByteArray(40, '\x5a');
        } else if (damage == "junk, no last page") {
            // Cutting at the last capture pattern drops the whole last page, and with it the
            // end-of-stream mark. The stream then ends on a complete page without that mark.
            bytes.truncate(bytes.lastIndexOf("OggS"));
            bytes += QByteArray(40, '\x5a');
        } else if (damage == "page start") {
            bytes += QByteArray("OggS\x00", 5);
        } else if (damage == "flip") {
            // XOR with 0x55 changes four bits of the byte two-thirds of the way into the file,
            // which lies inside some page's header or body.
            bytes[bytes.size() * 2 / 3] = char(bytes[bytes.size() * 2 / 3] ^ 0x55);
        }
        // The video row ignores the bytes and writes a Theora-only file with no audio stream.
        if (damage == "video") {
            QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v",
                               "libtheora", "-f", "ogg", file})
                        .isEmpty());
        } else {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        const OggFileScan scan = ScanOggFile(file);
        QVERIFY(!scan.ok);
        QCOMPARE(scan.reason, reason);
        // A rejected file must give no links at all, not a partial list.
        QVERIFY(scan.links.empty());
    }

    // Files whose pages are all sound are read as their decoders play them, however they end
    // and whatever their encoder left out of the granules.
    void acceptsWhatDecodersPlay_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<QString>("making");
        // -1 means the exact count isn't known in advance; the row is then checked only against
        // what the decoder puts out.
        QTest::addColumn<qint64>("samples"); // the length expected
        // Recorders and stream captures end without the end-of-stream mark.
        QTest::newRow("flac without an end mark")
            << OggCodec::Flac << "no end mark" << qint64(30001);
        QTest::newRow("vorbis without an end mark")
            << OggCodec::Vorbis << "no end mark" << qint64(30001);
        // The last page is removed entirely, so the file ends exactly on a page boundary of an
        // earlier page, and the expected length is left to the decoder.
        QTest::newRow("a file that ends where a page ends")
            << OggCodec::Flac << "last page lost" << qint64(-1);
        // Speex encoders leave their look-ahead out of the granules (143 samples wideband, 40
        // narrowband), so every page holds more than its granule says.
        QTest::newRow("speexenc wideband, several pages")
            << OggCodec::Speex << "speexenc -w" << qint64(48000);
        // 2 s at 8000 Hz in narrowband mode: 2 × 8000 = 16000 samples.
        QTest::newRow("speexenc narrowband") << OggCodec::Speex << "speexenc -n" << qint64(16000);
        QTest::newRow("libspeex through ffmpeg") << OggCodec::Speex << "libspeex" << qint64(-1);
    }
    void acceptsWhatDecodersPlay() {
        QFETCH(OggCodec, codec);
        QFETCH(QString, making);
        QFETCH(qint64, samples);
        const QString made = Path("made.ogg");
        const QString file = Path("file.ogg");
        // Speex rows make a WAV at 16000 Hz for 3 s (wideband) or 8000 Hz for 2 s (narrowband) and
        // encode it with the speexenc tool. The other rows re-encode with EncodeSine and edit the
        // result.
        if (making.startsWith("speexenc")) {
            const bool wide = making.endsWith("-w");
            const QString wave = Path("in.wav");
            QVERIFY(RunFfmpeg({"-f", "lavfi", "-i",
                               QString("sine=frequency=440:sample_rate=%1:duration=%2")
                                   .arg(wide ? 16000 : 8000)
                                   .arg(wide ? 3 : 2),
                               wave})
                        .isEmpty());
            // RunTool returns the tool's exit status; 0 means speexenc succeeded.
            QCOMPARE(RunTool("speexenc", {wide ? "-w" : "-n", wave, file}), 0);
        } else if (making == "libspeex") {
            QVERIFY(EncodeSine(file, OggCodec::Speex, 440, 40000).isEmpty());
        } else {
            // Rows with -1 still need a concrete length to encode, so they use 30001.
            QVERIFY(EncodeSine(made, codec, 440, samples < 0 ? 30001 : samples).isEmpty());
            const int last = PageCount(made) - 1;
            QVERIFY(EditPages(made, file, [&](ogg_page& page, int index) {
                        if (index == last) {
                            // Byte 5 of an Ogg page header holds the header-type flags, and 0x04
                            // is the end-of-stream flag. Clearing it on the last page gives a
                            // stream that simply stops without its end mark.
                            page.header[5] = static_cast<unsigned char>(page.header[5] & ~0x04);
                        }
                    }).isEmpty());
            // Overwrites the edited file with the unedited encode minus its whole last page, so
            // this row ends early rather than just losing the flag.
            if (making == "last page lost") {
                QByteArray bytes = Bytes(made);
                bytes.truncate(bytes.lastIndexOf("OggS"));
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                out.write(bytes);
            }
        }

        const OggFileScan scan = ScanOggFile(file);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        const OggLink& link = scan.links.at(0);
        QCOMPARE(link.codec, codec);
        if (codec == OggCodec::Speex) {
            // For Speex, every granule-counted sample is kept, so the length equals the last
            // granule.
            QCOMPARE(link.length, link.lastGranule); // every sample the granules count
            // The look-ahead shows where a page before the last one has a granule.
            QCOMPARE(link.audioStart, making == "speexenc -n" ? 0 : 143);
        } else {
            // For the other codecs, the length must match what the in-process decoder actually
            // produces.
            QCOMPARE(link.length, DecodeInProcess(file, codec).frames);
        }
        if (samples >= 0) {
            QCOMPARE(link.length, samples);
        }
    }

    // What no decoder can be trusted with is refused, by what is wrong with it: a damaged frame
    // copied into a new stream would come out with fresh checksums, sealed as sound.
    void refusesWhatCannotBeTrusted_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        // Flipping a byte inside a FLAC frame breaks that frame's own CRC-16, even though the Ogg
        // page checksum still holds.
        QTest::newRow("a FLAC frame that fails its CRC-16")
            << OggCodec::Flac << "flip a frame byte"
            << "damaged: a FLAC frame fails its checksum";
        // STREAMINFO is edited to claim 8 channels while the frames still hold 2, and the reason
        // must name both counts.
        QTest::newRow("FLAC: 8 channels in STREAMINFO, 2 in the frames")
            << OggCodec::Flac << "streaminfo channels 8"
            << "the FLAC header does not match the audio: a frame has 2 channels, the header "
               "says 8";
        QTest::newRow("FLAC: a rate past the format's") << OggCodec::Flac << "streaminfo rate"
                                                        << "bad FLAC header";
        QTest::newRow("Speex at 0 Hz") << OggCodec::Speex << "speex rate 0"
                                       << "bad Speex header";
        QTest::newRow("Speex with 255 channels") << OggCodec::Speex << "speex channels 255"
                                                 << "bad Speex header";
        QTest::newRow("Speex with 2^31 frames a packet")
            << OggCodec::Speex << "speex frames per packet"
            << "bad Speex header";
        // An Opus stream using channel mapping family 255, built directly by ffmpeg from three
        // copies of one mono channel.
        QTest::newRow("Opus mapped as family 255")
            << OggCodec::Opus << "family 255"
            << "an Opus channel mapping that cannot be decoded";
        // A granule close to the largest signed 64-bit value.
        QTest::newRow("a granule near 2^63") << OggCodec::Opus << "granule huge"
                                             << "bad granule positions";
        QTest::newRow("a granule below -1") << OggCodec::Vorbis << "granule -5"
                                            << "bad granule positions";
        // opusfile takes an end trim only on the end-marked page.
        QTest::newRow("an Opus end trim without the end mark")
            << OggCodec::Opus << "no end mark"
            << "bad granule positions: an end trim without the end mark";
        // An end-of-stream flag set on a page that still has pages after it.
        QTest::newRow("an end mark in the middle")
            << OggCodec::Flac << "end mark on a middle page"
            << "ends in the middle: pages follow its end-of-stream mark";
    }
    void refusesWhatCannotBeTrusted() {
        QFETCH(OggCodec, codec);
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        const QString good = Path("good.ogg");
        const QString bad = Path("bad.ogg");
        // The family 255 row can't be made by damaging a stereo fixture, so ffmpeg writes bad.ogg
        // directly.
        if (damage == "family 255") {
            QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=0.5", "-af",
                               "pan=3c|c0=c0|c1=c0|c2=c0", "-c:a", "libopus", "-mapping_family",
                               "255", "-f", "ogg", bad})
                        .isEmpty());
        } else {
            // 300000 samples make a file with many pages, giving the damages room to work on a
            // middle page or frame.
            QVERIFY(EncodeSine(good, codec, 440, 300000).isEmpty());
            // Damage returns an empty string on success, or a description of why it couldn't apply
            // the change.
            const QString problem = Damage(good, bad, damage);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        const OggFileScan scan = ScanOggFile(bad);
        QVERIFY2(!scan.ok, "taken as sound");
        QCOMPARE(scan.reason, reason);
    }
};

// Generates a main() that runs the tests without a GUI application object; the .moc include
// supplies the meta-object code for the Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(OggScanTest)
#include "test_ogg_scan.moc"

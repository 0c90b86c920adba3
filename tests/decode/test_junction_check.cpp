#include "OggAudio.h"
#include "TestEnv.h"
#include "decode/JunctionCheck.h"
#include "ogg/OggCodecs.h"
#include "ogg/OggScan.h"
#include "ogg/OggSplice.h"
#include "ogg/OggVerify.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(OggCodec)

namespace {

// One packet of a single-stream file, as its pages carry it.
struct PagedPacket {
    int page = 0;    // the page it starts on
    long offset = 0; // where it starts in that page's body
    long onPage = 0; // its bytes on that page
    QByteArray bytes;
};

std::vector<PagedPacket> PacketsOf(const QString& path) {
    std::vector<PagedPacket> packets;
    int index = 0;
    bool open = false; // the last packet goes on into the next page
    ForEachPage(path, [&](ogg_page& page) {
        long at = 0;
        for (int s = 0; s < page.header[26]; ++s) {
            const int lacing = page.header[27 + s];
            if (!open) {
                packets.push_back({index, at, 0, {}});
            }
            PagedPacket& packet = packets.back();
            if (packet.page == index) {
                packet.onPage += lacing;
            }
            packet.bytes.append(reinterpret_cast<const char*>(page.body + at), lacing);
            at += lacing;
            open = lacing == 255;
        }
        ++index;
    });
    return packets;
}

// The audio packet whose output reaches past `position` (in frames as decoders count them),
// by the packet clock of the codec; null when none does.
const PagedPacket* PacketAt(const std::vector<PagedPacket>& packets, const OggLink& link,
                            qint64 position) {
    const std::unique_ptr<OggPacketClock> clock = OggPacketClock::Make(link.codec, link.headers);
    qint64 at = -link.audioStart;
    for (size_t i = link.headers.size(); i < packets.size(); ++i) {
        const QByteArray& bytes = packets[i].bytes;
        at += std::max<long>(
            0, clock->Samples(reinterpret_cast<const unsigned char*>(bytes.constData()),
                              long(bytes.size())));
        if (at > position) {
            return &packets[i];
        }
    }
    return nullptr;
}

// A copy of `source` without page `drop`: its neighbours and their checksums as they were.
bool WithoutPage(const QString& source, const QString& destination, int drop) {
    QByteArray kept;
    int index = 0;
    ForEachPage(source, [&](ogg_page& page) {
        if (index++ != drop) {
            kept.append(reinterpret_cast<const char*>(page.header), page.header_len);
            kept.append(reinterpret_cast<const char*>(page.body), page.body_len);
        }
    });
    WriteFile(destination, kept);
    return index > drop;
}

int OpenToRead(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

class JunctionCheckTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    struct Joined {
        QString path;
        OggCodec codec = OggCodec::Vorbis;
        int rate = 0;
        std::vector<qint64> junctions; // where the second and third inputs begin
    };

    QMap<int, Joined> joined_;

    // Three tones of a second or more, spliced into one stream as a copy join writes it;
    // made once a codec.
    Joined Join(OggCodec codec) {
        if (joined_.contains(int(codec))) {
            return joined_.value(int(codec));
        }
        Joined joined;
        joined.codec = codec;
        joined.rate = FixtureRate(codec);
        const QString name = QString::fromLatin1(CodecEntry(codec).lowerName);
        std::vector<OggFileScan> scans;
        // The last long enough that pages follow the one at the second junction.
        const QList<double> seconds{1.0, 1.1, 2.5};
        for (qsizetype i = 0; i < seconds.size(); ++i) {
            const QString input = dir_.filePath(QStringLiteral("%1-%2.ogg").arg(name).arg(i));
            const QString problem =
                EncodeSine(input, codec, 400 + 150 * int(i), qint64(seconds[i] * joined.rate));
            if (!problem.isEmpty()) {
                qWarning("%s", qPrintable(problem));
                return {};
            }
            scans.push_back(ScanOggFile(input));
        }
        const std::vector<OggSpliceInput> inputs = SpliceInputsOf(scans);
        joined.path = dir_.filePath(name + "-joined.ogg");
        const int fd = ::open(QFile::encodeName(joined.path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const OggSpliceResult result = SpliceOgg(inputs, fd, inputs.front().link.comments);
        ::close(fd);
        if (!result.ok || !VerifyOggFile(joined.path, result.finalGranule).ok) {
            qWarning("the splice failed: %s", qPrintable(result.reason));
            return {};
        }
        joined.junctions.assign(result.inputStarts.begin() + 1, result.inputStarts.end());
        joined_.insert(int(codec), joined);
        return joined;
    }

    // A copy of the joined file with `damage` where `junction` plays: "lost page" (the page on
    // which the packet that holds it starts), "garbled packet" (that packet made undecodable)
    // or, for FLAC, "misnumbered frame" (its frame numbered one sample early, its checksums
    // made anew). Pages are still sound but for the one lost. Empty when it cannot be made.
    QString Damaged(const Joined& joined, qint64 junction, const QString& damage) {
        const OggFileScan scan = ScanOggFile(joined.path);
        const std::vector<PagedPacket> packets = PacketsOf(joined.path);
        const PagedPacket* packet =
            scan.ok ? PacketAt(packets, scan.links.front(), junction) : nullptr;
        if (packet == nullptr) {
            return {};
        }
        const QString damaged =
            dir_.filePath(QStringLiteral("%1-%2-%3.ogg")
                              .arg(QString::fromLatin1(CodecEntry(joined.codec).lowerName),
                                   QString(damage).replace(' ', '-'))
                              .arg(junction));
        if (damage == "lost page") {
            return WithoutPage(joined.path, damaged, packet->page) ? damaged : QString();
        }
        if (packet->onPage < 3) {
            return {};
        }
        QByteArray renumbered;
        if (damage == "misnumbered frame") {
            const auto* frame = reinterpret_cast<const unsigned char*>(packet->bytes.constData());
            const std::optional<FlacFrameHeader> header =
                ReadFlacFrameHeader(frame, long(packet->bytes.size()));
            if (!header || !header->variableBlockSize || header->number == 0) {
                return {};
            }
            renumbered =
                RenumberFlacFrame(frame, long(packet->bytes.size()), true, header->number - 1);
            if (renumbered.size() != packet->onPage) {
                return {}; // not on one page, or its size changed: not to be patched in place
            }
        }
        EditPages(joined.path, damaged, [&](ogg_page& page, int index) {
            if (index != packet->page) {
                return;
            }
            unsigned char* bytes = page.body + packet->offset;
            switch (joined.codec) {
            case OggCodec::Flac:
                if (!renumbered.isEmpty()) {
                    std::memcpy(bytes, renumbered.constData(), size_t(renumbered.size()));
                } else {
                    bytes[packet->onPage - 1] ^= 0x10; // the frame's checksum no longer holds
                }
                break;
            case OggCodec::Opus:
                // Code 2, two frames, the first longer than any packet
                bytes[0] = static_cast<unsigned char>((bytes[0] & ~0x03) | 0x02);
                bytes[1] = 255;
                bytes[2] = 255;
                break;
            case OggCodec::Speex:
                bytes[0] = static_cast<unsigned char>(0x48 | (bytes[0] & 0x07)); // mode 9
                break;
            case OggCodec::Vorbis:
                break;
            }
        });
        // Every page is still sound: only decoding tells.
        return VerifyOggFile(damaged, scan.links.front().lastGranule).ok ? damaged : QString();
    }

    static QString At(const Joined& joined, qint64 position) {
        return QStringLiteral("the joined file cannot be decoded at %1 s: ")
            .arg(double(position) / joined.rate, 0, 'f', 3);
    }

    static QString Check(const QString& path, OggCodec codec, const std::vector<qint64>& junctions,
                         int rate, const std::atomic<bool>* stop = nullptr) {
        const int fd = OpenToRead(path);
        QString problem = CheckJunctions(fd, codec, junctions, rate, stop);
        ::close(fd);
        return problem;
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void soundJoinsPass_data() {
        QTest::addColumn<OggCodec>("codec");
        for (const OggCodecEntry& entry : OggCodecTable()) {
            QTest::newRow(entry.lowerName) << entry.codec;
        }
    }
    // The caller's descriptor is left as it was: open, at its offset.
    void soundJoinsPass() {
        QFETCH(OggCodec, codec);
        const Joined joined = Join(codec);
        QVERIFY(!joined.path.isEmpty());
        const int fd = OpenToRead(joined.path);
        QVERIFY(::lseek(fd, 123, SEEK_SET) == 123);
        const QString problem = CheckJunctions(fd, codec, joined.junctions, joined.rate);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(::lseek(fd, 0, SEEK_CUR), off_t(123));
        QCOMPARE(::close(fd), 0);
    }

    // Damage in the packet whose output holds the second junction, or the page that carries it
    // gone: found, and told at that junction. vorbisfile plays past a Vorbis packet it cannot
    // decode, as oggdec does, so only a lost page counts there; libFLAC fills the frames of a
    // lost page with silence without a word, so the page check (OggVerify) is what finds that.
    void damageAtAJunctionIsFound_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<QString>("damage");
        for (const OggCodecEntry& entry : OggCodecTable()) {
            if (entry.codec != OggCodec::Flac) {
                QTest::addRow("%s, the page at the junction lost", entry.lowerName)
                    << entry.codec << "lost page";
            }
            if (entry.codec != OggCodec::Vorbis) {
                QTest::addRow("%s, the packet at the junction garbled", entry.lowerName)
                    << entry.codec << "garbled packet";
            }
        }
        QTest::newRow("flac, the frame at the junction misnumbered")
            << OggCodec::Flac << "misnumbered frame";
    }
    void damageAtAJunctionIsFound() {
        QFETCH(OggCodec, codec);
        QFETCH(QString, damage);
        const Joined joined = Join(codec);
        QVERIFY(!joined.path.isEmpty());
        const qint64 junction = joined.junctions.at(1);
        const QString damaged = Damaged(joined, junction, damage);
        QVERIFY(!damaged.isEmpty());
        const QString problem = Check(damaged, codec, joined.junctions, joined.rate);
        QVERIFY2(problem.startsWith(At(joined, junction)), qPrintable(problem));
    }

    // The check reads the file the descriptor is open on, whatever its name comes to hold.
    void readsTheFileOpenedNotItsName_data() {
        QTest::addColumn<bool>("openDamaged");
        QTest::newRow("sound file open, its name given to a damaged one") << false;
        QTest::newRow("damaged file open, its name given to a sound one") << true;
    }
    void readsTheFileOpenedNotItsName() {
        QFETCH(bool, openDamaged);
        const Joined joined = Join(OggCodec::Flac);
        QVERIFY(!joined.path.isEmpty());
        const QString damaged = dir_.filePath("renamed-damaged.ogg");
        const QString sound = dir_.filePath("renamed-sound.ogg");
        QVERIFY(QFile::remove(damaged) || !QFile::exists(damaged));
        QVERIFY(QFile::remove(sound) || !QFile::exists(sound));
        QVERIFY(QFile::copy(Damaged(joined, joined.junctions.back(), "garbled packet"), damaged));
        QVERIFY(QFile::copy(joined.path, sound));
        const QString opened = openDamaged ? damaged : sound;
        const QString other = openDamaged ? sound : damaged;
        const int fd = OpenToRead(opened);
        QVERIFY(fd >= 0);
        QCOMPARE(std::rename(QFile::encodeName(other).constData(),
                             QFile::encodeName(opened).constData()),
                 0);
        const QString problem =
            CheckJunctions(fd, OggCodec::Flac, {joined.junctions.back()}, joined.rate);
        ::close(fd);
        QCOMPARE(problem.isEmpty(), !openDamaged);
        // And the name now holds the other: checked by name, it would tell the opposite.
        QCOMPARE(Check(opened, OggCodec::Flac, {joined.junctions.back()}, joined.rate).isEmpty(),
                 openDamaged);
    }

    void refusesWhatItCannotCheck_data() {
        QTest::addColumn<QString>("file");    // "joined", "text" or "none" (no descriptor, -1)
        QTest::addColumn<OggCodec>("codec");  // what the caller says it wrote
        QTest::addColumn<int>("rate");        // 0: the joined file's own
        QTest::addColumn<qint64>("junction"); // -1: the joined file's second junction
        QTest::addColumn<QString>("problem");
        QTest::newRow("another codec") << "joined" << OggCodec::Vorbis << 0 << -1LL
                                       << "the joined file cannot be opened by the Vorbis "
                                          "decoder: it holds FLAC";
        QTest::newRow("another rate") << "joined" << OggCodec::Flac << 48000 << -1LL
                                      << "the joined file plays at 44100 Hz, not at 48000 Hz";
        QTest::newRow("a junction past the end")
            << "joined" << OggCodec::Flac << 0 << 44100LL * 9
            << "the joined file cannot be decoded at 9.000 s: its audio ends at 4.600 s";
        QTest::newRow("no Ogg") << "text" << OggCodec::Flac << 0 << -1LL
                                << "the joined file cannot be opened by the FLAC decoder: no "
                                   "Vorbis, Opus, FLAC or Speex audio stream at its start";
        QTest::newRow("no descriptor") << "none" << OggCodec::Flac << 0 << -1LL
                                       << "the joined file cannot be read again: Bad file "
                                          "descriptor";
    }
    void refusesWhatItCannotCheck() {
        QFETCH(QString, file);
        QFETCH(OggCodec, codec);
        QFETCH(int, rate);
        QFETCH(qint64, junction);
        QFETCH(QString, problem);
        const Joined joined = Join(OggCodec::Flac);
        QVERIFY(!joined.path.isEmpty());
        const QString text = dir_.filePath("text.ogg");
        WriteFile(text, QByteArray("not audio at all, only words\n").repeated(50));
        const int fd = file == "none" ? -1 : OpenToRead(file == "text" ? text : joined.path);
        const QString got =
            CheckJunctions(fd, codec, {junction < 0 ? joined.junctions.back() : junction},
                           rate > 0 ? rate : joined.rate);
        if (fd >= 0) {
            ::close(fd);
        }
        QCOMPARE(got, problem);
    }

    // Many junctions are checked in two halves at once; the fault told is still the first in
    // the list, whichever half finds it and however many faults there are.
    void manyJunctionsTellTheFirstFault_data() {
        QTest::addColumn<int>("damagedAt");
        QTest::addColumn<int>("pastTheEndAt"); // -1: none
        QTest::newRow("in the first half") << 10 << -1;
        QTest::newRow("in the second half") << 90 << -1;
        QTest::newRow("first half before second") << 10 << 90;
        QTest::newRow("second half after first") << 90 << 10;
    }
    void manyJunctionsTellTheFirstFault() {
        QFETCH(int, damagedAt);
        QFETCH(int, pastTheEndAt);
        const Joined joined = Join(OggCodec::Opus);
        QVERIFY(!joined.path.isEmpty());
        const qint64 junction = joined.junctions.at(1);
        const QString damaged = Damaged(joined, junction, "garbled packet");
        QVERIFY(!damaged.isEmpty());
        std::vector<qint64> positions(100, joined.junctions.at(0));
        positions[size_t(damagedAt)] = junction;
        const qint64 past = 1000 * qint64(joined.rate);
        if (pastTheEndAt >= 0) {
            positions[size_t(pastTheEndAt)] = past;
        }
        const QString problem = Check(damaged, joined.codec, positions, joined.rate);
        const bool damageFirst = pastTheEndAt < 0 || damagedAt < pastTheEndAt;
        QVERIFY2(problem.startsWith(At(joined, damageFirst ? junction : past)),
                 qPrintable(problem));
        // The same list on the sound file: only the position past the end is a fault.
        const QString sound = Check(joined.path, joined.codec, positions, joined.rate);
        QVERIFY2(pastTheEndAt < 0 ? sound.isEmpty() : sound.startsWith(At(joined, past)),
                 qPrintable(sound));
    }

    void stopsWhenAsked() {
        const Joined joined = Join(OggCodec::Vorbis);
        QVERIFY(!joined.path.isEmpty());
        std::atomic<bool> stop{true};
        QCOMPARE(Check(joined.path, joined.codec, joined.junctions, joined.rate, &stop),
                 QStringLiteral("stopped"));
        stop = false;
        QCOMPARE(Check(joined.path, joined.codec, joined.junctions, joined.rate, &stop), QString());
    }
};

QTEST_GUILESS_MAIN(JunctionCheckTest)
#include "test_junction_check.moc"

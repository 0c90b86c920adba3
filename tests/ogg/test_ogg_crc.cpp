/*
 * Checks the Ogg page checksum and OggPageReader against libogg. Pages with random headers and
 * bodies compare OggPageCrc, SetOggPageCrc and OggPageCrcMatches with ogg_page_checksum_set.
 * OggCrc is compared with OggCrcByTables and with itself when the input is split into two pieces.
 * PageWalk records what libogg's sync layer and the reader each make of the same bytes, whether
 * intact, damaged, cut or read under a byte limit, so the two walks can be compared as one value.
 */
#include "OggAudio.h"
#include "ogg/OggCrc.h"
#include "ogg/OggPageReader.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// bounded(256) draws from 0 to 255, so every byte value can occur, including in the checksum field
// and the segment table.
QByteArray RandomBytes(QRandomGenerator& random, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(random.bounded(256));
    }
    return bytes;
}

// The page points into the two arrays without copying them, so both must outlive it, and changes
// made through the arrays after this call are what the page sees.
ogg_page PageOf(QByteArray& header, QByteArray& body) {
    ogg_page page{};
    page.header = reinterpret_cast<unsigned char*>(header.data());
    page.header_len = header.size();
    page.body = reinterpret_cast<unsigned char*>(body.data());
    page.body_len = body.size();
    return page;
}

// What libogg's own sync layer makes of `bytes` fed in one piece: the length of every page up
// to the first that is not one, whether such a page stopped it, and the bytes left over.
struct PageWalk {
    QList<long> pages;
    bool damaged = false;
    qint64 leftover = 0;
    bool operator==(const PageWalk&) const = default;
};

// The whole input goes into the sync buffer at once. ogg_sync_pageseek returns a page's full
// length, 0 when it needs more bytes, or a negative count when it skipped bytes looking for a
// capture pattern. The walk stops at the first non-positive result.
PageWalk LiboggWalk(const QByteArray& bytes) {
    PageWalk walk;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(bytes.size()));
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    ogg_sync_wrote(&sync, long(bytes.size()));
    while (true) {
        ogg_page page;
        const long result = ogg_sync_pageseek(&sync, &page);
        if (result <= 0) {
            walk.damaged = result < 0;
            break;
        }
        walk.pages.append(result);
    }
    // fill minus returned is what was buffered but never handed out as a page, such as a cut-off
    // last page. It is zeroed on damage so that damaged walks compare by their pages alone.
    walk.leftover = walk.damaged ? 0 : sync.fill - sync.returned;
    ogg_sync_clear(&sync);
    return walk;
}

// Counts the same page lengths libogg's pageseek returns, header plus body. The tests pass -1 as
// the limit to read the whole file. If the file cannot be opened, the walk comes back empty with
// status Unreadable.
PageWalk ReaderWalk(const QString& path, qint64 limit, OggPageReader::Status* last) {
    PageWalk walk;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *last = OggPageReader::Status::Unreadable;
        return walk;
    }
    OggPageReader reader(fd, limit);
    ogg_page page;
    while ((*last = reader.Next(&page)) == OggPageReader::Status::Page) {
        walk.pages.append(page.header_len + page.body_len);
    }
    walk.damaged = *last == OggPageReader::Status::Damaged;
    walk.leftover = walk.damaged ? 0 : reader.leftover();
    ::close(fd);
    return walk;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // An unreadable file yields an empty array, which the callers reject.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAllTo(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class OggCrcTest : public QObject {
    Q_OBJECT

private slots:
    void matchesLibogg_data() {
        QTest::addColumn<int>("segments"); // -1: any
        QTest::addColumn<int>("bodySize"); // -1: any up to 65025
        // Bodies of 15, 16 and 17 bytes sit around a step boundary, and 255 segments of 255 bytes
        // is the most a page can hold, 65025 body bytes. The random segment table need not match
        // the body size, since the checksum ignores that.
        QTest::newRow("no body") << 0 << 0;
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("one short of a step") << 1 << 15;
        QTest::newRow("one step") << 1 << 16;
        QTest::newRow("one past a step") << 1 << 17;
        QTest::newRow("largest page") << 255 << 255 * 255;
        QTest::newRow("any") << -1 << -1;
    }
    void matchesLibogg() {
        QFETCH(int, segments);
        QFETCH(int, bodySize);
        // The seed comes from the row, so each row repeats. For "one step" the seed is 1 * 100003
        // + 16 = 100019; for "any" it is -100004 taken as unsigned.
        QRandomGenerator random(quint32(segments * 100003 + bodySize));
        for (int round = 0; round < 200; ++round) {
            const int count = segments < 0 ? int(random.bounded(256)) : segments;
            const int size = bodySize < 0 ? int(random.bounded(255 * 255 + 1)) : bodySize;
            // There are 27 fixed header bytes plus one lacing byte per segment, all random,
            // including the checksum field at bytes 22 to 25.
            QByteArray header = RandomBytes(random, 27 + count);
            QByteArray body = RandomBytes(random, size);
            ogg_page page = PageOf(header, body);
            // This is computed while the checksum field still holds random bytes. It must equal
            // libogg's result, which ogg_page_checksum_set gets by zeroing that field first, so
            // OggPageCrc has to treat the field as zero.
            const std::uint32_t ours = OggPageCrc(page);
            // libogg writes its checksum into the header; ours must not have needed that.
            QByteArray theirHeader = header;
            ogg_page theirs = PageOf(theirHeader, body);
            ogg_page_checksum_set(&theirs);
            // libogg stores the checksum little-endian in header bytes 22 to 25.
            const std::uint32_t expected =
                std::uint32_t(theirs.header[22]) | std::uint32_t(theirs.header[23]) << 8 |
                std::uint32_t(theirs.header[24]) << 16 | std::uint32_t(theirs.header[25]) << 24;
            QCOMPARE(ours, expected);
            SetOggPageCrc(&page);
            // SetOggPageCrc must write exactly those four bytes and leave every other header byte
            // as it was.
            QCOMPARE(header, theirHeader);
            QVERIFY(OggPageCrcMatches(page));
            // Any one bit wrong outside the checksum field shows.
            const qsizetype headerBytes = header.size() - 4;
            // The position is drawn over all header bytes except the four checksum bytes, plus the
            // body. Header indexes from 22 on shift by 4: with one segment, headerBytes is 24, so
            // at 22 maps to header[26], at 23 to header[27], and at 24 to body[0].
            const qsizetype at = random.bounded(headerBytes + body.size());
            char& byte = at < headerBytes ? header[at < 22 ? at : at + 4] : body[at - headerBytes];
            byte = char(byte ^ (1 << random.bounded(8)));
            QVERIFY(!OggPageCrcMatches(page));
        }
    }

    // However OggCrc goes about it (tables, or folding where the processor can), the result is
    // the tables' result, for every length around the steps and any checksum carried in.
    void foldsAsTheTablesDo() {
        QRandomGenerator random(11);
        const QByteArray bytes = RandomBytes(random, 1100);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        // Every length from 0 to 1100 is tried, each with a fresh random checksum carried in.
        for (int size = 0; size <= bytes.size(); ++size) {
            const std::uint32_t carried = random.generate();
            QCOMPARE(OggCrc(carried, data, size_t(size)),
                     OggCrcByTables(carried, data, size_t(size)));
        }
    }

    void carriesOnAcrossPieces() {
        QRandomGenerator random(7);
        const QByteArray bytes = RandomBytes(random, 100);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        const std::uint32_t whole = OggCrc(0, data, size_t(bytes.size()));
        QVERIFY(whole != 0);
        // Splits at 0 and at 100 leave one piece empty. An empty piece must pass the carried
        // checksum through unchanged, and the non-zero whole rules out both sides being trivially
        // zero.
        for (int split = 0; split <= bytes.size(); ++split) {
            const std::uint32_t first = OggCrc(0, data, size_t(split));
            QCOMPARE(OggCrc(first, data + split, size_t(bytes.size() - split)), whole);
        }
    }

    // The reader sees exactly the pages libogg's sync layer sees, and stops where it stops,
    // over a file long enough to span several reads.
    void readsPagesAsLibogg_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("damaged");
        // The damaged column is libogg's verdict. A flipped byte or leading junk makes pageseek
        // skip bytes and return a negative count, while a cut only runs out of input, so the walk
        // ends cleanly with the partial page as leftover.
        QTest::newRow("intact") << "" << false;
        QTest::newRow("flipped body byte") << "body" << true;
        QTest::newRow("flipped checksum") << "checksum" << true;
        QTest::newRow("garbage in front") << "front" << true;
        QTest::newRow("cut inside a body") << "cut body" << false;
        QTest::newRow("cut inside a header") << "cut header" << false;
        QTest::newRow("shorter than a header") << "tiny" << false;
    }
    void readsPagesAsLibogg() {
        QFETCH(QString, damage);
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString tone = dir.filePath("tone.ogg");
        QVERIFY(
            EncodeSine(tone, OggCodec::Vorbis, 440, 20 * FixtureRate(OggCodec::Vorbis)).isEmpty());
        const QByteArray one = ReadAll(tone);
        QVERIFY(!one.isEmpty());
        QByteArray bytes;
        while (bytes.size() < 3 * 1024 * 1024) {
            bytes += one; // a chain of links; the pages run on all the same
        }
        // lastPage is where the final page begins; middlePage is the first page that starts at or
        // after the halfway point.
        const qsizetype lastPage = bytes.lastIndexOf("OggS");
        const qsizetype middlePage = bytes.indexOf("OggS", bytes.size() / 2);
        if (damage == "body") {
            // Ten bytes before the last page's capture pattern lies inside the page before it.
            bytes[lastPage - 10] = char(bytes[lastPage - 10] ^ 0x10);
        } else if (damage == "checksum") {
            // Offset 23 from a capture pattern falls inside the checksum field, bytes 22 to 25.
            bytes[middlePage + 23] = char(bytes[middlePage + 23] ^ 1);
        } else if (damage == "front") {
            // Four junk bytes before the first capture pattern make libogg's first pageseek
            // negative, so both walks end damaged with no pages at all.
            bytes.prepend("junk");
        } else if (damage == "cut body") {
            bytes.truncate(lastPage + 40);
        } else if (damage == "cut header") {
            bytes.truncate(lastPage + 20);
        } else if (damage == "tiny") {
            // Twenty bytes is less than the 27-byte fixed header: no pages, and all 20 bytes are
            // leftover.
            bytes.truncate(20);
        }
        const QString file = dir.filePath("file.ogg");
        QVERIFY(WriteAllTo(file, bytes));
        const PageWalk expected = LiboggWalk(bytes);
        QCOMPARE(expected.damaged, damaged);
        OggPageReader::Status last = OggPageReader::Status::Page;
        const PageWalk walk = ReaderWalk(file, -1, &last);
        // The counts are compared first so that a mismatch shows as two plain numbers before the
        // whole-walk comparison.
        QCOMPARE(walk.pages.size(), expected.pages.size());
        QCOMPARE(walk, expected);
        // A cut tail still ends with End, not Damaged, matching libogg's clean stop.
        QVERIFY(last == (damaged ? OggPageReader::Status::Damaged : OggPageReader::Status::End));
    }

    // With a limit the reader reads that far and no further, and tells when the file ends
    // before it.
    void stopsAtItsLimit_data() {
        QTest::addColumn<int>("pages");         // whole pages the limit takes in
        QTest::addColumn<int>("extra");         // bytes of the next page it also takes in
        QTest::addColumn<bool>("beyondTheEnd"); // the limit lies past the end of the file
        QTest::newRow("first page") << 1 << 0 << false;
        QTest::newRow("into the third page") << 2 << 30 << false;
        QTest::newRow("whole file") << -1 << 0 << false;
        QTest::newRow("past the end") << -1 << 0 << true;
    }
    void stopsAtItsLimit() {
        QFETCH(int, pages);
        QFETCH(int, extra);
        QFETCH(bool, beyondTheEnd);
        QTemporaryDir dir;
        const QString tone = dir.filePath("tone.ogg");
        QVERIFY(
            EncodeSine(tone, OggCodec::Vorbis, 440, 10 * FixtureRate(OggCodec::Vorbis)).isEmpty());
        const PageWalk all = LiboggWalk(ReadAll(tone));
        QVERIFY(all.pages.size() > 3);
        QVERIFY(!all.damaged);
        // The limit is the sum of the wanted page lengths plus extra, plus 1 when past the end.
        // For "into the third page" it is the first two page lengths plus 30, so two pages come
        // back and 30 bytes are left over.
        const QList<long> wanted = pages < 0 ? all.pages : all.pages.mid(0, pages);
        qint64 limit = extra;
        for (const long size : wanted) {
            limit += size;
        }
        if (beyondTheEnd) {
            limit += 1;
        }
        OggPageReader::Status last = OggPageReader::Status::Page;
        const PageWalk walk = ReaderWalk(tone, limit, &last);
        QCOMPARE(walk.pages, wanted);
        QCOMPARE(walk.leftover, qint64(extra));
        // A limit equal to the file size ends with End; one byte more ends with EndedEarly.
        QVERIFY(last ==
                (beyondTheEnd ? OggPageReader::Status::EndedEarly : OggPageReader::Status::End));
    }
};

QTEST_GUILESS_MAIN(OggCrcTest)
#include "test_ogg_crc.moc"

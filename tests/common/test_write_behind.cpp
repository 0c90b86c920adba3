#include "common/WriteBehind.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A run of bytes that tells one hand-over from the next and one place from another.
std::vector<char> Pattern(size_t size, int seed) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + size_t(seed) * 7 + i / 4093) % 251);
    }
    return bytes;
}

} // namespace

class WriteBehindTest : public QObject {
    Q_OBJECT

private slots:
    // Small hand-overs are written on the caller's thread, large ones from the writing
    // thread; either way the file holds every byte in the order given, after what the
    // descriptor already held.
    void writesEverythingInOrder_data() {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("a few small ones") << 3 << 1000;
        QTest::newRow("many, past the thread's start") << 40 << 300000;
        QTest::newRow("one larger than the start") << 1 << (3 << 20);
    }
    void writesEverythingInOrder() {
        QFETCH(int, pieces);
        QFETCH(int, pieceSize);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.bin");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, "lead", 4) == 4);
        QByteArray expected("lead");
        {
            WriteBehind writes(fd);
            for (int i = 0; i < pieces; ++i) {
                std::vector<char> bytes = Pattern(size_t(pieceSize), i);
                expected.append(bytes.data(), qsizetype(bytes.size()));
                QVERIFY(writes.Hand(bytes));
                QVERIFY(bytes.empty());
            }
            QVERIFY(writes.Settle());
            QCOMPARE(writes.error(), 0);
        }
        ::close(fd);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expected);
    }

    // /dev/full takes no byte, as a full disk: the failure is told by the hand-over itself
    // when it is written at once, and by Settle when the thread wrote it; nothing handed
    // over after it is taken.
    void aFailedWriteIsTold_data() {
        QTest::addColumn<int>("firstSize");
        QTest::newRow("on the caller's thread") << 1000;
        QTest::newRow("on the writing thread") << (2 << 20);
    }
    void aFailedWriteIsTold() {
        QFETCH(int, firstSize);
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        WriteBehind writes(fd);
        std::vector<char> bytes = Pattern(size_t(firstSize), 1);
        writes.Hand(bytes);
        QVERIFY(!writes.Settle());
        QCOMPARE(writes.error(), ENOSPC);
        bytes = Pattern(2 << 20, 2);
        QVERIFY(!writes.Hand(bytes));
        QVERIFY(!writes.Settle());
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(WriteBehindTest)
#include "test_write_behind.moc"

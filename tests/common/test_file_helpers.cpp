/*
 * Tests path splitting and tidying, existence checks, text writing, checked copying and an
 * event-loop clock against real files in temporary folders. A shared fixture tree is built in
 * initTestCase, which QtTest runs before the data functions that name its entries through
 * fixturePath. The write and copy tests each build their own folder with makeEntries, call one
 * routine, then compare the whole listing and the destination's bytes with what the row expects. A
 * failing call must leave the tree as it was, so listing() and the content read before the call
 * expose any stray or partial file.
 */
#include "TestEnv.h"
#include "common/Failure.h"
#include "common/FileHelpers.h"
#include "platform/QtSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Content the fixtures give a file: its own name, so every file differs from the others and
// longer names give longer files. Names starting with "big" get enough bytes, NULs and all,
// to take several reads.
QByteArray contentFor(const QString& name) {
    // Each byte is (7i + i/256) mod 256. For example i=0 gives a NUL, i=1 gives 7 and i=256 gives
    // 1, so the pattern shifts every 256 bytes and a copy that drops, repeats or reorders a block
    // changes the content.
    if (FileNamePart(name).startsWith(QLatin1String("big"))) {
        QByteArray bytes;
        for (int i = 0; i < 300000; ++i) {
            bytes.append(static_cast<char>((i * 7 + i / 256) % 256));
        }
        return bytes;
    }
    // A short name gives a short file: "s.ogg" becomes the 6 bytes "s.ogg\n".
    return name.toUtf8() + '\n';
}

// A file that can't be opened reads as empty, the same as an empty file. The copy test relies on
// this to record the "before" content of a destination that may not exist or may be a folder.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// On failure, QVERIFY2 and QCOMPARE return only from this helper. The caller carries on, but the
// test is already marked failed.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds entries under root: "name/" a folder, "link->target" a symlink, "!name" a read-only
// file, anything else a file holding contentFor(name).
void makeEntries(const QString& root, const QStringList& entries) {
    // The entry is taken by value so that the leading '!' can be stripped before it names the
    // file.
    for (QString entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(root).mkpath(entry));
        } else if (entry.contains(QLatin1String("->"))) {
            const QStringList parts = entry.split(QLatin1String("->"));
            // parts[0] is the link's name and parts[1] its target, stored as given. "file.ogg"
            // therefore resolves inside root, while "nowhere.ogg" is never created, so that link
            // dangles.
            QVERIFY(QFile::link(parts[1], root + QLatin1Char('/') + parts[0]));
        } else {
            // Permissions are lowered only after writing, since a read-only file could not be
            // written.
            const bool readOnly = entry.startsWith(QLatin1Char('!'));
            if (readOnly) {
                entry.remove(0, 1);
            }
            const QString path = root + QLatin1Char('/') + entry;
            writeRaw(path, contentFor(entry));
            if (readOnly) {
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup |
                                                        QFile::ReadOther));
            }
        }
    }
}

// Everything under root, relative and sorted; folders (not symlinks to them) end in '/'.
QStringList listing(const QString& root) {
    QStringList names;
    // Hidden is needed for dot files such as ".hidden.ogg". Without FollowSymlinks the iterator
    // does not descend into "folderlink", so its contents are not listed twice.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString name = QDir(root).relativeFilePath(info.filePath());
        // A symlink to a folder reports isDir() as true, so it is excluded here to keep it listed
        // without a slash, for example "folderlink".
        if (info.isDir() && !info.isSymLink()) {
            name += QLatin1Char('/');
        }
        names.append(name);
    }
    names.sort();
    return names;
}

// Blank names stay as they are so the routines see them blank; others go under root.
QString under(const QString& root, const QString& name) {
    // A name like "/s.ogg" becomes root + "//s.ogg", which is how the doubled-slash rows get their
    // doubled slashes.
    return name.trimmed().isEmpty() ? name : root + QLatin1Char('/') + name;
}

} // namespace

class FileHelpersTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir fixture_;

    QString fixturePath(const QString& name) const { return under(fixture_.path(), name); }

private slots:
    void initTestCase() {
        // The entries cover a plain file, a hidden file, a read-only file, a link to a file, a
        // dangling link, a folder, a link to a folder, and a name holding literal wildcard
        // characters.
        QVERIFY(fixture_.isValid());
        makeEntries(fixture_.path(),
                    {QStringLiteral("file.ogg"), QStringLiteral(".hidden.ogg"),
                     QStringLiteral("!readonly.ogg"), QStringLiteral("link.ogg->file.ogg"),
                     QStringLiteral("dangling.ogg->nowhere.ogg"), QStringLiteral("folder/"),
                     QStringLiteral("folderlink->folder"), QStringLiteral("a*b?.ogg")});
    }

    void pathParts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");

        // In every row folder + fileName equals path, because the folder part keeps its trailing
        // slash.
        QTest::newRow("absolute") << "/home/a/b.ogg"
                                  << "/home/a/"
                                  << "b.ogg";
        QTest::newRow("relative") << "a/b/c.ogg"
                                  << "a/b/"
                                  << "c.ogg";
        QTest::newRow("at root") << "/b.ogg"
                                 << "/"
                                 << "b.ogg";
        QTest::newRow("no slash") << "b.ogg"
                                  << ""
                                  << "b.ogg";
        QTest::newRow("trailing slash") << "/home/a/"
                                        << "/home/a/"
                                        << "";
        QTest::newRow("root") << "/"
                              << "/"
                              << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // Only the last slash splits the path, so the doubled slash stays in the folder part.
        QTest::newRow("doubled slash") << "/home//b.ogg"
                                       << "/home//"
                                       << "b.ogg";
        QTest::newRow("wildcards literal") << "/m/*.og?"
                                           << "/m/"
                                           << "*.og?";
    }

    void pathParts() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        QCOMPARE(FolderPart(path), folder);
        QCOMPARE(FileNamePart(path), fileName);
    }

    void tidyPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("tidy");

        // A run of slashes collapses to one slash wherever it occurs, including at the start and
        // the end.
        QTest::newRow("runs of slashes") << "//home//a///b.ogg"
                                         << "/home/a/b.ogg";
        QTest::newRow("already tidy") << "/home/a/b.ogg"
                                      << "/home/a/b.ogg";
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("only slashes") << "////"
                                      << "/";
        QTest::newRow("trailing run") << "a//"
                                      << "a/";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no slash") << "b.ogg"
                                  << "b.ogg";
        // In C++ this literal is a, two backslashes, b; backslashes are not separators and are
        // left alone.
        QTest::newRow("backslashes kept") << "a\\\\b"
                                          << "a\\\\b";
    }

    void tidyPath() {
        QFETCH(QString, path);
        QFETCH(QString, tidy);
        QCOMPARE(TidyPath(path), tidy);
    }

    void pathChecks_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isFile");
        // -1 means FolderExists returns no value at all rather than false.
        QTest::addColumn<int>("folder"); // 1 true, 0 false, -1 undetermined

        QTest::newRow("file") << fixturePath("file.ogg") << true << true << 0;
        QTest::newRow("hidden file") << fixturePath(".hidden.ogg") << true << true << 0;
        QTest::newRow("read-only file") << fixturePath("readonly.ogg") << true << true << 0;
        QTest::newRow("symlink to file") << fixturePath("link.ogg") << true << true << 0;
        // A link whose target is missing counts as not existing, so the checks follow links rather
        // than looking at the link itself.
        QTest::newRow("dangling symlink") << fixturePath("dangling.ogg") << false << false << -1;
        QTest::newRow("folder") << fixturePath("folder") << true << false << 1;
        QTest::newRow("folder with slash") << fixturePath("folder/") << true << false << 1;
        QTest::newRow("symlink to folder") << fixturePath("folderlink") << true << false << 1;
        // A trailing slash on a file's name makes it not found.
        QTest::newRow("file with slash") << fixturePath("file.ogg/") << false << false << -1;
        QTest::newRow("missing") << fixturePath("missing.ogg") << false << false << -1;
        QTest::newRow("missing folder") << fixturePath("nope/") << false << false << -1;
        QTest::newRow("empty") << QString() << false << false << -1;
        QTest::newRow("literal * and ?") << fixturePath("a*b?.ogg") << true << true << 0;
        QTest::newRow("pattern not expanded") << fixturePath("*.ogg") << false << false << -1;
        // The name must not be cut at the embedded NUL, or it would match "file.ogg".
        QTest::newRow("NUL in name")
            << fixturePath("file.ogg") + QChar(0) + "x" << false << false << -1;
    }

    void pathChecks() {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(bool, isFile);
        QFETCH(int, folder);
        QCOMPARE(PathExists(path), exists);
        QCOMPARE(IsExistingFile(path), isFile);
        // The optional's presence and its value are checked separately, so an undetermined answer
        // can't pass as false.
        const std::optional<bool> found = FolderExists(path);
        QCOMPARE(found.has_value(), folder >= 0);
        if (found) {
            QCOMPARE(*found, folder == 1);
        }
    }

    void writeTextFile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");

        // Text that already ends without a line break gets "\r\n" appended, and its own "\r\n" is
        // kept unchanged.
        QTest::newRow("two lines") << "a\r\nb" << QByteArray("a\r\nb\r\n");
        // Even empty text writes one line ending.
        QTest::newRow("empty") << "" << QByteArray("\r\n");
        // Written as UTF-8 with no byte-order mark before the first character.
        QTest::newRow("non-ASCII") << QString::fromUtf8("Łódź")
                                   << QByteArray("\xC5\x81\xC3\xB3"
                                                 "d\xC5\xBA\r\n");
    }

    void writeTextFile() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("out.txt");
        // The old content is longer than any new one, so leftovers would show.
        writeRaw(path, QByteArray(100, 'x'));
        WriteTextFile(text, path);
        QCOMPARE(readAll(path), bytes);
    }

    void writeTextFileFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing folder") << "nope/out.txt";
        QTest::newRow("path is a folder") << "sub";
    }

    void writeTextFileFails() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeEntries(dir.path(), {QStringLiteral("sub/")});
        const QString path = dir.filePath(name);
        // Failing must throw rather than return quietly, and the description must name the path.
        try {
            WriteTextFile(QStringLiteral("a"), path);
            QFAIL("no Failure thrown");
        } catch (const Failure& failure) {
            QVERIFY2(failure.description().contains(path), qPrintable(failure.description()));
        }
        // Only "sub/" remains, so the failed write created nothing, not even an empty file.
        QCOMPARE(listing(dir.path()), QStringList{QStringLiteral("sub/")});
    }

    void copyFileChecked_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("contentOf");

        // contentOf names the entry whose contentFor the destination must hold afterwards. Empty
        // means the destination must read exactly as it did before the call.
        QTest::newRow("new destination") << QStringList{"s.ogg"} << "s.ogg"
                                         << "d.ogg" << QStringList{"d.ogg", "s.ogg"} << "s.ogg";
        // "previous-output.ogg\n" is 20 bytes against the source's 6, so anything left over from
        // the old content would show.
        QTest::newRow("longer destination replaced")
            << QStringList{"s.ogg", "previous-output.ogg"} << "s.ogg"
            << "previous-output.ogg" << QStringList{"previous-output.ogg", "s.ogg"} << "s.ogg";
        QTest::newRow("large binary file")
            << QStringList{"big.ogg", "sub/"} << "big.ogg"
            << "sub/big-copy.ogg" << QStringList{"big.ogg", "sub/", "sub/big-copy.ogg"}
            << "big.ogg";
        QTest::newRow("literal * and ? names")
            << QStringList{"a*?.ogg"} << "a*?.ogg"
            << "b*?.ogg" << QStringList{"a*?.ogg", "b*?.ogg"} << "a*?.ogg";
        // Copying a file onto itself must keep its content rather than truncate it.
        QTest::newRow("onto itself") << QStringList{"s.ogg"} << "s.ogg"
                                     << "s.ogg" << QStringList{"s.ogg"} << "s.ogg";
        QTest::newRow("missing source keeps destination") << QStringList{"d.ogg"} << "s.ogg"
                                                          << "d.ogg" << QStringList{"d.ogg"} << "";
        QTest::newRow("missing destination folder") << QStringList{"s.ogg"} << "s.ogg"
                                                    << "nope/d.ogg" << QStringList{"s.ogg"} << "";
        QTest::newRow("source is a folder") << QStringList{"sub/"} << "sub"
                                            << "d.ogg" << QStringList{"sub/"} << "";
        // readAll of a folder is empty both before and after, so this row checks the listing only.
        QTest::newRow("destination is a folder") << QStringList{"s.ogg", "sub/"} << "s.ogg"
                                                 << "sub" << QStringList{"s.ogg", "sub/"} << "";
        QTest::newRow("source pattern not expanded") << QStringList{"s.ogg"} << "*.ogg"
                                                     << "d.ogg" << QStringList{"s.ogg"} << "";
        QTest::newRow("blank source") << QStringList{"d.ogg"} << "  "
                                      << "d.ogg" << QStringList{"d.ogg"} << "";
        QTest::newRow("blank destination") << QStringList{"s.ogg"} << "s.ogg"
                                           << " " << QStringList{"s.ogg"} << "";
        QTest::newRow("doubled slashes")
            << QStringList{"s.ogg", "sub/"} << "/s.ogg"
            << "sub//d.ogg" << QStringList{"s.ogg", "sub/", "sub/d.ogg"} << "s.ogg";
    }

    void copyFileChecked() {
        QFETCH(QStringList, entries);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QStringList, after);
        QFETCH(QString, contentOf);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeEntries(dir.path(), entries);
        const QString to = under(dir.path(), destination);
        // TidyPath lets a destination with doubled slashes be read back as the same file.
        const QByteArray before = readAll(TidyPath(to));

        // The return value is not checked; the outcome is judged only by the listing and the
        // bytes.
        CopyFileChecked(under(dir.path(), source), to);

        QCOMPARE(listing(dir.path()), after);
        QCOMPARE(readAll(TidyPath(to)), contentOf.isEmpty() ? before : contentFor(contentOf));
    }

    void copyFileCheckedNeedsFolder() {
        // A bare name has no folder part, so there is nothing to check it against.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeEntries(dir.path(), {QStringLiteral("s.ogg")});
        // A bare name resolves against the current working directory. The process id keeps this
        // name apart from any other run's file.
        const QString bare =
            QStringLiteral("quorvane-bare-%1.ogg").arg(QCoreApplication::applicationPid());
        CopyFileChecked(dir.filePath("s.ogg"), bare);
        const bool copied = PathExists(bare);
        // The file is removed before the check, since a failing QVERIFY returns at once and would
        // leave it behind.
        QFile::remove(bare);
        QVERIFY(!copied);
    }

    void clockCallsBackFromTheEventLoopWithoutSpinning() {
        EventLoopClock clock;
        QObject context;
        bool called = false;
        QElapsedTimer wall;
        // CPU time is sampled before the wait starts, so everything spent while waiting is
        // counted.
        const double cpuBefore = CpuSeconds();
        wall.start();
        double calledAfter = 0;
        clock.after(0.3, &context, [&] {
            called = true;
            calledAfter = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        });
        QVERIFY(!called); // never from inside after()
        QTRY_VERIFY_WITH_TIMEOUT(called, 2000);
        const double cpuUsed = CpuSeconds() - cpuBefore;
        // The upper bound of 1.0 s leaves room for timer slack on a loaded machine while still
        // catching a wait that runs far too long.
        QVERIFY2(calledAfter >= 0.29 && calledAfter < 1.0,
                 qPrintable(QString::number(calledAfter)));
        // A busy wait would use nearly the whole 0.3 s of CPU; an event-loop wait should use well
        // under a quarter of it.
        QVERIFY2(cpuUsed < calledAfter / 4, qPrintable(QString::number(cpuUsed)));

        // A wait whose receiver is gone calls nothing.
        bool late = false;
        {
            // "gone" is destroyed at the end of this block, long before its 50 ms wait ends.
            QObject gone;
            clock.after(0.05, &gone, [&late] { late = true; });
        }
        // qWait keeps the event loop running, so a timer that outlived its receiver would get the
        // chance to fire here.
        QTest::qWait(200);
        QVERIFY(!late);
    }
};

QTEST_GUILESS_MAIN(FileHelpersTest)
#include "test_file_helpers.moc"

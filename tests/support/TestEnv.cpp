/*
 * Test helpers for isolated settings, files and processes. UseTemporaryConfigHome points
 * XDG_CONFIG_HOME at a temporary directory, so the application's QSettings read and write there,
 * and the setting helpers then inspect and change that store. The remaining helpers write and read
 * files, measure this process's CPU time, list or snapshot a folder tree, and run a program to
 * completion.
 */
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

void UseTemporaryConfigHome(QTemporaryDir& dir) {
    // QVERIFY returns from this function on failure, so the variable is left unchanged when the
    // directory is invalid.
    QVERIFY(dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
}

// Meaningful only after UseTemporaryConfigHome; it matches where QSettings keeps this organization
// and application pair under XDG_CONFIG_HOME.
QString SettingsFilePath() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kestrova/Quorvane.conf");
}

std::optional<QString> StoredSetting(const QString& key) {
    QSettings settings(QStringLiteral("Kestrova"), QStringLiteral("Quorvane"));
    // Calling sync() first reloads the file, so values written by other QSettings objects,
    // including those of the code under test, are seen.
    settings.sync();
    settings.beginGroup(QStringLiteral("Quorvane"));
    if (!settings.contains(key)) {
        return std::nullopt;
    }
    return settings.value(key).toString();
}

void StoreSetting(const QString& key, const QString& value) {
    QSettings settings(QStringLiteral("Kestrova"), QStringLiteral("Quorvane"));
    settings.beginGroup(QStringLiteral("Quorvane"));
    settings.setValue(key, value);
    settings.endGroup();
    settings.sync();
    // sync() writes to disk before the status check, so a failed write fails the test.
    QCOMPARE(settings.status(), QSettings::NoError);
}

void ForgetAllSettings() {
    QSettings settings(QStringLiteral("Kestrova"), QStringLiteral("Quorvane"));
    // Clears every key of the application, not only those in the group the other helpers use.
    settings.clear();
    settings.sync();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// User plus system CPU time of this process in seconds; for example, 1 s and 250000 µs of user
// time plus 0.5 s of system time give 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Lists files and directories below `folder`, hidden ones included, as paths relative to it and
// sorted, so two trees can be compared as lists.
QStringList FilesBelow(const QString& folder) {
    QStringList found;
    QDirIterator it(folder,
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found.append(QDir(folder).relativeFilePath(it.next()));
    }
    found.sort();
    return found;
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    // An unreadable file gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Ran RunIn(const QString& folder, const QString& program, const QStringList& arguments,
          const QByteArray& input) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    // Waits with no time limit; a crash is reported as code -1.
    process.waitForFinished(-1);
    Ran ran;
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

namespace {

// Maps each non-directory path below `folder`, relative to it, to its bytes. Symbolic links are
// not followed but stored as "-> " plus their target, and empty directories leave no entry.
QMap<QByteArray, QByteArray> ContentsBelow(const QByteArray& folder) {
    QMap<QByteArray, QByteArray> contents;
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return contents;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const QByteArray path = folder + "/" + name;
        struct stat info {};
        ::lstat(path.constData(), &info);
        if (S_ISDIR(info.st_mode)) {
            const QMap<QByteArray, QByteArray> below = ContentsBelow(path);
            for (auto it = below.begin(); it != below.end(); ++it) {
                contents.insert(name + "/" + it.key(), it.value());
            }
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray target(4096, '\0');
            target.resize(::readlink(path.constData(), target.data(), 4096));
            contents.insert(name, "-> " + target);
        } else {
            QFile file;
            const int fd = ::open(path.constData(), O_RDONLY);
            QByteArray bytes;
            if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
                bytes = file.readAll();
            }
            contents.insert(name, bytes);
        }
    }
    ::closedir(dir);
    return contents;
}

} // namespace

QMap<QByteArray, QByteArray> FileContents(const QString& folder) {
    return ContentsBelow(QFile::encodeName(folder));
}

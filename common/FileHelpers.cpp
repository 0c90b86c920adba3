#include "common/FileHelpers.h"

#include "common/Failure.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path as the system sees it; nullopt for text no system call can take.
std::optional<QByteArray> systemName(const QString& path) {
    // An embedded NUL would silently cut the name short and point somewhere else.
    if (path.isEmpty() || path.contains(QChar(0))) {
        return std::nullopt;
    }
    return QFile::encodeName(path);
}

std::optional<struct stat> statFollowing(const QString& path) {
    const auto name = systemName(path);
    struct stat info {};
    if (!name || ::stat(name->constData(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

QString quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

[[noreturn]] void failWith(const QString& what, const QString& path, const QString& reason) {
    throw Failure(QStringLiteral("%1 %2: %3").arg(what, quoted(path), reason));
}

void copyContent(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    // Written under a temporary name beside the destination and renamed over it on commit,
    // so a failed copy never leaves a partial file under the destination's name.
    // A destination this user may not write (read-only) is refused and stays as it was.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        return;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0) {
            out.cancelWriting();
            break;
        }
        if (got == 0) {
            break;
        }
        if (out.write(buffer, got) != got) {
            out.cancelWriting();
            break;
        }
    }
    out.commit();
}

} // namespace

bool PathExists(const QString& path) {
    return statFollowing(path).has_value();
}

bool IsExistingFile(const QString& path) {
    const auto info = statFollowing(path);
    return info && S_ISREG(info->st_mode);
}

std::optional<bool> FolderExists(const QString& path) {
    const auto info = statFollowing(path);
    if (!info) {
        return std::nullopt;
    }
    return S_ISDIR(info->st_mode);
}

QString FileNamePart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FolderPart(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString TidyPath(const QString& path) {
    if (!path.contains(QLatin1String("//"))) {
        return path; // the usual case, without a copy
    }
    QString tidy;
    tidy.reserve(path.size());
    for (const QChar c : path) {
        if (c == QLatin1Char('/') && tidy.endsWith(QLatin1Char('/'))) {
            continue;
        }
        tidy.append(c);
    }
    return tidy;
}

void WriteTextFile(const QString& text, const QString& path) {
    const QByteArray bytes = text.toUtf8() + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failWith(QStringLiteral("Cannot open the file"), path, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failWith(QStringLiteral("Cannot write the file"), path, file.errorString());
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        failWith(QStringLiteral("Cannot close the file"), path, file.errorString());
    }
}

void CopyFileChecked(const QString& source, const QString& destination) {
    if (source.trimmed().isEmpty() || destination.trimmed().isEmpty()) {
        return;
    }
    const QString from = TidyPath(source);
    const QString to = TidyPath(destination);
    if (!IsExistingFile(from) || FolderExists(FolderPart(to)) != true || !systemName(from) ||
        !systemName(to)) {
        return;
    }
    try {
        copyContent(from, to);
    } catch (...) {
    }
}

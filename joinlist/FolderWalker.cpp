#include "joinlist/FolderWalker.h"

#include "common/FileHelpers.h"
#include "common/Steps.h"

#include <QCollator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr qsizetype kMaxPathBytes = 4096; // PATH_MAX
constexpr qsizetype kMaxNameBytes = 255;  // NAME_MAX

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

size_t qHash(const FolderId& id, size_t seed = 0) {
    return qHashMulti(seed, static_cast<quint64>(id.device), static_cast<quint64>(id.inode));
}

using Visited = QSet<FolderId>;

// Lets the window repaint and answer clicks during a long walk. Handling events after every
// folder would cost more than the walk itself, so it happens at most every few milliseconds.
QElapsedTimer& SinceLastPump() {
    static QElapsedTimer sinceLast;
    return sinceLast;
}

void PumpEvents() {
    QElapsedTimer& sinceLast = SinceLastPump();
    if (!sinceLast.isValid() || sinceLast.elapsed() >= 10) {
        QCoreApplication::processEvents();
        sinceLast.start();
    }
}

bool IdOf(const QByteArray& path, FolderId& id) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    id = {info.st_dev, info.st_ino};
    return true;
}

// Reads a folder's entries; false with errno set when it cannot be opened.
template <class Visit> bool ReadFolder(const QByteArray& folder, Visit visit) {
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        visit(*entry);
    }
    ::closedir(dir);
    return true;
}

// Whether an entry is (or links to) a folder / a regular file, asking the file system only
// when the listing does not say.
bool IsFolderEntry(const dirent& entry, const QByteArray& parent) {
    if (entry.d_type == DT_DIR) {
        return true;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat info {};
    return ::stat((parent + entry.d_name).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFileEntry(const dirent& entry, const QByteArray& parent) {
    if (entry.d_type == DT_REG) {
        return true;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat info {};
    return ::stat((parent + entry.d_name).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QCollator NaturalCollator() {
    // The C locale has no numeric collation; fall back to a real one.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void Walk(QStringList& folders, bool recurse, Visited& visited, Steps& op) {
    QStringList work;
    const QStringList entries = folders; // entries may be removed from `folders` on the way
    for (const QString& folder : entries) {
        if (FolderExists(folder) != true) {
            continue;
        }
        const QByteArray parent = QFile::encodeName(folder);
        if (parent.size() >= kMaxPathBytes) {
            continue;
        }
        PumpEvents();
        FolderId self{};
        if (IdOf(parent, self)) {
            visited.insert(self);
        }
        QStringList names;
        const bool read = ReadFolder(parent, [&](const dirent& entry) {
            PumpEvents();
            const QByteArray name(entry.d_name);
            if (name == "." || name == ".." || name.size() > kMaxNameBytes ||
                HasUnsafeCharacter(name) || !IsFolderEntry(entry, parent)) {
                return;
            }
            names.append(QFile::decodeName(name));
        });
        if (!read) {
            // No permission or gone: the caller lists none of its files either.
            if (errno == EACCES || errno == ENOENT || errno == ENOTDIR) {
                folders.removeOne(folder);
            }
            continue;
        }
        SortNaturally(names);
        for (const QString& name : names) {
            const QString sub = folder + name + QLatin1Char('/');
            FolderId id{};
            if (!IdOf(QFile::encodeName(sub), id) || visited.contains(id)) {
                continue; // a link back into the tree, or a second way to one folder
            }
            visited.insert(id);
            work.append(sub);
        }
    }
    if (recurse && !work.isEmpty()) {
        op.Step(102, [&] { Walk(work, true, visited, op); });
    }
    op.Step(104, [&] {
        for (const QString& folder : std::as_const(work)) {
            if (FolderExists(folder) == true) {
                PumpEvents();
                folders.append(folder);
            }
        }
    });
}

} // namespace

void SortNaturally(QStringList& names) {
    if (names.size() < 2) {
        return;
    }
    static const QCollator collator = NaturalCollator(); // opening a collator is costly
    // One sort key per name instead of a collation per comparison.
    std::vector<std::pair<QCollatorSortKey, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString& name : std::as_const(names)) {
        keyed.emplace_back(collator.sortKey(name), name);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : a.second < b.second; // names equal but for case
    });
    for (qsizetype i = 0; i < names.size(); ++i) {
        names[i] = keyed[static_cast<size_t>(i)].second;
    }
}

bool HasUnsafeCharacter(const QByteArray& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c < 127; })) {
        return false; // plain printable ASCII, the usual case
    }
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() != name) {
        return true; // not valid UTF-8
    }
    for (const char32_t c : text.toUcs4()) {
        if (c < 32 || (c >= 127 && c <= 159)) {
            return true;
        }
    }
    return false;
}

bool MatchesPattern(const QString& name, const QString& pattern) {
    if (pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*")) {
        return true;
    }
    // Iterative wildcard match with one backtrack point for the last "*".
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') ||
                                   (pattern[p] != QLatin1Char('*') &&
                                    pattern[p].toCaseFolded() == name[n].toCaseFolded()))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

QStringList ListFiles(const QString& folder, const QString& pattern) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }
    const QByteArray parent = QFile::encodeName(dir);
    QStringList names;
    const bool read = ReadFolder(parent, [&](const dirent& entry) {
        const QByteArray raw(entry.d_name);
        const QString name = QString::fromUtf8(raw);
        if (name.toUtf8() != raw || !MatchesPattern(name, pattern) || !IsFileEntry(entry, parent)) {
            return;
        }
        names.append(name);
    });
    if (!read && errno != ENOENT && errno != ENOTDIR) {
        throw Failure(QStringLiteral("The folder %1 cannot be read: %2")
                          .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    }
    SortNaturally(names);
    return names;
}

void GetSubDirectories2016(QStringList& folders, bool recurse, StepReport& report) {
    Steps op(report);
    SinceLastPump().invalidate(); // every walk starts by letting the window catch up
    Visited visited;
    op.Step(100, [&] { Walk(folders, recurse, visited, op); });
}

QStringList FilesOfTree(const QString& folder, const QString& pattern, StepReport& walkReport,
                        Steps& op, int line) {
    QStringList folders{folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, walkReport);
    QStringList found;
    for (QString entry : std::as_const(folders)) {
        entry.chop(1);
        op.Step(line, [&] {
            for (const QString& name : ListFiles(entry, pattern)) {
                // "~" files are temporary leftovers; dot files are hidden.
                if (name.startsWith(QLatin1Char('~')) || name.startsWith(QLatin1Char('.'))) {
                    continue;
                }
                found.append(TidyPath(entry + QLatin1Char('/') + name));
            }
        });
    }
    return found;
}

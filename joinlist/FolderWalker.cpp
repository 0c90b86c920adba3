#include "joinlist/FolderWalker.h"

#include "common/FileHelpers.h"
#include "common/Steps.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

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

// Subfolders that cannot be read for these reasons are passed over without a word.
bool IsPassedOver(int error) {
    return error == EACCES || error == ENOENT || error == ENOTDIR;
}

// Hands the caller's breather a moment during a long walk. Doing so after every folder would
// cost more than the walk itself, so it happens at most every few milliseconds.
class Breaths {
public:
    explicit Breaths(const WalkBreather& breathe) : breathe_(breathe) {}
    void Take() {
        if (breathe_ && (!since_.isValid() || since_.elapsed() >= 10)) {
            breathe_();
            since_.start();
        }
    }

private:
    const WalkBreather& breathe_;
    QElapsedTimer since_;
};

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

// Sorts `items` by their names as a file manager shows them.
template <class Item, class NameOf> void SortByName(std::vector<Item>& items, NameOf nameOf) {
    if (items.size() < 2) {
        return;
    }
    static const QCollator collator = NaturalCollator(); // opening a collator is costly
    // One sort key per name instead of a collation per comparison.
    std::vector<std::pair<QCollatorSortKey, size_t>> keyed;
    keyed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        keyed.emplace_back(collator.sortKey(nameOf(items[i])), i);
    }
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        // names equal but for case
        return order != 0 ? order < 0 : nameOf(items[a.second]) < nameOf(items[b.second]);
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& [key, index] : keyed) {
        sorted.push_back(std::move(items[index]));
    }
    items = std::move(sorted);
}

// Matches `name` against the wildcard `pattern`, "*" any run, "?" one character, comparing
// characters with `same`. One backtrack point for the last "*".
template <class Char, class Same>
bool WildcardMatch(const Char* name, qsizetype nameSize, const Char* pattern, qsizetype patternSize,
                   Same same) {
    const Char any = Char(u'*');
    const Char one = Char(u'?');
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (n < nameSize) {
        if (p < patternSize &&
            (pattern[p] == one || (pattern[p] != any && same(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < patternSize && pattern[p] == any) {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < patternSize && pattern[p] == any) {
        ++p;
    }
    return p == patternSize;
}

bool IsAscii(const char* text, size_t size) {
    return std::all_of(text, text + size,
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsEveryName(const QString& pattern) {
    return pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*");
}

// What a listing keeps of one folder.
struct ListingRules {
    explicit ListingRules(const QString* filePattern = nullptr) : pattern(filePattern) {
        if (pattern != nullptr && std::all_of(pattern->begin(), pattern->end(),
                                              [](QChar c) { return c.unicode() < 0x80; })) {
            asciiPattern = pattern->toLatin1();
        }
    }

    const QString* pattern = nullptr; // files matching it; none when null
    QByteArray asciiPattern;          // the pattern when it is plain ASCII, for a quick match
    bool folders = false;             // subfolders with safe names
    bool folderIds = false;           // each subfolder's identity, looked up at once
    bool skipHidden = false;          // leaves out "~" and dot files
    Breaths* breaths = nullptr;       // the caller's, taken on the way

    // Whether the file name `raw` matches; `text` gets its text form when it does.
    bool Matches(const char* raw, QString& text) const {
        const size_t size = std::strlen(raw);
        if (!asciiPattern.isEmpty() && IsAscii(raw, size)) {
            // Most names are plain ASCII: matched on the bytes, only matches are converted.
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
            if (!IsEveryName(*pattern) &&
                !WildcardMatch(raw, static_cast<qsizetype>(size), asciiPattern.constData(),
                               asciiPattern.size(),
                               [&](char a, char b) { return lower(a) == lower(b); })) {
                return false;
            }
            text = QString::fromLatin1(raw, static_cast<qsizetype>(size));
            return true;
        }
        text = QFile::decodeName(QByteArray(raw, static_cast<qsizetype>(size)));
        return MatchesPattern(text, *pattern);
    }
};

struct Subfolder {
    QString name;
    std::optional<FolderId> id; // when the rules asked for it
};

struct Listing {
    FolderId self{};
    QStringList files;
    std::vector<Subfolder> folders;
};

class DirCloser {
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    ~DirCloser() { ::closedir(dir_); }

private:
    DIR* dir_;
};

enum class ReadResult { Read, Failed, Seen };

// Reads the folder `path` (bytes ending in '/', `folder` as text) in one pass. Its identity
// comes from the open folder; the entries' types come from the listing, and only links and
// unknown types are looked up, relative to the open folder. `seen` (when given) holds the
// folders read before: such a folder is not read again. Failed with errno set when it cannot
// be opened.
ReadResult ReadListing(const QByteArray& path, const QString& folder, const ListingRules& rules,
                       Listing& out, LeftOutNames* leftOut, Visited* seen) {
    DIR* dir = ::opendir(path.constData());
    if (dir == nullptr) {
        return ReadResult::Failed;
    }
    const DirCloser closer(dir);
    const int fd = ::dirfd(dir);
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
        return ReadResult::Failed;
    }
    out.self = {self.st_dev, self.st_ino};
    if (seen != nullptr && seen->contains(out.self)) {
        return ReadResult::Seen; // a link back into the tree, or a second way to one folder
    }
    unsigned entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (rules.breaths != nullptr && (++entries % 128) == 0) {
            rules.breaths->Take();
        }
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) {
            continue;
        }
        unsigned char type = entry->d_type;
        struct stat info {};
        bool looked = false;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            if ((rules.pattern == nullptr && !rules.folders) || ::fstatat(fd, raw, &info, 0) != 0) {
                continue;
            }
            looked = true;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && rules.folders) {
            const QByteArray name(raw);
            if (name.size() > kMaxNameBytes) {
                continue;
            }
            if (!IsFaithfulName(name)) {
                if (leftOut != nullptr) {
                    leftOut->AddFolder(folder);
                }
                continue;
            }
            if (HasUnsafeCharacter(name)) {
                continue;
            }
            Subfolder sub{QFile::decodeName(name), std::nullopt};
            if (rules.folderIds) {
                if (!looked && ::fstatat(fd, raw, &info, 0) != 0) {
                    continue;
                }
                sub.id = FolderId{info.st_dev, info.st_ino};
            }
            out.folders.push_back(std::move(sub));
        } else if (type == DT_REG && rules.pattern != nullptr) {
            // "~" files are temporary leftovers; dot files are hidden.
            if (rules.skipHidden && (raw[0] == '~' || raw[0] == '.')) {
                continue;
            }
            QString text;
            if (!rules.Matches(raw, text)) {
                continue;
            }
            if (!IsFaithfulName(QByteArray(raw))) {
                if (leftOut != nullptr) {
                    leftOut->AddFile(folder);
                }
                continue;
            }
            out.files.append(text);
        }
    }
    return ReadResult::Read;
}

enum class FolderState {
    Read,       // listed; its files and subfolders are known
    Unreadable, // could not be opened; errno says why
    NotAFolder, // an entry given that is no folder
    NotRead,    // below the level asked for
};

// Breadth first from `tops` (folder paths ending in '/'): `visit(folder, state, listing,
// error)` is called once for each entry and each folder found, in order, top entries first,
// then level by level, each level in natural name order. A folder met again (through a link)
// is passed over. A queue instead of a recursion per level: each folder is opened and looked
// up once, whatever the depth.
template <class Visit>
void WalkTree(const QStringList& tops, bool recurse, ListingRules rules, LeftOutNames* leftOut,
              Visit visit) {
    struct Pending {
        QString folder;
        int level;
        bool isFolder;
    };
    // Without recursion the subfolders are not opened, so their identities come from the
    // listing.
    rules.folderIds = !recurse;
    Visited visited;
    std::deque<Pending> queue;
    for (const QString& top : tops) {
        queue.push_back({top, 0, FolderExists(top) == true});
    }
    const Listing nothing;
    while (!queue.empty()) {
        const Pending item = std::move(queue.front());
        queue.pop_front();
        if (!item.isFolder) {
            visit(item.folder, FolderState::NotAFolder, nothing, 0);
            continue;
        }
        if (!recurse && item.level > 0) {
            visit(item.folder, FolderState::NotRead, nothing, 0);
            continue;
        }
        if (rules.breaths != nullptr) {
            rules.breaths->Take();
        }
        const QByteArray path = QFile::encodeName(item.folder);
        if (path.size() >= kMaxPathBytes) {
            visit(item.folder, FolderState::Unreadable, nothing, ENAMETOOLONG);
            continue;
        }
        Listing listing;
        // Entries given are read even when one lies inside another.
        const ReadResult read = ReadListing(path, item.folder, rules, listing, leftOut,
                                            item.level > 0 ? &visited : nullptr);
        if (read == ReadResult::Failed) {
            visit(item.folder, FolderState::Unreadable, nothing, errno);
            continue;
        }
        if (read == ReadResult::Seen) {
            continue;
        }
        visited.insert(listing.self);
        SortNaturally(listing.files);
        SortByName(listing.folders,
                   [](const Subfolder& sub) -> const QString& { return sub.name; });
        for (const Subfolder& sub : listing.folders) {
            if (sub.id) {
                if (visited.contains(*sub.id)) {
                    continue;
                }
                visited.insert(*sub.id);
            }
            queue.push_back({item.folder + sub.name + QLatin1Char('/'), item.level + 1, true});
        }
        visit(item.folder, FolderState::Read, listing, 0);
    }
}

} // namespace

void SortNaturally(QStringList& names) {
    if (names.size() < 2) {
        return;
    }
    std::vector<QString> items(std::make_move_iterator(names.begin()),
                               std::make_move_iterator(names.end()));
    SortByName(items, [](const QString& name) -> const QString& { return name; });
    names =
        QStringList(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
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
    return IsEveryName(pattern) ||
           WildcardMatch(name.constData(), name.size(), pattern.constData(), pattern.size(),
                         [](QChar a, QChar b) { return a.toCaseFolded() == b.toCaseFolded(); });
}

QStringList ListFiles(const QString& folder, const QString& pattern) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }
    const ListingRules rules(&pattern);
    Listing listing;
    if (ReadListing(QFile::encodeName(dir), dir, rules, listing, nullptr, nullptr) ==
            ReadResult::Failed &&
        errno != ENOENT && errno != ENOTDIR) {
        throw Failure(QStringLiteral("The folder %1 cannot be read: %2")
                          .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    }
    SortNaturally(listing.files);
    return listing.files;
}

void GetSubDirectories2016(QStringList& folders, bool recurse, StepReport& report,
                           const WalkBreather& breathe) {
    Steps op(report);
    Breaths breaths(breathe);
    ListingRules rules;
    rules.folders = true;
    rules.breaths = &breaths;
    op.Step(100, [&] {
        QStringList found;
        WalkTree(folders, recurse, rules, nullptr,
                 [&](const QString& folder, FolderState state, const Listing&, int error) {
                     // An entry that cannot be read is dropped: the caller lists none of its
                     // files either. Other failures leave it for the caller to meet.
                     if (state != FolderState::Unreadable || !IsPassedOver(error)) {
                         found.append(folder);
                     }
                 });
        folders = found;
    });
}

TreeFiles FilesOfTree(const QString& folder, const QString& pattern, StepReport& walkReport,
                      Steps& op, int line, const WalkBreather& breathe) {
    const QString top = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    TreeFiles tree;
    ListingRules rules(&pattern);
    rules.folders = true;
    rules.skipHidden = true;
    Breaths breaths(breathe);
    rules.breaths = &breaths;
    Steps walk(walkReport);
    walk.Step(100, [&] {
        WalkTree({top}, true, rules, &tree.leftOut,
                 [&](const QString& dir, FolderState state, const Listing& listing, int error) {
                     if (state == FolderState::Read) {
                         for (const QString& name : listing.files) {
                             tree.files.append(TidyPath(dir + name));
                         }
                     } else if (state == FolderState::Unreadable && dir == top) {
                         tree.unreadable = QString::fromLocal8Bit(std::strerror(error));
                     } else if (state == FolderState::Unreadable && !IsPassedOver(error)) {
                         op.Step(line, [&] {
                             throw Failure(
                                 QStringLiteral("The folder %1 cannot be read: %2")
                                     .arg(dir, QString::fromLocal8Bit(std::strerror(error))));
                         });
                     }
                 });
    });
    return tree;
}

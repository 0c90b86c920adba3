/*
 * Checks whether file names survive the trip from bytes to text and back, and writes those that do
 * not in a readable form. EscapedName walks a byte name one UTF-8 sequence at a time and uses
 * IsFaithfulName to test each piece. PathIsFaithful works on a text path and looks on disk only at
 * the parts that hold U+FFFD. LeftOutNames adds up skipped files and folders and records each
 * folder once, in the order first met.
 */
#include "common/FaithfulNames.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Whether the folder `parent` (bytes, ending in '/') holds an entry other than `name` whose
// text is `text`.
bool HasLookAlike(const QByteArray& parent, const QByteArray& name, const QString& text) {
    DIR* dir = ::opendir(parent.constData());
    if (dir == nullptr) {
        return true; // cannot be ruled out
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray other(entry->d_name);
        // The entry that is `name` itself is passed over, so only a different byte name that
        // decodes to the same text counts.
        if (other != name && QFile::decodeName(other) == text) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

QString Place(const QString& folder) {
    // Only a trailing slash is dropped, and a lone "/" is kept: "a/b/" becomes "a/b", "/" stays
    // "/".
    return folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
}

} // namespace

QString EscapedName(const QByteArray& name) {
    QString text;
    qsizetype i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name.at(i));
        // The length of the sequence that `lead` opens; bytes that open none count as one.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        const QByteArray piece = name.mid(i, length);
        // Control bytes are always escaped. A lead byte of 0x80 or more keeps its sequence only
        // when the whole sequence is present and round-trips. Otherwise only that byte becomes
        // \xHH and the scan goes on at the next byte: "a" followed by 0xff gives "a\xff", because
        // 0xff asks for four bytes and only one is there.
        if (lead >= 0x20 && lead != 0x7f &&
            (lead < 0x80 || (piece.size() == length && IsFaithfulName(piece)))) {
            text += QString::fromUtf8(piece);
            i += length;
        } else {
            text += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return text;
}

bool IsFaithfulName(const QByteArray& name) {
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return true; // ASCII, the usual case
    }
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

bool PathIsFaithful(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) {
        return true;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    QByteArray parent;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const QByteArray name = QFile::encodeName(part);
        if (part.contains(QChar::ReplacementCharacter)) {
            // An absolute path splits with an empty first part, so `parent` becomes "/" after it;
            // "x/y" starts from "./" instead.
            const QByteArray here = parent.isEmpty() ? QByteArray("./") : parent;
            struct stat info {};
            // lstat is used so that a symlink's own name counts as existing, without its target
            // being looked at.
            if (::lstat((here + name).constData(), &info) != 0 || HasLookAlike(here, name, part)) {
                return false;
            }
        }
        parent += name;
        if (i + 1 < parts.size()) {
            parent += '/';
        }
    }
    return true;
}

void LeftOutNames::Add(const QString& folder, int& count) {
    ++count;
    const QString place = Place(folder);
    if (!known_.contains(place)) {
        known_.insert(place);
        places_.append(place);
    }
}

void LeftOutNames::Merge(const LeftOutNames& other) {
    files_ += other.files_;
    folders_ += other.folders_;
    for (const QString& place : other.places_) {
        if (!known_.contains(place)) {
            known_.insert(place);
            places_.append(place);
        }
    }
}

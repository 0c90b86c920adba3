/*
 * Turns each way of filling the join list (a file dialog choice, one folder, dropped addresses,
 * recorded samples, command-line files) into an Intake: the paths to append, in order, plus what a
 * person must be told. Paths that fail PathIsFaithful or IsFaithfulName go to leftOut instead of
 * entries. Folders are walked through TakeTree, which runs FilesOfTree and merges its files,
 * left-out names and unreadable reason into the same Intake. No window is touched, so each
 * function can be checked on its own.
 */
#include "joinlist/Intake.h"

#include "common/FileHelpers.h"
#include "joinlist/AddFiles.h"
#include "joinlist/FolderWalker.h"

#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace {

// Keeps the paths whose text can only mean the file it names; counts the others.
QStringList FaithfulPaths(const QStringList& paths, LeftOutNames& leftOut) {
    QStringList kept;
    for (const QString& path : paths) {
        if (PathIsFaithful(path)) {
            kept.append(path);
        } else {
            leftOut.AddFile(FolderPart(path));
        }
    }
    return kept;
}

// Tree files are appended in walk order. An unreadable folder adds one UnreadableFolder that keeps
// the folder as it was asked for.
void TakeTree(Intake& intake, const QString& folder, const QString& pattern, StepReport& walkReport,
              Steps& op, int line, const std::function<void()>& breathe) {
    TreeFiles tree = FilesOfTree(folder, pattern, walkReport, op, line, breathe);
    intake.entries.append(std::move(tree.files));
    intake.leftOut.Merge(tree.leftOut);
    if (!tree.unreadable.isEmpty()) {
        intake.unreadable.append({folder, tree.unreadable});
    }
}

} // namespace

Intake IntakeOfSelection(const QStringList& chosen) {
    Intake intake;
    intake.entries = FaithfulPaths(EntriesForSelection(chosen), intake.leftOut);
    return intake;
}

Intake IntakeOfFolder(const QString& folder, const QString& extension, StepReport& walkReport,
                      Steps& op, int line, const std::function<void()>& walking,
                      const std::function<void()>& breathe) {
    Intake intake;
    // A folder that fails the check is recorded, not walked. A trailing "/" is chopped first, so
    // "/a/b/" reaches FolderPart as "/a/b".
    if (!PathIsFaithful(folder)) {
        intake.leftOut.AddFolder(
            FolderPart(folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder));
        return intake;
    }
    if (walking) {
        walking();
    }
    // "mp3" becomes "*.mp3", and "*" becomes "*.*", which matches every name.
    TakeTree(intake, folder, QStringLiteral("*.") + extension, walkReport, op, line, breathe);
    return intake;
}

Intake IntakeOfUrls(const QList<QUrl>& urls, StepReport& walkReport, Steps& op, int line,
                    const std::function<void()>& breathe) {
    Intake intake;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        // The address carries the name's bytes; its text form may already stand for another.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        QString path = url.toLocalFile();
        if (!IsFaithfulName(bytes) || !PathIsFaithful(path)) {
            // The size check keeps the root "/" from becoming empty.
            if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
                path.chop(1);
            }
            struct stat info {};
            // stat is run on the raw bytes, since the text path may name another file. If stat
            // fails, the name counts as a file.
            const bool folder = ::stat(bytes.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            folder ? intake.leftOut.AddFolder(FolderPart(path))
                   : intake.leftOut.AddFile(FolderPart(path));
            continue;
        }
        // A folder brings every file of its tree. Anything else, including a path that no longer
        // exists, is appended as it is.
        if (FolderExists(path) == true) {
            TakeTree(intake, path, QStringLiteral("*.*"), walkReport, op, line, breathe);
        } else {
            intake.entries.append(path);
        }
    }
    return intake;
}

Intake IntakeOfSamples(const QStringList& recorded, const QStringList& listed) {
    Intake intake;
    // Each added path also goes into `taken`, so repeats within `recorded` are dropped too:
    // recorded [a, b, a] with listed [b] gives [a].
    QSet<QString> taken(listed.begin(), listed.end());
    for (const QString& path : recorded) {
        if (!taken.contains(path) && PathExists(path)) {
            intake.entries.append(path);
            taken.insert(path);
        }
    }
    return intake;
}

Intake IntakeOfStartFiles(const QStringList& paths, const QStringList& notText) {
    Intake intake;
    for (const QString& path : notText) {
        intake.leftOut.AddFile(FolderPart(path));
    }
    for (const QString& path : FaithfulPaths(paths, intake.leftOut)) {
        (QFileInfo(path).isFile() ? intake.entries : intake.missing).append(path);
    }
    return intake;
}

/*
 * Appends an intake's entries to the join list and then reports, each in its own OK box, the
 * folders that could not be read, the files not found and the names that are not valid UTF-8.
 * ShowIntake runs the append, either directly or as a numbered step, then calls the `appended`
 * hook, and returns early when the intake has nothing to report. Otherwise TellIntake shows the
 * boxes at once, or after a drop posts them to `owner`'s event loop so they appear only once the
 * drop has returned.
 */
#include "app/IntakeView.h"

#include "app/AppInfo.h"
#include "common/Steps.h"
#include "joinlist/JoinList.h"
#include "platform/Dialogs.h"

#include <QWidget>

namespace {

// Cap on the left-out places listed in one box; the rest are only counted.
constexpr qsizetype kPlacesShown = 10;

// How many names were left out, and where.
QString LeftOutMessage(const LeftOutNames& leftOut) {
    if (leftOut.IsEmpty()) {
        return {};
    }
    QStringList counts;
    if (leftOut.Files() > 0) {
        counts.append(leftOut.Files() == 1 ? QStringLiteral("1 file")
                                           : QStringLiteral("%1 files").arg(leftOut.Files()));
    }
    if (leftOut.Folders() > 0) {
        counts.append(leftOut.Folders() == 1 ? QStringLiteral("1 folder")
                                             : QStringLiteral("%1 folders").arg(leftOut.Folders()));
    }
    // `one` picks singular wording only when exactly one name in all was left out; 1 file and 0
    // folders gives "1 file was left out because its name is", while 2 files and 1 folder gives "2
    // files and 1 folder were left out because their names are".
    const bool one = leftOut.Files() + leftOut.Folders() == 1;
    QString text = counts.join(QStringLiteral(" and ")) +
                   (one ? QStringLiteral(" was left out because its name is")
                        : QStringLiteral(" were left out because their names are")) +
                   QStringLiteral(" not valid UTF-8 text:\r\r") +
                   leftOut.Places().mid(0, kPlacesShown).join(QLatin1Char('\r'));
    // With 13 places the first 10 are listed and the tail reads "(and 3 more folders)".
    if (leftOut.Places().size() > kPlacesShown) {
        text +=
            QStringLiteral("\r(and %1 more folders)").arg(leftOut.Places().size() - kPlacesShown);
    }
    return text;
}

// A plain box with the program's title and an OK button.
void Tell(Dialogs& dialogs, QWidget* owner, const QString& text) {
    dialogs.message(owner, ApplicationTitle(), text, Dialogs::Icon::None, Dialogs::Buttons::Ok);
}

// Each folder reads as "folder (reason)"; one folder gets singular wording, several are listed one
// a line, and an empty list shows no box.
void TellUnreadable(Dialogs& dialogs, QWidget* owner, const QList<UnreadableFolder>& folders) {
    QStringList named;
    for (const UnreadableFolder& folder : folders) {
        named.append(QStringLiteral("%1 (%2)").arg(folder.folder, folder.reason));
    }
    if (named.size() == 1) {
        Tell(dialogs, owner,
             QStringLiteral("This folder cannot be read, so nothing was added from it:\r\r") +
                 named.constFirst());
    } else if (!named.isEmpty()) {
        Tell(dialogs, owner,
             QStringLiteral("These folders cannot be read, so nothing was added from them:\r\r") +
                 named.join(QLatin1Char('\r')));
    }
}

// The boxes come in a fixed order, each modal and each only when its part has something:
// unreadable folders, missing files, left-out names.
void TellIntake(Dialogs& dialogs, QWidget* owner, const Intake& intake) {
    TellUnreadable(dialogs, owner, intake.unreadable);
    if (!intake.missing.isEmpty()) {
        Tell(dialogs, owner,
             QStringLiteral("These files were not found, so they were not added:\r\r") +
                 intake.missing.join(QLatin1Char('\r')));
    }
    if (!intake.leftOut.IsEmpty()) {
        Tell(dialogs, owner, LeftOutMessage(intake.leftOut));
    }
}

} // namespace

void ShowIntake(const Intake& intake, JoinList& list, Dialogs& dialogs, QWidget* owner,
                const IntakeShowing& how) {
    // With a Steps object the append runs through its Step call under the number `line`; without
    // one it runs directly.
    if (how.op != nullptr) {
        how.op->Step(how.line, [&] { list.AppendAll(intake.entries); });
    } else {
        list.AppendAll(intake.entries);
    }
    // The hook runs before any box, so the list already holds the new entries while a box waits
    // for an answer.
    if (how.appended) {
        how.appended();
    }
    // Nothing to report: no box and no queued call.
    if (!intake.HasNews()) {
        return;
    }
    if (!how.afterDrop) {
        TellIntake(dialogs, owner, intake);
        return;
    }
    // Queued with `owner` as context, the call runs from the event loop after the drop returns and
    // is skipped when `owner` is destroyed first; `intake` is captured by copy because the
    // caller's reference may not live that long.
    QMetaObject::invokeMethod(
        owner, [&dialogs, owner, intake] { TellIntake(dialogs, owner, intake); },
        Qt::QueuedConnection);
}

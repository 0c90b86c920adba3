#pragma once

#include "common/FaithfulNames.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class StepReport;
class Steps;

// A folder that could not be read, so nothing was added from it.
struct UnreadableFolder {
    QString folder; // as it was asked for
    QString reason; // the system's words

    bool operator==(const UnreadableFolder&) const = default;
};

// What one request to fill the list brings in. The window appends `entries` and tells the
// rest; every way into the list makes one of these, so each can be checked without a window.
struct Intake {
    QStringList entries; // to append, in this order
    LeftOutNames leftOut;
    QList<UnreadableFolder> unreadable;
    QStringList missing; // named on the command line, but no file is there

    // Whether a person has to be told anything.
    bool HasNews() const {
        return !leftOut.IsEmpty() || !unreadable.isEmpty() || !missing.isEmpty();
    }
};

// The paths the file dialog chose (small enough: see SelectionTooLarge).
Intake IntakeOfSelection(const QStringList& chosen);

// Every file with `extension` ("*" for all) in the tree below `folder`. The walk reports to
// `walkReport`; a subfolder that fails otherwise than for want of permission is a failed step
// `line` of `op`. A folder whose text may name another is left out without being walked;
// `walking` runs just before a walk starts, so that a window can show it is busy.
// `breathe` is handed on to the walk (see WalkBreather).
Intake IntakeOfFolder(const QString& folder, const QString& extension, StepReport& walkReport,
                      Steps& op, int line, const std::function<void()>& walking = {},
                      const std::function<void()>& breathe = {});

// What a drop of `urls` brings: files as they are, folders with every file of their trees,
// other addresses ignored. Names come from the addresses' bytes, which a text form may
// already have turned into another name. Walk failures as for IntakeOfFolder.
Intake IntakeOfUrls(const QList<QUrl>& urls, StepReport& walkReport, Steps& op, int line,
                    const std::function<void()>& breathe = {});

// The recorded sample files that still exist and are not `listed` yet, in the recorded order.
// A sample deleted or moved since is left out without a word.
Intake IntakeOfSamples(const QStringList& recorded, const QStringList& listed);

// The files named on the command line: `paths` as given, `notText` those whose names were not
// valid UTF-8 (left out). A path that names no file is missing.
Intake IntakeOfStartFiles(const QStringList& paths, const QStringList& notText);

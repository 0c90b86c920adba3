#pragma once

#include "joinlist/Intake.h"

#include <functional>

class Dialogs;
class JoinList;
class QWidget;
class Steps;

// How the window shows an intake.
struct IntakeShowing {
    Steps* op = nullptr; // when given, the append is its step `line`
    int line = 0;
    // A file manager's drag is not over until the drop returns: a box shown before would hold
    // it until answered.
    bool afterDrop = false;
    std::function<void()> appended; // runs between the append and the boxes
};

// Appends the intake's entries to `list` in one batch, then tells what was not added, one box
// each: the folders that could not be read, the files not found, the names left out. After a
// drop the boxes come once the drop is done, and not at all when `owner` is gone by then.
void ShowIntake(const Intake& intake, JoinList& list, Dialogs& dialogs, QWidget* owner,
                const IntakeShowing& how = {});

// What the window says when the file dialog chose more files than it can hand over.
inline const QString kTooManyFilesMessage =
    QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add "
                   "All\" button.");

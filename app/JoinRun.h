#pragma once

#include <QString>
#include <QStringList>

#include "join/JoinOutcome.h"
#include "platform/Platform.h"

#include <optional>

class ErrorReport;
class GuardedOperation;
class JoinJob;
class JoinList;
class ProgressDisplay;
class QWidget;

// What the join run needs of the main window besides the list and the bar.
class JoinWindow {
public:
    virtual ~JoinWindow() = default;
    virtual QString OutputFolder() const = 0;
    virtual void ShowBusy(bool busy) = 0;
    // From "Start Joining" to the run's last box: everything that changes the list or the
    // output folder is unavailable while `joining`, so the run joins the list it was given.
    virtual void ShowJoining(bool joining) = 0;
};

// "Start Joining" as the window shows it: the checks and their messages, the busy pointer, one
// caption and a one-second pause per entry, the bar while the join job works, then "Done." or
// why not. The job does the joining; a failed join leaves an earlier joined.ogg as it was.
class JoinRun {
public:
    JoinRun(JoinList& list, ProgressDisplay& bar, JoinWindow& window, ErrorReport& report,
            Platform platform, QWidget* owner);

    void Run();
    bool Running() const { return running_; }
    // The window is closing: stop the job, let it clean up, show nothing more.
    void Abort();
    // How the last run that was stopped ended: Cancelled (its output was left as it was) or
    // Done (the stop came after the output was replaced), and that output. Empty when no run
    // was stopped.
    std::optional<JoinOutcome::Kind> StoppedRun() const { return stoppedRun_; }
    const QString& StoppedOutput() const { return stoppedOutput_; }

private:
    // The three checks before anything happens; false (the message shown) when one fails.
    bool InputsAreThere();
    // Reads the inputs, offers to leave out what is not audio, asks to re-encode; false when
    // the join does not go ahead (said so where there is something to say).
    bool PrepareJob(JoinJob& job, GuardedOperation& op);
    // One caption and a one-second pause per entry.
    void ShowEntries(const QStringList& inputs, GuardedOperation& op);
    // "Done.", or why not.
    void Present(const JoinOutcome& outcome, GuardedOperation& op);
    void Message(const QString& text);
    void Warn(const QString& text);
    bool Ask(const QString& question);

    JoinList& list_;
    ProgressDisplay& bar_;
    JoinWindow& window_;
    ErrorReport& report_;
    Platform platform_;
    QWidget* owner_;
    bool running_ = false;
    bool aborted_ = false;
    JoinJob* job_ = nullptr;
    std::optional<JoinOutcome::Kind> stoppedRun_;
    QString stoppedOutput_;
};

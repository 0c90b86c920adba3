#pragma once

#include <QString>
#include <QStringList>

#include "join/JoinOutcome.h"
#include "platform/Platform.h"

#include <QObject>
#include <memory>
#include <optional>

class ErrorReport;
class GuardedOperation;
class JoinJob;
class JoinList;
class ProgressDisplay;
class WaitingBar;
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
//
// A run goes on from the event loop: Run() returns once it has started, and each step (the
// job's reading, every pause, the job's end) continues it from a timer or a signal. Nothing here
// waits in a loop of its own; only the message boxes are modal.
class JoinRun : public QObject {
    Q_OBJECT
public:
    JoinRun(JoinList& list, ProgressDisplay& bar, JoinWindow& window, ErrorReport& report,
            Platform platform, QWidget* owner);
    ~JoinRun() override;

    void Run();
    // From Run() to the run's last box.
    bool Running() const { return running_; }
    // The window is closing: stop the job, let it clean up, show nothing more. The run is over
    // when this returns.
    void Abort();
    // How the last run that was stopped ended: Cancelled (its output was left as it was) or
    // Done (the stop came after the output was replaced), and that output. Empty when no run
    // was stopped.
    std::optional<JoinOutcome::Kind> StoppedRun() const { return stoppedRun_; }
    const QString& StoppedOutput() const { return stoppedOutput_; }

signals:
    // The run is over: its last box has been answered, or it was stopped.
    void ended();

private:
    // The three checks before anything happens; false (the message shown) when one fails.
    bool InputsAreThere();
    // The job has read the inputs: offers to leave out what is not audio, says why the join
    // cannot go ahead, or goes on to the entries.
    void Prepared();
    // One caption and a one-second pause per entry, from entry `i` on; then the job.
    void ShowEntry(qsizetype i);
    void Finished(const JoinOutcome& outcome);
    // "Done.", or why not.
    void Present(const JoinOutcome& outcome);
    void End();
    // True while the run numbered `serial` is the one under way.
    bool Current(quint64 serial) const { return running_ && serial == serial_; }
    void Message(const QString& text);
    void Warn(const QString& text);
    bool Ask(const QString& question);

    JoinList& list_;
    ProgressDisplay& bar_;
    JoinWindow& window_;
    Platform platform_;
    QWidget* owner_;
    std::unique_ptr<GuardedOperation> op_;
    std::unique_ptr<WaitingBar> waiting_;
    std::unique_ptr<JoinJob> job_; // the last run's, kept until the next run
    bool running_ = false;
    bool leftOut_ = false; // the user has agreed to leave out what is not audio
    quint64 serial_ = 0;
    std::optional<JoinOutcome::Kind> stoppedRun_;
    QString stoppedOutput_;
};

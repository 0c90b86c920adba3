#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProcessRunner;
class ProgressDisplay;
class RunningProcess;

// How a run ended.
struct RunResult {
    // The exit code; for a program that could not be started, its error number plus
    // -2147221504 (0x80040000), a large negative number.
    int code = 0;
    int errorNumber = 0; // the system's error number when it could not be started
    bool started = false;
    bool normalExit = false; // exited by itself rather than by a signal or a kill
    QString errorOutput;     // the tail of what it wrote to its error output
};

// How a process that has ended did.
RunResult ResultOf(const RunningProcess& process);

// Lets a window stop a run that is under way (when it is closed, for example).
class RunControl {
public:
    void Abort();
    bool Aborted() const { return aborted_; }

    // While a process runs, it is registered here so that Abort() can stop it.
    void Add(RunningProcess* process) { processes_.append(process); }
    void Remove(RunningProcess* process) { processes_.removeAll(process); }

private:
    bool aborted_ = false;
    QList<RunningProcess*> processes_;
};

// The caption side of waiting: from the 50th tick on, the bar's caption counts
// "Please wait.. k" behind the base caption.
class WaitCaption {
public:
    WaitCaption(ProgressDisplay* bar, QString baseCaption)
        : bar_(bar), baseCaption_(std::move(baseCaption)) {}
    // Counts one tick; answers k (ticks - 50) once the caption counts, else nullopt.
    std::optional<int> Tick();
    // The base caption again ("Progress Bar" when it is empty).
    void Restore();

private:
    ProgressDisplay* bar_;
    QString baseCaption_;
    int ticks_ = 0;
};

struct RunOptions {
    int tickMs = 100;                                 // how often the bar is looked after
    std::function<void(const QString&)> onOutputLine; // standard output, line by line
    // The process's standard input is open, for whoever `onStarted` hands it to.
    bool withInput = false;
    // Called once the process runs, before the wait: the place to attach its input and output.
    std::function<void(RunningProcess&)> onStarted;
    // How far the work has come (0 to 1), when the caller knows: the bar's value follows it
    // instead of creeping.
    std::function<double()> progress;
};

// Starts `program` with `arguments` and returns when it has ended, keeping the window
// responsive meanwhile. With a bar, after 50 ticks its caption counts "Please wait.. k" behind
// the base caption, and every 150 ticks from there its value creeps forward by one tenth of an
// item's share, never past the item's share less one step. At the end the caption is the base
// caption again ("Progress Bar" when that is empty); the value stays.
RunResult RunAndWait(ProcessRunner& runner, const QString& program, const QStringList& arguments,
                     ProgressDisplay* bar, const QString& baseCaption, int baseValue, int itemCount,
                     RunControl* control = nullptr, const RunOptions& options = {});

// The bar's value at progress tick k (k = ticks - 50), or nullopt when it does not change then.
std::optional<double> CreepValue(int k, int baseValue, int itemCount);

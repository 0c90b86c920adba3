#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ProcessRunner;
class RunningProcess;

// How a run ended.
struct RunResult {
    // The exit code; for a program that could not be started, its error number plus
    // -2147221504 (0x80040000), a large negative number.
    int code = 0;
    int errorNumber = 0; // the system's error number when it could not be started
    bool started = false;
    bool normalExit = false; // exited by itself rather than by a signal or a stop
    QString errorOutput;     // the tail of what it wrote to its error output
};

// How a process that has ended did.
RunResult ResultOf(const RunningProcess& process);

struct RunOptions {
    std::function<void(const QString&)> onOutputLine; // standard output, line by line
    // The process's standard input is open, for whoever `onStarted` hands it to.
    bool withInput = false;
    // Called once the process runs: the place to attach its input and output.
    std::function<void(RunningProcess&)> onStarted;
};

// One program run that nobody waits for: Start() returns at once, and `finished` comes from
// the event loop once the program has ended, could not be started, or was stopped. Nothing
// here spins the event loop; whoever shows that the work goes on does so from `finished` and
// timers of its own.
class CommandRun : public QObject {
    Q_OBJECT
public:
    explicit CommandRun(ProcessRunner& runner, QObject* parent = nullptr);
    ~CommandRun() override; // a program still running is stopped, never left behind

    // Starts `program` with `arguments` (an argument list, never a shell). Once per object.
    void Start(const QString& program, const QStringList& arguments,
               const RunOptions& options = {});
    // Stops the program at once; `finished` follows with a run that did not end normally. A
    // run stopped before it started never starts (ECANCELED).
    void Stop();
    bool Running() const;

signals:
    void finished(const RunResult& result);

private:
    void Finish(const RunResult& result);

    ProcessRunner& runner_;
    std::unique_ptr<RunningProcess> process_;
    bool stopped_ = false;
    bool started_ = false;
};

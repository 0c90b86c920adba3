/*
 * Runs one program without waiting for it and reports its end through the queued `finished`
 * signal. Start() asks the runner for a process, attaches the caller's callbacks and an end
 * callback that builds the RunResult. Stop() sets a flag that both cancels a run not yet started
 * and marks a killed run as not normal. Start failures and ends both reach the receiver through
 * Finish().
 */
#include "join/CommandRunner.h"

#include "platform/ProcessRunner.h"

#include <cerrno>

namespace {
constexpr int kStartFailureBase = -2147221504; // 0x80040000

RunResult NotStarted(int errorNumber) {
    RunResult result;
    result.errorNumber = errorNumber;
    // Error number 2, for example, gives -2147221502.
    result.code = kStartFailureBase + errorNumber;
    return result;
}
} // namespace

RunResult ResultOf(const RunningProcess& process) {
    RunResult result;
    result.started = true;
    result.normalExit = process.NormalExit();
    result.code = process.ExitCode();
    result.errorOutput = process.ErrorOutputTail();
    return result;
}

CommandRun::CommandRun(ProcessRunner& runner, QObject* parent) : QObject(parent), runner_(runner) {}

CommandRun::~CommandRun() {
    // The end callback is cleared before the kill, so it cannot reach an object being destroyed.
    if (process_) {
        process_->OnEnd({});
        process_->Kill();
    }
}

bool CommandRun::Running() const {
    return process_ && process_->Running();
}

void CommandRun::Finish(const RunResult& result) {
    // From the event loop, never from inside Start() or the process's own callbacks: the
    // receiver may start over or let this object go.
    QMetaObject::invokeMethod(
        this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

void CommandRun::Start(const QString& program, const QStringList& arguments,
                       const RunOptions& options) {
    // A second call is ignored, even after a failed first one, so one object never runs two
    // programs.
    if (started_) {
        return;
    }
    started_ = true;
    if (stopped_) {
        Finish(NotStarted(ECANCELED));
        return;
    }
    int errorNumber = 0;
    process_ = options.withInput ? runner_.StartWithInput(program, arguments, errorNumber)
                                 : runner_.Start(program, arguments, errorNumber);
    if (!process_) {
        Finish(NotStarted(errorNumber));
        return;
    }
    if (options.onOutputLine) {
        process_->OnOutputLine(options.onOutputLine);
    }
    if (options.onStarted) {
        options.onStarted(*process_);
    }
    process_->OnEnd([this] {
        RunResult result = ResultOf(*process_);
        // A killed program can still report an exit status, so a stop overrides it here.
        result.normalExit = result.normalExit && !stopped_;
        Finish(result);
    });
}

void CommandRun::Stop() {
    stopped_ = true;
    if (process_) {
        process_->Kill();
    }
}

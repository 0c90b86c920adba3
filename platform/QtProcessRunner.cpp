/*
 * Runs external programs through QProcess. Launch resolves the program name, turns a missing or
 * unrunnable file into ENOENT or EACCES, and only then builds a QtRunningProcess and blocks until
 * it has started. The process object connects QProcess signals to callbacks the caller sets
 * afterwards: error output is kept as a rolling tail, standard output goes to the raw-data
 * callback if one is set, else to the line callback, else is dropped. On finish, unread output is
 * delivered before onEnd, so callers always see all output first.
 */
#include "platform/QtProcessRunner.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>

namespace {

// Cap for errorTail_; older bytes are cut from the front.
constexpr qsizetype kErrorTailBytes = 8 * 1024;

class QtRunningProcess : public RunningProcess {
public:
    explicit QtRunningProcess(bool withInput) : withInput_(withInput) {
        // A child never outlives the program: killed with it, even by SIGKILL.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        if (!withInput) {
            // Reading from the null device, a child that reads input sees its end at once instead
            // of waiting.
            process_.setStandardInputFile(QProcess::nullDevice());
        }
        // Fires each time QProcess passes a chunk of buffered input to the child, so a writer can
        // refill using PendingInput().
        QObject::connect(&process_, &QProcess::bytesWritten, [this](qint64) {
            if (onTaken_) {
                onTaken_();
            }
        });
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
            errorTail_.append(process_.readAllStandardError());
            // E.g. 8000 kept bytes plus 500 new is 8500; the first 308 are removed, leaving the
            // last 8192.
            if (errorTail_.size() > kErrorTailBytes) {
                errorTail_.remove(0, errorTail_.size() - kErrorTailBytes);
            }
        });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            // Raw data wins: when both callbacks are set, the line callback is never called.
            if (onData_) {
                onData_(process_.readAllStandardOutput());
                return;
            }
            // Output is still read when no one listens, so that it does not pile up in QProcess's
            // buffer.
            if (!onLine_) {
                process_.readAllStandardOutput();
                return;
            }
            // Only complete lines are taken; a partial line waits for more data or for the
            // finished handler. trimmed() strips the newline and any surrounding spaces.
            while (process_.canReadLine()) {
                onLine_(QString::fromUtf8(process_.readLine()).trimmed());
            }
        });
        QObject::connect(&process_, &QProcess::finished, [this] {
            if (onData_ && process_.bytesAvailable() > 0) {
                onData_(process_.readAllStandardOutput());
            }
            // A last line without a newline is still a line.
            if (onLine_ && process_.bytesAvailable() > 0) {
                onLine_(QString::fromUtf8(process_.readAllStandardOutput()).trimmed());
            }
            if (onEnd_) {
                onEnd_();
            }
        });
    }

    // Killing and waiting keeps the child from still running when its QProcess is destroyed.
    ~QtRunningProcess() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }

    bool Begin(const QString& program, const QStringList& arguments) {
        // The write channel exists only for StartWithInput(); otherwise input comes from the null
        // device set in the constructor.
        process_.start(program, arguments, withInput_ ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        // Blocks without a time limit until the program has started or failed; false becomes
        // ENOEXEC in Launch.
        return process_.waitForStarted(-1);
    }

    void OnEnd(std::function<void()> onEnd) override { onEnd_ = std::move(onEnd); }
    bool Running() const override { return process_.state() != QProcess::NotRunning; }
    bool NormalExit() const override {
        // False while running, since exitStatus() only means something after the end.
        return !Running() && process_.exitStatus() == QProcess::NormalExit;
    }
    int ExitCode() const override { return process_.exitCode(); }
    QString ErrorOutputTail() const override { return QString::fromUtf8(errorTail_); }
    void OnOutputLine(std::function<void(const QString&)> onLine) override {
        onLine_ = std::move(onLine);
    }
    void Kill() override {
        if (Running()) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }
    void OnOutputData(std::function<void(const QByteArray&)> onData) override {
        onData_ = std::move(onData);
    }
    // QProcess buffers the bytes and passes them on as the event loop runs; PendingInput() reports
    // what is still buffered.
    void WriteInput(const QByteArray& bytes) override { process_.write(bytes); }
    qint64 PendingInput() const override { return process_.bytesToWrite(); }
    void OnInputTaken(std::function<void()> onTaken) override { onTaken_ = std::move(onTaken); }
    void CloseInput() override { process_.closeWriteChannel(); }

private:
    bool withInput_ = false;
    std::function<void(const QByteArray&)> onData_;
    std::function<void()> onTaken_;
    QProcess process_;
    QByteArray errorTail_;
    std::function<void()> onEnd_;
    std::function<void(const QString&)> onLine_;
};

} // namespace

std::unique_ptr<RunningProcess>
QtProcessRunner::Start(const QString& program, const QStringList& arguments, int& errorNumber) {
    return Launch(program, arguments, false, errorNumber);
}

std::unique_ptr<RunningProcess> QtProcessRunner::StartWithInput(const QString& program,
                                                                const QStringList& arguments,
                                                                int& errorNumber) {
    return Launch(program, arguments, true, errorNumber);
}

std::unique_ptr<RunningProcess> QtProcessRunner::Launch(const QString& program,
                                                        const QStringList& arguments,
                                                        bool withInput, int& errorNumber) {
    // Reset first, so a started process always leaves 0 behind.
    errorNumber = 0;
    // A name with a slash, such as "./tool" or "/usr/bin/tool", is used as given; a bare name is
    // searched on PATH, and an empty result means not found.
    const QString resolved =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(resolved);
    if (resolved.isEmpty() || !info.exists()) {
        errorNumber = ENOENT;
        return nullptr;
    }
    // An existing path that is a folder, or a file without execute permission, counts as not
    // allowed to run.
    if (!info.isFile() || !info.isExecutable()) {
        errorNumber = EACCES;
        return nullptr;
    }
    auto process = std::make_unique<QtRunningProcess>(withInput);
    if (!process->Begin(resolved, arguments)) {
        errorNumber = ENOEXEC;
        return nullptr;
    }
    return process;
}

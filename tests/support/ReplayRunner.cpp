/*
 * Fakes and records runs of external programs. ReplayRunner answers each start with a
 * ReplayedProcess, which plays back a Recording's output lines, raw data, output file and exit
 * state when a single-shot Qt timer fires, so an event loop must run for it to end.
 * RecordingRunner instead starts real processes through QtProcessRunner and wraps each in a
 * TeeProcess. The TeeProcess copies the run's output and end state into a new Recording that can
 * later be queued on a ReplayRunner.
 */
#include "ReplayRunner.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include "platform/QtProcessRunner.h"

#include <memory>

namespace {

// Ends `durationMs` after its start, or after its input is closed when it was started with input;
// a `neverEnds` recording ends only through Kill().
class ReplayedProcess : public RunningProcess {
public:
    ReplayedProcess(Recording recording, QString output, bool withInput, qint64* inputBytes)
        : recording_(std::move(recording)), output_(std::move(output)), inputBytes_(inputBytes) {
        timer_.setSingleShot(true);
        // The timer is a member, so this connection goes away with the process and the captured
        // `this` cannot be called after it is gone.
        QObject::connect(&timer_, &QTimer::timeout, [this] { Finish(false); });
        if (!recording_.neverEnds && !withInput) {
            timer_.start(recording_.durationMs);
        }
    }

    void OnOutputData(std::function<void(const QByteArray&)> onData) override {
        onData_ = std::move(onData);
    }
    // Only adds the byte count to the runner's shared `inputBytes`; nothing is played back in
    // response.
    void WriteInput(const QByteArray& bytes) override {
        if (inputBytes_ != nullptr) {
            *inputBytes_ += bytes.size();
        }
    }
    void CloseInput() override {
        // Starts the countdown once, and only for a run still going; a second call, or a call
        // after the end, changes nothing.
        if (!recording_.neverEnds && running_ && !timer_.isActive()) {
            timer_.start(recording_.durationMs);
        }
    }

    void OnEnd(std::function<void()> onEnd) override { onEnd_ = std::move(onEnd); }
    bool Running() const override { return running_; }
    bool NormalExit() const override { return !running_ && !killed_; }
    // A killed run reports exit code 0, and so does a recording marked killedBySignal.
    int ExitCode() const override { return killed_ ? 0 : recording_.exitCode; }
    // Error output stays empty while the run is still going.
    QString ErrorOutputTail() const override { return running_ ? QString() : error_; }
    void OnOutputLine(std::function<void(const QString&)> onLine) override {
        onLine_ = std::move(onLine);
    }
    void Kill() override {
        if (running_) {
            Finish(true);
        }
    }

private:
    // On a natural end it delivers all recorded lines, then the raw data in 4096-byte slices (a
    // 10000-byte recording arrives as 4096, 4096 and 1808 bytes), writes `writesOutput` to the
    // output path and exposes the error output; a kill skips all of that. The state switches to
    // ended before `onEnd_` runs, so the callback sees the final exit state.
    void Finish(bool killed) {
        timer_.stop();
        if (!killed) {
            if (onLine_) {
                for (const QString& line : std::as_const(recording_.outputLines)) {
                    onLine_(line);
                }
            }
            if (onData_) {
                for (qsizetype at = 0; at < recording_.outputData.size(); at += 4096) {
                    onData_(recording_.outputData.mid(at, 4096));
                }
            }
            // A null array writes no file; an empty but non-null one truncates the file to zero
            // bytes.
            if (!recording_.writesOutput.isNull()) {
                QFile file(output_);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    file.write(recording_.writesOutput);
                }
            }
            error_ = recording_.errorOutput;
        }
        killed_ = killed || recording_.killedBySignal;
        running_ = false;
        if (onEnd_) {
            onEnd_();
        }
    }

    Recording recording_;
    QString output_;
    qint64* inputBytes_;
    std::function<void(const QByteArray&)> onData_;
    QTimer timer_;
    bool running_ = true;
    bool killed_ = false;
    QString error_;
    std::function<void()> onEnd_;
    std::function<void(const QString&)> onLine_;
};

} // namespace

// Reads a file from the test data folder; a missing file stops the whole test run through qFatal.
QString RecordedText(const QString& name) {
    QFile file(QStringLiteral(QUORVANE_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("no recording %s", qPrintable(name));
    }
    return QString::fromUtf8(file.readAll());
}

std::unique_ptr<RunningProcess>
ReplayRunner::Start(const QString& program, const QStringList& arguments, int& errorNumber) {
    return Play(program, arguments, false, errorNumber);
}

std::unique_ptr<RunningProcess> ReplayRunner::StartWithInput(const QString& program,
                                                             const QStringList& arguments,
                                                             int& errorNumber) {
    return Play(program, arguments, true, errorNumber);
}

// Each start is logged in `started` and then takes the next queued recording. When the queue is
// empty the previous recording repeats, or a default Recording (exit 0, zero duration) if none was
// ever queued. A nonzero startError is passed back and no process is made. The last argument is
// taken as the output file, or an empty path when there are no arguments. Processes add their
// input to this runner's `inputBytes`, so the runner must outlive them.
std::unique_ptr<RunningProcess> ReplayRunner::Play(const QString& program,
                                                   const QStringList& arguments, bool withInput,
                                                   int& errorNumber) {
    started.append(QStringList{program} + arguments);
    if (!recordings.empty()) {
        last_ = recordings.front();
        recordings.pop_front();
    }
    errorNumber = last_.startError;
    if (errorNumber != 0) {
        return nullptr;
    }
    return std::make_unique<ReplayedProcess>(last_, arguments.value(arguments.size() - 1),
                                             withInput, &inputBytes);
}

namespace {

// A real process whose output is kept on the way through.
class TeeProcess : public RunningProcess {
public:
    // `into_` refers to an element of RecordingRunner::recorded. std::deque keeps references to
    // existing elements valid when more are added at the end, so later runs do not move this one.
    TeeProcess(std::unique_ptr<RunningProcess> real, Recording& into)
        : real_(std::move(real)), into_(into) {}
    void OnEnd(std::function<void()> onEnd) override {
        // The end state is copied into the recording before the caller's callback runs, so the
        // recording is complete by the time the caller learns that the run ended.
        real_->OnEnd([this, onEnd = std::move(onEnd)] {
            into_.exitCode = real_->ExitCode();
            into_.killedBySignal = !real_->NormalExit();
            into_.errorOutput = real_->ErrorOutputTail();
            if (onEnd) {
                onEnd();
            }
        });
    }
    bool Running() const override { return real_->Running(); }
    bool NormalExit() const override { return real_->NormalExit(); }
    int ExitCode() const override { return real_->ExitCode(); }
    QString ErrorOutputTail() const override { return real_->ErrorOutputTail(); }
    void OnOutputLine(std::function<void(const QString&)> onLine) override {
        // Each line is stored before it is passed on, so the recording keeps the lines in arrival
        // order.
        real_->OnOutputLine([this, onLine = std::move(onLine)](const QString& line) {
            into_.outputLines.append(line);
            onLine(line);
        });
    }
    void Kill() override { real_->Kill(); }
    void OnOutputData(std::function<void(const QByteArray&)> onData) override {
        real_->OnOutputData([this, onData = std::move(onData)](const QByteArray& bytes) {
            into_.outputData += bytes;
            onData(bytes);
        });
    }
    void WriteInput(const QByteArray& bytes) override { real_->WriteInput(bytes); }
    qint64 PendingInput() const override { return real_->PendingInput(); }
    void OnInputTaken(std::function<void()> onTaken) override {
        real_->OnInputTaken(std::move(onTaken));
    }
    void CloseInput() override { real_->CloseInput(); }

private:
    std::unique_ptr<RunningProcess> real_;
    Recording& into_;
};

} // namespace

// A failed start returns nullptr with the real runner's errorNumber and adds no recording.
std::unique_ptr<RunningProcess>
RecordingRunner::Start(const QString& program, const QStringList& arguments, int& errorNumber) {
    QtProcessRunner real;
    auto process = real.Start(program, arguments, errorNumber);
    if (!process) {
        return nullptr;
    }
    recorded.emplace_back();
    return std::make_unique<TeeProcess>(std::move(process), recorded.back());
}

std::unique_ptr<RunningProcess> RecordingRunner::StartWithInput(const QString& program,
                                                                const QStringList& arguments,
                                                                int& errorNumber) {
    QtProcessRunner real;
    auto process = real.StartWithInput(program, arguments, errorNumber);
    if (!process) {
        return nullptr;
    }
    recorded.emplace_back();
    return std::make_unique<TeeProcess>(std::move(process), recorded.back());
}

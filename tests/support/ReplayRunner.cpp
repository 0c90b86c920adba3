#include "ReplayRunner.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include <memory>

namespace {

class ReplayedProcess : public RunningProcess {
public:
    ReplayedProcess(Recording recording, QString output)
        : recording_(std::move(recording)), output_(std::move(output)) {
        if (!recording_.neverEnds) {
            timer_.setSingleShot(true);
            QObject::connect(&timer_, &QTimer::timeout, [this] { Finish(false); });
            timer_.start(recording_.durationMs);
        }
    }

    void OnEnd(std::function<void()> onEnd) override { onEnd_ = std::move(onEnd); }
    bool Running() const override { return running_; }
    bool NormalExit() const override { return !running_ && !killed_; }
    int ExitCode() const override { return killed_ ? 0 : recording_.exitCode; }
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
    void Finish(bool killed) {
        timer_.stop();
        if (!killed) {
            if (onLine_) {
                for (const QString& line : std::as_const(recording_.outputLines)) {
                    onLine_(line);
                }
            }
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
    QTimer timer_;
    bool running_ = true;
    bool killed_ = false;
    QString error_;
    std::function<void()> onEnd_;
    std::function<void(const QString&)> onLine_;
};

} // namespace

QString RecordedText(const QString& name) {
    QFile file(QStringLiteral(QUORVANE_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("no recording %s", qPrintable(name));
    }
    return QString::fromUtf8(file.readAll());
}

std::unique_ptr<RunningProcess>
ReplayRunner::Start(const QString& program, const QStringList& arguments, int& errorNumber) {
    started.append(QStringList{program} + arguments);
    if (!recordings.empty()) {
        last_ = recordings.front();
        recordings.pop_front();
    }
    errorNumber = last_.startError;
    if (errorNumber != 0) {
        return nullptr;
    }
    return std::make_unique<ReplayedProcess>(last_, arguments.value(arguments.size() - 1));
}

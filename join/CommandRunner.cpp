#include "join/CommandRunner.h"

#include "common/ProgressDisplay.h"
#include "platform/ProcessRunner.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {
constexpr int kStartFailureBase = -2147221504; // 0x80040000
constexpr int kCaptionTick = 50;
constexpr int kCreepEvery = 150;
} // namespace

// Registers a process with a RunControl for as long as it runs.
class Registration {
public:
    Registration(RunControl* control, RunningProcess* process)
        : control_(control), process_(process) {
        if (control_ != nullptr) {
            control_->Add(process_);
        }
    }
    ~Registration() {
        if (control_ != nullptr) {
            control_->Remove(process_);
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    RunControl* control_;
    RunningProcess* process_;
};

void RunControl::Abort() {
    aborted_ = true;
    for (RunningProcess* process : std::as_const(processes_)) {
        process->Kill();
    }
}

std::optional<int> WaitCaption::Tick() {
    if (bar_ == nullptr) {
        return std::nullopt;
    }
    ++ticks_;
    if (ticks_ < kCaptionTick) {
        return std::nullopt;
    }
    const int k = ticks_ - kCaptionTick;
    bar_->SetCaption(baseCaption_ + (baseCaption_.isEmpty() ? QString() : QStringLiteral(", ")) +
                     QStringLiteral("Please wait.. ") + QString::number(k));
    return k;
}

void WaitCaption::Restore() {
    if (bar_ != nullptr) {
        bar_->SetCaption(baseCaption_.isEmpty() ? QStringLiteral("Progress Bar") : baseCaption_);
    }
}

RunResult ResultOf(const RunningProcess& process) {
    RunResult result;
    result.started = true;
    result.normalExit = process.NormalExit();
    result.code = process.ExitCode();
    result.errorOutput = process.ErrorOutputTail();
    return result;
}

std::optional<double> CreepValue(int k, int baseValue, int itemCount) {
    if (k < 0 || k % kCreepEvery != 0 || itemCount < 1) {
        return std::nullopt;
    }
    // Whole numbers round half to even.
    const double share = 100.0 / itemCount;
    const double step = std::nearbyint(share / 10.0);
    const double cap = std::nearbyint(share + baseValue - step);
    const double x = static_cast<double>(k) / kCreepEvery * step + baseValue;
    return x < cap ? x : cap;
}

RunResult RunAndWait(ProcessRunner& runner, const QString& program, const QStringList& arguments,
                     ProgressDisplay* bar, const QString& baseCaption, int baseValue, int itemCount,
                     RunControl* control, const RunOptions& options) {
    RunResult result;
    if (control != nullptr && control->Aborted()) {
        result.errorNumber = ECANCELED;
        result.code = kStartFailureBase + result.errorNumber;
        return result;
    }
    int errorNumber = 0;
    std::unique_ptr<RunningProcess> process =
        options.withInput ? runner.StartWithInput(program, arguments, errorNumber)
                          : runner.Start(program, arguments, errorNumber);
    if (!process) {
        result.errorNumber = errorNumber;
        result.code = kStartFailureBase + errorNumber;
        return result;
    }
    result.started = true;
    Registration registration(control, process.get());
    if (options.onOutputLine) {
        process->OnOutputLine(options.onOutputLine);
    }
    if (options.onStarted) {
        options.onStarted(*process);
    }

    QEventLoop loop;
    process->OnEnd([&loop] { loop.quit(); });
    WaitCaption caption(bar, baseCaption);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const std::optional<int> k = caption.Tick();
        if (bar != nullptr && options.progress) {
            bar->SetValue(std::clamp(options.progress(), 0.0, 1.0) * 100.0);
            return;
        }
        if (!k) {
            return;
        }
        if (const std::optional<double> value = CreepValue(*k, baseValue, itemCount)) {
            bar->SetValue(*value);
        }
    });
    timer.start(options.tickMs);
    // The loop also ends when the application quits (the window was closed); a process still
    // running then is stopped rather than left behind.
    while (process->Running() && !(control != nullptr && control->Aborted())) {
        if (loop.exec() != 0) {
            break;
        }
    }
    timer.stop();
    process->Kill();

    result.normalExit = process->NormalExit() && !(control != nullptr && control->Aborted());
    result.code = process->ExitCode();
    result.errorOutput = process->ErrorOutputTail();
    caption.Restore();
    return result;
}

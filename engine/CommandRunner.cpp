/*
 * Runs one external program and waits for it inside a nested Qt event loop, while a timer animates
 * a ProgressDisplay caption and nudges its value. A RunControl can stop the run: Waiter points it
 * at the running process for exactly the run's lifetime, and Abort kills that process. Start
 * failures, and cancellation before the start, come back in RunResult::code as kStartFailureBase
 * plus an errno value.
 */
#include "engine/CommandRunner.h"

#include "common/ProgressDisplay.h"
#include "platform/ProcessRunner.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cmath>

namespace {
constexpr int kStartFailureBase = -2147221504; // 0x80040000
constexpr int kCaptionTick = 50;
constexpr int kCreepEvery = 150;
} // namespace

// Ties a RunControl to the process of one run for as long as the run lasts.
class Waiter {
public:
    Waiter(RunControl* control, RunningProcess* process) : control_(control) {
        if (control_ != nullptr) {
            control_->process_ = process;
        }
    }
    // Declared after the process in RunAndWait, so it is destroyed first and process_ is cleared
    // before the process itself goes.
    ~Waiter() {
        if (control_ != nullptr) {
            control_->process_ = nullptr;
        }
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

private:
    RunControl* control_;
};

void RunControl::Abort() {
    // The flag is set before the kill so that RunAndWait, once its loop returns, sees the abort
    // and reports no normal exit.
    aborted_ = true;
    if (process_ != nullptr) {
        process_->Kill();
    }
}

int NormalizeWindowStyle(std::optional<int> windowStyle) {
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6) {
        // Missing or out-of-range styles become 6.
        return 6;
    }
    return *windowStyle;
}

std::optional<double> CreepValue(int k, int baseValue, int itemCount) {
    if (k < 0 || k % kCreepEvery != 0 || itemCount < 1) {
        return std::nullopt;
    }
    // Whole numbers round half to even.
    const double share = 100.0 / itemCount;
    // With itemCount 4 and baseValue 25, share is 25, step rounds 2.5 to 2 and cap is 48. k 0
    // gives 25, k 150 gives 27, and the value stops at 48.
    const double step = std::nearbyint(share / 10.0);
    const double cap = std::nearbyint(share + baseValue - step);
    const double x = static_cast<double>(k) / kCreepEvery * step + baseValue;
    return x < cap ? x : cap;
}

RunResult RunAndWait(ProcessRunner& runner, const QString& program, const QStringList& arguments,
                     std::optional<int> windowStyle, ProgressDisplay* bar,
                     const QString& baseCaption, int baseValue, int itemCount, RunControl* control,
                     const RunOptions& options) {
    NormalizeWindowStyle(windowStyle);
    RunResult result;
    // A run aborted before it starts reports ECANCELED the way a start failure is reported, with
    // started left false.
    if (control != nullptr && control->Aborted()) {
        result.errorNumber = ECANCELED;
        result.code = kStartFailureBase + result.errorNumber;
        return result;
    }
    int errorNumber = 0;
    std::unique_ptr<RunningProcess> process = runner.Start(program, arguments, errorNumber);
    if (!process) {
        result.errorNumber = errorNumber;
        result.code = kStartFailureBase + errorNumber;
        return result;
    }
    result.started = true;
    Waiter waiter(control, process.get());
    if (options.onOutputLine) {
        process->OnOutputLine(options.onOutputLine);
    }

    QEventLoop loop;
    process->OnEnd([&loop] { loop.quit(); });
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (bar == nullptr) {
            return;
        }
        ++ticks;
        // The caption stays unchanged for the first kCaptionTick ticks; after that it shows k
        // counting up from 0.
        if (ticks < kCaptionTick) {
            return;
        }
        const int k = ticks - kCaptionTick;
        bar->SetCaption(baseCaption + (baseCaption.isEmpty() ? QString() : QStringLiteral(", ")) +
                        QStringLiteral("Please wait.. ") + QString::number(k));
        if (const std::optional<double> value = CreepValue(k, baseValue, itemCount)) {
            bar->SetValue(*value);
        }
    });
    timer.start(options.tickMs);
    // The loop also ends when the application quits (the window was closed); a process still
    // running then is stopped rather than left behind.
    while (process->Running() && !(control != nullptr && control->Aborted())) {
        // A zero return, from the end handler's quit(), loops back to re-check; any other return
        // stops the wait.
        if (loop.exec() != 0) {
            break;
        }
    }
    timer.stop();
    process->Kill();

    // An aborted run never counts as a normal exit, even if the process ended on its own.
    result.normalExit = process->NormalExit() && !(control != nullptr && control->Aborted());
    result.code = process->ExitCode();
    result.errorOutput = process->ErrorOutputTail();
    if (bar != nullptr) {
        bar->SetCaption(baseCaption.isEmpty() ? QStringLiteral("Progress Bar") : baseCaption);
    }
    return result;
}

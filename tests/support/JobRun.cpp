/*
 * Runs a JoinJob step inside a local event loop until the wanted signal arrives or ten minutes
 * pass, then reads the job's result.
 */
#include "JobRun.h"

#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int kPatienceMs = 600000;

// Connecting before calling start catches a signal sent from inside start itself; the timer, owned
// by the loop, ends the wait without setting came.
template <typename Signal> bool Await(JoinJob& job, Signal signal, void (JoinJob::*start)()) {
    QEventLoop loop;
    bool came = false;
    QObject::connect(&job, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    (job.*start)();
    loop.exec();
    return came;
}

} // namespace

std::optional<JoinOutcome> PrepareToEnd(JoinJob& job) {
    if (!Await(job, &JoinJob::prepared, &JoinJob::Prepare)) {
        return JoinOutcome::Failed(QStringLiteral("no signal came"));
    }
    return job.Refusal();
}

JoinOutcome RunToEnd(JoinJob& job) {
    if (!Await(job, &JoinJob::finished, &JoinJob::Start)) {
        return JoinOutcome::Failed(QStringLiteral("no signal came"));
    }
    return *job.Outcome();
}

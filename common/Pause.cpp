#include "common/Pause.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void Pause(double seconds) {
    if (!(seconds > 0)) {
        return;
    }
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000.0), Qt::PreciseTimer);
    // One local loop per wait; handlers that run meanwhile may start nested waits of their own.
    while (!deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(deadline.remainingTime(), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        if (loop.exec() != 0) {
            return; // the application is quitting
        }
    }
}

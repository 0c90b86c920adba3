#include "CoreFakes.h"

#include <QTimer>

void ShortClock::after(double seconds, QObject* context, std::function<void()> then) {
    asked.append(seconds);
    const auto ms = static_cast<int>(seconds * scale * 1000.0);
    // What a test does "during" the wait happens from the event loop once the wait has begun.
    QTimer::singleShot(0, context, [this, ms, context, then = std::move(then)]() mutable {
        if (during) {
            during();
        }
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(then));
    });
}

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class ProgressDisplay;

// The bar's value at tick k of a wait (k = ticks - 50), or nullopt when it does not change
// then: every 150 ticks it creeps forward by one tenth of an item's share, never past the
// item's share less one step.
std::optional<double> CreepValue(int k, int baseValue, int itemCount);

// Shows on the bar that long work goes on. It ticks every 100 ms; from the 50th tick (after
// about five seconds) the caption counts "Please wait.. k" behind the caption the bar had when
// the wait began. The value follows the work's own fraction once it reports one, and creeps
// until then. End() puts the caption back ("Progress Bar" when it was empty); the value stays.
class WaitingBar : public QObject {
    Q_OBJECT
public:
    explicit WaitingBar(ProgressDisplay& bar, QObject* parent = nullptr);

    void Begin(int itemCount);
    // How far the work has come, 0 to 1.
    void Follow(double fraction);
    void End();
    bool Waiting() const { return timer_.isActive(); }
    // One tick, as the timer makes it.
    void Tick();

private:
    ProgressDisplay& bar_;
    QTimer timer_;
    QString baseCaption_;
    double baseValue_ = 0;
    int itemCount_ = 1;
    int ticks_ = 0;
    std::optional<double> fraction_;
};

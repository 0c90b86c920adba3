/*
 * Drives a progress display through long work from a 100 ms timer. Begin records the bar's caption
 * and value and starts ticking, Follow supplies the work's real fraction, and End stops the timer
 * and restores the caption.
 */
#include "app/WaitingBar.h"

#include "common/ProgressDisplay.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTickMs = 100;
constexpr int kCaptionTick = 50;
constexpr int kCreepEvery = 150;
} // namespace

std::optional<double> CreepValue(int k, int baseValue, int itemCount) {
    if (k < 0 || k % kCreepEvery != 0 || itemCount < 1) {
        return std::nullopt;
    }
    // Whole numbers round half to even.
    const double share = 100.0 / itemCount;
    // With 4 items: share 25 and step nearbyint(2.5) = 2; base 20 gives cap 43. k = 0, 150 and 300
    // yield 20, 22 and 24, and k = 1800 would give 44, so 43 is returned.
    const double step = std::nearbyint(share / 10.0);
    const double cap = std::nearbyint(share + baseValue - step);
    const double x = static_cast<double>(k) / kCreepEvery * step + baseValue;
    return x < cap ? x : cap;
}

WaitingBar::WaitingBar(ProgressDisplay& bar, QObject* parent) : QObject(parent), bar_(bar) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &WaitingBar::Tick);
}

void WaitingBar::Begin(int itemCount) {
    baseCaption_ = bar_.Caption();
    baseValue_ = bar_.Value();
    itemCount_ = itemCount;
    ticks_ = 0;
    fraction_.reset();
    timer_.start();
}

void WaitingBar::Follow(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
}

void WaitingBar::Tick() {
    ++ticks_;
    if (fraction_) {
        bar_.SetValue(*fraction_ * 100.0);
    }
    if (ticks_ < kCaptionTick) {
        return;
    }
    const int k = ticks_ - kCaptionTick;
    bar_.SetCaption(baseCaption_ + (baseCaption_.isEmpty() ? QString() : QStringLiteral(", ")) +
                    QStringLiteral("Please wait.. ") + QString::number(k));
    // Once a fraction has been reported the caption keeps counting, but creeping stops so it
    // cannot overwrite the reported value.
    if (fraction_) {
        return;
    }
    if (const std::optional<double> value =
            CreepValue(k, static_cast<int>(baseValue_), itemCount_)) {
        bar_.SetValue(*value);
    }
}

void WaitingBar::End() {
    // A second End, or one without Begin, does nothing.
    if (!timer_.isActive()) {
        return;
    }
    timer_.stop();
    bar_.SetCaption(baseCaption_.isEmpty() ? QStringLiteral("Progress Bar") : baseCaption_);
}

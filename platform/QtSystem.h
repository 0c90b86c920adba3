#pragma once

#include "platform/Clock.h"
#include "platform/QtProcessRunner.h"
#include "platform/Random.h"
#include "platform/SettingsFacility.h"
#include "platform/SystemPaths.h"

#include <random>

// The real machine through Qt Core: what the join engine, the settings store and the command
// line need, without any window.

// QSettings in its native format: $XDG_CONFIG_HOME/<application>/<section>.conf, keys in the
// group <section>. A fresh QSettings per call, synced both ways, so nothing is cached.
class QtSettingsFacility : public SettingsFacility {
public:
    std::optional<QString> read(const QString& application, const QString& section,
                                const QString& key) override;
    void write(const QString& application, const QString& section, const QString& key,
               const QString& value) override;
};

class ClockSeededRandom : public Random {
public:
    ClockSeededRandom();
    int draw(int low, int high) override;

private:
    std::mt19937 engine_;
};

class QtSystemPaths : public SystemPaths {
public:
    QString programFolder() override;
    QString desktopFolder() override;
    QString musicFolder() override;
    QString homeFolder() override;
    QString tempFolder() override;
};

class EventLoopClock : public Clock {
public:
    void after(double seconds, QObject* context, std::function<void()> then) override;
};

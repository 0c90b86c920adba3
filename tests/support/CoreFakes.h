#pragma once

#include "platform/Clock.h"
#include "platform/SystemPaths.h"

#include <QList>
#include <QString>
#include <functional>

// Fakes for the machine's seams that the engine and the command line use.

class FakeSystemPaths : public SystemPaths {
public:
    QString program;
    QString desktop;
    QString music;
    QString home;
    QString temp;
    QString programFolder() override { return program; }
    QString desktopFolder() override { return desktop; }
    QString musicFolder() override { return music; }
    QString homeFolder() override { return home; }
    QString tempFolder() override { return temp; }
};

// Waits for a fraction of the asked time (the real wait is tested on its own).
class ShortClock : public Clock {
public:
    double scale = 0.0;
    QList<double> asked;
    std::function<void()> during; // runs from the event loop during every wait
    void after(double seconds, QObject* context, std::function<void()> then) override;
};

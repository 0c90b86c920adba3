#pragma once

// What the benchmark drivers share: a headless application whose settings go to a throwaway
// folder, and no visits to the web site.

#include "platform/Random.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

class NoVisits : public Random {
public:
    int draw(int low, int) override { return low; }
};

struct HeadlessApp {
    QTemporaryDir config;
    std::unique_ptr<QApplication> app;

    HeadlessApp(int& argc, char** argv) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        app = std::make_unique<QApplication>(argc, argv);
    }
};

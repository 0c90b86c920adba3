#pragma once

#include "Fakes.h"
#include "TestEnv.h"
#include "app/Form1.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A program folder and a desktop in a temporary folder, fakes for everything a person
// answers, and the real settings file under a temporary XDG_CONFIG_HOME.
struct FormFixture {
    QTemporaryDir root;
    TestPlatform test;

    FormFixture() {
        test.paths.program = root.filePath(QStringLiteral("program"));
        test.paths.desktop = root.filePath(QStringLiteral("Desktop"));
        test.paths.temp = root.filePath(QStringLiteral("tmp"));
        QDir().mkpath(test.paths.program);
        QDir().mkpath(test.paths.desktop);
        QDir().mkpath(test.paths.temp);
    }

    std::unique_ptr<Form1> Start() { return std::make_unique<Form1>(test.platform()); }
};

// Shows the window and waits until it is on screen.
inline bool ShowExposed(Form1& form) {
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

// Shows the window and waits until it is on screen and active, as for real key events.
inline bool ShowActive(Form1& form) {
    if (!ShowExposed(form)) {
        return false;
    }
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

// Lets the run that "Start Joining" began go on from the event loop until it is over; false
// when it is still going after `timeoutMs`.
inline bool RunsToEnd(Form1& form, int timeoutMs = 600000) {
    QDeadlineTimer deadline(timeoutMs);
    while (form.Join().Running()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

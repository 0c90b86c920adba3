#pragma once

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/QtProcessRunner.h"
#include "platform/Random.h"
#include "platform/SettingsFacility.h"
#include "platform/SystemPaths.h"
#include "platform/UrlOpener.h"

#include <memory>
#include <random>

class QFileDialog;

// The real machine, through Qt.

class QtDialogs : public Dialogs {
public:
    Answer message(QWidget* owner, const QString& title, const QString& text, Icon icon,
                   Buttons buttons) override;
    std::optional<QString> input(QWidget* owner, const QString& title, const QString& prompt,
                                 const QString& initial) override;
    QStringList openFiles(QWidget* owner, const QString& title, const QString& filter) override;
    QString pickFolder(QWidget* owner, const QString& prompt, const QString& initial) override;
};

// The dialog behind QtDialogs::openFiles, not yet shown: picks several existing files, and
// matches the filter's patterns in any letter case (a.ogg and A.OGG alike).
std::unique_ptr<QFileDialog> MakeOpenFilesDialog(QWidget* owner, const QString& title,
                                                 const QString& filter);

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

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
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
    void pause(double seconds) override;
};

// Owns the real implementations.
struct QtPlatform {
    QtDialogs dialogs;
    QtSettingsFacility settings;
    ClockSeededRandom random;
    DesktopUrlOpener urls;
    QtSystemPaths paths;
    EventLoopClock clock;
    QtProcessRunner processes;

    Platform platform() {
        return Platform{dialogs, settings, random, urls, paths, clock, processes};
    }
};

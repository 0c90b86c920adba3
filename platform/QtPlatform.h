#pragma once

#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/QtSystem.h"
#include "platform/UrlOpener.h"

#include <memory>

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

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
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

#pragma once

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/QtPlatform.h"
#include "platform/Random.h"
#include "platform/SystemPaths.h"
#include "platform/UrlOpener.h"

#include <QList>
#include <QUrl>
#include <deque>
#include <functional>

// Answers every dialog from queued answers and records what was shown.
class FakeDialogs : public Dialogs {
public:
    struct Shown {
        QString title;
        QString text;
        Icon icon;
        Buttons buttons;
    };

    QList<Shown> messages;
    std::deque<Answer> messageAnswers;               // default: Ok / No
    std::deque<std::optional<QString>> inputAnswers; // default: cancel
    std::deque<QStringList> fileAnswers;             // default: cancel
    std::deque<QString> folderAnswers;               // default: cancel
    QList<QStringList> inputsAsked;                  // title, prompt, initial
    QList<QStringList> foldersAsked;                 // prompt, initial
    // Runs while a message box "shows", before it is answered.
    std::function<void(const Shown&)> onMessage;

    Answer message(QWidget*, const QString& title, const QString& text, Icon icon,
                   Buttons buttons) override;
    std::optional<QString> input(QWidget*, const QString& title, const QString& prompt,
                                 const QString& initial) override;
    QStringList openFiles(QWidget*, const QString& title, const QString& filter) override;
    QString pickFolder(QWidget*, const QString& prompt, const QString& initial) override;

    QStringList texts() const;
};

class FakeRandom : public Random {
public:
    int next = 1;
    QList<std::pair<int, int>> ranges;
    int draw(int low, int high) override {
        ranges.append({low, high});
        return next;
    }
};

class FakeUrlOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool succeed = true;
    bool open(const QUrl& url) override {
        opened.append(url);
        return succeed;
    }
};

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

// Pauses for a fraction of the asked time (the real wait is tested on its own).
class ShortClock : public Clock {
public:
    double scale = 0.0;
    QList<double> asked;
    std::function<void()> during; // runs inside every pause
    void pause(double seconds) override;
};

// Fakes for everything a person would answer, the real settings file underneath.
struct TestPlatform {
    FakeDialogs dialogs;
    QtSettingsFacility settings;
    FakeRandom random;
    FakeUrlOpener urls;
    FakeSystemPaths paths;
    ShortClock clock;
    QtProcessRunner processes;

    Platform platform() {
        return Platform{dialogs, settings, random, urls, paths, clock, processes};
    }
};

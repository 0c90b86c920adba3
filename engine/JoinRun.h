#pragma once

#include <QString>
#include <QStringList>

#include "engine/CommandRunner.h"
#include "platform/Platform.h"

class ErrorReport;
class JoinList;
class ProgressDisplay;
class QWidget;

// What the join run needs of the main window besides the list and the bar.
class JoinWindow {
public:
    virtual ~JoinWindow() = default;
    virtual QString OutputFolder() const = 0;
    virtual void ShowBusy(bool busy) = 0;
};

// "Start Joining": checks the inputs, writes the list file in a private folder, runs ffmpeg on
// it into a new file beside joined.ogg and, once ffmpeg has succeeded, puts that file in place
// of joined.ogg. A failed run leaves the earlier joined.ogg as it was.
class JoinRun {
public:
    JoinRun(JoinList& list, ProgressDisplay& bar, JoinWindow& window, ErrorReport& report,
            Platform platform, QWidget* owner);

    void Run();
    bool Running() const { return running_; }
    // The window is closing: stop ffmpeg, clean up, show nothing more.
    void Abort();

    // For the benchmark: how long the last run's ffmpeg took.
    qint64 LastEngineMilliseconds() const { return engineMs_; }
    // The arguments of the last ffmpeg run.
    const QStringList& LastArguments() const { return lastArguments_; }

    // The list file's line for one input path.
    static QString ListLine(const QString& path);
    // Whether a path cannot stand between the apostrophes of a list line as it is.
    static bool NeedsCopy(const QString& path);

private:
    void Message(const QString& text);
    void Warn(const QString& text);
    bool Ask(const QString& question);

    JoinList& list_;
    ProgressDisplay& bar_;
    JoinWindow& window_;
    ErrorReport& report_;
    Platform platform_;
    QWidget* owner_;
    bool running_ = false;
    bool aborted_ = false;
    RunControl* control_ = nullptr;
    qint64 engineMs_ = 0;
    QStringList lastArguments_;
};

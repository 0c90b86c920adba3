#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct RunResult;

// An input that cannot be joined, and why ("not found", "not Ogg audio", ...).
struct RefusedInput {
    QString path;
    QString reason;
};

// How a join ended: the one value that the window and the command line present, each in its
// own words.
struct JoinOutcome {
    enum class Kind {
        Done,      // the result is in place
        Refused,   // nothing was touched: see `why`
        Failed,    // the join was tried and did not work; an earlier result is kept
        Cancelled, // stopped on request; an earlier result is kept
    };
    // Why a join was refused.
    enum class Why {
        None,           // not refused
        Inputs,         // some inputs cannot be joined: `refused` names them
        OutputIsFolder, // the output, `subject`, names a folder
        OutputIsInput,  // the output, `subject`, is one of the inputs (a link counts)
        NoEngine,       // the inputs must be re-encoded and there is no ffmpeg
        Declined,       // re-encoding them was not agreed to
        FolderBusy,     // another join is writing into the output's folder, `subject`
    };

    Kind kind = Kind::Done;
    Why why = Why::None;
    QString reason;              // what went wrong, in one plain sentence (no line breaks)
    QList<RefusedInput> refused; // Why::Inputs: the inputs at fault
    QStringList engineLog;       // Failed: the last lines the engine wrote to its error output
    QString subject;             // the file or folder that `why` is about

    bool IsDone() const { return kind == Kind::Done; }

    static JoinOutcome Done() { return {}; }
    static JoinOutcome Failed(QString reason, QStringList log = {}) {
        return {Kind::Failed, Why::None, std::move(reason), {}, std::move(log), QString()};
    }
    static JoinOutcome Refused(Why why, QString reason, QString subject = QString(),
                               QList<RefusedInput> inputs = {}) {
        return {Kind::Refused, why, std::move(reason), std::move(inputs), {}, std::move(subject)};
    }
    static JoinOutcome Cancelled() { return {Kind::Cancelled, Why::None, {}, {}, {}, QString()}; }
};

// The one rule for every engine run. Done only when the engine started, exited by itself with
// code 0 and said nothing on its error output (ffmpeg skips an input it cannot open and still
// exits with 0), and then `checkOutput`, when given, finds nothing wrong with what it wrote (it
// answers the problem, or an empty text). A run stopped on request is Cancelled.
JoinOutcome JudgeEngineRun(const RunResult& run, bool cancelled,
                           const std::function<QString()>& checkOutput = {});

// The last `count` non-empty lines of an engine's error output.
QStringList LastLines(const QString& text, int count);

#pragma once

#include <QList>
#include <QString>
#include <functional>

struct RunResult;

// An input that cannot be joined, and why ("not found", "not Ogg audio", ...).
struct RefusedInput {
    QString path;
    QString reason;
};

// How a join ended: the one value that the window and the command line present.
struct JoinOutcome {
    enum class Kind {
        Done,      // the result is in place
        Refused,   // nothing was touched: inputs that cannot be joined, or no consent
        Failed,    // the join was tried and did not work; an earlier result is kept
        Cancelled, // stopped on request; an earlier result is kept
    };

    Kind kind = Kind::Done;
    QString reason;              // Failed, Refused: what went wrong, in a sentence
    QList<RefusedInput> refused; // Refused: the inputs at fault (empty when consent was refused)
    QString engineLog;           // Failed: the last lines the engine wrote to its error output
    QString outputIsInput;       // Refused: the output, when it is also one of the inputs

    bool IsDone() const { return kind == Kind::Done; }

    static JoinOutcome Done() { return {}; }
    static JoinOutcome Failed(QString why, QString log = QString()) {
        return {Kind::Failed, std::move(why), {}, std::move(log), QString()};
    }
    static JoinOutcome Refused(QString why, QList<RefusedInput> inputs = {}) {
        return {Kind::Refused, std::move(why), std::move(inputs), QString(), QString()};
    }
    // The result would replace one of the inputs.
    static JoinOutcome OutputIsInput(QString output) {
        return {Kind::Refused,
                QStringLiteral("is also an input; choose another output"),
                {},
                QString(),
                std::move(output)};
    }
    static JoinOutcome Cancelled() {
        return {Kind::Cancelled, QString(), {}, QString(), QString()};
    }
};

// The one rule for every engine run. Done only when the engine started, exited by itself with
// code 0 and said nothing on its error output (ffmpeg skips an input it cannot open and still
// exits with 0), and then `checkOutput`, when given, finds nothing wrong with what it wrote (it
// answers the problem, or an empty text). A run stopped on request is Cancelled.
JoinOutcome JudgeEngineRun(const RunResult& run, bool cancelled,
                           const std::function<QString()>& checkOutput = {});

// The last `count` non-empty lines of an engine's error output, joined by CR.
QString LastLines(const QString& text, int count);

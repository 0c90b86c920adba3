#pragma once

#include "platform/ProcessRunner.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

// One recorded engine run to play back: what it printed, how it ended, what it wrote.
struct Recording {
    QStringList outputLines; // standard output, line by line
    QString errorOutput;     // standard error
    int exitCode = 0;
    bool killedBySignal = false;
    bool neverEnds = false; // runs until killed
    int durationMs = 0;     // how long it "runs"
    // Bytes written to the last argument (the output file), when not null.
    QByteArray writesOutput;
    // Raw standard output, for a run started with its input open; it ends once its input is
    // closed (and `durationMs` later).
    QByteArray outputData;
    int startError = 0; // when not 0, the program cannot be started (an errno)
};

// Reads tests/data/<name>: the lines of a recorded standard output or error output.
QString RecordedText(const QString& name);

// Plays recordings back instead of starting programs, one per Start(), in order; the last one
// repeats. Records every program and argument list it was asked to start.
class ReplayRunner : public ProcessRunner {
public:
    std::deque<Recording> recordings;
    QList<QStringList> started; // program first, then its arguments

    std::unique_ptr<RunningProcess> Start(const QString& program, const QStringList& arguments,
                                          int& errorNumber) override;
    std::unique_ptr<RunningProcess>
    StartWithInput(const QString& program, const QStringList& arguments, int& errorNumber) override;
    qint64 inputBytes = 0; // what the runs were given on their standard input

private:
    std::unique_ptr<RunningProcess> Play(const QString& program, const QStringList& arguments,
                                         bool withInput, int& errorNumber);
    Recording last_;
};

// Runs programs for real and keeps what each run did as a Recording, to play back later.
class RecordingRunner : public ProcessRunner {
public:
    std::deque<Recording> recorded; // one per run, in order

    std::unique_ptr<RunningProcess> Start(const QString& program, const QStringList& arguments,
                                          int& errorNumber) override;
    std::unique_ptr<RunningProcess>
    StartWithInput(const QString& program, const QStringList& arguments, int& errorNumber) override;
};

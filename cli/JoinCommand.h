#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class ProcessRunner;

// The command-line joiner's exit codes.
enum JoinExit : int {
    kExitDone = 0,
    kExitFailed = 1,   // the join was tried and failed; an earlier output is kept
    kExitUsage = 2,    // the command line is wrong
    kExitRefused = 3,  // inputs that cannot be joined, or a re-encode that was not allowed
    kExitKept = 4,     // --no-clobber: the output is there already and was left alone
    kExitTerminal = 5, // -o - with standard output on a terminal: audio is not shown there
};

// What the command line talks through: its standard streams and where it runs. File names stay
// bytes until they are known to be UTF-8, so that none is ever taken for another.
struct CommandIo {
    std::function<void(const QString&)> out; // standard output, for text
    std::function<void(const QString&)> err; // standard error
    // The joined file's bytes for standard output (-o -), all of them: 0, or the errno that
    // stopped the writing (EINTR when a signal came meanwhile).
    std::function<int(QByteArrayView)> writeOut;
    // A record of standard input up to `end` ('\n' for a line, '\0' for -0), without it;
    // nullopt at its end or when a signal came.
    std::function<std::optional<QByteArray>(char end)> readRecord;
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    // Standard output's device and inode when it is a regular file: it must not be an input.
    std::optional<std::pair<quint64, quint64>> outputFile;
    QByteArray workingFolder;
    // Where -o - joins before the bytes go out ($TMPDIR, else the system's).
    QByteArray temporaryFolder = "/tmp";
    // Hands over what stops a running join, for an interrupt (Ctrl+C) to call.
    std::function<void(const std::function<void()>& stop)> watchInterrupt;
    // The signal that asked the program to stop (SIGINT, SIGTERM, SIGHUP), 0 while none came.
    // Safe to ask at any time, from the job's thread.
    std::function<int()> interruption;
};

// quorvane-join: joins the files of the command line into one, with the same reading, engine,
// checks and replacing of the output as the window. `arguments` leaves out the program name.
// Answers the exit code: 128 + the signal when one stopped it.
int RunJoinCommand(const QList<QByteArray>& arguments, CommandIo& io, ProcessRunner& runner);

// The texts of --help and --version.
QString JoinCommandHelp();
QString JoinCommandVersion();

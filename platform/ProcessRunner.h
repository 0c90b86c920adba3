#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Starting a program with an argument list (never through a shell) and watching it end.
class RunningProcess {
public:
    virtual ~RunningProcess() = default;
    // Calls `onEnd` once, on the user-interface thread, when the process has ended.
    virtual void OnEnd(std::function<void()> onEnd) = 0;
    virtual bool Running() const = 0;
    // After the end: true when the process exited by itself (not by a signal).
    virtual bool NormalExit() const = 0;
    virtual int ExitCode() const = 0;
    // The last few kilobytes the process wrote to its error output.
    virtual QString ErrorOutputTail() const = 0;
    // Lines the process wrote to its standard output are handed here as they come.
    virtual void OnOutputLine(std::function<void(const QString&)> onLine) = 0;
    // Stops the process at once and waits for its end.
    virtual void Kill() = 0;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // The started process, or null with `errorNumber` set to the system's error number
    // (ENOENT for a program that is not there, EACCES for one that may not run, ...).
    virtual std::unique_ptr<RunningProcess>
    Start(const QString& program, const QStringList& arguments, int& errorNumber) = 0;
};

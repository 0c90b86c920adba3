#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cerrno>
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

    // For a process started with StartWithInput(): what goes to its standard input, and its
    // standard output as raw bytes (instead of lines) as they come. Unused by default.
    virtual void OnOutputData(std::function<void(const QByteArray&)> onData) { (void)onData; }
    virtual void WriteInput(const QByteArray& bytes) { (void)bytes; }
    // Bytes written but not yet taken by the process.
    virtual qint64 PendingInput() const { return 0; }
    // Called whenever the process has taken some of its input.
    virtual void OnInputTaken(std::function<void()> onTaken) { (void)onTaken; }
    // The end of its input.
    virtual void CloseInput() {}
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // The started process, or null with `errorNumber` set to the system's error number
    // (ENOENT for a program that is not there, EACCES for one that may not run, ...).
    virtual std::unique_ptr<RunningProcess>
    Start(const QString& program, const QStringList& arguments, int& errorNumber) = 0;
    // The same with its standard input open for WriteInput(). Not every runner can.
    virtual std::unique_ptr<RunningProcess>
    StartWithInput(const QString& program, const QStringList& arguments, int& errorNumber) {
        (void)program;
        (void)arguments;
        errorNumber = ENOSYS;
        return nullptr;
    }
};

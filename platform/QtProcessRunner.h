#pragma once

#include "platform/ProcessRunner.h"

// Processes through QProcess: standard input closed, error output kept (its last 8 KiB),
// standard output handed on line by line or dropped.
class QtProcessRunner : public ProcessRunner {
public:
    std::unique_ptr<RunningProcess> Start(const QString& program, const QStringList& arguments,
                                          int& errorNumber) override;
    std::unique_ptr<RunningProcess>
    StartWithInput(const QString& program, const QStringList& arguments, int& errorNumber) override;

private:
    std::unique_ptr<RunningProcess> Launch(const QString& program, const QStringList& arguments,
                                           bool withInput, int& errorNumber);
};

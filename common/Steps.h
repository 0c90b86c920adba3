#pragma once

#include <QString>
#include <exception>

#include "common/Failure.h"

// Where a failed step is told: the window shows a box, a command line prints a line.
class StepReport {
public:
    virtual ~StepReport() = default;
    virtual void StepFailed(const QString& description, int line) = 0;
};

// Numbered steps: a step that fails is reported and the caller goes on with its next step. A
// step that calls a routine is one step: a failure anywhere inside it skips the rest of it.
class Steps {
public:
    explicit Steps(StepReport& report) : report_(report) {}
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    virtual ~Steps() = default;

    // Runs `body` as the step numbered `line`. True when it ran through without failing.
    template <class Body> bool Step(int line, Body&& body) {
        line_ = line;
        try {
            body();
            return true;
        } catch (const Failure& failure) {
            report_.StepFailed(failure.description(), line_);
        } catch (const std::exception& error) {
            report_.StepFailed(QString::fromLocal8Bit(error.what()), line_);
        }
        return false;
    }

    int Line() const { return line_; }

private:
    StepReport& report_;
    int line_ = 0;
};

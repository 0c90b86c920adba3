#pragma once

#include <QString>
#include <exception>

#include "common/Failure.h"
#include "platform/Dialogs.h"

class QWidget;

// Location texts of the guarded operations.
QString FormLocation(const QString& procedure); // "in Brindova2021/08/31.Form1.<procedure> "
QString
AddFolderLocation(const QString& procedure); // "in Tamsquil2021/08/31.AddFolder.<procedure> "

// The common error report: one "Application Error" box per failed step.
class ErrorReport {
public:
    ErrorReport(Dialogs& dialogs, QWidget* owner) : dialogs_(dialogs), owner_(owner) {}

    static QString Compose(const QString& description, const QString& location, int line);
    void Show(const QString& description, const QString& location, int line);

private:
    Dialogs& dialogs_;
    QWidget* owner_;
};

// A guarded operation: numbered steps; a step that fails is reported and the operation goes
// on with its next step. A step that calls a routine is one step: a failure anywhere inside
// the routine skips the rest of it.
class GuardedOperation {
public:
    GuardedOperation(ErrorReport& report, QString location)
        : report_(report), location_(std::move(location)) {}

    // Runs `body` as the step numbered `line`. True when it ran through without failing.
    template <class Body> bool Step(int line, Body&& body) {
        line_ = line;
        try {
            body();
            return true;
        } catch (const Failure& failure) {
            report_.Show(failure.description(), location_, line_);
        } catch (const std::exception& error) {
            report_.Show(QString::fromLocal8Bit(error.what()), location_, line_);
        }
        return false;
    }

    int Line() const { return line_; }

private:
    ErrorReport& report_;
    QString location_;
    int line_ = 0;
};

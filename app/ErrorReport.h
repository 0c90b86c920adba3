#pragma once

#include <QString>
#include <exception>

#include "common/Failure.h"
#include "common/Steps.h"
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

// A guarded operation of the window: its steps' failures go to the common error report, with
// the operation's location text.
class GuardedOperation : public StepReport, public Steps {
public:
    GuardedOperation(ErrorReport& report, QString location)
        : Steps(static_cast<StepReport&>(*this)), report_(report), location_(std::move(location)) {}

    void StepFailed(const QString& description, int line) override {
        report_.Show(description, location_, line);
    }

private:
    ErrorReport& report_;
    QString location_;
};

#pragma once

#include <QString>
#include <exception>

// A failing step. Routines throw it; a guarded operation catches it, shows the common
// error report with the description and goes on with its next step.
class Failure : public std::exception {
public:
    explicit Failure(QString description)
        : description_(std::move(description)), utf8_(description_.toUtf8()) {}

    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString description_;
    QByteArray utf8_;
};

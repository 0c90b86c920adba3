#pragma once

#include <QString>

// A progress bar as the long-running routines see it: a caption and a value from 0 to 100
// (values beyond are kept and shown clamped).
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual QString Caption() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual double Value() const = 0;
    virtual void SetValue(double value) = 0;
};

/*
 * A ProgressDisplay for tests that logs every SetCaption and SetValue call as an Event, in call
 * order. It starts with caption "untouched" and value 42, so a test can tell whether anything was
 * ever set, and Captions() lists the caption events alone.
 */
#pragma once

#include "common/ProgressDisplay.h"

#include <QList>
#include <QStringList>

// A bar that keeps every caption and value it was given, in order.
class RecordingBar : public ProgressDisplay {
public:
    struct Event {
        bool isCaption = false;
        QString caption;
        double value = 0;
    };

    QList<Event> history;

    RecordingBar() : caption_(QStringLiteral("untouched")), value_(42) {}

    QString Caption() const override { return caption_; }
    void SetCaption(const QString& caption) override {
        caption_ = caption;
        history.append({true, caption, 0});
    }
    double Value() const override { return value_; }
    void SetValue(double value) override {
        value_ = value;
        history.append({false, QString(), value});
    }

    QStringList Captions() const {
        QStringList out;
        for (const Event& e : history) {
            if (e.isCaption) {
                out.append(e.caption);
            }
        }
        return out;
    }

private:
    QString caption_;
    double value_;
};

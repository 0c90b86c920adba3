#pragma once

#include <QProgressBar>

#include "common/ProgressDisplay.h"

// A progress bar from 0 to 100 with a caption drawn on it. The value is a real number;
// values past the ends are kept as given and drawn clamped.
class CaptionProgressBar : public QProgressBar, public ProgressDisplay {
    Q_OBJECT
public:
    explicit CaptionProgressBar(QWidget* parent = nullptr);

    QString Caption() const override { return caption_; }
    void SetCaption(const QString& caption) override;
    double Value() const override { return value_; }
    void SetValue(double value) override;

private:
    QString caption_;
    double value_ = 0;
};

#pragma once

#include <QProgressBar>

// A progress bar from 0 to 100 with a caption drawn on it. The value is a real number;
// values past the ends are kept as given and drawn clamped.
class CaptionProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit CaptionProgressBar(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    double Value() const { return value_; }
    void SetValue(double value);

private:
    QString caption_;
    double value_ = 0;
};

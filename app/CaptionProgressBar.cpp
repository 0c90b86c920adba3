#include "app/CaptionProgressBar.h"

#include <algorithm>
#include <cmath>

CaptionProgressBar::CaptionProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    SetCaption(QStringLiteral("Progress Bar"));
    SetValue(0);
}

void CaptionProgressBar::SetCaption(const QString& caption) {
    caption_ = caption;
    QString format = caption;
    format.replace(QLatin1Char('%'), QStringLiteral("%%")); // shown as typed, never as %p
    setFormat(format);
}

void CaptionProgressBar::SetValue(double value) {
    value_ = value;
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    setValue(static_cast<int>(std::lround(shown)));
}

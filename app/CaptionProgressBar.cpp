/*
 * Draws a 0-100 bar whose text is a free caption, while keeping the real value as given. SetValue
 * stores the double and draws a clamped, rounded integer. SetCaption escapes the caption into the
 * format text and, on a real change, raises an accessibility event. The constructor installs, once
 * per process, a factory that gives these bars the caption as their accessible value text.
 */
#include "app/CaptionProgressBar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <algorithm>
#include <cmath>

namespace {

// Screen readers get the caption as the bar's value text ("Joining 3 of 12"), which says more
// than the bare number Qt's own progress bar offers; the number stays in the value interface.
class CaptionProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CaptionProgressBarAccessible(CaptionProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return Bar()->Caption();
        }
        return QAccessibleWidget::text(t);
    }

    // Exposing the value interface keeps the numeric value, range and step available beside the
    // caption text.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return Bar()->value(); }
    void setCurrentValue(const QVariant&) override {} // read-only
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    // The cast holds because AccessibleFor builds this object only for CaptionProgressBar widgets.
    CaptionProgressBar* Bar() const { return static_cast<CaptionProgressBar*>(widget()); }
};

QAccessibleInterface* AccessibleFor(const QString& className, QObject* object) {
    if (className == QLatin1String("CaptionProgressBar") && object->isWidgetType()) {
        return new CaptionProgressBarAccessible(static_cast<CaptionProgressBar*>(object));
    }
    return nullptr;
}

} // namespace

CaptionProgressBar::CaptionProgressBar(QWidget* parent) : QProgressBar(parent) {
    // The static lambda runs for the first bar only, so later bars never install the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleFor);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    SetCaption(QStringLiteral("Progress Bar"));
    SetValue(0);
}

void CaptionProgressBar::SetCaption(const QString& caption) {
    const bool changed = caption != caption_;
    caption_ = caption;
    QString format = caption;
    format.replace(QLatin1Char('%'), QStringLiteral("%%")); // shown as typed, never as %p
    setFormat(format);
    if (changed) {
        QAccessibleValueChangeEvent event(this, value());
        QAccessible::updateAccessibility(&event);
    }
}

void CaptionProgressBar::SetValue(double value) {
    value_ = value;
    // Example: 103.6 draws as 100, -2 as 0, 42.5 as 43 (lround rounds halves away from zero), and
    // NaN or infinity as 0. value_ still holds the input.
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    setValue(static_cast<int>(std::lround(shown)));
}

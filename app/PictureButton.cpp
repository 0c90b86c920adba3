/*
 * Paints a push button in two passes: the style draws the bare button with its text and icon
 * cleared, then the icon is drawn centred at the top of an inner area and the caption wraps below
 * it, mnemonic underlined.
 */
#include "app/PictureButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

void PictureButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    // Margins of 2 px left and right and 4 px top and bottom; a 60x80 button gets a 56x72 area.
    const QRect inner = rect().adjusted(2, 4, -2, -4);
    int top = inner.top();
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QPixmap pixmap = icon().pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        painter.drawPixmap(inner.left() + (inner.width() - size.width()) / 2, top, pixmap);
        // The caption starts 2 px below the picture; without an icon it starts at the inner top.
        top += size.height() + 2;
    }
    const QRect textRect(inner.left(), top, inner.width(), inner.bottom() - top);
    // The caption's "&" marks its Alt key: underline that letter rather than show the "&".
    painter.drawItemText(textRect,
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic,
                         palette(), isEnabled(), text(), QPalette::ButtonText);
}

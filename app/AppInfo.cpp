/*
 * Keeps one process-wide caption, starting as the product name, and shortens names at word breaks
 * to at most 40 characters.
 */
#include "app/AppInfo.h"

namespace {
QString& titleStorage() {
    static QString title = kProductName;
    return title;
}
} // namespace

QString TitleRule(const QString& productName) {
    constexpr qsizetype kMaxTitle = 40;
    QString title = productName;
    while (title.size() > kMaxTitle) {
        const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
        // With no space left, a hard cut at 40 characters ends the loop.
        title = space < 0 ? title.left(kMaxTitle) : title.left(space);
    }
    return title;
}

QString ApplicationTitle() {
    return titleStorage();
}

void SetApplicationTitle(const QString& title) {
    titleStorage() = title;
}

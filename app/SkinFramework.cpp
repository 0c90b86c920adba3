/*
 * Reads a skin file as a UTF-8 style sheet and sets it on a window; ApplyWindow throws Failure
 * until one LoadSkin has succeeded.
 */
#include "app/SkinFramework.h"

#include "common/Failure.h"

#include <QFile>
#include <QWidget>

void SkinFramework::LoadSkin(const QString& path, const QString&) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Failure(
            QStringLiteral("The skin %1 cannot be read: %2").arg(path, file.errorString()));
    }
    // A failed open throws before this, so the earlier sheet and flag stay.
    styleSheet_ = QString::fromUtf8(file.readAll());
    loaded_ = true;
}

void SkinFramework::ApplyWindow(QWidget* window) {
    if (!loaded_) {
        throw Failure(QStringLiteral("No skin is loaded."));
    }
    window->setStyleSheet(styleSheet_);
}

#pragma once

#include <QString>

// Who we are.
inline const QString kProductName = QStringLiteral("Quorvane");
inline const QString kHomePage = QStringLiteral("https://www.kestrova.com/quorvane/");
inline const QString kSupportAddress = QStringLiteral("support@kestrova.com");
// The name of our .desktop file and AppStream component, without the extension.
inline const QString kDesktopFileName = QStringLiteral("com.kestrova.Quorvane");

// The product name cut to at most 40 characters: while too long, drop the last space and
// everything after it (a name without spaces is cut at 40).
QString TitleRule(const QString& productName);

// The caption of every message box and input box that names none of its own.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

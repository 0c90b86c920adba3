/*
 * Builds and shows the Application Error box. The location texts name the failing procedure.
 * Compose joins the description, the location, the line and a request to email a screenshot, and
 * Show raises the result as a warning with an OK button.
 */
#include "app/ErrorReport.h"

#include "app/AppInfo.h"

QString FormLocation(const QString& procedure) {
    return QStringLiteral("in Brindova2021/08/31.Form1.") + procedure + QLatin1Char(' ');
}

QString AddFolderLocation(const QString& procedure) {
    return QStringLiteral("in Tamsquil2021/08/31.AddFolder.") + procedure + QLatin1Char(' ');
}

QString ErrorReport::Compose(const QString& description, const QString& location, int line) {
    // A CR LF ends the description, and two bare CRs come before the request.
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + kSupportAddress;
}

void ErrorReport::Show(const QString& description, const QString& location, int line) {
    dialogs_.message(owner_, QStringLiteral("Application Error"),
                     Compose(description, location, line), Dialogs::Icon::Warning,
                     Dialogs::Buttons::Ok);
}

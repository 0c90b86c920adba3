#include "app/Form1.h"
#include "platform/QtPlatform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QtPlatform platform;
    Form1 window(platform.platform());
    window.show();
    return QApplication::exec();
}

#include "platform/Pointers.h"

#include "common/Failure.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

QCursor LoadPointerFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Failure(
            QStringLiteral("The pointer %1 cannot be read: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // Icon directory: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries whose
    // fields at 4 and 6 hold the hot spot in a cursor file.
    int hotX = 0;
    int hotY = 0;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() >= 22 && qFromLittleEndian<quint16>(data + 2) == 2) {
        hotX = qFromLittleEndian<quint16>(data + 10);
        hotY = qFromLittleEndian<quint16>(data + 12);
    }
    QImage image = QImage::fromData(bytes, "ICO");
    if (image.isNull()) {
        // The icon reader takes cursor files too, but only when it is told their format.
        QByteArray asIcon = bytes;
        if (asIcon.size() >= 4) {
            asIcon[2] = 1;
            asIcon[3] = 0;
        }
        image = QImage::fromData(asIcon, "ICO");
    }
    if (image.isNull()) {
        throw Failure(QStringLiteral("The pointer %1 is not a valid pointer image.").arg(path));
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

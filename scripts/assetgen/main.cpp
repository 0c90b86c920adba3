// Paints Quorvane's icons and pointer images with QPainter and writes them into the source tree.
//
//   assetgen <repository root>
//
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen); scripts/make-assets does both.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// ---------------------------------------------------------------------------------------------
// Palette

const QColor kTealTop(0x12, 0x8c, 0x96);
const QColor kBlueBottom(0x1b, 0x3a, 0x8c);
const QColor kRim(0x0d, 0x2a, 0x5e);
const QColor kTile(0xff, 0xff, 0xff);
const QColor kTileShade(0xdc, 0xee, 0xf5);
const QColor kLink(0xff, 0xc2, 0x3d);
const QColor kLinkDark(0xb9, 0x7a, 0x0a);
const std::array<QColor, 3> kWave = {QColor(0x0f, 0x8f, 0x99), QColor(0x23, 0x6c, 0xcf),
                                     QColor(0x4a, 0x4f, 0xc4)};

QImage blankImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Product icon
//
// Three audio clips side by side, chained together at their seams, above an arrow that carries
// them on as one. The full-size picture is drawn on a 256 grid; the 32 pixel one is laid out
// separately on whole pixels so it stays sharp instead of being a blurred reduction.

void paintBackground(QPainter& p, const QRectF& box, qreal radius, qreal rimWidth) {
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0.0, kTealTop);
    fill.setColorAt(1.0, kBlueBottom);
    p.setPen(QPen(kRim, rimWidth));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);

    // A soft sheen across the upper half.
    QLinearGradient sheen(box.topLeft(), QPointF(box.left(), box.center().y()));
    sheen.setColorAt(0.0, QColor(255, 255, 255, 60));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    const qreal inset = rimWidth;
    p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

void paintTile(QPainter& p, const QRectF& tile, qreal radius) {
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0.0, kTile);
    fill.setColorAt(1.0, kTileShade);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, radius, radius);
}

// A short chain of two rounded links lying across a seam between two tiles.
void paintChain(QPainter& p, QPointF centre, qreal linkWidth, qreal linkHeight, qreal thickness) {
    const qreal overlap = linkWidth * 0.36;
    const QRectF left(centre.x() - linkWidth + overlap / 2, centre.y() - linkHeight / 2, linkWidth,
                      linkHeight);
    const QRectF right = left.translated(linkWidth - overlap, 0);
    const qreal r = linkHeight / 2;
    for (const QRectF& link : {left, right}) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kLinkDark, thickness + 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(link, r, r);
        p.setPen(QPen(kLink, thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(link, r, r);
    }
    // Let the left link pass over the right one at the top crossing, so the two read as joined.
    p.save();
    p.setClipRect(QRectF(right.left() - thickness, left.top() - thickness, overlap + thickness,
                         linkHeight / 2 + thickness));
    p.setPen(QPen(kLinkDark, thickness + 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(left, r, r);
    p.setPen(QPen(kLink, thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(left, r, r);
    p.restore();
}

void paintArrow(QPainter& p, qreal left, qreal right, qreal y, qreal shaft, qreal head,
                qreal headLength, qreal shadowDrop) {
    QPainterPath arrow;
    arrow.moveTo(left, y - shaft / 2);
    arrow.lineTo(right - headLength, y - shaft / 2);
    arrow.lineTo(right - headLength, y - head / 2);
    arrow.lineTo(right, y);
    arrow.lineTo(right - headLength, y + head / 2);
    arrow.lineTo(right - headLength, y + shaft / 2);
    arrow.lineTo(left, y + shaft / 2);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawPath(arrow.translated(0, shadowDrop));
    p.setBrush(kTile);
    p.drawPath(arrow);
}

// Drawn on a 256 grid, painted at `size` pixels.
QImage productIconLarge(int size = 256) {
    QImage image = blankImage(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    paintBackground(p, QRectF(10, 10, 236, 236), 52, 3);

    // Three clips, each with its own little waveform; the chain over each seam reaches into the
    // clips on either side, binding their waveforms together.
    constexpr qreal tileTop = 50;
    constexpr qreal tileHeight = 100;
    constexpr qreal tileWidth = 54;
    constexpr qreal gap = 20;
    constexpr qreal firstLeft = (256 - 3 * tileWidth - 2 * gap) / 2;
    constexpr std::array<std::array<qreal, 4>, 3> bars = {
        {{34, 72, 50, 24}, {44, 80, 30, 62}, {28, 58, 76, 38}}};
    constexpr qreal barWidth = 7;
    constexpr qreal barGap = 4;
    constexpr qreal midY = tileTop + tileHeight / 2;

    for (int i = 0; i < 3; ++i) {
        const QRectF tile(firstLeft + i * (tileWidth + gap), tileTop, tileWidth, tileHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 50));
        p.drawRoundedRect(tile.translated(0, 4), 14, 14);
        paintTile(p, tile, 14);
        const qreal barsWidth = 4 * barWidth + 3 * barGap;
        qreal x = tile.center().x() - barsWidth / 2;
        p.setBrush(kWave.at(static_cast<std::size_t>(i)));
        for (qreal h : bars.at(static_cast<std::size_t>(i))) {
            p.drawRoundedRect(QRectF(x, midY - h / 2, barWidth, h), barWidth / 2, barWidth / 2);
            x += barWidth + barGap;
        }
    }

    for (int i = 1; i < 3; ++i) {
        const qreal seam = firstLeft + i * (tileWidth + gap) - gap / 2;
        paintChain(p, QPointF(seam, midY), 21, 14, 4.5);
    }

    paintArrow(p, 44, 214, 188, 16, 42, 32, 3);
    return image;
}

QImage productIconSmall() {
    QImage image = blankImage(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    paintBackground(p, QRectF(1, 1, 30, 30), 7, 1);

    // Three 7 pixel tiles on whole pixels, 2 apart; the waveforms are single-pixel bars.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    constexpr int tileTop = 6;
    constexpr int tileHeight = 13;
    constexpr int midY = tileTop + tileHeight / 2;
    constexpr std::array<std::array<int, 3>, 3> bars = {{{5, 9, 3}, {7, 3, 9}, {3, 9, 5}}};
    for (int i = 0; i < 3; ++i) {
        const int left = 4 + i * 9;
        p.setBrush(QColor(0, 0, 0, 50));
        p.drawRect(left, tileTop + 1, 7, tileHeight);
        p.setBrush(kTile);
        p.drawRect(left, tileTop, 7, tileHeight);
        p.setBrush(kTileShade);
        p.drawRect(left, tileTop + tileHeight - 1, 7, 1);
        p.setBrush(kWave.at(static_cast<std::size_t>(i)));
        for (int b = 0; b < 3; ++b) {
            const int h = bars.at(static_cast<std::size_t>(i)).at(static_cast<std::size_t>(b));
            p.drawRect(left + 1 + 2 * b, midY - h / 2, 1, h);
        }
    }
    // Links across the seams.
    for (int i = 1; i < 3; ++i) {
        const int seam = 4 + i * 9 - 2;
        p.setBrush(kLinkDark);
        p.drawRect(seam - 1, midY - 1, 4, 3);
        p.setBrush(kLink);
        p.drawRect(seam - 1, midY, 4, 1);
    }

    // The arrow underneath: a two pixel shaft on whole pixels.
    p.setRenderHint(QPainter::Antialiasing);
    paintArrow(p, 6, 27, 24, 2, 8, 4, 1);
    return image;
}

// The product icon at any size for the desktop's icon theme: the 32 pixel layout at 32, a
// reduction of it below (it keeps its whole-pixel shapes better than the large drawing does),
// the large drawing painted at scale above.
QImage productIconAt(int size) {
    if (size == 32) {
        return productIconSmall();
    }
    if (size < 32) {
        return productIconSmall().scaled(size, size, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
    }
    return productIconLarge(size);
}

// ---------------------------------------------------------------------------------------------
// Move up / move down buttons: a blue arrow with a darker rim.

QImage moveArrow(bool up) {
    QImage image = blankImage(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (!up) {
        p.setTransform(QTransform(1, 0, 0, -1, 0, 32));
    }

    // Straight edges run through pixel centres so the rim stays sharp; the head's sides are at
    // 45 degrees, which smooth cleanly.
    QPainterPath arrow;
    arrow.moveTo(16, 3);
    arrow.lineTo(28.5, 15.5);
    arrow.lineTo(21.5, 15.5);
    arrow.lineTo(21.5, 28.5);
    arrow.lineTo(10.5, 28.5);
    arrow.lineTo(10.5, 15.5);
    arrow.lineTo(3.5, 15.5);
    arrow.closeSubpath();

    QLinearGradient fill(QPointF(0, 3), QPointF(0, 29));
    fill.setColorAt(0.0, up ? QColor(0x72, 0xb6, 0xf7) : QColor(0x24, 0x64, 0xcf));
    fill.setColorAt(1.0, up ? QColor(0x24, 0x64, 0xcf) : QColor(0x72, 0xb6, 0xf7));
    p.setBrush(fill);
    p.setPen(QPen(QColor(0x10, 0x38, 0x7c), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(arrow);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Pointers

// Pointers are drawn as a white silhouette, which is then snapped to whole pixels and given a
// one pixel black rim wherever it meets the outside. That keeps them sharp on any background and
// the rim unbroken, the way a pointer should look.

void outlineSilhouette(QImage& image) {
    const int w = image.width();
    const int h = image.height();
    QImage solid(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            solid.setPixel(x, y, qAlpha(image.pixel(x, y)) >= 128 ? qRgb(255, 255, 255) : 0);
        }
    }
    const auto outside = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h || qAlpha(solid.pixel(x, y)) == 0;
    };
    image = solid.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!outside(x, y) && (outside(x - 1, y) || outside(x + 1, y) || outside(x, y - 1) ||
                                   outside(x, y + 1))) {
                image.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }
}

// A white hand with the index finger raised; the tip of that finger is the hot spot.
constexpr QPoint kHandHotSpot(10, 0);

QImage pointingHand() {
    QImage image = blankImage(32);
    {
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The raised index finger, then the three folded ones, each knuckle a little lower.
        p.drawRect(9, 0, 3, 1);
        p.drawRect(8, 1, 5, 1);
        p.drawRect(7, 2, 7, 16);
        p.drawRect(14, 7, 3, 1);
        p.drawRect(13, 8, 5, 9);
        p.drawRect(18, 8, 3, 1);
        p.drawRect(17, 9, 5, 9);
        p.drawRect(22, 10, 3, 1);
        p.drawRect(21, 11, 5, 8);

        // Palm and cuff, with the thumb leaning out to the left.
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath palm;
        palm.moveTo(7, 13);
        palm.lineTo(26, 13);
        palm.lineTo(26, 21.5);
        palm.cubicTo(26, 25, 24, 27, 22, 28);
        palm.lineTo(22, 31);
        palm.lineTo(10, 31);
        palm.lineTo(10, 28);
        palm.cubicTo(8.5, 27, 7, 25.5, 7, 22.5);
        palm.closeSubpath();
        QPainterPath thumb;
        thumb.moveTo(9, 17);
        thumb.lineTo(6, 14);
        thumb.cubicTo(4.5, 12.5, 1.5, 13, 1.5, 16);
        thumb.cubicTo(2, 18.5, 5, 21.5, 8, 25);
        thumb.closeSubpath();
        p.drawPath(palm.united(thumb));
    }
    outlineSilhouette(image);

    // The gaps between the fingers, and the cuff at the wrist.
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(13, 7, 13, 13);
    p.drawLine(17, 9, 17, 14);
    p.drawLine(21, 10, 21, 15);
    p.drawLine(10, 27, 21, 27);
    return image;
}

// An arrow pointer dragging a list row: the row is the entry being moved.
QImage dragPointer() {
    QImage arrow = blankImage(32);
    {
        QPainter p(&arrow);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The head, widening a pixel a row, then the tail leaning down and to the right.
        for (int y = 0; y < 12; ++y) {
            p.drawRect(0, y, y + 1, 1);
        }
        p.drawRect(0, 12, 8, 1);
        p.drawRect(0, 13, 5, 1);
        p.drawRect(0, 14, 4, 1);
        p.drawRect(0, 15, 3, 1);
        p.drawRect(0, 16, 2, 1);
        p.drawRect(0, 17, 1, 1);
        for (int y = 13; y < 19; ++y) {
            p.drawRect(4 + (y - 12) / 2, y, 4, 1);
        }
        p.drawRect(8, 19, 2, 1);
    }
    outlineSilhouette(arrow);

    QImage image = blankImage(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Two stacked rows, the front one with two lines of text.
    const QColor rim(0x12, 0x3c, 0x82);
    p.setPen(QPen(rim, 1));
    p.setBrush(QColor(0xc9, 0xdc, 0xf5));
    p.drawRoundedRect(QRectF(14.5, 15.5, 16, 10), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(12.5, 18.5, 16, 11), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2a, 0x6c, 0xd6));
    p.drawRect(15, 21, 11, 2);
    p.drawRect(15, 25, 7, 2);

    p.drawImage(0, 0, arrow);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Windows icon and cursor files
//
// Both formats share one layout: a 6 byte directory header (reserved, type, count), one 16 byte
// entry, then the image as a DIB. Type 1 is an icon, type 2 a cursor; for a cursor the entry's
// planes and bit count fields carry the hot spot instead. The DIB is a BITMAPINFOHEADER whose
// height is doubled to cover the AND mask, 32-bit BGRA rows bottom-up, then the 1-bit AND mask
// (set where a pixel is fully transparent), each row padded to four bytes.

enum class WinImageType : std::uint16_t { Icon = 1, Cursor = 2 };

void put16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The whole file for one image of at most 256 x 256; hotSpot is used for cursors only.
QByteArray encodeWinImage(const QImage& source, WinImageType type, QPoint hotSpot) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    const auto pixelBytes = static_cast<std::uint32_t>(w * h * 4);
    const auto maskBytes = static_cast<std::uint32_t>(maskStride * h);
    constexpr std::uint32_t headerBytes = 40;
    constexpr std::uint32_t dataOffset = 6 + 16;

    QByteArray out;
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(type));
    put16(out, 1);

    out.append(static_cast<char>(w >= 256 ? 0 : w));
    out.append(static_cast<char>(h >= 256 ? 0 : h));
    out.append('\0'); // colour count: not a palette image
    out.append('\0'); // reserved
    if (type == WinImageType::Cursor) {
        put16(out, static_cast<std::uint16_t>(hotSpot.x()));
        put16(out, static_cast<std::uint16_t>(hotSpot.y()));
    } else {
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
    }
    put32(out, headerBytes + pixelBytes + maskBytes);
    put32(out, dataOffset);

    put32(out, headerBytes);
    put32(out, static_cast<std::uint32_t>(w));
    put32(out, static_cast<std::uint32_t>(2 * h));
    put16(out, 1);  // planes
    put16(out, 32); // bits per pixel
    put32(out, 0);  // BI_RGB
    put32(out, pixelBytes + maskBytes);
    put32(out, 0); // horizontal resolution
    put32(out, 0); // vertical resolution
    put32(out, 0); // palette colours used
    put32(out, 0); // important colours

    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb px = qAlpha(row[x]) == 0 ? 0 : row[x];
            out.append(static_cast<char>(qBlue(px)));
            out.append(static_cast<char>(qGreen(px)));
            out.append(static_cast<char>(qRed(px)));
            out.append(static_cast<char>(qAlpha(px)));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray bits(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(row[x]) == 0) {
                bits[x / 8] = static_cast<char>(bits.at(x / 8) | (0x80 >> (x % 8)));
            }
        }
        out.append(bits);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

bool writePng(const QString& path, const QImage& image) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: assetgen <repository root>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString icons = root.filePath(QStringLiteral("app/resources/icons"));
    const QString beside = root.filePath(QStringLiteral("app/beside"));
    if (!QDir().mkpath(icons) || !QDir().mkpath(beside)) {
        std::fprintf(stderr, "assetgen: cannot create the output folders under %s\n", argv[1]);
        return 1;
    }

    bool ok = true;
    ok &= writePng(icons + QStringLiteral("/quorvane.png"), productIconLarge());
    ok &= writePng(icons + QStringLiteral("/quorvane-32.png"), productIconSmall());
    ok &= writePng(icons + QStringLiteral("/move-up.png"), moveArrow(true));
    ok &= writePng(icons + QStringLiteral("/move-down.png"), moveArrow(false));
    // The desktop's icon theme: <size>x<size>/apps/<desktop file name>.png.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder =
            root.filePath(QStringLiteral("data/icons/hicolor/%1x%1/apps").arg(size));
        ok &= QDir().mkpath(folder);
        ok &= writePng(folder + QStringLiteral("/com.kestrova.Quorvane.png"), productIconAt(size));
    }
    ok &= writeFile(beside + QStringLiteral("/HAND-M.CUR"),
                    encodeWinImage(pointingHand(), WinImageType::Cursor, kHandHotSpot));
    ok &= writeFile(beside + QStringLiteral("/drag.ico"),
                    encodeWinImage(dragPointer(), WinImageType::Icon, QPoint()));
    return ok ? 0 : 1;
}

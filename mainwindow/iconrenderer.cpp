#include "mainwindow/iconrenderer.h"

#include "platform/diagnostics.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <limits>

namespace mainwindow {

namespace {

// The icon's own image: the smallest of its sizes that is not smaller than the target (the best
// source for a downscale), else its largest; a scalable icon is asked at twice the target.
QImage sourceImage(const QIcon &icon, QSize target)
{
    if (icon.isNull())
        return {};
    QSize pick;
    const QList<QSize> sizes = icon.availableSizes();
    for (const QSize &s : sizes) {
        const bool large = s.width() >= target.width() && s.height() >= target.height();
        const bool pickLarge = pick.isValid() && pick.width() >= target.width() && pick.height() >= target.height();
        if (!pick.isValid() || (large && (!pickLarge || s.width() * s.height() < pick.width() * pick.height()))
            || (!large && !pickLarge && s.width() * s.height() > pick.width() * pick.height()))
            pick = s;
    }
    if (!pick.isValid() || pick.isEmpty())
        pick = target.expandedTo(QSize(1, 1)) * 2;
    return icon.pixmap(pick, 1.0).toImage();
}

} // namespace

QIcon resizeImage(const QIcon &image, QSizeF size)
{
    const double limit = double(std::numeric_limits<int>::max());
    const bool usable = std::isfinite(size.width()) && std::isfinite(size.height())
        && std::abs(size.width()) < limit && std::abs(size.height()) < limit;
    const QSize pixels = usable ? QSize(int(std::trunc(size.width())), int(std::trunc(size.height()))) : QSize();

    const QImage source = sourceImage(image, pixels.isValid() ? pixels : QSize(16, 16));
    if (source.isNull()) {
        platform::printLine(QStringLiteral("Failed to get CGImage from NSImage"));
        return image;
    }

    QImage bitmap = pixels.isEmpty() ? QImage() : QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) {
        platform::printLine(QStringLiteral("Failed to create CGContext"));
        return image;
    }
    bitmap.fill(Qt::transparent);

    QPainter painter;
    bool drawn = painter.begin(&bitmap);
    if (drawn) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // A plain bilinear draw aliases on large downscales; let QImage filter first.
        const QImage scaled = source.size() == pixels
            ? source
            : source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QRectF(QPointF(0, 0), size), scaled);
        drawn = painter.end();
    }
    const QPixmap result = drawn ? QPixmap::fromImage(bitmap) : QPixmap();
    if (result.isNull()) {
        platform::printLine(QStringLiteral("Failed to resize image"));
        return image;
    }
    return QIcon(result);
}

QIcon genericApplicationIcon()
{
    // Made afresh: it is asked for rarely, and a kept pixmap would outlive the application.
    const QIcon themed = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (!themed.isNull() && !themed.availableSizes().isEmpty())
        return themed;
    // A window: a body with a title bar.
    QImage image(QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(70, 90, 120);
    const QRectF body(4.5, 3.5, 23, 25);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(QColor(235, 240, 248));
    painter.drawRoundedRect(body, 3, 3);
    painter.fillRect(QRectF(body.left(), body.top(), body.width(), 6), ink);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace mainwindow

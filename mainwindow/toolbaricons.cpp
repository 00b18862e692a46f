#include "mainwindow/toolbaricons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The toolbar's images live in the resource library; naming its initialiser here keeps the
// linker from dropping it from a static link.
static void initToolbarResources()
{
    Q_INIT_RESOURCE(toolbar);
}

namespace mainwindow {

namespace {

QPixmap tinted(QSvgRenderer &renderer, int side, const QColor &color)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // Keep the drawing's coverage, take the colour from the palette.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return pixmap;
}

} // namespace

QIcon toolbarIcon(const QString &resource, const QPalette &palette)
{
    static const bool initialised = (initToolbarResources(), true);
    Q_UNUSED(initialised);
    QSvgRenderer renderer(resource);
    if (!renderer.isValid())
        return QIcon(resource);
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(tinted(renderer, side, palette.color(QPalette::Active, QPalette::ButtonText)), QIcon::Normal);
        icon.addPixmap(tinted(renderer, side, palette.color(QPalette::Disabled, QPalette::ButtonText)), QIcon::Disabled);
    }
    return icon;
}

} // namespace mainwindow

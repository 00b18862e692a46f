#include "mainwindow/toolbaricons.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

// The toolbar's images live in the resource library; naming its initialiser here keeps the
// linker from dropping it from a static link.
static void initToolbarResources()
{
    Q_INIT_RESOURCE(toolbar);
}

namespace mainwindow {

namespace {

QPixmap tinted(QSvgRenderer &renderer, QSize size, const QColor &color)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    // Keep the drawing's coverage, take the colour from the palette.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return pixmap;
}

// Draws each size only when it is first asked for: start-up needs one or two of them, not all
// before the first frame.
class TintedSvgEngine : public QIconEngine
{
public:
    TintedSvgEngine(std::shared_ptr<QSvgRenderer> renderer, const QColor &normal, const QColor &disabled)
        : m_renderer(std::move(renderer))
        , m_normal(normal)
        , m_disabled(disabled)
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        if (side <= 0)
            return QPixmap();
        const bool disabled = mode == QIcon::Disabled;
        const quint64 key = (quint64(side) << 1) | (disabled ? 1 : 0);
        auto it = m_pixmaps.constFind(key);
        if (it == m_pixmaps.cend())
            it = m_pixmaps.insert(key, tinted(*m_renderer, QSize(side, side), disabled ? m_disabled : m_normal));
        return *it;
    }

    // `size` is in device pixels already.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("schemora.tintedsvg"); }
    QIconEngine *clone() const override { return new TintedSvgEngine(m_renderer, m_normal, m_disabled); }

private:
    std::shared_ptr<QSvgRenderer> m_renderer; // used on the main thread only, like the icon
    QColor m_normal;
    QColor m_disabled;
    QHash<quint64, QPixmap> m_pixmaps;
};

} // namespace

QIcon toolbarIcon(const QString &resource, const QPalette &palette)
{
    static const bool initialised = (initToolbarResources(), true);
    Q_UNUSED(initialised);
    auto renderer = std::make_shared<QSvgRenderer>(resource);
    if (!renderer->isValid())
        return QIcon(resource);
    return QIcon(new TintedSvgEngine(std::move(renderer), palette.color(QPalette::Active, QPalette::ButtonText),
                                     palette.color(QPalette::Disabled, QPalette::ButtonText)));
}

} // namespace mainwindow

#include "mainwindow/appchoicesmodel.h"

#include "mainwindow/iconrenderer.h"
#include "platform/urlschemeregistry.h"
#include "store/urlhandler.h"

#include <QCoreApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include <memory>
#include <optional>

namespace mainwindow {

namespace {

constexpr QSize rowIconSize(16, 16);

// Redrawn icons by the fetched icon's key, and the generic one. Emptied while the application
// object still exists: pixmaps must not outlive it.
struct Redrawn
{
    QHash<qint64, QIcon> byIcon;
    QIcon generic;
};

Redrawn &redrawn()
{
    static Redrawn *cache = [] {
        auto *made = new Redrawn;
        qAddPostRoutine([] { redrawn() = Redrawn(); });
        return made;
    }();
    return *cache;
}

QIcon genericRowIcon()
{
    QIcon &generic = redrawn().generic;
    if (generic.isNull())
        generic = resizeImage(genericApplicationIcon(), QSizeF(rowIconSize));
    return generic;
}

// The workspace's icon redrawn for a row. The registry hands out the same icon while the icon
// file is unchanged, so its redrawn form is shared by every row and showing that gets it. A
// redraw that fails has written its line; the row then shows the generic application icon.
QIcon renderedRowIcon(const QIcon &fetched)
{
    QHash<qint64, QIcon> &cache = redrawn().byIcon; // main thread only, like every model
    const auto found = cache.constFind(fetched.cacheKey());
    if (found != cache.cend())
        return *found;
    const QIcon result = resizeImage(fetched, QSizeF(rowIconSize));
    if (result.cacheKey() == fetched.cacheKey())
        return genericRowIcon(); // not kept: the next showing asks and reports again
    if (cache.size() > 4096)
        cache.clear(); // cheap to redraw; keep it bounded
    cache.insert(fetched.cacheKey(), result);
    return result;
}

// One row's icon in one showing: fetched and redrawn at the first paint, not when the list is
// measured or laid out (a 16 by 16 size is all that asks). Copies share the one fetch.
class RowIconEngine : public QIconEngine
{
public:
    struct Fetch
    {
        QPointer<const QObject> owner; // the model; its registry lives as long as it does
        const platform::URLSchemeRegistry *registry = nullptr;
        QString path;
        std::optional<QIcon> icon;
    };

    explicit RowIconEngine(std::shared_ptr<Fetch> fetch)
        : m_fetch(std::move(fetch))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return rowIconSize.boundedTo(size); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {rowIconSize}; }
    bool isNull() override { return false; }
    QIconEngine *clone() const override { return new RowIconEngine(m_fetch); }
    QString key() const override { return QStringLiteral("schemora-app-row"); }

private:
    const QIcon &icon()
    {
        Fetch &f = *m_fetch;
        if (!f.icon) {
            // A row painted after its list went away has nobody left to ask.
            f.icon = f.owner ? renderedRowIcon(f.registry->iconForFile(f.path)) : genericRowIcon();
        }
        return *f.icon;
    }

    std::shared_ptr<Fetch> m_fetch;
};

} // namespace

AppChoicesModel::AppChoicesModel(const platform::URLSchemeRegistry &registry, QObject *parent)
    : QAbstractListModel(parent)
    , m_registry(registry)
{
}

void AppChoicesModel::setApps(const QList<QUrl> &apps)
{
    if (apps == m_apps)
        return;
    beginResetModel();
    m_apps = apps;
    m_names.clear();
    m_names.reserve(apps.size());
    for (const QUrl &app : apps)
        m_names << store::displayName(app, m_registry);
    m_rowIcons.clear();
    endResetModel();
}

void AppChoicesModel::startShowing()
{
    m_rowIcons.clear();
}

QIcon AppChoicesModel::rowIcon(int app) const
{
    if (m_rowIcons.size() != m_apps.size())
        m_rowIcons.resize(m_apps.size());
    QIcon &icon = m_rowIcons[app];
    if (icon.isNull()) {
        auto fetch = std::make_shared<RowIconEngine::Fetch>();
        fetch->owner = this;
        fetch->registry = &m_registry;
        fetch->path = platform::URLSchemeRegistry::pathText(m_apps.at(app));
        icon = QIcon(new RowIconEngine(std::move(fetch)));
    }
    return icon;
}

int AppChoicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_apps.size()) + 1;
}

QVariant AppChoicesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (index.row() == 0) {
        // The empty choice: no application.
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
    const int app = index.row() - 1;
    switch (role) {
    case Qt::DisplayRole:
        return m_names.at(app);
    case Qt::DecorationRole:
        return rowIcon(app);
    case Qt::UserRole:
        return m_apps.at(app);
    case Qt::ToolTipRole:
        return platform::URLSchemeRegistry::pathText(m_apps.at(app));
    default:
        return {};
    }
}

} // namespace mainwindow

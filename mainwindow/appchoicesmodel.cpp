#include "mainwindow/appchoicesmodel.h"

#include "mainwindow/iconrenderer.h"
#include "platform/urlschemeregistry.h"
#include "store/urlhandler.h"

namespace mainwindow {

AppChoicesModel::AppChoicesModel(const platform::UrlSchemeRegistry &registry, QObject *parent)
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
    endResetModel();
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
    const QUrl &app = m_apps.at(index.row() - 1);
    switch (role) {
    case Qt::DisplayRole:
        return store::displayName(app, m_registry);
    case Qt::DecorationRole:
        return resizeImage(m_registry.iconForFile(platform::UrlSchemeRegistry::pathText(app)), QSizeF(16, 16));
    case Qt::UserRole:
        return app;
    case Qt::ToolTipRole:
        return platform::UrlSchemeRegistry::pathText(app);
    default:
        return {};
    }
}

} // namespace mainwindow

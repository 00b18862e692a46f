#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

namespace platform {
class UrlSchemeRegistry;
}

namespace mainwindow {

// The rows of the application picker: an empty choice, then one row per application. A row's
// icon is fetched from the workspace and redrawn at 16 by 16 each time the row is painted, so
// a scheme that a thousand applications open costs no more to render than one that five open.
class AppChoicesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit AppChoicesModel(const platform::UrlSchemeRegistry &registry, QObject *parent = nullptr);

    // Replaces the rows when the list differs from the one shown.
    void setApps(const QList<QUrl> &apps);
    [[nodiscard]] const QList<QUrl> &apps() const { return m_apps; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    const platform::UrlSchemeRegistry &m_registry; // non-owning; outlives the dialog
    QList<QUrl> m_apps;
};

} // namespace mainwindow

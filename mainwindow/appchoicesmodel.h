#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QUrl>

namespace platform {
class URLSchemeRegistry;
}

namespace mainwindow {

// The rows of the application picker: an empty choice, then one row per application. A row's
// icon is fetched from the workspace and redrawn at 16 by 16 when the row is first painted in a
// showing of the list (measuring the list fetches nothing), so a scheme that a thousand
// applications open costs about what one that twenty open costs. Each showing fetches anew.
class AppChoicesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit AppChoicesModel(const platform::URLSchemeRegistry &registry, QObject *parent = nullptr);

    // Replaces the rows when the list differs from the one shown.
    void setApps(const QList<QUrl> &apps);
    [[nodiscard]] const QList<QUrl> &apps() const { return m_apps; }

    // A new showing of the list: every row fetches its icon again when it is next painted, and a
    // failed icon writes its line again, once.
    void startShowing();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    [[nodiscard]] QIcon rowIcon(int app) const;

    const platform::URLSchemeRegistry &m_registry; // non-owning; outlives the dialog
    QList<QUrl> m_apps;
    QStringList m_names; // each application's display name, made with the rows
    mutable QList<QIcon> m_rowIcons; // this showing's icons by application, each fetched when first painted
};

} // namespace mainwindow

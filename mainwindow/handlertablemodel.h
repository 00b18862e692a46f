#pragma once

#include "store/urlhandler.h"

#include <QAbstractTableModel>
#include <QList>

namespace platform {
class URLSchemeRegistry;
}

namespace mainwindow {

// The table's rows: the store's entries in the store's own order. The model never sorts; the
// window hands it each new list, and the model tells its views what changed as removals,
// insertions or a reorder where it can, so that scrolling and the current row survive.
class HandlerTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { AppColumn, SchemeColumn, ColumnCount };
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit HandlerTableModel(platform::URLSchemeRegistry &registry, QObject *parent = nullptr);

    void setHandlers(const QList<store::URLHandler> &handlers);
    [[nodiscard]] const QList<store::URLHandler> &handlers() const { return m_handlers; }
    [[nodiscard]] int rowOf(const QUuid &id) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool applyAsRemovals(const QList<store::URLHandler> &handlers);
    bool applyAsAppend(const QList<store::URLHandler> &handlers);
    bool applyAsReorder(const QList<store::URLHandler> &handlers);

    platform::URLSchemeRegistry &m_registry; // non-owning; outlives the window
    QList<store::URLHandler> m_handlers; // the last list the window handed over
};

} // namespace mainwindow

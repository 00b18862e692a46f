#include "mainwindow/handlertablemodel.h"

#include "platform/urlschemeregistry.h"

#include <QHash>

namespace mainwindow {

HandlerTableModel::HandlerTableModel(platform::URLSchemeRegistry &registry, QObject *parent)
    : QAbstractTableModel(parent)
    , m_registry(registry)
{
}

int HandlerTableModel::rowOf(const QUuid &id) const
{
    for (int row = 0; row < m_handlers.size(); ++row)
        if (m_handlers[row].id() == id)
            return row;
    return -1;
}

void HandlerTableModel::setHandlers(const QList<store::URLHandler> &handlers)
{
    // While the store's list is unchanged it is the very list the model holds (shared data): no
    // entry needs a look. An equal list of copies is adopted, so that the next render is that case.
    if (handlers.isSharedWith(m_handlers))
        return;
    if (handlers == m_handlers) {
        m_handlers = handlers;
        return;
    }
    if (applyAsAppend(handlers) || applyAsRemovals(handlers) || applyAsReorder(handlers))
        return;
    beginResetModel();
    m_handlers = handlers;
    endResetModel();
}

// The old list followed by new entries: the store appended.
bool HandlerTableModel::applyAsAppend(const QList<store::URLHandler> &handlers)
{
    if (handlers.size() <= m_handlers.size())
        return false;
    for (qsizetype i = 0; i < m_handlers.size(); ++i)
        if (!(handlers[i] == m_handlers[i]))
            return false;
    beginInsertRows({}, int(m_handlers.size()), int(handlers.size() - 1));
    m_handlers = handlers;
    endInsertRows();
    return true;
}

// The old list with some entries taken out, the rest in order: a restore.
bool HandlerTableModel::applyAsRemovals(const QList<store::URLHandler> &handlers)
{
    if (handlers.size() >= m_handlers.size())
        return false;
    QList<qsizetype> removed;
    qsizetype j = 0;
    for (qsizetype i = 0; i < m_handlers.size(); ++i) {
        if (j < handlers.size() && handlers[j] == m_handlers[i])
            ++j;
        else
            removed.append(i);
    }
    if (j != handlers.size())
        return false;
    // Remove from the end so the rows before stay where they are.
    for (qsizetype k = removed.size() - 1; k >= 0;) {
        qsizetype last = removed[k];
        qsizetype first = last;
        while (k > 0 && removed[k - 1] == first - 1)
            first = removed[--k];
        --k;
        beginRemoveRows({}, int(first), int(last));
        m_handlers.remove(first, last - first + 1);
        endRemoveRows();
    }
    m_handlers = handlers;
    return true;
}

// The same entries in another order: a sort.
bool HandlerTableModel::applyAsReorder(const QList<store::URLHandler> &handlers)
{
    if (handlers.size() != m_handlers.size())
        return false;
    QHash<QUuid, QList<int>> newRows; // ids may repeat in a stored list
    for (int row = 0; row < handlers.size(); ++row)
        newRows[handlers[row].id()].append(row);
    QList<int> target(m_handlers.size(), -1);
    for (int row = 0; row < m_handlers.size(); ++row) {
        auto it = newRows.find(m_handlers[row].id());
        if (it == newRows.end() || it->isEmpty())
            return false;
        const int to = it->takeFirst();
        if (!(handlers[to] == m_handlers[row]))
            return false;
        target[row] = to;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before)
        after.append(index.isValid() ? createIndex(target[index.row()], index.column()) : QModelIndex());
    m_handlers = handlers;
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

int HandlerTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_handlers.size());
}

int HandlerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HandlerTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const store::URLHandler &handler = m_handlers[index.row()];
    if (role == IdRole)
        return handler.id();
    if (index.column() == AppColumn) {
        switch (role) {
        case Qt::DisplayRole:
            return handler.appName(m_registry);
        case Qt::DecorationRole:
            // Asked anew for every painted cell; the registry keeps the icons.
            return m_registry.iconForFile(platform::URLSchemeRegistry::pathText(handler.appUrl()));
        case Qt::ToolTipRole:
            return platform::URLSchemeRegistry::pathText(handler.appUrl());
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        return tr("%1://").arg(handler.urlScheme());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignTrailing | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant HandlerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        if (section == AppColumn)
            return tr("App");
        if (section == SchemeColumn)
            return tr("URL Scheme");
    }
    if (role == Qt::TextAlignmentRole && section == SchemeColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignTrailing | Qt::AlignVCenter));
    return {};
}

} // namespace mainwindow

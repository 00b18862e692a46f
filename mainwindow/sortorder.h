#pragma once

#include "store/urlhandler.h"

#include <QDebug>
#include <QList>

namespace platform {
class URLSchemeRegistry;
}
namespace store {
class HandlerManager;
}

namespace mainwindow {

// One key of the table's sort order and its direction.
struct SortComparator
{
    enum class Key { appName, urlScheme };
    Key key = Key::appName;
    Qt::SortOrder order = Qt::AscendingOrder;

    friend bool operator==(const SortComparator &, const SortComparator &) = default;
};
using SortOrder = QList<SortComparator>;

QDebug operator<<(QDebug debug, const SortComparator &comparator);

// The order the window starts with: name, then scheme, both ascending.
[[nodiscard]] SortOrder defaultSortOrder();

// The order after a click on a column header: that column's key first in the given direction,
// the other keys after it in their previous order, so that ties keep a meaningful order.
[[nodiscard]] SortOrder sortOrderForHeader(const SortOrder &current, SortComparator::Key key, Qt::SortOrder order);

// `handlers` sorted: comparators are tried in order; the text order is the user's locale's,
// numbers by value, letter case ignored. Stable: entries that every comparator finds equal keep
// their order. Names are the registry's (the ".app" rule alone without one). A list that is in
// order already comes back as it is, sharing its data.
[[nodiscard]] QList<store::URLHandler> sortedHandlers(const QList<store::URLHandler> &handlers, const SortOrder &order,
                                                      const platform::URLSchemeRegistry *registry = nullptr);

// Sorts the store's list with `order` and writes it back in one mutation, also when nothing
// moved. Saves nothing.
void applySortOrder(store::HandlerManager &manager, const SortOrder &order);

// Loads the collation the sort uses (the collation library keeps it for the process), so that the
// first sort does not wait for it. Any thread.
void loadCollation();

} // namespace mainwindow

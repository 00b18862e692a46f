#include "mainwindow/sortorder.h"

#include "store/handlermanager.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace mainwindow {

QDebug operator<<(QDebug debug, const SortComparator &comparator)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "SortComparator(" << (comparator.key == SortComparator::Key::appName ? "appName" : "urlScheme")
                    << ", " << (comparator.order == Qt::AscendingOrder ? "forward" : "reverse") << ')';
    return debug;
}

SortOrder defaultSortOrder()
{
    return {{SortComparator::Key::appName, Qt::AscendingOrder}, {SortComparator::Key::urlScheme, Qt::AscendingOrder}};
}

SortOrder sortOrderForHeader(const SortOrder &current, SortComparator::Key key, Qt::SortOrder order)
{
    SortOrder result{{key, order}};
    for (const SortComparator &c : current)
        if (c.key != key)
            result.append(c);
    return result;
}

QList<store::URLHandler> sortedHandlers(const QList<store::URLHandler> &handlers, const SortOrder &order,
                                        const platform::UrlSchemeRegistry *registry)
{
    if (handlers.size() < 2 || order.isEmpty())
        return handlers;

    // The C locale would collate by code point, case-sensitively and without numbers; the
    // root order of the Unicode collation is the sound default there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    // Sort keys once per entry and key: comparing them is a byte comparison, where comparing
    // the texts would run the collation again at every step. The first key is needed for every
    // entry; later keys only break ties, so they are made when a tie asks for them.
    const qsizetype n = handlers.size();
    const auto keyText = [&](qsizetype k, qsizetype row) {
        if (order[k].key != SortComparator::Key::appName)
            return handlers[row].urlScheme();
        return registry ? handlers[row].appName(*registry) : handlers[row].appName();
    };
    std::vector<std::vector<std::optional<QCollatorSortKey>>> keys(size_t(order.size()));
    for (auto &column : keys)
        column.resize(size_t(n));
    for (qsizetype row = 0; row < n; ++row)
        keys[0][size_t(row)].emplace(collator.sortKey(keyText(0, row)));
    const auto keyOf = [&](qsizetype k, qsizetype row) -> const QCollatorSortKey & {
        auto &slot = keys[size_t(k)][size_t(row)];
        if (!slot)
            slot.emplace(collator.sortKey(keyText(k, row)));
        return *slot;
    };

    std::vector<qsizetype> index(static_cast<size_t>(n));
    std::iota(index.begin(), index.end(), 0);
    std::stable_sort(index.begin(), index.end(), [&](qsizetype a, qsizetype b) {
        for (qsizetype k = 0; k < order.size(); ++k) {
            int c = keyOf(k, a).compare(keyOf(k, b));
            if (c == 0)
                continue;
            if (order[k].order == Qt::DescendingOrder)
                c = -c;
            return c < 0;
        }
        return false;
    });

    QList<store::URLHandler> sorted;
    sorted.reserve(n);
    for (qsizetype i : index)
        sorted.append(handlers[i]);
    return sorted;
}

void applySortOrder(store::HandlerManager &manager, const SortOrder &order)
{
    manager.setHandlers(sortedHandlers(manager.handlers(), order, &manager.registry()));
}

} // namespace mainwindow

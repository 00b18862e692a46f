#include "mainwindow/sortorder.h"

#include "platform/folderlistings.h"
#include "platform/stretches.h"
#include "store/handlermanager.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <algorithm>
#include <bit>
#include <numeric>
#include <optional>
#include <vector>

namespace mainwindow {

namespace {

// Below this many entries the names are asked for, and the keys made, on the calling thread alone.
constexpr qsizetype parallelTextsFrom = 1024;

// A folder is read for its names once this many of a stretch's entries are in it: a reading costs
// about as much as that many failed stats in a large applications folder.
constexpr int listedFrom = 64;

// The C locale would collate by code point, case-sensitively and without numbers; the root
// order of the Unicode collation is the sound default there.
QLocale collationLocale()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QCollator collatorFor(const QLocale &locale)
{
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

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

void loadCollation()
{
    (void)collatorFor(collationLocale()).compare(u"a", u"b");
}

QList<store::URLHandler> sortedHandlers(const QList<store::URLHandler> &handlers, const SortOrder &order,
                                        const platform::URLSchemeRegistry *registry)
{
    if (handlers.size() < 2 || order.isEmpty())
        return handlers;

    const QLocale locale = collationLocale();
    const QCollator collator = collatorFor(locale);

    const qsizetype n = handlers.size();
    const qsizetype keyCount = order.size();
    const auto column = [n](auto &perRow) { perRow.resize(size_t(n)); };

    // Each entry's text and sort key per comparator, made when first asked for: later keys only
    // break ties, so their columns are made when a tie first asks for them (on the calling
    // thread: the threads below use the first key's only).
    std::vector<std::vector<std::optional<QString>>> texts(static_cast<size_t>(keyCount));
    std::vector<std::vector<std::optional<QCollatorSortKey>>> keys(static_cast<size_t>(keyCount));
    column(texts[0]);
    column(keys[0]);
    const auto textOf = [&](qsizetype k, qsizetype row) -> const QString & {
        if (texts[size_t(k)].empty())
            column(texts[size_t(k)]);
        auto &slot = texts[size_t(k)][size_t(row)];
        if (!slot) {
            if (order[k].key != SortComparator::Key::appName)
                slot.emplace(handlers[row].urlScheme());
            else
                slot.emplace(registry ? handlers[row].appName(*registry) : handlers[row].appName());
        }
        return *slot;
    };
    // With the collator of the thread that asks: keys of one collation compare alike whichever
    // collator made them.
    const auto keyWith = [&](const QCollator &own, qsizetype k, qsizetype row) -> const QCollatorSortKey & {
        if (keys[size_t(k)].empty())
            column(keys[size_t(k)]);
        auto &slot = keys[size_t(k)][size_t(row)];
        if (!slot)
            slot.emplace(own.sortKey(textOf(k, row)));
        return *slot;
    };
    const auto keyOf = [&](qsizetype k, qsizetype row) -> const QCollatorSortKey & { return keyWith(collator, k, row); };
    const auto directed = [&](qsizetype k, int c) { return order[k].order == Qt::DescendingOrder ? -c : c; };

    // Whether each entry follows its neighbour, as far as the first texts tell (the pass below
    // needs it for every entry): in order, out of order, or left for the later keys to decide.
    enum Step : char { InOrder, OutOfOrder, Undecided };
    std::vector<Step> steps;
    // For a long list sorted by name, the names and those steps come from a few threads at once,
    // each with a stretch of rows: a name asks the registry, which reads the entry's file. The
    // registry is safe to ask from any thread; each row has its own slot, each thread its collator.
    if (n >= parallelTextsFrom && order.first().key == SortComparator::Key::appName && registry) {
        steps.assign(size_t(n), Undecided);
        const auto work = [&](size_t from, size_t to) {
            const QCollator own = collatorFor(locale);
            // A folder that holds many of the entries is read once: the entries it does not
            // list are gone, without a stat each.
            platform::FolderListings listings(listedFrom);
            for (qsizetype row = qsizetype(from); row < qsizetype(to); ++row) {
                const QString &text = texts[0][size_t(row)].emplace(handlers[row].appName(*registry, &listings));
                if (row == qsizetype(from))
                    continue; // its neighbour belongs to the stretch before
                const QString &before = *texts[0][size_t(row - 1)];
                if (before == text || before.isEmpty() || text.isEmpty())
                    continue; // ties and empty texts: the later keys and the sort keys decide
                if (const int c = directed(0, own.compare(before, text)))
                    steps[size_t(row)] = c < 0 ? InOrder : OutOfOrder;
            }
        };
        platform::runInStretches(size_t(n), size_t(platform::stretchThreads()), work);
    }

    // Two entries by their sort keys: a byte comparison once the keys are made.
    const auto byKeys = [&](qsizetype a, qsizetype b) {
        for (qsizetype k = 0; k < keyCount; ++k) {
            if (const int c = keyOf(k, a).compare(keyOf(k, b)))
                return directed(k, c);
        }
        return 0;
    };
    // Two entries by their texts, without making keys: the collator's comparison gives the order
    // of the keys. It puts an empty text first without asking the collation, which may find
    // another text equal to it; the keys decide that case.
    const auto byTexts = [&](qsizetype a, qsizetype b) {
        for (qsizetype k = 0; k < keyCount; ++k) {
            const QString &x = textOf(k, a);
            const QString &y = textOf(k, b);
            if (x == y)
                continue;
            const int c = x.isEmpty() || y.isEmpty() ? keyOf(k, a).compare(keyOf(k, b)) : collator.compare(x, y);
            if (c)
                return directed(k, c);
        }
        return 0;
    };

    // The window sorts a list that is mostly in order already: the order of its last sort, as
    // stored, with the entries added since at the end. Comparing neighbours costs about half of
    // making a key, so the part in order is found by comparing, and only the rest gets keys.
    qsizetype ordered = 1;
    const auto follows = [&](qsizetype row) {
        if (!steps.empty() && steps[size_t(row)] != Undecided)
            return steps[size_t(row)] == InOrder;
        return byTexts(row - 1, row) <= 0;
    };
    while (ordered < n && follows(ordered))
        ++ordered;
    // Nothing moved: the same list, still shared with the store's, so that the window's table
    // sees it unchanged without comparing its entries.
    if (ordered == n)
        return handlers;

    std::vector<qsizetype> index(static_cast<size_t>(n));
    std::iota(index.begin(), index.end(), 0);
    const qsizetype rest = n - ordered;
    const auto log2 = [](qsizetype v) { return qsizetype(std::bit_width(size_t(v))); };
    // With a key costing about two comparisons: a few entries are placed into the run by a binary
    // search each, a longer rest is merged with it in one pass, and a short run is not worth using.
    const bool insertRest = rest * log2(ordered) < 2 * ordered;
    const bool mergeRest = !insertRest && ordered > rest;
    const auto restBegin = index.begin() + ordered;
    // The first key of every entry to sort, made in one pass before sorting: made in the
    // comparisons' order instead, the collation and the sort keep evicting each other's data.
    // Many keys are made on a few threads, each with its own collator; each row has its own slot.
    const auto keyed = insertRest || mergeRest ? restBegin : index.begin();
    const size_t toKey = size_t(index.end() - keyed);
    const size_t keyThreads = toKey >= size_t(parallelTextsFrom) ? platform::stretchThreads() : 1;
    platform::runInStretches(toKey, keyThreads, [&](size_t from, size_t to) {
        const QCollator own = keyThreads > 1 ? collatorFor(locale) : collator;
        for (size_t i = from; i < to; ++i)
            keyWith(own, 0, keyed[qsizetype(i)]);
    });
    if (!insertRest && !mergeRest) {
        std::stable_sort(index.begin(), index.end(), [&](qsizetype a, qsizetype b) { return byKeys(a, b) < 0; });
    } else {
        std::stable_sort(restBegin, index.end(), [&](qsizetype a, qsizetype b) { return byKeys(a, b) < 0; });
        // Stable: on a tie the entry of the run, which came first, stays first.
        std::vector<qsizetype> merged;
        merged.reserve(size_t(n));
        auto run = index.begin();
        const auto runEnd = restBegin;
        for (auto next = restBegin; next != index.end(); ++next) {
            const auto to = insertRest ? std::upper_bound(run, runEnd, *next,
                                                          [&](qsizetype a, qsizetype b) { return byTexts(a, b) < 0; })
                                       : std::find_if(run, runEnd, [&](qsizetype b) { return byTexts(*next, b) < 0; });
            merged.insert(merged.end(), run, to);
            merged.push_back(*next);
            run = to;
        }
        merged.insert(merged.end(), run, runEnd);
        index = std::move(merged);
    }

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

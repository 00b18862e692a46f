// The window's pure pieces: the scheme sanitiser, the icon renderer, the table's sort and the
// table model's change notifications.
#include "mainwindow/appchoicesmodel.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindow/iconrenderer.h"
#include "mainwindow/inspectorpane.h"
#include "mainwindow/schemesanitizer.h"
#include "mainwindow/sortorder.h"
#include "mainwindowtestsupport.h"
#include "platform/urlschemeregistry.h"
#include "xdgfixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using mainwindow::SortComparator;
using mainwindow::SortOrder;
using store::URLHandler;

namespace {

// Builds a handler with a fresh random id on each call, so two entries with the same name and
// scheme can still be told apart by id(). The bundle becomes the last path component: "Mail" gives
// /opt/apps/Mail.app/. Both optional arguments stay empty.
URLHandler entry(const QString &bundle, const QString &scheme)
{
    return URLHandler(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/opt/apps/") + bundle + QStringLiteral(".app/")),
                      std::nullopt, std::nullopt, scheme);
}

// Turns handlers into the same "name/scheme" text that the sortOrder rows use for input and
// expectation. It goes through appName(), so a row also depends on how the name is derived from
// the URL.
QStringList describe(const QList<URLHandler> &handlers)
{
    QStringList out;
    for (const URLHandler &h : handlers)
        out << h.appName() + QLatin1Char('/') + h.urlScheme();
    return out;
}

// The icon holds one pixmap in one colour. Its single available size and its uniform pixels let a
// test recognise both a changed size and an area that was not drawn.
QIcon solidIcon(QSize size, QColor color)
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace

// Qt Test calls the private slots in the order declared here. A slot named X_data fills a table
// first, then X runs once per row and reads it with QFETCH, so column names and types must agree
// in both. The class has no fields: each test builds its own lists, models and registry.
class TestMainWindowLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sanitizeScheme_data();
    void sanitizeScheme();
    void canonicalEquality();

    void resizeImageRedrawsAtSixteen();
    void resizeImageFailures_data();
    void resizeImageFailures();

    void sortOrder_data();
    void sortOrder();
    void sortIsStableAndKeepsEntries();
    void sortOfAPartlyOrderedList_data();
    void sortOfAPartlyOrderedList();
    void headerClickOrder();

    void modelFollowsTheList();
    void modelCells();
    void inspectedHandlerTakesTheSetsFirstId();
    void appChoicesRows();
};

// Each row pairs raw input with the exact code units expected back. QCOMPARE does not normalise
// strings, so a result that is merely canonically equal fails.
void TestMainWindowLogic::sanitizeScheme_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty stays empty") << QString() << QString();
    QTest::newRow("lower stays") << "mailto" << "mailto";
    QTest::newRow("upper lowered") << "FTP" << "ftp";
    QTest::newRow("hyphens dropped") << "x-man-page" << "xmanpage";
    QTest::newRow("plus dropped") << "svn+ssh" << "svnssh";
    QTest::newRow("dot blank punctuation dropped") << "a.b c!d?" << "abcd";
    QTest::newRow("symbols dropped") << "a$€©b" << "ab";
    QTest::newRow("digits kept") << "h323" << "h323";
    QTest::newRow("greek kept and lowered") << "ΑΒΓ" << "αβγ";
    QTest::newRow("cyrillic kept") << "Почта" << "почта";
    QTest::newRow("cjk kept") << "郵便" << "郵便";
    QTest::newRow("arabic-indic digits kept") << "x٣٤" << "x٣٤";
    // U+216B is a letter number rather than a letter, yet it has a lower-case partner, U+217B.
    // Filtering by letters alone would lose it, and skipping the lowering would leave it
    // unchanged.
    QTest::newRow("roman numeral twelve kept, lowered") << "Ⅻ" << "ⅻ";
    QTest::newRow("fraction kept") << "½" << "½";
    QTest::newRow("superscript two kept") << "x²" << "x²";
    // The E and its combining acute stay two code points and just the base is lowered. Composing
    // them into U+00E9 would fail this row.
    QTest::newRow("combining sequence is one cluster") << QString::fromUtf8("E\u0301cole") << QString::fromUtf8("e\u0301cole");
    // The acute attaches to the hyphen, so the clusters are "a", hyphen with acute, and "b".
    // Dropping the hyphen alone would leave the accent to settle on the "a".
    QTest::newRow("cluster led by a dropped mark goes whole") << QString::fromUtf8("a-\u0301b") << "ab";
    // This character lies beyond U+FFFF and takes two UTF-16 units. Both must go; a leftover half
    // would be an invalid string.
    QTest::newRow("emoji dropped") << QString::fromUtf8("a\U0001F600b") << "ab";
    QTest::newRow("only punctuation gives empty") << "-+." << QString();
    // The root rule turns the one code point into two, i and a combining dot above. Turkish rules
    // would give a plain i, so the result must not depend on the user's locale.
    QTest::newRow("dotted capital I lowered by the root rule") << QString::fromUtf8("\u0130") << QString::fromUtf8("i\u0307");
    QTest::newRow("sharp s stays") << QString::fromUtf8("stra\u00DFe") << QString::fromUtf8("stra\u00DFe");
}

void TestMainWindowLogic::sanitizeScheme()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString once = mainwindow::sanitizeScheme(input);
    QCOMPARE(once, expected);
    // The sanitiser runs again on its own result; that pass must change nothing.
    QCOMPARE(mainwindow::sanitizeScheme(once), once);
}

// Canonical equality bridges different spellings of the same text: the first pair has four and
// five code units. It does not fold letter case or trim blanks, as the other two pairs show.
void TestMainWindowLogic::canonicalEquality()
{
    QVERIFY(mainwindow::canonicallyEqual(QString::fromUtf8("caf\u00E9"), QString::fromUtf8("cafe\u0301")));
    QVERIFY(!mainwindow::canonicallyEqual(QStringLiteral("mailto"), QStringLiteral("MAILTO")));
    QVERIFY(!mainwindow::canonicallyEqual(QStringLiteral("mailto"), QStringLiteral("mailto ")));
}

// Covers the successful path, for a larger and a smaller source. The capture has to exist before
// the call, because the test also requires that success prints nothing.
void TestMainWindowLogic::resizeImageRedrawsAtSixteen()
{
    StdoutCapture out;
    const QIcon result = mainwindow::resizeImage(solidIcon(QSize(128, 128), Qt::red), QSizeF(16, 16));
    QVERIFY(out.takeLines().isEmpty());
    QCOMPARE(result.availableSizes(), QList<QSize>{QSize(16, 16)});
    // Passing a device pixel ratio of 1.0 keeps the pixmap at 16 by 16 pixels, whatever the scale
    // of the screen the test runs on.
    const QImage image = result.pixmap(QSize(16, 16), 1.0).toImage();
    QCOMPARE(image.size(), QSize(16, 16));
    // The whole source is scaled into the bitmap: every pixel is the source's colour.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));
    // Together with the first pixel this samples opposite corners, so a drawing that is too small
    // and anchored at one of them is noticed at the other.
    QCOMPARE(image.pixelColor(15, 15), QColor(Qt::red));

    // A small icon is scaled up, and fractional sizes truncate.
    const QIcon up = mainwindow::resizeImage(solidIcon(QSize(8, 8), Qt::blue), QSizeF(16.9, 16.2));
    // 16.9 by 16.2 becomes 16 by 16; rounding would have made the width 17.
    QCOMPARE(up.availableSizes(), QList<QSize>{QSize(16, 16)});
}

// The first row has a usable size and no picture, the others a usable picture and a bad size, so
// each row can reach just one of the two messages.
void TestMainWindowLogic::resizeImageFailures_data()
{
    QTest::addColumn<QIcon>("icon");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no image") << QIcon() << QSizeF(16, 16) << QByteArray("Failed to get CGImage from NSImage");
    // One zero side is enough to make the bitmap impossible, even though the height is valid.
    QTest::newRow("empty bitmap") << solidIcon(QSize(32, 32), Qt::green) << QSizeF(0, 16)
                                  << QByteArray("Failed to create CGContext");
    QTest::newRow("negative size") << solidIcon(QSize(32, 32), Qt::green) << QSizeF(-4, -4)
                                   << QByteArray("Failed to create CGContext");
    // Infinity has no integer value, and converting it to int is undefined in C++, so it has to be
    // refused before the size is truncated.
    QTest::newRow("not finite") << solidIcon(QSize(32, 32), Qt::green) << QSizeF(qInf(), 16)
                                << QByteArray("Failed to create CGContext");
}

// Compares the whole captured list, so a missing line, a second line or a different text fails.
// The unchanged cache key then shows that the caller gets the same icon back rather than a null or
// redrawn one.
void TestMainWindowLogic::resizeImageFailures()
{
    QFETCH(QIcon, icon);
    QFETCH(QSizeF, size);
    QFETCH(QByteArray, line);
    StdoutCapture out;
    const QIcon result = mainwindow::resizeImage(icon, size);
    QCOMPARE(out.takeLines(), QList<QByteArray>{line});
    // The icon comes back as it was given.
    QCOMPARE(result.cacheKey(), icon.cacheKey());
}

void TestMainWindowLogic::sortOrder_data()
{
    QTest::addColumn<QStringList>("bundles"); // "name/scheme"
    QTest::addColumn<SortOrder>("order");
    QTest::addColumn<QStringList>("expected");
    const SortOrder byName = mainwindow::defaultSortOrder();
    const SortOrder bySchemeDown{{SortComparator::Key::urlScheme, Qt::DescendingOrder},
                                 {SortComparator::Key::appName, Qt::AscendingOrder}};
    // "Alpha" and "alpha" tie on the name, so their schemes a and c decide. Plain code-point order
    // would put "Gamma" before both lower-case names.
    QTest::newRow("names, letter case ignored")
        << QStringList{"beta/b", "Alpha/a", "alpha/c", "Gamma/g"} << byName
        << QStringList{"Alpha/a", "alpha/c", "beta/b", "Gamma/g"};
    // Comparing digit by digit would place "App 10" before "App 2", since 1 is less than 2.
    QTest::newRow("numbers by value") << QStringList{"App 10/a", "App 2/b", "App 1/c"} << byName
                                      << QStringList{"App 1/c", "App 2/b", "App 10/a"};
    QTest::newRow("equal names by scheme") << QStringList{"Mail/news", "Mail/mailto", "Mail/imap"} << byName
                                           << QStringList{"Mail/imap", "Mail/mailto", "Mail/news"};
    // É counts as E, so the second letter decides: a in "Eagle" comes before c in "Éclair". By
    // code point É would land after Z.
    QTest::newRow("accents sort with their letter") << QStringList{"Zed/z", "Éclair/e", "Eagle/f"} << byName
                                                    << QStringList{"Eagle/f", "Éclair/e", "Zed/z"};
    // Descending applies to the scheme alone. The two ftp entries tie there and fall through to
    // the ascending name, so A precedes B.
    QTest::newRow("scheme descending, then name")
        << QStringList{"B/ftp", "A/ftp", "C/http", "D/irc"} << bySchemeDown
        << QStringList{"D/irc", "C/http", "A/ftp", "B/ftp"};
    // The input is deliberately out of name order, so falling back to the default order would show
    // up here.
    QTest::newRow("no comparators keep the order") << QStringList{"B/b", "A/a"} << SortOrder{}
                                                   << QStringList{"B/b", "A/a"};
}

// Splits "name/scheme" at the first slash. The bundle is what stands before it, and the scheme is
// the remainder.
void TestMainWindowLogic::sortOrder()
{
    QFETCH(QStringList, bundles);
    QFETCH(SortOrder, order);
    QFETCH(QStringList, expected);
    QList<URLHandler> handlers;
    for (const QString &b : bundles)
        handlers << entry(b.section(u'/', 0, 0), b.section(u'/', 1));
    QCOMPARE(describe(mainwindow::sortedHandlers(handlers, order)), expected);
}

void TestMainWindowLogic::sortIsStableAndKeepsEntries()
{
    // Entries that every comparator finds equal keep their previous order.
    QList<URLHandler> handlers{entry("Same", "x"), entry("same", "X"), entry("SAME", "x")};
    const QList<URLHandler> sorted = mainwindow::sortedHandlers(handlers, mainwindow::defaultSortOrder());
    QCOMPARE(sorted, handlers);
    // A stored list may hold one id twice; both entries stay.
    const URLHandler twin = entry("Twin", "a");
    // Expects Zulu, Twin, Twin to become Twin, Twin, Zulu with three entries still present. A sort
    // that keyed its entries by id would merge the twins.
    const QList<URLHandler> twins{entry("Zulu", "z"), twin, twin};
    QCOMPARE(mainwindow::sortedHandlers(twins, mainwindow::defaultSortOrder()), (QList<URLHandler>{twin, twin, twins[0]}));
}

// A list in order up to some point, then entries in any order (added since the last sort): the
// result is the stable sort of the whole list by sort keys, however long the run and the rest.
void TestMainWindowLogic::sortOfAPartlyOrderedList_data()
{
    QTest::addColumn<int>("ordered");
    QTest::addColumn<int>("rest");
    QTest::addColumn<SortOrder>("order");
    const SortOrder byName = mainwindow::defaultSortOrder();
    const SortOrder bySchemeDown{{SortComparator::Key::urlScheme, Qt::DescendingOrder},
                                 {SortComparator::Key::appName, Qt::AscendingOrder}};
    const SortOrder byNameDown{{SortComparator::Key::appName, Qt::DescendingOrder},
                               {SortComparator::Key::urlScheme, Qt::AscendingOrder}};
    // Crosses six shapes with three orders, giving 18 rows. They range from nothing appended,
    // through a few late entries, to a tail much longer than the ordered run, and down to the
    // smallest pair.
    const struct { const char *name; int ordered; int rest; } shapes[] = {
        {"in order", 200, 0},        {"one added", 200, 1},      {"a few added", 200, 5},
        {"a long rest", 150, 60},    {"a short run", 20, 180},   {"two", 1, 1},
    };
    for (const auto &shape : shapes) {
        QTest::addRow("%s, by name", shape.name) << shape.ordered << shape.rest << byName;
        QTest::addRow("%s, by scheme down", shape.name) << shape.ordered << shape.rest << bySchemeDown;
        QTest::addRow("%s, by name down", shape.name) << shape.ordered << shape.rest << byNameDown;
    }
}

void TestMainWindowLogic::sortOfAPartlyOrderedList()
{
    QFETCH(int, ordered);
    QFETCH(int, rest);
    QFETCH(SortOrder, order);
    // Names that tie in the collation (case, an empty name and an ignorable one), numbers, accents.
    const QStringList names{"Mail", "mail", "MAIL", "App 2", "App 10", "app 1", QString::fromUtf8("\u00c9clair"),
                            "Eclair", "eclair", "Zed", "", QString(QChar(1)), "Ab", "ab"};
    const QStringList schemes{"mailto", "news", "irc", "a", "B", "x-1", "x-10", "x-2"};
    // The seed comes from the shape alone: 200 and 5 give 200005. Runs draw from the same random
    // sequence again, and the three orders of one shape share it. The ids are still new each time.
    QRandomGenerator random(uint(ordered * 1000 + rest));
    // Successive calls continue one random sequence, so the tail differs from the ordered part.
    // About one entry in ten repeats an earlier one; the emptiness check must come first, because
    // there is nothing to pick from in an empty list.
    const auto someEntries = [&](int count) {
        QList<URLHandler> list;
        for (int i = 0; i < count; ++i) {
            // Now and then the same entry twice: the stored list may hold one id twice.
            if (!list.isEmpty() && random.bounded(10) == 0)
                list.append(list[random.bounded(int(list.size()))]);
            else
                list.append(entry(names[random.bounded(int(names.size()))], schemes[random.bounded(int(schemes.size()))]));
        }
        return list;
    };

    const QCollator collator = referenceCollator();
    // The reference ordering: the first comparator with a non-zero result decides, and a
    // descending one reads the sign the other way. When everything ties it returns false, in
    // either direction, as std::stable_sort requires of equal elements, so ties keep their input
    // order even when descending.
    const auto before = [&](const URLHandler &a, const URLHandler &b) {
        for (const SortComparator &c : order) {
            const bool byName = c.key == SortComparator::Key::appName;
            const int result = collator.sortKey(byName ? a.appName() : a.urlScheme())
                                   .compare(collator.sortKey(byName ? b.appName() : b.urlScheme()));
            if (result)
                return c.order == Qt::AscendingOrder ? result < 0 : result > 0;
        }
        return false;
    };
    // Builds the input in two steps, an ordered run followed by an unsorted tail. The run has to
    // be sorted with the same comparison that produces the expectation, or it would not count as
    // ordered for this sort order.
    QList<URLHandler> handlers = someEntries(ordered);
    std::stable_sort(handlers.begin(), handlers.end(), before);
    handlers += someEntries(rest);
    // The copy shares its data with handlers until the sort below takes mutable iterators and
    // detaches it, so handlers keeps its partly ordered state for the call under test.
    QList<URLHandler> expected = handlers;
    std::stable_sort(expected.begin(), expected.end(), before);

    const QList<URLHandler> sorted = mainwindow::sortedHandlers(handlers, order);
    QCOMPARE(sorted.size(), expected.size());
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        // Compares ids instead of text: several entries can read "Mail/news", and only the id
        // reveals that two equal ones changed places.
        if (sorted[i].id() != expected[i].id())
            QFAIL(qPrintable(QStringLiteral("row %1: %2, expected %3").arg(i).arg(describe({sorted[i]}).first(),
                                                                                 describe({expected[i]}).first())));
    }
    // An input already in order must come back as the same shared data block, which shows that no
    // new list was built for it.
    if (rest == 0)
        QVERIFY(sorted.isSharedWith(handlers));
}

// A clicked column moves to the front with the requested direction, and the other one follows with
// the direction it had. The second click starts from the first result, so it also shows that the
// name's old comparator is replaced instead of being kept as a duplicate.
void TestMainWindowLogic::headerClickOrder()
{
    const SortOrder start = mainwindow::defaultSortOrder();
    const SortOrder scheme = mainwindow::sortOrderForHeader(start, SortComparator::Key::urlScheme, Qt::AscendingOrder);
    QCOMPARE(scheme, (SortOrder{{SortComparator::Key::urlScheme, Qt::AscendingOrder},
                                {SortComparator::Key::appName, Qt::AscendingOrder}}));
    const SortOrder back = mainwindow::sortOrderForHeader(scheme, SortComparator::Key::appName, Qt::DescendingOrder);
    QCOMPARE(back, (SortOrder{{SortComparator::Key::appName, Qt::DescendingOrder},
                              {SortComparator::Key::urlScheme, Qt::AscendingOrder}}));
}

void TestMainWindowLogic::modelFollowsTheList()
{
    platform::URLSchemeRegistry registry;
    mainwindow::HandlerTableModel model(registry);
    // Checks the model's consistency whenever it signals a change and reports violations as test
    // failures. It is declared after the model, so it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    const QList<URLHandler> a{entry("A", "a"), entry("B", "b"), entry("C", "c"), entry("D", "d")};
    model.setHandlers(a);
    QCOMPARE(model.rowCount(), 4);

    // A reorder moves persistent indexes with their rows.
    QPersistentModelIndex c(model.index(2, 0));
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    // C moves from row 2 to row 0. The spy was created after the first fill, so this reorder alone
    // accounts for the single signal.
    model.setHandlers({a[2], a[0], a[3], a[1]});
    QCOMPARE(layout.size(), 1);
    QCOMPARE(c.row(), 0);
    QCOMPARE(c.data().toString(), QStringLiteral("C"));

    // An append is an insertion at the end.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    const URLHandler e = entry("E", "e");
    model.setHandlers({a[2], a[0], a[3], a[1], e});
    QCOMPARE(inserted.size(), 1);
    // The signal carries the parent, the first row and the last row; argument 1 is therefore the
    // first new row, 4, right after the existing rows 0 to 3.
    QCOMPARE(inserted.first().at(1).toInt(), 4);

    // Removals keep the rows around them; the persistent index follows.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QPersistentModelIndex last(model.index(4, 1));
    // The list C, A, D, B, E loses A at row 1 and B at row 3. They are not adjacent, so two
    // removals are signalled, and E moves up from row 4 to row 2.
    model.setHandlers({a[2], a[3], e});
    QCOMPARE(removed.size(), 2);
    QCOMPARE(last.row(), 2);

    // Other entries are a reset; emptying the list is a removal.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // F shares no id with C, D and E, so no row can be carried over. The emptying that follows
    // must leave the reset count at 1.
    model.setHandlers({entry("F", "f")});
    QCOMPARE(reset.size(), 1);
    model.setHandlers({});
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
}

void TestMainWindowLogic::modelCells()
{
    platform::URLSchemeRegistry registry;
    mainwindow::HandlerTableModel model(registry);
    const URLHandler h(QUuid::createUuid(), QUrl(QStringLiteral("file:///opt/My%20Apps/Web.apple.app/")), std::nullopt,
                       std::nullopt, QStringLiteral("x-man-page"));
    model.setHandlers({h});
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("App"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("URL Scheme"));
    // Both occurrences of ".app" leave the name: "Web.apple.app" loses one in the middle and one
    // at the end, and "Web" and "le" remain.
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Weble"));
    // The cell adds "://" and shows the stored scheme as it is, hyphens included; the sanitiser
    // plays no part in display.
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("x-man-page://"));
    QCOMPARE(model.index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignTrailing | Qt::AlignVCenter);
    // The workspace gives an icon for every path, also one where nothing exists.
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(model.index(0, 0).data(mainwindow::HandlerTableModel::IdRole).toUuid(), h.id());
}

// Seven of twenty entries are selected, rows 0, 3, 6 and so on up to 18. A QSet has no defined
// order, so the expectation is read from the set's own begin() and not from the lowest row.
void TestMainWindowLogic::inspectedHandlerTakesTheSetsFirstId()
{
    QList<URLHandler> handlers;
    for (int i = 0; i < 20; ++i)
        handlers << entry(QStringLiteral("App%1").arg(i), QStringLiteral("s%1").arg(i));
    QSet<QUuid> selection;
    for (int i = 0; i < 20; i += 3)
        selection.insert(handlers[i].id());
    const auto shown = mainwindow::inspectedHandler(selection, handlers);
    QVERIFY(shown);
    QCOMPARE(shown->id(), *selection.begin());

    QVERIFY(!mainwindow::inspectedHandler({}, handlers));
    // An id without an entry shows nothing, even with others that would match.
    QSet<QUuid> stale{QUuid::createUuid()};
    QVERIFY(!mainwindow::inspectedHandler(stale, handlers));
    QSet<QUuid> mixed{QUuid::createUuid(), handlers[0].id()};
    // Which of the two ids comes first depends on hashing, so the check applies only when the
    // unknown one leads. In that case the lookup must stop there instead of moving on to the entry
    // that exists.
    if (*mixed.begin() != handlers[0].id())
        QVERIFY(!mainwindow::inspectedHandler(mixed, handlers));
}

void TestMainWindowLogic::appChoicesRows()
{
    platform::URLSchemeRegistry registry;
    mainwindow::AppChoicesModel model(registry);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // With no applications only the empty choice is left.
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QString());
    // An invalid value marks "no application", which a caller can tell apart from a URL.
    QVERIFY(!model.index(0, 0).data(Qt::UserRole).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());

    /* three applications: four rows, the empty choice first, then the list's order */
    const QList<QUrl> apps{QUrl(QStringLiteral("file:///opt/apps/Zed.app/")),
                           QUrl(QStringLiteral("file:///opt/My%20Apps/Web.apple.app")),
                           QUrl(QStringLiteral("file:///opt/apps/Mail.APP/"))};
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setApps(apps);
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 4);
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, 0).data().toString();
    // The removal of ".app" is case-sensitive, so "Mail.APP" keeps its suffix. The trailing slash
    // makes no difference to the name: the second URL has none.
    QCOMPARE(shown, (QStringList{QString(), "Zed", "Weble", "Mail.APP"}));
    for (int row = 1; row < 4; ++row) {
        // Row 0 is the empty choice, so row n belongs to apps[n - 1].
        QCOMPARE(model.index(row, 0).data(Qt::UserRole).toUrl(), apps[row - 1]);
        // Each row's icon is the workspace's, redrawn at 16 by 16.
        QCOMPARE(model.index(row, 0).data(Qt::DecorationRole).value<QIcon>().availableSizes(), QList<QSize>{QSize(16, 16)});
    }
    // The tooltip is the decoded local path: "%20" appears as a blank.
    QCOMPARE(model.index(2, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("/opt/My Apps/Web.apple.app"));

    // The same list again keeps the rows (and an open popup's place); another one replaces them.
    model.setApps(apps);
    QCOMPARE(reset.size(), 1);
    // One application and the empty choice make two rows, and the second reset confirms that a
    // shorter list replaces the old one.
    model.setApps({apps[1]});
    QCOMPARE(reset.size(), 2);
    QCOMPARE(model.rowCount(), 2);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file, so its generated meta-object code has to be compiled here as well.
SCHEMORA_TEST_MAIN(TestMainWindowLogic)
#include "tst_mainwindowlogic.moc"

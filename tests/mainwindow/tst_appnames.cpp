/*
 * Checks the names applications are shown by, from the lookup itself up to the models and the
 * inspector that display them. The fixture supplies desktop entries that are installed, localised
 * or unreadable, and URLs without an entry stand for applications that are gone. The lookups are
 * compared with fixed strings, while the long sort is compared with a plain stable sort over the
 * same names. One registry serves all tests, so its answers have to follow entries that are added,
 * rewritten or removed while it lives.
 */
#include "mainwindow/appchoicesmodel.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindow/inspectorpane.h"
#include "mainwindow/sortorder.h"
#include "platform/urlschemeregistry.h"
#include "store/urlhandler.h"
#include "mainwindowtestsupport.h"
#include "xdgfixture.h"

#include <QCollator>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <random>

using store::URLHandler;

// Applications are shown by their names: a desktop entry's Name as GIO gives it, its file name
// once it is gone, the ".app" rule for any other URL; the table sorts by what it shows.
class TestAppNames : public QObject
{
    Q_OBJECT

private:
    // Members are initialised in this order, so the fixture is fetched before the registry is
    // made. The entries are written later still, in initTestCase(), so the registry must find
    // entries newer than itself.
    XdgFixture &fixture = *xdgFixture();
    platform::URLSchemeRegistry registry;

    // Each call makes a new id, so two handlers with the same application and scheme can still be
    // told apart. The long sort relies on this when it compares rows by id.
    URLHandler handler(const QUrl &app, const QString &scheme)
    {
        return URLHandler(QUuid::createUuid(), app, std::nullopt, std::nullopt, scheme);
    }
    // Works for ids that were never added too, which is how the tests get the URL of an
    // application that is gone.
    QUrl url(const QString &id) { return QUrl(fixture.entryUrl(id)); }

private Q_SLOTS:
    void initTestCase()
    {
        fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"), {}, {}});
        // Id and name sort to opposite ends, so a place that used the id instead of the name would
        // be noticed. The id also contains ".app", which must not be cut out of it.
        fixture.addEntry({QStringLiteral("org.example.apple"), QStringLiteral("Zebra"), {}, {}});
        fixture.writeEntryFile(QStringLiteral("org.example.German.desktop"),
                               "[Desktop Entry]\nType=Application\nName=Letters\nName[de]=Briefe\nExec=true\n");
        // Without a [Desktop Entry] group the file can't be loaded, so it exists but yields no
        // name.
        fixture.writeEntryFile(QStringLiteral("org.example.Broken.desktop"), "not a desktop entry\n");
    }

    void names_data()
    {
        QTest::addColumn<QUrl>("app");
        QTest::addColumn<QString>("name");
        QTest::newRow("entryName") << url(QStringLiteral("org.example.Mail")) << QStringLiteral("Mail");
        QTest::newRow("noAppRuleForEntries") << url(QStringLiteral("org.example.apple")) << QStringLiteral("Zebra");
        QTest::newRow("uninstalled") << url(QStringLiteral("org.example.Gone")) << QStringLiteral("org.example.Gone");
        QTest::newRow("uninstalledEscaped") << url(QStringLiteral("org.example.Gone Away"))
                                            << QStringLiteral("org.example.Gone Away");
        // Taking the suffix off here would leave an empty name, so it is kept.
        QTest::newRow("onlyTheSuffix") << QUrl(QStringLiteral("file:///opt/.desktop")) << QStringLiteral(".desktop");
        QTest::newRow("uninstalledApple") << url(QStringLiteral("org.example.apple.gone"))
                                          << QStringLiteral("org.example.apple.gone");
        QTest::newRow("unreadable") << url(QStringLiteral("org.example.Broken")) << QStringLiteral("org.example.Broken");
        // The ".app" rule drops each occurrence, not just the ending: "Web.apple.app" loses two
        // and leaves "Web" + "le".
        QTest::newRow("bundle") << QUrl(QStringLiteral("file:///Applications/Web.apple.app/")) << QStringLiteral("Weble");
        QTest::newRow("notAFile") << QUrl(QStringLiteral("https://example.org/Example.app")) << QStringLiteral("Example");
    }
    void names()
    {
        QFETCH(QUrl, app);
        QFETCH(QString, name);
        // Both routes to a name have to agree: the free function and the handler's own method.
        QCOMPARE(store::displayName(app, registry), name);
        QCOMPARE(handler(app, QStringLiteral("mailto")).appName(registry), name);
    }

    void localisedAsGioGivesIt()
    {
        const QByteArray saved = qgetenv("LANGUAGE");
        qputenv("LANGUAGE", "de");
        const QString name = registry.applicationName(url(QStringLiteral("org.example.German"))).value_or(QString());
        // Set back before the comparison, because a failing QCOMPARE returns at once and would
        // leave German on for the tests that follow.
        qputenv("LANGUAGE", saved);
        QCOMPARE(name, QStringLiteral("Briefe"));
    }

    void nameFollowsTheEntry()
    {
        const QUrl app = url(QStringLiteral("org.example.Renamed"));
        fixture.addEntry({QStringLiteral("org.example.Renamed"), QStringLiteral("Before"), {}, {}});
        // This first lookup matters: it gives the registry a chance to remember "Before", which
        // the next two lookups must not return.
        QCOMPARE(store::displayName(app, registry), QStringLiteral("Before"));
        QFile file(app.toLocalFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate)); // rewritten in place
        file.write("[Desktop Entry]\nType=Application\nName=After, a longer name\nExec=true\n");
        // Closing flushes the new text to disk; before that, the lookup could read an empty or
        // partial file.
        file.close();
        QCOMPARE(store::displayName(app, registry), QStringLiteral("After, a longer name"));
        fixture.removeEntry(QStringLiteral("org.example.Renamed"));
        QCOMPARE(store::displayName(app, registry), QStringLiteral("org.example.Renamed"));
    }

    // A long list asks for its names from a few threads at once: the order is still the stable
    // sort by the names shown, for entries that are installed, gone, unreadable, or one twice.
    void longListSortsByTheNamesShown_data()
    {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<bool>("bySchemeFirst");
        // Four arrangements in two directions make eight rows, and the two by scheme below make
        // ten.
        for (const char *arrangement : {"in order", "reversed", "shuffled", "two swapped late"}) {
            QTest::addRow("%s", arrangement) << QString::fromLatin1(arrangement) << false << false;
            QTest::addRow("%s, by name down", arrangement) << QString::fromLatin1(arrangement) << true << false;
        }
        // Sorted by scheme first, the names only break ties; the keys are still made on threads.
        QTest::addRow("shuffled, by scheme") << QStringLiteral("shuffled") << false << true;
        QTest::addRow("shuffled, by scheme down") << QStringLiteral("shuffled") << true << true;
    }
    void longListSortsByTheNamesShown()
    {
        QFETCH(QString, arrangement);
        QFETCH(bool, descending);
        QFETCH(bool, bySchemeFirst);
        const Qt::SortOrder firstOrder = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
        // Only the first key follows the row's direction; the second, which breaks ties, stays
        // ascending. The reference comparison below keeps to the same rule.
        const mainwindow::SortOrder order =
            bySchemeFirst ? mainwindow::SortOrder{{mainwindow::SortComparator::Key::urlScheme, firstOrder},
                                                  {mainwindow::SortComparator::Key::appName, Qt::AscendingOrder}}
                          : mainwindow::SortOrder{{mainwindow::SortComparator::Key::appName, firstOrder},
                                                  {mainwindow::SortComparator::Key::urlScheme, Qt::AscendingOrder}};
        const QStringList ids{"org.example.Mail", "org.example.apple", "org.example.German", "org.example.Broken"};
        QList<URLHandler> handlers;
        for (int i = 0; i < 3000; ++i) {
            // Copies the previous handler with its id. The first hit is at i = 5, so the list is
            // never empty here; 31 of the 3000 entries are such copies.
            if (i % 97 == 5)
                handlers.append(handlers.last()); // the same entry twice
            else if (i % 3)
                handlers.append(handler(url(QStringLiteral("org.example.App%1").arg(i % 1500)), QStringLiteral("s%1").arg(i)));
            else
                handlers.append(handler(url(ids[i % ids.size()]), QStringLiteral("s%1").arg(i % 7)));
        }
        const QCollator collator = referenceCollator();
        // The reference order, working out its keys anew for each comparison. Descending turns the
        // test round for the first key only and stays strict, so entries equal in both keys
        // compare false either way and keep their places.
        const auto before = [&](const URLHandler &a, const URLHandler &b) {
            const int byName = collator.sortKey(a.appName(registry)).compare(collator.sortKey(b.appName(registry)));
            const int byScheme = collator.sortKey(a.urlScheme()).compare(collator.sortKey(b.urlScheme()));
            const int first = bySchemeFirst ? byScheme : byName;
            if (first)
                return descending ? first > 0 : first < 0;
            return (bySchemeFirst ? byName : byScheme) < 0;
        };
        if (arrangement == QLatin1String("shuffled")) {
            // A fixed seed gives the same shuffle on each run, so a failure can be repeated.
            std::shuffle(handlers.begin(), handlers.end(), std::mt19937(20261219));
        } else {
            std::stable_sort(handlers.begin(), handlers.end(), before);
            if (arrangement == QLatin1String("reversed"))
                std::reverse(handlers.begin(), handlers.end());
            if (arrangement == QLatin1String("two swapped late")) {
                // Two neighbours with different names, well inside the list's last stretch.
                qsizetype at = handlers.size() * 9 / 10;
                // Steps past neighbours with equal names, starting at 2700 of 3000, so that the
                // swap puts the names themselves out of order.
                while (handlers[at].appName(registry) == handlers[at + 1].appName(registry))
                    ++at;
                std::swap(handlers[at], handlers[at + 1]);
            }
        }
        // Made from the list as arranged, not from the one built above, because ties keep the
        // order of the input.
        QList<URLHandler> expected = handlers;
        std::stable_sort(expected.begin(), expected.end(), before);

        const QList<URLHandler> sorted = mainwindow::sortedHandlers(handlers, order, &registry);
        QCOMPARE(sorted.size(), expected.size());
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            // Ids, not names, are compared, since a wrong order among equal names would look
            // right. Stops at the first wrong row.
            if (sorted[i].id() != expected[i].id())
                QFAIL(qPrintable(QStringLiteral("row %1: %2, expected %3")
                                     .arg(i)
                                     .arg(sorted[i].appName(registry), expected[i].appName(registry))));
        }
    }

    void tableChoicesAndInspectorShowNames()
    {
        const QList<URLHandler> handlers{handler(url(QStringLiteral("org.example.apple")), QStringLiteral("a")),
                                         handler(url(QStringLiteral("org.example.Gone")), QStringLiteral("b")),
                                         handler(url(QStringLiteral("org.example.Mail")), QStringLiteral("c"))};
        // 1. The App column, and its sort by the names shown.
        mainwindow::HandlerTableModel table(registry);
        table.setHandlers(mainwindow::sortedHandlers(handlers, mainwindow::defaultSortOrder(), &registry));
        QStringList shown;
        for (int row = 0; row < table.rowCount(); ++row)
            shown << table.index(row, mainwindow::HandlerTableModel::AppColumn).data().toString();
        // By id the order would be the reverse: apple (Zebra), Gone, Mail. Ignoring case, the
        // names give Mail, org.example.Gone, Zebra.
        QCOMPARE(shown, (QStringList{"Mail", "org.example.Gone", "Zebra"}));

        // 2. The add dialog's application list.
        mainwindow::AppChoicesModel choices(registry);
        choices.setApps({url(QStringLiteral("org.example.Mail")), url(QStringLiteral("org.example.apple"))});
        // The given applications are expected from row 1 on; row 0 is not one of them.
        QCOMPARE(choices.index(1, 0).data().toString(), QStringLiteral("Mail"));
        QCOMPARE(choices.index(2, 0).data().toString(), QStringLiteral("Zebra"));

        // 3. The inspector, for the application and the previous one.
        mainwindow::InspectorPane inspector(registry);
        inspector.showHandler(URLHandler(QUuid::createUuid(), url(QStringLiteral("org.example.Mail")),
                                         url(QStringLiteral("org.example.apple")), std::nullopt, QStringLiteral("c")));
        QStringList labels;
        // Collects every label's text without relying on object names; a failed check prints them
        // all.
        for (const QLabel *label : inspector.findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(labels.contains(QStringLiteral("Mail")), qPrintable(labels.join(u'|')));
        QVERIFY2(labels.contains(QStringLiteral("Zebra")), qPrintable(labels.join(u'|')));
    }
};

SCHEMORA_TEST_MAIN(TestAppNames)
#include "tst_appnames.moc"

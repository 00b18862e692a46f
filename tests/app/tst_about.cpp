// The About window: its rows from the bundle information (missing and non-text values too),
// its icon, its fixed size and the credit link.
#include "apptestsupport.h"
#include "app/aboutview.h"
#include "platform/bundleinfo.h"
#include "platform/links.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using namespace app;

namespace {

// The tests build an AboutView around a callable that supplies a platform::BundleInfo, in most
// cases show it, then find its labels by object name and check text, format and geometry. Each
// _data slot fills the table for the slot it is named after. The application-wide window icon is
// shared state: initTestCase() sets it, layout() needs it, and noIcon() clears it for a moment and
// puts it back. text() gives a "<no ...>" marker for a missing label, so a comparison fails with
// the label's name instead of crashing.
QString text(const AboutView &view, const char *name)
{
    auto *label = view.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

// Lets BundleInfo travel inside a QVariant, as the "bundle" column of infoString_data() needs. The
// macro has to stay outside every namespace.
Q_DECLARE_METATYPE(platform::BundleInfo)

class TestAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/schemora.svg")));
    }

    void infoString_data()
    {
        QTest::addColumn<platform::BundleInfo>("bundle");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // QVariant::toString() would turn 42 into "42" and the bytes into "1.0", so the rows
        // expecting "" catch an implementation that merely converts instead of checking for text.
        const QVariantMap info{{"CFBundleName", "Schemora"}, {"CFBundleVersion", 42},
                               {"CFBundleShortVersionString", QByteArray("1.0")},
                               {"NSHumanReadableCopyright", QString()}};
        QTest::newRow("text") << platform::BundleInfo(info) << "CFBundleName" << "Schemora";
        QTest::newRow("number is not text") << platform::BundleInfo(info) << "CFBundleVersion" << "";
        QTest::newRow("bytes are not text") << platform::BundleInfo(info) << "CFBundleShortVersionString" << "";
        QTest::newRow("empty text") << platform::BundleInfo(info) << "NSHumanReadableCopyright" << "";
        QTest::newRow("absent key") << platform::BundleInfo(info) << "CFBundleIdentifier" << "";
        QTest::newRow("key case matters") << platform::BundleInfo(info) << "cfbundlename" << "";
        QTest::newRow("empty dictionary") << platform::BundleInfo(QVariantMap{}) << "CFBundleName" << "";
        // QString compares null and empty as equal, so these rows accept either as the answer for
        // a missing value.
        QTest::newRow("no dictionary") << platform::BundleInfo() << "CFBundleName" << "";
        // These two rows read the real build's information, so their expected values must change
        // together with the build's name or version.
        QTest::newRow("the build's name") << platform::BundleInfo::main() << "CFBundleName" << "Schemora";
        QTest::newRow("the build's version") << platform::BundleInfo::main() << "CFBundleVersion" << "1";
    }

    void infoString()
    {
        QFETCH(platform::BundleInfo, bundle);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(bundle.infoString(key), expected);
        // The view is not shown here: its infoString() has to answer before any show, and the same
        // as the bundle does.
        AboutView view([bundle] { return bundle; });
        QCOMPARE(view.infoString(key), expected);
    }

    void rows_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("copyright");

        // Qt Test turns a literal streamed into a row into a QString from UTF-8, so the © sign
        // arrives intact; the column type must be QString to match.
        QTest::newRow("all there")
            << QVariantMap{{"CFBundleName", "Schemora"}, {"CFBundleShortVersionString", "2.1"},
                           {"CFBundleVersion", "317"}, {"NSHumanReadableCopyright", "© 2026 Someone"}}
            << "Schemora" << "Version 2.1 (317)" << "© 2026 Someone";
        // Only the values go missing, not the fixed text around them: an empty version and an
        // empty build number leave "Version", two spaces and "()".
        QTest::newRow("no versions")
            << QVariantMap{{"CFBundleName", "Schemora"}} << "Schemora" << "Version  ()" << "";
        // The numbers 7 and 3 count as absent, while the text "1.0" beside them is still shown.
        QTest::newRow("name is a number")
            << QVariantMap{{"CFBundleName", 7}, {"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", 3}}
            << "" << "Version 1.0 ()" << "";
        QTest::newRow("markup shown as written")
            << QVariantMap{{"CFBundleName", "<b>Schemora</b>"}, {"NSHumanReadableCopyright", "A &amp; B <i>x</i>"}}
            << "<b>Schemora</b>" << "Version  ()" << "A &amp; B <i>x</i>";
        // Filling "Version %1 (%2)" one value at a time would go wrong: "%2" first gives "Version
        // %2 (%2)", then "%1" replaces both and gives "Version %1 (%1)". The expected text needs
        // both values put in at once.
        QTest::newRow("placeholders in values stay")
            << QVariantMap{{"CFBundleShortVersionString", "%2"}, {"CFBundleVersion", "%1"}}
            << "" << "Version %2 (%1)" << "";
    }

    void rows()
    {
        QFETCH(QVariantMap, info);
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, copyright);
        AboutView view([info] { return platform::BundleInfo(info); });
        view.show();
        QCOMPARE(text(view, "aboutName"), name);
        QCOMPARE(text(view, "aboutVersion"), version);
        QCOMPARE(text(view, "aboutCopyright"), copyright);
        // QLabel::text() returns the source even when markup is rendered, so the comparisons above
        // cannot tell the two apart; the format check can.
        for (const char *plain : {"aboutName", "aboutCopyright"})
            QCOMPARE(view.findChild<QLabel *>(QLatin1String(plain))->textFormat(), Qt::PlainText);
        // The label can be used without a null check, since a failed comparison above would
        // already have left the slot.
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("aboutName"))->font().bold());
    }

    // The information is read again each time the window is shown.
    void readsAfreshOnShow()
    {
        QString name = QStringLiteral("First");
        // Captured by reference so that the later assignment reaches the next read; a copy would
        // go on answering "First".
        AboutView view([&name] { return platform::BundleInfo(QVariantMap{{"CFBundleName", name}}); });
        view.show();
        QCOMPARE(text(view, "aboutName"), QStringLiteral("First"));
        // show() does nothing on a visible widget, so without hide() the second show() would not
        // be a new one.
        view.hide();
        name = QStringLiteral("Second");
        view.show();
        QCOMPARE(text(view, "aboutName"), QStringLiteral("Second"));
    }

    // 284 by 190 whatever the texts; the icon fills 64 by 64; the rows are centred in order.
    void layout()
    {
        // 400 wide letters with no place to break: a window that followed its labels' size hints
        // would grow far past 284.
        const QString longText = QString(400, QLatin1Char('W'));
        AboutView view([longText] {
            return platform::BundleInfo(QVariantMap{{"CFBundleName", longText}, {"NSHumanReadableCopyright", longText}});
        });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.size(), QSize(284, 190));
        QCOMPARE(view.minimumSize(), QSize(284, 190));
        QCOMPARE(view.maximumSize(), QSize(284, 190));

        auto *icon = view.findChild<QLabel *>(QStringLiteral("aboutIcon"));
        QCOMPARE(icon->size(), QSize(64, 64));
        QVERIFY(!icon->pixmap().isNull());
        // The pixmap's raw size grows with the screen's scale, 128 by 128 at a ratio of 2, so the
        // size is compared after dividing by that ratio.
        QCOMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(64, 64));
        // The tolerance covers integer rounding: an icon 64 wide centred in 284 spans 110 to 173,
        // its centre is cut to 141, and half the window is 142.
        QVERIFY(qAbs(icon->geometry().center().x() - view.width() / 2) <= 1);

        // Starting at -1 lets the first row begin at 0. bottom() is the last pixel row inside a
        // label, so a greater top means no overlap.
        int previousBottom = -1;
        for (const char *row : {"aboutIcon", "aboutName", "aboutVersion", "aboutCopyright", "aboutCredit"}) {
            auto *label = view.findChild<QLabel *>(QLatin1String(row));
            QVERIFY2(label, row);
            QVERIFY2(label->geometry().top() > previousBottom, row);
            previousBottom = label->geometry().bottom();
        }
    }

    // Every row has room for its lines, inside the window, 10 apart and clear of the icon, for
    // the build's texts, texts that wrap and texts that must be cut.
    void rowsFit_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::newRow("the build's") << platform::BundleInfo::main().infoDictionary();
        QTest::newRow("two lines each")
            << QVariantMap{{"CFBundleName", "Schemora Professional Edition for Linux Desktops"},
                           {"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1"},
                           {"NSHumanReadableCopyright", "Copyright © 2026 The Schemora developers. All rights reserved."}};
        QTest::newRow("too long to fit")
            << QVariantMap{{"CFBundleName", QString(400, 'W')}, {"CFBundleShortVersionString", QString(80, '9')},
                           {"NSHumanReadableCopyright", QStringList(QList<QString>(60, "reserved")).join(' ')}};
    }
    void rowsFit()
    {
        QFETCH(QVariantMap, info);
        AboutView view([info] { return platform::BundleInfo(info); });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.size(), QSize(284, 190));
        int previousBottom = -1;
        for (const char *row : {"aboutIcon", "aboutName", "aboutVersion", "aboutCopyright", "aboutCredit"}) {
            auto *label = view.findChild<QLabel *>(QLatin1String(row));
            QVERIFY2(label, row);
            const QRect box = label->geometry();
            QVERIFY2(view.rect().contains(box), row);
            // Counts the free pixel rows between two labels: a bottom of 73 and a top of 84 leave
            // 84 - 73 - 1 = 10. The -1 start skips the check for the first row.
            if (previousBottom >= 0)
                QVERIFY2(box.top() - previousBottom - 1 >= 10, row);
            previousBottom = box.bottom();
            // The icon has no text to measure, but it is skipped only after its bottom is stored,
            // so the name's distance from it is still checked.
            if (label->objectName() == QLatin1String("aboutIcon"))
                continue;
            // The text, as the label lays it out at its width, needs no more than its box.
            QVERIFY2(label->heightForWidth(box.width()) <= box.height(),
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(row).arg(label->heightForWidth(box.width())).arg(box.height())));
            // A label without word wrap does not break lines to fit, so the height check above
            // would miss text that is too wide.
            QVERIFY2(label->sizeHint().width() <= box.width() || label->wordWrap(), row);
            // Taken from the label's own font, as the bold name is wider than regular text. Labels
            // not set to plain text may hold markup, whose tags would be measured as words, so
            // they are let through.
            const QFontMetrics metrics(label->font());
            // No word runs past the edge.
            for (const QString &word : label->text().split(QRegularExpression(QStringLiteral("\\s+"))))
                QVERIFY2(label->textFormat() != Qt::PlainText || metrics.horizontalAdvance(word) <= box.width(),
                         qPrintable(QStringLiteral("%1: %2").arg(row, word)));
        }
    }

    // Without an application icon the icon area stays, empty; the other rows are as usual.
    void noIcon()
    {
        const QIcon saved = QApplication::windowIcon();
        QApplication::setWindowIcon(QIcon());
        AboutView view([] { return platform::BundleInfo(QVariantMap{{"CFBundleName", "Schemora"}}); });
        view.show();
        // Restored before the first check, because a failing check leaves the slot at once and
        // later tests would run without an icon. The view must already have been shown by then.
        QApplication::setWindowIcon(saved);
        auto *icon = view.findChild<QLabel *>(QStringLiteral("aboutIcon"));
        QCOMPARE(icon->size(), QSize(64, 64));
        QVERIFY(icon->pixmap().isNull());
        QCOMPARE(text(view, "aboutName"), QStringLiteral("Schemora"));
    }

    void creditLink()
    {
        AboutView view;
        view.show();
        auto *credit = view.findChild<QLabel *>(QStringLiteral("aboutCredit"));
        QVERIFY(credit);
        QVERIFY(credit->text().contains(QLatin1String("Thanks to Ada Example for the inspiration behind Schemora.")));
        // With openExternalLinks on, QLabel opens links itself and does not emit linkActivated, so
        // the view's own handling would be bypassed.
        QVERIFY(!credit->openExternalLinks());
        // Has to exist before the signal is emitted to record what gets opened. Emitting directly
        // avoids having to click the exact spot of the link in the text.
        apptest::BrowserRecorder browser;
        Q_EMIT credit->linkActivated(QStringLiteral("https://github.com/ada-example/scheme-switcher"));
        QCOMPARE(browser.opened, (QList<QUrl>{QUrl(QStringLiteral("https://github.com/ada-example/scheme-switcher"))}));
    }
};

SCHEMORA_TEST_MAIN(TestAbout)
#include "tst_about.moc"

// Pictures of the main window with each menu open and of the About window, written next to the
// test binary (snapshots/*.png) for a person to look at; the checks catch an empty or clipped
// picture.
#include "apptestsupport.h"
#include "app/aboutview.h"
#include "app/appdelegate.h"
#include "app/menucommands.h"
#include "app/schemoraapp.h"
#include "mainwindow/contentview.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>

using namespace app;

namespace {

QString snapshotPath(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Distinct colours in the picture: a blank or single-colour grab has one or two.
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

class TestSnapshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/schemora.svg")));
        XdgFixture &fixture = *xdgFixture();
        fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"),
                          {QStringLiteral("x-scheme-handler/mailto")}, QString()});
        fixture.writeMimeinfoCache();
    }

    void menus_data()
    {
        QTest::addColumn<QString>("menuName");
        QTest::newRow("application") << "applicationMenu";
        QTest::newRow("file") << "fileMenu";
    }

    void menus()
    {
        QFETCH(QString, menuName);
        apptest::RunningApp run;
        SchemoraApp &schemora = run.app;
        schemora.start();
        mainwindow::ContentView *window = schemora.mainWindow();
        window->resize(760, 460);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        auto *menu = window->menuBar()->findChild<QMenu *>(menuName);
        QVERIFY(menu);
        window->menuBar()->setActiveAction(menu->menuAction());
        QTRY_VERIFY(menu->isVisible());
        QTest::qWait(50);

        // The window with the open menu laid over it where the menu bar put it.
        QImage picture = window->grab().toImage();
        const QPoint at = window->mapFromGlobal(menu->geometry().topLeft());
        const QImage menuImage = menu->grab().toImage();
        QPainter painter(&picture);
        painter.drawImage(at, menuImage);
        painter.end();
        QVERIFY(picture.save(snapshotPath(QStringLiteral("main-%1.png").arg(menuName))));

        QVERIFY(QRect(QPoint(0, 0), picture.size()).contains(QRect(at, menuImage.size())));
        QVERIFY(colourCount(menuImage) > 8);
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                QVERIFY2(menu->actionGeometry(action).width() <= menu->width(), qPrintable(action->text()));
        menu->hide();
    }

    void about()
    {
        AboutView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage picture = view.grab().toImage();
        QVERIFY(picture.save(snapshotPath(QStringLiteral("about.png"))));
        QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(284, 190));
        QVERIFY(colourCount(picture) > 16);
    }
};

SCHEMORA_TEST_MAIN(TestSnapshots)
#include "tst_snapshots.moc"

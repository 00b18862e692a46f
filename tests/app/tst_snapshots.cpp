// Pictures of the main window with each menu open, of the About window, of the launch prompt and
// of the update dialogs, written next to the test binary (snapshots/*.png) for a person to look
// at; the checks catch an empty or clipped picture.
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

#include "services/desktopintegration/desktopintegration.h"
#include "services/updates/updatedialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTest>

using namespace app;

namespace {

// Builds the full path for one picture and makes the folder on the way. mkpath() also succeeds
// when the folder exists, so each call can repeat it. Its result is not looked at here: a folder
// that can't be made shows up as a failed save() in the caller.
QString snapshotPath(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Distinct colours in the picture: a blank or single-colour grab has one or two.
int colourCount(const QImage &image)
{
    // Every second pixel of every second row is enough: a 284 x 190 picture needs 142 x 95 = 13490
    // lookups instead of 53960. A null image has no rows and gives 0, which fails each caller's
    // bound.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

// Each test builds the windows it needs afresh, so no row depends on what another left open; only
// the fixture entry and the window icon are shared. Pictures are saved before their contents are
// checked, so a picture that fails is still there to look at.
class TestSnapshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/schemora.svg")));
        XdgFixture &fixture = *xdgFixture();
        // The entry goes in before the cache is written and before a test starts the application,
        // so that a mailto handler is there to be found.
        fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"),
                          {QStringLiteral("x-scheme-handler/mailto")}, QString()});
        fixture.writeMimeinfoCache();
    }

    void menus_data()
    {
        // The column holds the object name of the QMenu. menus() uses it twice, to find the menu
        // and to name the picture, as in main-fileMenu.png.
        QTest::addColumn<QString>("menuName");
        QTest::newRow("application") << "applicationMenu";
        QTest::newRow("file") << "fileMenu";
    }

    void menus()
    {
        QFETCH(QString, menuName);
        // Local to the row: the application goes away on return, also when a failing check returns
        // early.
        apptest::RunningApp run;
        SchemoraApp &schemora = run.app;
        schemora.start();
        mainwindow::ContentView *window = schemora.mainWindow();
        window->resize(760, 460);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        auto *menu = window->menuBar()->findChild<QMenu *>(menuName);
        QVERIFY(menu);
        // Opens the menu as a popup without blocking, so the test can go on and wait for it to
        // become visible.
        window->menuBar()->setActiveAction(menu->menuAction());
        QTRY_VERIFY(menu->isVisible());
        QTest::qWait(50);

        // The window with the open menu laid over it where the menu bar put it.
        QImage picture = window->grab().toImage();
        // A popup is a window of its own, so grabbing the main window leaves it out and its
        // geometry is in screen coordinates. With the window's contents at (100, 50) and the menu
        // at (100, 75), it is drawn at (0, 25).
        const QPoint at = window->mapFromGlobal(menu->geometry().topLeft());
        const QImage menuImage = menu->grab().toImage();
        QPainter painter(&picture);
        painter.drawImage(at, menuImage);
        painter.end();
        QVERIFY(picture.save(snapshotPath(QStringLiteral("main-%1.png").arg(menuName))));

        // The menu must lie wholly inside the window's picture, or the overlay would be cut off. A
        // 200 x 120 menu at (0, 25) ends at x 199 and y 144, well within 760 x 460.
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
        // grab() returns device pixels. At a ratio of 2 the picture is 568 x 380, and dividing
        // brings it back to 284 x 190.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(284, 190));
        QVERIFY(colourCount(picture) > 16);
    }

    // The launch prompt of the desktop integration, over the main window.
    void desktopIntegrationPrompt()
    {
        apptest::RunningApp run;
        run.app.start();
        mainwindow::ContentView *window = run.app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        services::desktopintegration::DesktopIntegrator integrator;
        auto *check = integrator.moveToApplicationsFolderIfNecessary(
            window, run.defaults, run.registry, {QStringLiteral("io.github.schemora.Schemora"), QString()});
        // wait() counts only signals that arrive after it is called, so the prompt has to be shown
        // later from the event loop, not inside the call above.
        QSignalSpy shown(check, &services::desktopintegration::DesktopIntegration::promptShown);
        QVERIFY(shown.wait());
        QWidget *prompt = check->prompt();
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        saveDialog(prompt, QStringLiteral("desktop-integration-prompt.png"));
        prompt->close();
    }

    // The three answers of an update check.
    void updateDialogs_data()
    {
        // The value picks the branch in updateDialogs() and ends the picture's file name. Anything
        // but the first two values takes the failure branch.
        QTest::addColumn<QString>("answer");
        QTest::newRow("available") << "available";
        QTest::newRow("up to date") << "up-to-date";
        QTest::newRow("failed") << "failed";
    }
    void updateDialogs()
    {
        QFETCH(QString, answer);
        apptest::RunningApp run;
        run.app.start();
        mainwindow::ContentView *window = run.app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QDialog *dialog = nullptr;
        if (answer == QLatin1String("available")) {
            services::updates::AppcastItem item;
            item.version = QStringLiteral("1.1.0");
            item.displayVersion = QStringLiteral("1.1");
            // Noon UTC stays on 2 March in local time from UTC-12 to just short of UTC+12.
            item.publicationDate = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
            item.releaseNotes = QStringLiteral("<h3>What’s new</h3><ul><li>Faster start.</li>"
                                               "<li>Restores several schemes at once.</li></ul>");
            item.releaseNotesUrl = QUrl(QStringLiteral("https://schemora.example.org/notes/1.1"));
            item.downloadPage = QUrl(QStringLiteral("https://schemora.example.org/download/1.1"));
            dialog = services::updates::showUpdateAvailable(window, item, QStringLiteral("Schemora"),
                                                            QStringLiteral("1.0.0"));
        } else if (answer == QLatin1String("up-to-date")) {
            dialog = services::updates::showUpToDate(window, QStringLiteral("Schemora"), QStringLiteral("1.0.0"));
        } else {
            dialog = services::updates::showCheckFailed(window, QStringLiteral("Schemora"),
                                                        QStringLiteral("The update server did not answer within "
                                                                       "20 seconds."));
        }
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        saveDialog(dialog, QStringLiteral("update-%1.png").arg(answer));
        dialog->close();
    }

private:
    // Saves the dialog's picture; the checks catch a blank one and a button cut off at its edge.
    static void saveDialog(QWidget *dialog, const QString &name)
    {
        // Lets the event loop run briefly, so that layout and painting still queued are done
        // before the grab. A check that fails below returns from this helper only: the row is
        // marked as failed, but the caller still closes the dialog.
        QTest::qWait(20);
        const QImage picture = dialog->grab().toImage();
        QVERIFY(picture.save(snapshotPath(name)));
        QVERIFY(colourCount(picture) > 8);
        // Buttons may sit in nested widgets, so their corner is mapped to the dialog first. One at
        // x 300 and 90 wide ends at 389: it fits a dialog 390 wide, not one of 380. Hidden buttons
        // don't count.
        for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
            if (button->isVisible())
                QVERIFY2(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())),
                         qPrintable(button->text()));
    }
};

SCHEMORA_TEST_MAIN(TestSnapshots)
#include "tst_snapshots.moc"

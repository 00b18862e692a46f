// The menus: order, titles, shortcuts and actions; the pre-release toggle and its setting; the
// channels the delegate allows.
#include "apptestsupport.h"
#include "app/appdelegate.h"
#include "app/menucommands.h"
#include "app/menustate.h"
#include "app/schemoraapp.h"
#include "mainwindow/contentview.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindow/newhandlerview.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace app;

namespace {

// An item's text as the menu shows it: "-" for a divider, the title otherwise, the shortcut after
// a tab and "[x]"/"[ ]" for a checkable item.
QStringList describe(const QMenu *menu)
{
    QStringList rows;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            rows << QStringLiteral("-");
            continue;
        }
        QString row = action->text();
        if (action->isCheckable())
            row += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
        if (!action->shortcut().isEmpty())
            row += QLatin1Char('\t') + action->shortcut().toString(QKeySequence::PortableText);
        rows << row;
    }
    return rows;
}

// Collects the warnings of its lifetime, to catch Qt's complaint about a shortcut that two
// actions carry.
class WarningCatcher
{
public:
    WarningCatcher()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningCatcher::handler);
    }
    ~WarningCatcher()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList warnings;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg)
            s_current->warnings.append(message);
        if (s_current->m_previous)
            s_current->m_previous(type, context, message);
    }
    static inline WarningCatcher *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TestMenus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_defaultsPath = apptest::freshDefaultsPath();
        makeApp();
    }
    void cleanup()
    {
        m_run.reset();
    }

    void applicationMenu()
    {
        QMenu *menu = m_app->menuCommands()->applicationMenu();
        QCOMPARE(menu->title(), QStringLiteral("Schemora"));
        QCOMPARE(describe(menu), (QStringList{"Check out Tessaline!", "-", "About Schemora", "-",
                                              "Include Beta Updates [ ]", "Check for Updates…", "-",
                                              "Quit\tCtrl+Q"}));
        // The real ellipsis: one character, three bytes.
        QCOMPARE(QStringLiteral("Check for Updates…").toUtf8().size(), 20);
        QAction *promo = action("promoAction");
        QVERIFY(!promo->icon().isNull());
        QVERIFY(!promo->icon().pixmap(16, 16).isNull());
        for (const QAction *action : menu->actions())
            QVERIFY2(action->isEnabled() && action->isVisible(), qPrintable(action->text()));
    }

    void fileMenu()
    {
        QMenu *menu = m_app->menuCommands()->fileMenu();
        QCOMPARE(menu->title(), QStringLiteral("File"));
        QCOMPARE(describe(menu), (QStringList{"New Handler\tCtrl+N", "Restore Handler\tCtrl+Backspace"}));
        const QList<QAction *> bar = m_app->mainWindow()->menuBar()->actions();
        QCOMPARE(bar.size(), 2);
        QCOMPARE(bar.at(0)->menu(), m_app->menuCommands()->applicationMenu());
        QCOMPARE(bar.at(1)->menu(), menu);
    }

    void promoLinkOpensBrowser()
    {
        apptest::BrowserRecorder browser;
        action("promoAction")->trigger();
        QCOMPARE(browser.opened, (QList<QUrl>{QUrl(QStringLiteral("https://tessaline.example.org/"))}));
    }

    void aboutOpensAboutWindow()
    {
        QVERIFY(!m_app->aboutWindow());
        action("aboutAction")->trigger();
        QVERIFY(m_app->aboutWindow());
        QVERIFY(m_app->aboutWindow()->isVisible());
        QCOMPARE(m_app->aboutWindow()->property("windowId").toString(), QStringLiteral("about"));
    }

    // Before the launch sequence there is no controller and the command does nothing; after it,
    // each use asks the controller to check.
    void checkForUpdates()
    {
        QAction *check = action("checkForUpdatesAction");
        QVERIFY(!m_app->appDelegate().updaterController());
        check->trigger(); // nothing to ask: must not crash or show anything
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        m_app->appDelegate().applicationDidFinishLaunching();
        services::updates::UpdaterController *controller = m_app->appDelegate().updaterController();
        QVERIFY(controller);
        QVERIFY(!controller->checkInProgress());
        check->trigger();
        QVERIFY(controller->checkInProgress());
        // While it runs, the item says so each time the menu opens.
        QMenu *menu = m_app->menuCommands()->applicationMenu();
        Q_EMIT menu->aboutToShow();
        QCOMPARE(check->text(), QStringLiteral("Checking for Updates…"));
        controller->cancelCheck();
        Q_EMIT menu->aboutToShow();
        QCOMPARE(check->text(), QStringLiteral("Check for Updates…"));
    }

    // Each command sets its own flag and leaves the other alone; setting never toggles.
    void setManagerFlag()
    {
        store::HandlerManager &manager = m_app->manager();
        MenuCommands *commands = m_app->menuCommands();
        commands->setManagerFlag(store::HandlerManager::ShowingNewHandlerSheetProperty);
        QVERIFY(manager.showingNewHandlerSheet());
        QVERIFY(!manager.showingRestoreConfirmation());
        commands->setManagerFlag(store::HandlerManager::ShowingNewHandlerSheetProperty);
        QVERIFY(manager.showingNewHandlerSheet());

        int writes = 0;
        auto token = manager.observationRegistrar().observe(
            &manager, store::HandlerManager::ShowingRestoreConfirmationProperty, {{}, [&] { ++writes; }});
        manager.setShowingNewHandlerSheet(false);
        commands->requestRestoreConfirmation();
        QCOMPARE(writes, 1);
        QVERIFY(!manager.showingNewHandlerSheet());
    }

    // Ctrl+N from the window opens the add dialog through the menu, twice in a row, and
    // Qt finds no second owner of the shortcut.
    void newHandlerShortcut()
    {
        WarningCatcher catcher;

        mainwindow::ContentView *window = m_app->mainWindow();
        QVERIFY(window->menuOwnsShortcuts());
        QVERIFY(window->newAction()->shortcut().isEmpty());
        QVERIFY(window->restoreAction()->shortcut().isEmpty());
        QVERIFY(QTest::qWaitForWindowActive(window));

        for (int round = 0; round < 2; ++round) {
            QSignalSpy triggered(action("newHandlerAction"), &QAction::triggered);
            // No window manager here gives the focus back after a dialog.
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
            QCOMPARE(triggered.size(), 1);
            QVERIFY(m_app->manager().showingNewHandlerSheet() || window->newHandlerView());
            QTRY_VERIFY(window->newHandlerView() && window->newHandlerView()->isVisible());
            window->newHandlerView()->reject();
            QTRY_VERIFY(!window->newHandlerView());
            QTRY_VERIFY(!m_app->manager().showingNewHandlerSheet());
        }

        for (const QString &warning : catcher.warnings)
            QVERIFY2(!warning.contains(QLatin1String("mbiguous")), qPrintable(warning));
    }

    // Ctrl+Backspace with no row selected shows nothing and the request is dropped at once;
    // with a row selected it shows the confirmation, also a second time after a Cancel.
    void restoreHandlerShortcut()
    {
        mainwindow::ContentView *window = m_app->mainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QSignalSpy triggered(action("restoreHandlerAction"), &QAction::triggered);

        QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
        QCOMPARE(triggered.size(), 1);
        QTRY_VERIFY(!m_app->manager().showingRestoreConfirmation());
        QCOMPARE(window->restoreConfirmation(), nullptr);

        seedOneEntry();
        QTRY_COMPARE(window->model()->rowCount(), 1);
        window->setSelectedHandlers({m_app->manager().handlers().constFirst().id()});
        for (int round = 0; round < 2; ++round) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
            QTRY_VERIFY(window->restoreConfirmation() && window->restoreConfirmation()->isVisible());
            auto *cancel = window->restoreConfirmation()->findChild<QAbstractButton *>(QStringLiteral("confirmCancelButton"));
            QVERIFY(cancel);
            cancel->click();
            QTRY_VERIFY(!window->restoreConfirmation());
            QTRY_VERIFY(!m_app->manager().showingRestoreConfirmation());
            QCOMPARE(m_app->manager().handlers().size(), 1); // Cancel restores nothing
        }
        QCOMPARE(triggered.size(), 3);
    }

    // First launch: unchecked, nothing written. Choosing it stores true; the next launch starts
    // checked; choosing it again stores false (present, not removed). Starting never writes.
    void betaToggleAcrossRestart()
    {
        QAction *beta = action("betaUpdatesAction");
        QVERIFY(beta->isCheckable());
        QVERIFY(!beta->isChecked());
        QCoreApplication::processEvents();
        QVERIFY(!m_defaults->hasKey(QStringLiteral("fetchBetaUpdates")));
        QVERIFY(m_app->appDelegate().allowedUpdateChannels().isEmpty());

        beta->trigger();
        QVERIFY(m_app->menuState().fetchBetaUpdates());
        QTRY_VERIFY(m_defaults->hasKey(QStringLiteral("fetchBetaUpdates")));
        QVERIFY(beta->isChecked());
        QCOMPARE(storedValue(), QStringLiteral("true"));
        // The delegate reads the setting afresh: no restart needed.
        QCOMPARE(m_app->appDelegate().allowedUpdateChannels(), QSet<QString>{QStringLiteral("beta")});

        // Restart: the file now holds true.
        const QByteArray before = fileContents();
        makeApp();
        beta = action("betaUpdatesAction");
        QVERIFY(m_app->menuState().fetchBetaUpdates());
        QVERIFY(beta->isChecked());
        QCoreApplication::processEvents();
        QCOMPARE(fileContents(), before); // starting wrote nothing
        QCOMPARE(m_app->appDelegate().allowedUpdateChannels(), QSet<QString>{QStringLiteral("beta")});

        beta->trigger();
        QTRY_COMPARE(storedValue(), QStringLiteral("false"));
        QVERIFY(!beta->isChecked());
        QVERIFY(m_defaults->hasKey(QStringLiteral("fetchBetaUpdates")));
        QVERIFY(m_app->appDelegate().allowedUpdateChannels().isEmpty());

        makeApp();
        QVERIFY(!action("betaUpdatesAction")->isChecked());
    }

    // A stored value the toggle did not write (another program's text) reads as false and is
    // left alone until the user chooses the item.
    void betaSettingOfAnotherType()
    {
        m_defaults->setString(QStringLiteral("fetchBetaUpdates"), QStringLiteral("yes"));
        m_defaults->sync();
        makeApp();
        QVERIFY(!m_app->menuState().fetchBetaUpdates());
        QVERIFY(m_app->appDelegate().allowedUpdateChannels().isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(storedValue(), QStringLiteral("yes"));
    }

    // Two flips within one turn end where they started: the value did not change, nothing is
    // written (the item stores changes of the value, not clicks).
    void flipBackWithinOneTurn()
    {
        QAction *beta = action("betaUpdatesAction");
        beta->trigger();
        beta->trigger();
        QCoreApplication::processEvents();
        QVERIFY(!m_defaults->hasKey(QStringLiteral("fetchBetaUpdates")));
        QVERIFY(!beta->isChecked());
    }

private:
    void makeApp()
    {
        m_run.reset(); // the old run's settings are written before the new one reads them
        m_run = std::make_unique<apptest::RunningApp>(apptest::servicesWithUnreachableFeed());
        m_app = &m_run->app;
        m_defaults = &m_run->defaults;
        m_app->start();
    }

    QAction *action(const char *name) const
    {
        auto *found = m_app->mainWindow()->menuBar()->findChild<QAction *>(QLatin1String(name));
        if (!found)
            qFatal("no action %s", name);
        return found;
    }

    void seedOneEntry()
    {
        store::URLHandler handler(QUuid::createUuid(),
                                  QUrl(QStringLiteral("file:///usr/share/applications/org.example.Mail.desktop")),
                                  std::nullopt, std::nullopt, QStringLiteral("mailto"));
        m_app->manager().setHandlers({handler});
    }

    // The value as the file holds it.
    QString storedValue() const
    {
        m_defaults->sync();
        QSettings file(m_defaultsPath, QSettings::IniFormat);
        return file.value(QStringLiteral("fetchBetaUpdates")).toString();
    }

    QByteArray fileContents() const
    {
        m_defaults->sync();
        QFile file(m_defaultsPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_defaultsPath;
    std::unique_ptr<apptest::RunningApp> m_run;
    SchemoraApp *m_app = nullptr;                // m_run's
    platform::UserDefaults *m_defaults = nullptr; // m_run's
};

SCHEMORA_TEST_MAIN(TestMenus)
#include "tst_menus.moc"

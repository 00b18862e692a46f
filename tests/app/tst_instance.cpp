// One instance per session, end to end on a private session bus: the desktop hands an
// x-schemora URL to the running instance (gio open through the installed desktop entry), a second
// launch hands its URL over and exits, and without a bus a launch serves its own URL.
#include "apptestsupport.h"
#include "app/appdelegate.h"
#include "app/schemoraapp.h"
#include "mainwindow/contentview.h"
#include "mainwindow/newhandlerview.h"
#include "platform/buildsettings.h"
#include "platform/singleinstance.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace app;

namespace {

const QString appId = QString::fromUtf8(platform::build::appId);

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("schemora.app.debug=true"));
    return env;
}

} // namespace

namespace {

} // namespace

class TestInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        XdgFixture &fixture = *xdgFixture();
        /* 1. the desktop entry as installed, but starting the built binary, and two handlers */
        QFile entry(QStringLiteral(SCHEMORA_UNINSTALLED_DESKTOP));
        QVERIFY2(entry.open(QIODevice::ReadOnly), SCHEMORA_UNINSTALLED_DESKTOP);
        const QByteArray text = entry.readAll();
        QVERIFY(text.contains("DBusActivatable=true"));
        QVERIFY(text.contains("MimeType=x-scheme-handler/x-schemora;"));
        QFile installed(fixture.applicationsDir(XdgFixture::Location::System) + QLatin1Char('/') + appId
                        + QStringLiteral(".desktop"));
        QVERIFY(installed.open(QIODevice::WriteOnly));
        installed.write(text);
        installed.close();
        fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"),
                          {QStringLiteral("x-scheme-handler/mailto")}, QString()});
        fixture.addEntry({QStringLiteral("org.example.Files"), QStringLiteral("Files"),
                          {QStringLiteral("x-scheme-handler/ftp")}, QString()});
        fixture.writeMimeinfoCache(XdgFixture::Location::System);
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-schemora")), appId + QStringLiteral(".desktop"));

        /* 2. this process is the running Schemora */
        m_run = std::make_unique<apptest::RunningApp>();
        m_app = &m_run->app;
        m_instance = std::make_unique<platform::SingleInstance>(appId);
        QCOMPARE(m_instance->claim(), platform::SingleInstance::Role::Primary);
        connect(m_instance.get(), &platform::SingleInstance::openRequested, m_app,
                [this](const QStringList &uris) { m_received << uris; m_app->openUrls(uris); });
        connect(m_instance.get(), &platform::SingleInstance::activateRequested, m_app,
                [this] { ++m_activations; m_app->activate(); });
        // Each request for the add-entry dialog, with the scheme it asks for.
        store::HandlerManager &manager = m_app->manager();
        m_requestToken = manager.observationRegistrar().observe(
            &manager, store::HandlerManager::ShowingNewHandlerSheetProperty, {{}, [this, &manager] {
                if (manager.showingNewHandlerSheet())
                    m_requested << manager.selectedNewHandler().value_or(QString());
            }});
        m_app->start();
    }

    void cleanupTestCase()
    {
        m_requestToken.reset();
        m_instance.reset();
        m_run.reset();
    }

    void objectPath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("dots") << "io.github.schemora.Schemora" << "/io/github/schemora/Schemora";
        QTest::newRow("dashes") << "org.example.my-app" << "/org/example/my_app";
    }
    void objectPath()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        QCOMPARE(platform::SingleInstance::objectPathForId(id), path);
    }

    // gio open → the desktop entry → D-Bus Open on the running instance → the add-entry dialog
    // with "mailto" chosen.
    void desktopOpensRunningInstance()
    {
        QProcess gio;
        gio.start(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("x-schemora://mailto")});
        QVERIFY(gio.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sheetShows(QStringLiteral("mailto")), 15000);
        QTRY_COMPARE(gio.state(), QProcess::NotRunning);
        QCOMPARE(gio.exitCode(), 0);
        QCOMPARE(m_received, QStringList{QStringLiteral("x-schemora://mailto")});
        closeSheet();
    }

    // A second Schemora with a URL finds the name taken, hands the URL over and exits at once.
    void secondLaunchHandsOver()
    {
        m_received.clear();
        QProcess second;
        second.setProcessEnvironment(childEnvironment());
        second.start(QStringLiteral(SCHEMORA_BINARY), {QStringLiteral("x-schemora://ftp")});
        QVERIFY(second.waitForStarted());
        QSignalSpy finished(&second, &QProcess::finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("handed over to the running instance"));
        QCOMPARE(m_received, QStringList{QStringLiteral("x-schemora://ftp")});
        QTRY_VERIFY_WITH_TIMEOUT(sheetShows(QStringLiteral("ftp")), 10000);
        closeSheet();
    }

    // Without a URL the second launch only raises the running window.
    void secondLaunchWithoutUrlActivates()
    {
        const int before = m_activations;
        QProcess second;
        second.setProcessEnvironment(childEnvironment());
        second.start(QStringLiteral(SCHEMORA_BINARY), QStringList{});
        QSignalSpy finished(&second, &QProcess::finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(m_activations, before + 1);
        QVERIFY(m_app->mainWindow()->isVisible());
        QCOMPARE(m_app->mainWindow()->newHandlerView(), nullptr);
    }

    // What arrives over the bus is outside input: texts that are no URL are dropped, the rest
    // pass unchanged (case kept) to the application's rules, which ignore other schemes.
    void busInputIsFiltered()
    {
        m_received.clear();
        QDBusMessage call = QDBusMessage::createMethodCall(appId, platform::SingleInstance::objectPathForId(appId),
                                                           QStringLiteral("org.freedesktop.Application"),
                                                           QStringLiteral("Open"));
        call << QStringList{QStringLiteral("not a url"), QStringLiteral(""), QStringLiteral("X-SCHEMORA://mailto"),
                            QStringLiteral("file:///etc/passwd")}
             << QVariantMap{};
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
        QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
        QVERIFY(answered.wait(10000));
        QVERIFY2(!watcher.isError(), qPrintable(watcher.error().message()));
        QCOMPARE(m_received, (QStringList{QStringLiteral("X-SCHEMORA://mailto"), QStringLiteral("file:///etc/passwd")}));
        QCoreApplication::processEvents();
        QCOMPARE(m_app->mainWindow()->newHandlerView(), nullptr);
        QVERIFY(!m_app->manager().showingNewHandlerSheet());
    }

    // Any host that a URL can carry reaches the dialog, by each way in: the command line of a
    // launch that serves itself, a second launch that hands over, and Open from the desktop.
    void everyHostReachesTheDialog_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("scheme");
        const QString longHost(64, QLatin1Char('a'));
        const QList<std::pair<QString, QString>> cases{
            {QStringLiteral("x-schemora://svn+ssh"), QStringLiteral("svn+ssh")},
            {QStringLiteral("x-schemora://git+ssh"), QStringLiteral("git+ssh")},
            {QStringLiteral("x-schemora://web+mastodon"), QStringLiteral("web+mastodon")},
            {QStringLiteral("x-schemora://ab-"), QStringLiteral("ab-")},
            {QStringLiteral("x-schemora://") + longHost, longHost},
            {QStringLiteral("x-schemora://%66alse"), QStringLiteral("vnc")}, // the same URL as x-schemora://false
        };
        for (const char *way : {"command line", "second launch", "Open"}) {
            for (const auto &[url, scheme] : cases)
                QTest::addRow("%s %s", way, qPrintable(url.left(30))) << QString::fromLatin1(way) << url << scheme;
        }
    }
    void everyHostReachesTheDialog()
    {
        QFETCH(QString, way);
        QFETCH(QString, url);
        QFETCH(QString, scheme);
        m_received.clear();
        m_requested.clear();
        if (way == QLatin1String("command line")) {
            QProcess lone;
            QProcessEnvironment env = childEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=%1/no-bus-here").arg(xdgFixture()->root()));
            lone.setProcessEnvironment(env);
            lone.start(QStringLiteral(SCHEMORA_BINARY), {url});
            QVERIFY(lone.waitForStarted());
            QByteArray log;
            const QByteArray expected = "add-entry dialog requested for " + scheme.toUtf8() + '\n';
            QTRY_VERIFY2_WITH_TIMEOUT((log += lone.readAllStandardError()).contains(expected)
                                          || lone.state() == QProcess::NotRunning,
                                      log.constData(), 15000);
            lone.kill();
            QVERIFY(lone.waitForFinished(5000));
            log += lone.readAllStandardError();
            QVERIFY2(log.contains(expected), log.constData());
            return;
        }
        if (way == QLatin1String("second launch")) {
            QProcess second;
            second.setProcessEnvironment(childEnvironment());
            QSignalSpy finished(&second, &QProcess::finished);
            second.start(QStringLiteral(SCHEMORA_BINARY), {url});
            QVERIFY(finished.wait(15000)); // the event loop runs: this process answers its call
            QCOMPARE(second.exitCode(), 0);
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(appId, platform::SingleInstance::objectPathForId(appId),
                                                               QStringLiteral("org.freedesktop.Application"),
                                                               QStringLiteral("Open"));
            call << QStringList{url} << QVariantMap{};
            // From a connection of its own, as the desktop calls: through the bus, not in-process.
            QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                   QStringLiteral("desktop"));
            QDBusPendingCallWatcher watcher(caller.asyncCall(call));
            QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
            QVERIFY(answered.wait(10000));
        }
        QTRY_COMPARE(m_received, QStringList{url});
        // What the store was asked for; the dialog's own rules then judge the name.
        QTRY_COMPARE(m_requested, QStringList{scheme});
        QTRY_VERIFY(m_app->mainWindow()->newHandlerView());
        closeSheet();
    }

    // The running instance is stopped (kill -STOP): a launch cannot hand its URL over. It says so
    // and starts no instance of its own, since two processes on one settings file lose entries;
    // it waits, and the running instance handles the URL once when it resumes.
    void stoppedInstanceKeepsTheList()
    {
        apptest::PrivateBus bus; // of these processes only: this test process owns the name on its own
        QVERIFY(bus.start());
        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.address));
        QProcessEnvironment noBus = childEnvironment();
        noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=%1/no-bus-here").arg(xdgFixture()->root()));

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(SCHEMORA_BINARY), QStringList{});
        QVERIFY(first.waitForStarted());
        QByteArray firstLog;
        QTRY_VERIFY2_WITH_TIMEOUT((firstLog += first.readAllStandardError()).contains("main window shown"),
                                  firstLog.constData(), 15000);
        const pid_t firstPid = pid_t(first.processId());
        QCOMPARE(::kill(firstPid, SIGSTOP), 0);
        auto resume = qScopeGuard([firstPid] { ::kill(firstPid, SIGCONT); });

        QProcess second;
        second.setProcessEnvironment(env);
        QSignalSpy secondDone(&second, &QProcess::finished);
        second.start(QStringLiteral(SCHEMORA_BINARY), {QStringLiteral("x-schemora://mailto")});
        QByteArray secondLog;
        QTRY_VERIFY2_WITH_TIMEOUT((secondLog += second.readAllStandardError()).contains("is not responding"),
                                  secondLog.constData(), 60000);
        QVERIFY2(secondLog.contains("Schemora (process " + QByteArray::number(firstPid) + ") is not responding; "
                                    "x-schemora://mailto will open there once it responds"),
                 secondLog.constData());
        QCOMPARE(second.state(), QProcess::Running); // waiting for the answer, with no window of its own
        QVERIFY2(!secondLog.contains("store created"), secondLog.constData());

        // A launch without the bus cannot reach it at all: the settings are taken, it says so.
        QProcess lone;
        lone.setProcessEnvironment(noBus);
        QSignalSpy loneDone(&lone, &QProcess::finished);
        lone.start(QStringLiteral(SCHEMORA_BINARY), {QStringLiteral("x-schemora://ftp")});
        QVERIFY(loneDone.wait(30000));
        const QByteArray loneLog = lone.readAllStandardError();
        QVERIFY2(lone.exitCode() != 0, loneLog.constData());
        QVERIFY2(loneLog.contains("(process " + QByteArray::number(firstPid) + ") is using"), loneLog.constData());
        QVERIFY2(loneLog.contains("x-schemora://ftp was not opened"), loneLog.constData());
        QVERIFY2(!loneLog.contains("store created"), loneLog.constData());

        resume.dismiss();
        QCOMPARE(::kill(firstPid, SIGCONT), 0);
        QTRY_VERIFY2_WITH_TIMEOUT((firstLog += first.readAllStandardError()).contains("add-entry dialog requested for mailto"),
                                  firstLog.constData(), 15000);
        QCOMPARE(firstLog.count("add-entry dialog requested"), 1);
        QVERIFY(secondDone.wait(15000) || second.state() == QProcess::NotRunning);
        secondLog += second.readAllStandardError();
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(secondLog.contains("handed over to the running instance"), secondLog.constData());
        QVERIFY2(!secondLog.contains("store created"), secondLog.constData());

        // Killed, it leaves a stale lock, which the next launch takes over.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QProcess next;
        next.setProcessEnvironment(noBus);
        next.start(QStringLiteral(SCHEMORA_BINARY), {QStringLiteral("x-schemora://ftp")});
        QVERIFY(next.waitForStarted());
        QByteArray nextLog;
        QTRY_VERIFY2_WITH_TIMEOUT((nextLog += next.readAllStandardError()).contains("add-entry dialog requested for ftp"),
                                  nextLog.constData(), 15000);
        next.kill();
        QVERIFY(next.waitForFinished(5000));
    }

    // With no session bus the launch cannot reach the running instance and serves its URL itself.
    void withoutBusServesItself()
    {
        m_received.clear();
        QProcess lone;
        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=%1/no-bus-here").arg(xdgFixture()->root()));
        lone.setProcessEnvironment(env);
        lone.setProcessChannelMode(QProcess::SeparateChannels);
        lone.start(QStringLiteral(SCHEMORA_BINARY), {QStringLiteral("x-schemora://mailto")});
        QVERIFY(lone.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += lone.readAllStandardError()).contains("add-entry dialog requested for mailto"),
                                 15000);
        QCOMPARE(lone.state(), QProcess::Running); // it is its own instance now
        QVERIFY(!log.contains("handed over"));
        lone.kill();
        QVERIFY(lone.waitForFinished(5000));
        QVERIFY(m_received.isEmpty());
    }

private:
    bool sheetShows(const QString &scheme) const
    {
        mainwindow::NewHandlerView *sheet = m_app->mainWindow()->newHandlerView();
        return sheet && sheet->isVisible() && sheet->urlScheme() == scheme;
    }

    void closeSheet()
    {
        m_app->mainWindow()->newHandlerView()->reject();
        QTRY_VERIFY(!m_app->mainWindow()->newHandlerView());
        QTRY_VERIFY(!m_app->manager().showingNewHandlerSheet());
    }

    std::unique_ptr<apptest::RunningApp> m_run;
    SchemoraApp *m_app = nullptr; // m_run's
    std::unique_ptr<platform::SingleInstance> m_instance;
    QStringList m_received;
    QStringList m_requested;
    std::shared_ptr<void> m_requestToken;
    int m_activations = 0;
};

SCHEMORA_TEST_MAIN_ON_PRIVATE_BUS(TestInstance)

#include "tst_instance.moc"

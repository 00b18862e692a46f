// End to end on a private session bus: with no desktop entry installed, the running instance
// asks at launch, "Add to Applications" writes the entry, and then both `gio open` and the
// generic `xdg-open` hand x-schemora URLs through it to the running instance.
#include "apptestsupport.h"
#include "app/appdelegate.h"
#include "app/schemoraapp.h"
#include "mainwindow/contentview.h"
#include "mainwindow/newhandlerview.h"
#include "platform/buildsettings.h"
#include "platform/singleinstance.h"
#include "services/desktopintegration/desktopintegration.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace app;
using services::desktopintegration::DesktopIntegration;

namespace {

// This process plays the running Schemora: it claims the application id on the bus, and the URLs
// that arrive are noted in m_received and passed to SchemoraApp, which opens the add dialog. The
// launchers run as child processes, and this event loop has to keep turning while they do. The
// steps share one slot because the launchers need the entry that the prompt installs first.
// Between launches m_received must be emptied and the dialog closed, or the next step would see
// the previous one's results.
const QString appId = QString::fromUtf8(platform::build::appId);

} // namespace

class TestDesktopIntegrationEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<QMessageBox *>();
        // The entry must come from step 1; one already there would let the launchers succeed
        // without it.
        QVERIFY(!QFileInfo::exists(entryPath()));
        XdgFixture &fixture = *xdgFixture();
        fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"),
                          {QStringLiteral("x-scheme-handler/mailto")}, QString()});
        fixture.addEntry({QStringLiteral("org.example.Files"), QStringLiteral("Files"),
                          {QStringLiteral("x-scheme-handler/ftp")}, QString()});
        // Written after both entries so that the cache can list them; mailto and ftp are the
        // schemes opened later.
        fixture.writeMimeinfoCache(XdgFixture::Location::System);

        // The launch services as the program has them, but for the built binary.
        LaunchServices services = apptest::quietServices();
        services.moveToApplicationsFolderIfNecessary =
            [this](QWidget *window, platform::UserDefaults &defaults, const platform::URLSchemeRegistry &registry,
                   services::desktopintegration::Options options) {
                // Otherwise the entry could start this test program. options is a copy, so the
                // caller's stays as it was.
                options.executablePath = QStringLiteral(SCHEMORA_BINARY);
                m_check = m_integrator.moveToApplicationsFolderIfNecessary(window, defaults, registry, options);
            };
        m_run = std::make_unique<apptest::RunningApp>(services);
        m_app = &m_run->app;
        m_instance = std::make_unique<platform::SingleInstance>(appId);
        // Launches hand over to whoever owns the name, so the test is pointless unless this
        // process is primary.
        QCOMPARE(m_instance->claim(), platform::SingleInstance::Role::Primary);
        // Connected before start() so that no early request is lost. The URL is noted before it is
        // opened.
        connect(m_instance.get(), &platform::SingleInstance::openRequested, m_app,
                [this](const QStringList &uris) { m_received << uris; m_app->openUrls(uris); });
        m_app->start();
    }

    void cleanupTestCase()
    {
        // The instance goes first, so no request can reach an application that is being torn down.
        // m_app points into m_run and must not be used after this.
        m_instance.reset();
        m_run.reset();
    }

    void addThenBothLaunchersReachTheInstance()
    {
        /* 1. the prompt over the main window; "Add to Applications" */
        QTRY_VERIFY(m_check);
        // Set up before the click, since the result may come while the click is handled. wait()
        // only notices new signals, which is why size() is asked first below.
        QSignalSpy finished(m_check.data(), &DesktopIntegration::finished);
        QTRY_VERIFY(m_check->prompt());
        QCOMPARE(m_check->prompt()->parentWidget(), static_cast<QWidget *>(m_app->mainWindow()));
        QTest::mouseClick(m_check->prompt()->findChild<QPushButton *>(QStringLiteral("addToApplicationsButton")),
                          Qt::LeftButton);
        QVERIFY(finished.size() || finished.wait());
        QCOMPARE(finished.front().front().value<DesktopIntegration::Result>(), DesktopIntegration::Result::Installed);
        QTRY_COMPARE_WITH_TIMEOUT(XdgFixture::gioDefaultFor(QStringLiteral("x-schemora")),
                                  appId + QStringLiteral(".desktop"), 15000);

        /* 2. gio open: GIO starts the binary, which hands the URL to this instance */
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        openWith(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("x-schemora://mailto")}, environment);
        // Comparing the whole list also catches a URL delivered twice or altered on the way.
        QCOMPARE(m_received, QStringList{QStringLiteral("x-schemora://mailto")});
        QTRY_VERIFY_WITH_TIMEOUT(addDialogShows(QStringLiteral("mailto")), 15000);
        closeAddDialog();

        /* 3. xdg-open's generic road (no desktop named; it only checks that a display is set) */
        m_received.clear();
        // xdg-open chooses a desktop's own opener from the first four, and BROWSER names a program
        // it may fall back on.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
            environment.remove(QString::fromLatin1(name));
        if (!environment.contains(QStringLiteral("DISPLAY")))
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        openWith(QStringLiteral("xdg-open"), {QStringLiteral("x-schemora://ftp")}, environment);
        QCOMPARE(m_received, QStringList{QStringLiteral("x-schemora://ftp")});
        QTRY_VERIFY_WITH_TIMEOUT(addDialogShows(QStringLiteral("ftp")), 15000);
        closeAddDialog();
    }

private:
    // Runs the launcher while this event loop serves the bus, and waits for the URL to arrive.
    void openWith(const QString &launcher, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(launcher, arguments);
        QVERIFY(process.waitForStarted());
        // These checks spin the event loop while they wait. A blocking waitForFinished() would
        // leave the started binary without an answer from this process. Exit status and code mean
        // something only once the process has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!m_received.isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    bool addDialogShows(const QString &scheme) const
    {
        mainwindow::NewHandlerView *dialog = m_app->mainWindow()->newHandlerView();
        return dialog && dialog->isVisible() && dialog->urlScheme() == scheme;
    }

    // Needs an open dialog, so call it after addDialogShows() has held. It waits for both the view
    // and the store's flag to clear, so the next URL starts from a closed state.
    void closeAddDialog()
    {
        m_app->mainWindow()->newHandlerView()->reject();
        QTRY_VERIFY(!m_app->mainWindow()->newHandlerView());
        QTRY_VERIFY(!m_app->manager().showingNewHandlerSheet());
    }

    static QString entryPath()
    {
        return xdgFixture()->applicationsDir(XdgFixture::Location::User) + QLatin1Char('/') + appId
            + QStringLiteral(".desktop");
    }

    // Declared before m_run so that it is destroyed after the application whose launch service
    // calls it.
    services::desktopintegration::DesktopIntegrator m_integrator;
    // Does not own the check; it turns null by itself if the check is deleted.
    QPointer<DesktopIntegration> m_check;
    std::unique_ptr<apptest::RunningApp> m_run;
    SchemoraApp *m_app = nullptr; // m_run's
    std::unique_ptr<platform::SingleInstance> m_instance;
    QStringList m_received;
};

SCHEMORA_TEST_MAIN_ON_PRIVATE_BUS(TestDesktopIntegrationEndToEnd)

#include "tst_desktopintegration_e2e.moc"

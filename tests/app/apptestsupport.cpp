/*
 * Sets up the surroundings in which tests run the application: a settings path under the fixture's
 * config home, stubbed launch steps, captured browser URLs and a child D-Bus daemon. The fixture
 * must be set before a path is asked for, and the bus address is usable only after start() has
 * returned true.
 */
#include "apptestsupport.h"

#include "xdgfixture.h"

#include <QDesktopServices>
#include <QFile>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {

QString defaultsPath()
{
    return xdgFixture()->configHome() + QStringLiteral("/schemora/schemora.conf");
}

QString freshDefaultsPath()
{
    // RunningApp opens defaultsPath() without clearing it, so a case that needs empty settings
    // calls this first. A file that is already absent is no error.
    const QString path = defaultsPath();
    QFile::remove(path);
    return path;
}

app::LaunchServices quietServices(
    std::function<std::unique_ptr<services::updates::UpdaterController>(services::updates::UpdaterDelegate *,
                                                                        const services::updates::UpdaterOptions &)>
        makeUpdater)
{
    app::LaunchServices services;
    services.moveToApplicationsFolderIfNecessary = [](QWidget *, platform::UserDefaults &,
                                                      const platform::URLSchemeRegistry &,
                                                      const services::desktopintegration::Options &) {};
    services.startTelemetry = [](const QString &, const QList<services::telemetry::Service> &,
                                 const services::telemetry::Options &) {};
    services.makeUpdaterController = std::move(makeUpdater);
    return services;
}

app::LaunchServices servicesWithUnreachableFeed()
{
    return quietServices([](services::updates::UpdaterDelegate *updaterDelegate,
                            services::updates::UpdaterOptions options) {
        options.feedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/appcast.xml"));
        return std::make_unique<services::updates::UpdaterController>(updaterDelegate, options);
    });
}

RunningApp::RunningApp(app::LaunchServices services)
    : defaults(defaultsPath())
    , app(defaults, registry, std::move(services))
{
}

BrowserRecorder::BrowserRecorder()
{
    // Qt calls the slot by its name, so renaming open() would still compile but record nothing.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

BrowserRecorder::~BrowserRecorder()
{
    // Handlers are per process and scheme, so recorders do not nest: destroying one unhooks
    // another still alive.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void BrowserRecorder::open(const QUrl &url)
{
    opened << url;
}

bool PrivateBus::start()
{
    int out[2];
    if (::pipe(out) != 0)
        return false;
    pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, a failed fork or exec gives end of file here instead of
    // blocking, and the address stays empty.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        address += c;
    ::close(out[0]);
    return !address.isEmpty();
}

PrivateBus::~PrivateBus()
{
    // The guard matters because kill() with -1, the value before start() or after a failed fork,
    // would signal every process it may.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace apptest


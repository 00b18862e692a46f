#include "apptestsupport.h"

#include "xdgfixture.h"

#include <QDesktopServices>
#include <QFile>

namespace apptest {

QString defaultsPath()
{
    return xdgFixture()->configHome() + QStringLiteral("/schemora/schemora.conf");
}

QString freshDefaultsPath()
{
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
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

BrowserRecorder::~BrowserRecorder()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void BrowserRecorder::open(const QUrl &url)
{
    opened << url;
}

} // namespace apptest

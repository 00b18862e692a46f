/*
 * Runs the start-up services in a fixed order, through calls that can be replaced. standard()
 * binds these calls to the real services; the constructor only stores what it is given, and
 * applicationDidFinishLaunching() does the work. A call left empty skips its step. The update
 * controller made last is kept here and gets this object as its delegate, through which
 * allowedUpdateChannels() can be asked.
 */
#include "app/appdelegate.h"

#include "app/logging.h"
#include "app/menustate.h"
#include "platform/appsecret.h"
#include "platform/buildsettings.h"
#include "platform/userdefaults.h"

#include <QUrl>

#include <utility>

namespace app {

LaunchServices LaunchServices::standard()
{
    LaunchServices services;
    // The run's integrator lives as long as the delegate that holds these calls.
    auto integrator = std::make_shared<services::desktopintegration::DesktopIntegrator>();
    // The lambda holds the shared pointer by value, so copies of this set use the same integrator
    // and the last copy frees it.
    services.moveToApplicationsFolderIfNecessary = [integrator](QWidget *window, platform::UserDefaults &defaults,
                                                                const platform::URLSchemeRegistry &registry,
                                                                const services::desktopintegration::Options &options) {
        integrator->moveToApplicationsFolderIfNecessary(window, defaults, registry, options);
    };
    services.startTelemetry = &services::telemetry::Telemetry::start;
    services.makeUpdaterController = [](services::updates::UpdaterDelegate *updaterDelegate,
                                        const services::updates::UpdaterOptions &options) {
        return std::make_unique<services::updates::UpdaterController>(updaterDelegate, options);
    };
    return services;
}

// The settings and the registry are kept as references and must outlive the delegate.
AppDelegate::AppDelegate(platform::UserDefaults &defaults, const platform::URLSchemeRegistry &registry,
                         std::function<QWidget *()> window, LaunchServices launchServices, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_registry(registry)
    , m_window(std::move(window))
    , m_launchServices(std::move(launchServices))
{
    setObjectName(QStringLiteral("appDelegate"));
    qCDebug(lcSchemoraApp) << "app delegate created";
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    // Set before the services run, so that a call arriving while one of them is still busy returns
    // at once.
    m_launched = true;
    qCDebug(lcSchemoraApp) << "launch sequence";

    // The window is asked for once here, for the desktop integration; the updater options further
    // down get the function instead, so the window can be looked up later.
    QWidget *const window = m_window ? m_window() : nullptr;
    const QString appId = QString::fromUtf8(platform::build::appId);
    const QString version = QString::fromUtf8(platform::build::shortVersion);

    if (m_launchServices.moveToApplicationsFolderIfNecessary)
        m_launchServices.moveToApplicationsFolderIfNecessary(window, m_defaults, m_registry, {appId, QString()});

    if (m_launchServices.startTelemetry) {
        services::telemetry::Options options;
        options.appVersion = version;
        options.endpoint = QUrl(QString::fromUtf8(platform::build::telemetryUrl));
        m_launchServices.startTelemetry(QString::fromUtf8(platform::build::appSecret),
                                        {services::telemetry::Service::Analytics,
                                         services::telemetry::Service::Crashes},
                                        options);
    }

    if (m_launchServices.makeUpdaterController) {
        services::updates::UpdaterOptions options;
        options.feedUrl = QUrl(QString::fromUtf8(platform::build::updateFeedUrl));
        options.currentVersion = version;
        options.window = m_window;
        // Until this assignment updaterController() answers null, and it stays null when no
        // factory is set; callers have to test for it.
        m_updaterController = m_launchServices.makeUpdaterController(this, options);
    }
}

void AppDelegate::applicationWillTerminate()
{
}

QSet<QString> AppDelegate::allowedUpdateChannels() const
{
    // The same key that BetaUpdatesMenuItem writes, so a changed menu choice counts from the next
    // call on.
    if (m_defaults.boolForKey(QLatin1String(MenuState::settingsKey)))
        return {QStringLiteral("beta")};
    return {};
}

} // namespace app

#pragma once

#include "services/desktopintegration/desktopintegration.h"
#include "services/telemetry/telemetry.h"
#include "services/updates/updatercontroller.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace platform {
class URLSchemeRegistry;
class UserDefaults;
}

namespace app {

// The three outside services that the launch sequence starts, as calls. The standard set calls the
// real services; a test puts its own in to see the order and the arguments.
struct LaunchServices
{
    std::function<void(QWidget *window, platform::UserDefaults &defaults, const platform::URLSchemeRegistry &registry,
                       const services::desktopintegration::Options &options)>
        moveToApplicationsFolderIfNecessary;
    std::function<void(const QString &appSecret, const QList<services::telemetry::Service> &services,
                       const services::telemetry::Options &options)>
        startTelemetry;
    std::function<std::unique_ptr<services::updates::UpdaterController>(
        services::updates::UpdaterDelegate *updaterDelegate, const services::updates::UpdaterOptions &options)>
        makeUpdaterController;

    [[nodiscard]] static LaunchServices standard();
};

// The application's delegate: runs the launch sequence once the event loop runs, owns the update
// controller afterwards, and tells the controller which channels the user allows.
class AppDelegate : public QObject, public services::updates::UpdaterDelegate
{
    Q_OBJECT
public:
    // `window` answers the main window (the parent of the services' dialogs), or nullptr.
    // `registry` is the application's; the desktop integration asks it which entry starts us.
    AppDelegate(platform::UserDefaults &defaults, const platform::URLSchemeRegistry &registry,
                std::function<QWidget *()> window, LaunchServices launchServices = LaunchServices::standard(),
                QObject *parent = nullptr);
    ~AppDelegate() override;

    // Once: desktop integration, then analytics and crash reports, then the update controller.
    // Later calls do nothing.
    void applicationDidFinishLaunching();
    // Termination needs no work: nothing is saved, stopped or released here.
    void applicationWillTerminate();
    [[nodiscard]] bool applicationSupportsSecureRestorableState() const { return true; }

    // {"beta"} while "fetchBetaUpdates" is true, else empty; read from the settings on every call.
    [[nodiscard]] QSet<QString> allowedUpdateChannels() const override;

    // Empty until the launch sequence has run.
    [[nodiscard]] services::updates::UpdaterController *updaterController() const { return m_updaterController.get(); }

private:
    platform::UserDefaults &m_defaults;
    const platform::URLSchemeRegistry &m_registry;
    std::function<QWidget *()> m_window;
    LaunchServices m_launchServices;
    std::unique_ptr<services::updates::UpdaterController> m_updaterController;
    bool m_launched = false;
};

} // namespace app

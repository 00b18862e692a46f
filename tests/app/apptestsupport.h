#pragma once

// What the application-shell tests share: the settings file of the fixture tree, launch services
// that start nothing, a running application on its own settings, and a stand-in browser.
#include "app/appdelegate.h"
#include "app/schemoraapp.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"

#include <QApplication>
#include <QList>
#include <QObject>
#include <QUrl>

#include <QTest>

#include <cstdio>
#include <sys/types.h>

namespace apptest {

// <fixture config home>/schemora/schemora.conf.
[[nodiscard]] QString defaultsPath();
// The same path, with the file that an earlier case left removed.
[[nodiscard]] QString freshDefaultsPath();

// Launch services that start nothing; no update controller unless `makeUpdater` makes one.
[[nodiscard]] app::LaunchServices quietServices(
    std::function<std::unique_ptr<services::updates::UpdaterController>(services::updates::UpdaterDelegate *,
                                                                        const services::updates::UpdaterOptions &)>
        makeUpdater = {});
// The real update controller, pointed at a loopback port where nothing listens: no request
// leaves the machine.
[[nodiscard]] app::LaunchServices servicesWithUnreachableFeed();

// The application made as the program makes it, on the fixture's settings file. Not started.
struct RunningApp
{
    explicit RunningApp(app::LaunchServices services = quietServices());

    platform::UserDefaults defaults;
    platform::URLSchemeRegistry registry;
    app::SchemoraApp app; // made last, destroyed first
};

// Takes what the program hands to the browser (http and https) through Qt's URL-handler hook,
// for its lifetime.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    BrowserRecorder();
    ~BrowserRecorder() override;

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url);
};

// A session bus of the test's own (a dbus-daemon child), so that no other test or desktop owns
// the application ID; stopped when this goes.
struct PrivateBus
{
    PrivateBus() = default;
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    ~PrivateBus();

    // Starts the daemon and reads its address; false when it does not start.
    bool start();

    pid_t pid = -1;
    QByteArray address;
};

} // namespace apptest

// The main of a test that has a private session bus of its own besides the fixture tree, as
// SCHEMORA_TEST_MAIN gives the tree alone.
#define SCHEMORA_TEST_MAIN_ON_PRIVATE_BUS(TestObject)                                         \
    int main(int argc, char **argv)                                                          \
    {                                                                                        \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                             \
        XdgFixture fixture;                                                                  \
        setXdgFixture(&fixture);                                                             \
        apptest::PrivateBus bus;                                                             \
        if (!bus.start()) {                                                                  \
            std::fprintf(stderr, "could not start a private dbus-daemon\n");                 \
            return 1;                                                                        \
        }                                                                                    \
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address);                                    \
        QApplication app(argc, argv);                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                             \
        TestObject tc;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                           \
        return QTest::qExec(&tc, argc, argv);                                                \
    }

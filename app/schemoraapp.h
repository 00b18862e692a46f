#pragma once

#include "app/aboutview.h"
#include "app/appdelegate.h"
#include "app/menustate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

class QDialog;
class QMainWindow;

namespace mainwindow {
class ContentView;
}
namespace platform {
class URLSchemeRegistry;
class UserDefaults;
}
namespace store {
class HandlerManager;
}

namespace app {

class MenuCommands;

// Opens a window by its id: "main" (the one main window) or "about".
class OpenWindowAction
{
public:
    explicit OpenWindowAction(std::function<void(const QString &id)> open);
    void operator()(const QString &id) const;

private:
    std::function<void(const QString &id)> m_open;
};

// The application: makes the long-lived objects of the run, in this order: the delegate, the
// window-opening action, the store (which loads the stored entries) and the menu state; then
// opens the main window ("Schemora") on start() and the About window on request. URLs of the
// application's own scheme reach handleOpenURL.
class SchemoraApp : public QObject
{
    Q_OBJECT
public:
    // Both services outlive the application.
    SchemoraApp(platform::UserDefaults &defaults, platform::URLSchemeRegistry &registry,
                LaunchServices launchServices = LaunchServices::standard(),
                AboutView::BundleProvider bundle = &platform::BundleInfo::main, QObject *parent = nullptr);
    ~SchemoraApp() override;

    static constexpr const char *ownScheme = "x-schemora";
    // Gives the application its window icon unless it has one. The launch sequence does it,
    // after the first frame: the icon loads the SVG icon engine, and that frame does not show it.
    static void ensureWindowIcon();

    // Opens the "main" window, then, once its first frame is painted (the window manager has
    // placed it), runs the delegate's launch sequence and handles `urls` (the command line's), in
    // that order.
    void start(const QStringList &urls = {});

    // x-schemora://<scheme> asks the main window for the add dialog with <scheme> chosen
    // ("false" chooses "vnc"). Any other scheme (case-sensitive), or no host: nothing happens.
    void handleOpenURL(const QString &url);
    // For URLs from outside the running process (another launch, the desktop): shows the main
    // window, then hands each to handleOpenURL.
    void openUrls(const QStringList &urls);
    // Shows the main window and brings it to the front.
    void activate();

    [[nodiscard]] AppDelegate &appDelegate() { return *m_appDelegate; }
    [[nodiscard]] const OpenWindowAction &openWindow() const { return m_openWindow; }
    [[nodiscard]] store::HandlerManager &manager() { return *m_manager; }
    [[nodiscard]] MenuState &menuState() { return *m_menuState; }
    [[nodiscard]] platform::UserDefaults &defaults() { return m_defaults; }

    // Null until first opened.
    [[nodiscard]] mainwindow::ContentView *mainWindow() const;
    [[nodiscard]] MenuCommands *menuCommands() const { return m_menuCommands; }
    // Null while closed.
    [[nodiscard]] AboutView *aboutWindow() const { return m_aboutWindow; }

Q_SIGNALS:
    // The main window was exposed on screen for the first time.
    void mainWindowShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openWindowWithId(const QString &id);
    void showMainWindow();
    void showAboutWindow();
    void centreOnMainWindow(QWidget *dialog) const;
    void finishLaunching();

    platform::UserDefaults &m_defaults;
    platform::URLSchemeRegistry &m_registry;
    AboutView::BundleProvider m_bundle;

    // Made in this order, and destroyed in the reverse.
    std::unique_ptr<AppDelegate> m_appDelegate;
    OpenWindowAction m_openWindow;
    std::unique_ptr<store::HandlerManager> m_manager;
    std::unique_ptr<MenuState> m_menuState;

    std::jthread m_collationLoad; // beside the window's construction, for the sort when it is shown
    std::unique_ptr<mainwindow::ContentView> m_mainWindow;
    MenuCommands *m_menuCommands = nullptr; // owned by the main window's menu bar
    QPointer<AboutView> m_aboutWindow;      // deletes itself when closed
    bool m_mainWindowExposed = false;
    QList<QPointer<QDialog>> m_centredDialogs; // shown, not yet on screen
    bool m_mainWindowPainted = false;
    bool m_launchPending = false; // start() was called, the launch sequence has not run yet
    QStringList m_launchUrls;     // the command line's, handled after the launch sequence
    static constexpr int unpaintedLaunchDelayMs = 3000;
};

} // namespace app

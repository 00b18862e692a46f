#include "app/schemoraapp.h"

#include "app/logging.h"
#include "app/menucommands.h"
#include "app/openedurl.h"
#include "mainwindow/contentview.h"
#include "mainwindow/sortorder.h"
#include "platform/stretches.h"
#include "store/handlermanager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QDialog>
#include <QScreen>
#include <QEvent>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace app {

namespace {

std::unique_ptr<store::HandlerManager> makeStore(platform::UserDefaults &defaults,
                                                 platform::URLSchemeRegistry &registry)
{
    auto manager = std::make_unique<store::HandlerManager>(defaults, registry);
    qCDebug(lcSchemoraApp) << "store created with" << manager->handlers().size() << "entries";
    return manager;
}

} // namespace

OpenWindowAction::OpenWindowAction(std::function<void(const QString &id)> open)
    : m_open(std::move(open))
{
    qCDebug(lcSchemoraApp) << "window-opening action created";
}

void OpenWindowAction::operator()(const QString &id) const
{
    if (m_open)
        m_open(id);
}

SchemoraApp::SchemoraApp(platform::UserDefaults &defaults, platform::URLSchemeRegistry &registry,
                         LaunchServices launchServices, AboutView::BundleProvider bundle, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_registry(registry)
    , m_bundle(std::move(bundle))
    , m_appDelegate(std::make_unique<AppDelegate>(
          defaults, registry, [this]() -> QWidget * { return m_mainWindow.get(); }, std::move(launchServices)))
    , m_openWindow([this](const QString &id) { openWindowWithId(id); })
    , m_manager(makeStore(defaults, registry))
    , m_menuState(std::make_unique<MenuState>(defaults))
{
    setObjectName(QStringLiteral("schemoraApp"));
    if (QCoreApplication *core = QCoreApplication::instance())
        connect(core, &QCoreApplication::aboutToQuit, m_appDelegate.get(), &AppDelegate::applicationWillTerminate);
}

SchemoraApp::~SchemoraApp()
{
    delete m_aboutWindow.data();
    m_mainWindow.reset(); // before the store that it shows
}

mainwindow::ContentView *SchemoraApp::mainWindow() const
{
    return m_mainWindow.get();
}

void SchemoraApp::start(const QStringList &urls)
{
    m_openWindow(QStringLiteral("main"));
    // The delegate's launch (the integration check, telemetry, the update controller) and the
    // first URLs have no part in the window's first frame: they wait until it is painted. By then
    // the window manager has mapped and placed the window, so their dialogs (the integration
    // prompt, the add dialog) are centred on it and leave its title bar alone; and the window has
    // seen the store's flags once, so it sees these requests as changes.
    m_launchUrls = urls;
    m_launchPending = true;
    if (m_mainWindowPainted)
        QTimer::singleShot(0, this, &SchemoraApp::finishLaunching);
    // A window that is never exposed (started minimised, say) does not hold the launch back.
    QTimer::singleShot(unpaintedLaunchDelayMs, this, &SchemoraApp::finishLaunching);
}

void SchemoraApp::finishLaunching()
{
    if (!std::exchange(m_launchPending, false))
        return;
    ensureWindowIcon();
    m_appDelegate->applicationDidFinishLaunching();
    for (const QString &url : std::exchange(m_launchUrls, {}))
        handleOpenURL(url);
}

void SchemoraApp::ensureWindowIcon()
{
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/schemora.svg")));
}

void SchemoraApp::handleOpenURL(const QString &url)
{
    const OpenedURL parts = OpenedURL::parse(url);
    if (!parts.scheme || *parts.scheme != QLatin1String(ownScheme))
        return;
    if (!parts.host)
        return;
    const QString scheme = *parts.host == QLatin1String("false") ? QStringLiteral("vnc") : *parts.host;
    qCDebug(lcSchemoraApp).noquote() << "add-entry dialog requested for" << scheme;
    m_manager->setSelectedNewHandler(scheme);
    m_manager->setShowingNewHandlerSheet(true);
}

void SchemoraApp::openUrls(const QStringList &urls)
{
    activate();
    for (const QString &url : urls)
        handleOpenURL(url);
}

void SchemoraApp::activate()
{
    m_openWindow(QStringLiteral("main"));
}

void SchemoraApp::openWindowWithId(const QString &id)
{
    if (id == QLatin1String("main"))
        showMainWindow();
    else if (id == QLatin1String("about"))
        showAboutWindow();
}

void SchemoraApp::showMainWindow()
{
    if (!m_mainWindow) {
        // The collation data loads once per process; a list to sort loads it while the window is
        // made rather than when it is first shown.
        if (m_manager->handlers().size() >= 2)
            m_collationLoad = platform::startThreadIfAny([] { mainwindow::loadCollation(); });
        m_mainWindow = std::make_unique<mainwindow::ContentView>(*m_manager);
        m_mainWindow->setProperty("windowId", QStringLiteral("main"));
        m_mainWindow->setWindowTitle(tr("Schemora"));
        // Room for the table and the inspector side by side; the content's minimum stays 600 by 400.
        m_mainWindow->resize(m_mainWindow->minimumSizeHint().expandedTo(QSize(820, 480)));
        m_menuCommands = new MenuCommands(*this, m_mainWindow->menuBar());
        // The menu carries Ctrl+N and Ctrl+Backspace; the toolbar keeps its buttons only.
        m_mainWindow->setMenuOwnsShortcuts(true);
        m_mainWindow->installEventFilter(this); // to centre its dialogs
    }
    // A request from another launch or the desktop brings back a minimised window too.
    if (m_mainWindow->isMinimized())
        m_mainWindow->setWindowState(m_mainWindow->windowState() & ~Qt::WindowMinimized);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
    if (QWindow *window = m_mainWindow->windowHandle())
        window->installEventFilter(this);
}

void SchemoraApp::showAboutWindow()
{
    if (!m_aboutWindow) {
        m_aboutWindow = new AboutView(m_bundle);
        m_aboutWindow->setProperty("windowId", QStringLiteral("about"));
        m_aboutWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Chosen again while minimised, it comes back, as the main window does.
    if (m_aboutWindow->isMinimized())
        m_aboutWindow->setWindowState(m_aboutWindow->windowState() & ~Qt::WindowMinimized);
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->activateWindow();
}

void SchemoraApp::centreOnMainWindow(QWidget *dialog) const
{
    // QDialog centres itself on a guess of the window frame (40 pixels of title bar when the
    // decorations are thin), so it sits high; centre its frame on the main window's frame, which
    // the window manager has drawn by now, assuming the same decorations for the dialog. Placed
    // by its client area (setGeometry): before it is mapped, the dialog's own frame is unknown.
    const QRect frame = m_mainWindow->frameGeometry();
    const QPoint clientOffset = m_mainWindow->geometry().topLeft() - frame.topLeft();
    const QSize dialogFrame = dialog->size() + (frame.size() - m_mainWindow->size());
    QPoint topLeft = frame.center() - QPoint(dialogFrame.width() / 2, dialogFrame.height() / 2);
    if (const QScreen *screen = m_mainWindow->screen()) {
        const QRect available = screen->availableGeometry();
        topLeft.setX(qBound(available.left(), topLeft.x(), qMax(available.left(), available.right() - dialogFrame.width())));
        topLeft.setY(qBound(available.top(), topLeft.y(), qMax(available.top(), available.bottom() - dialogFrame.height())));
    }
    dialog->setGeometry(QRect(topLeft + clientOffset, dialog->size()));
}

bool SchemoraApp::eventFilter(QObject *watched, QEvent *event)
{
    if (m_mainWindow && watched == m_mainWindow.get() && event->type() == QEvent::ChildPolished) {
        // A dialog of the main window is about to be shown: watch its first placement.
        auto *dialog = qobject_cast<QDialog *>(static_cast<QChildEvent *>(event)->child());
        if (dialog && !m_centredDialogs.contains(dialog)) {
            m_centredDialogs.removeAll(nullptr);
            m_centredDialogs.append(dialog);
            dialog->installEventFilter(this);
        }
    }
    if (auto *dialog = qobject_cast<QDialog *>(watched); dialog && m_centredDialogs.contains(dialog)) {
        // Until it is on screen: its size settles in its own show handling, after Qt placed it.
        const bool onScreen = dialog->windowHandle() && dialog->windowHandle()->isExposed();
        if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && dialog->isVisible() && !onScreen
            && dialog->isWindow())
            centreOnMainWindow(dialog);
        if (event->type() == QEvent::Hide || onScreen)
            m_centredDialogs.removeAll(dialog);
    }
    if (!m_mainWindowExposed && event->type() == QEvent::Expose && m_mainWindow
        && watched == m_mainWindow->windowHandle() && m_mainWindow->windowHandle()->isExposed()) {
        m_mainWindowExposed = true;
        qCDebug(lcSchemoraApp) << "main window shown";
        Q_EMIT mainWindowShown();
        // The window paints its first frame while it handles this event; a queued call runs after.
        QMetaObject::invokeMethod(
            this,
            [this] {
                qCDebug(lcSchemoraApp) << "main window painted";
                m_mainWindowPainted = true;
                finishLaunching();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app

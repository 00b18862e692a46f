/*
 * Fills the menu bar with the application and File menus and connects their items. The items hold
 * no state of their own: when chosen, they reach the windows, the update controller or the handler
 * manager through SchemoraApp. The File items only raise a flag on the manager. The object is a
 * child of the menu bar and goes with it, while the SchemoraApp reference must stay valid that
 * long.
 */
#include "app/menucommands.h"

#include "app/appdelegate.h"
#include "app/betaupdatesmenuitem.h"
#include "app/menustate.h"
#include "app/schemoraapp.h"
#include "platform/links.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace app {

namespace {

QAction *addItem(QMenu *menu, const QString &title, const char *objectName)
{
    QAction *action = menu->addAction(title);
    action->setObjectName(QLatin1String(objectName));
    // Without this Qt guesses a role from the item's text and may move it to another menu on
    // macOS.
    action->setMenuRole(QAction::NoRole);
    return action;
}

} // namespace

QString MenuCommands::tessalineIconPath()
{
    static const QString path = QStringLiteral(":/images/tessalineIcon.svg");
    return path;
}

MenuCommands::MenuCommands(SchemoraApp &app, QMenuBar *menuBar)
    : QObject(menuBar)
    , m_app(app)
{
    setObjectName(QStringLiteral("menuCommands"));

    m_applicationMenu = menuBar->addMenu(tr("Schemora"));
    m_applicationMenu->setObjectName(QStringLiteral("applicationMenu"));

    // Before the application-information group: the promotional link (left out when the
    // configured address is not a web address) and its divider.
    if (const std::optional<QUrl> promo = platform::Links::promoUrl()) {
        QAction *link = addItem(m_applicationMenu, tr("Check out Tessaline!"), "promoAction");
        link->setIcon(QIcon(tessalineIconPath()));
        link->setIconVisibleInMenu(true);
        connect(link, &QAction::triggered, this, [url = *promo] { platform::Links::openInBrowser(url); });
    }
    // Added even without the promotional link; QMenu by default hides a separator that comes
    // first.
    m_applicationMenu->addSeparator();

    QAction *about = addItem(m_applicationMenu, tr("About Schemora"), "aboutAction");
    // openWindow() returns something callable, which then gets the window's identifier.
    connect(about, &QAction::triggered, this, [this] { m_app.openWindow()(QStringLiteral("about")); });

    m_applicationMenu->addSeparator();
    // The item owns its action, and adding the action to the menu does not change that; as a child
    // of this object the item lives as long as the menu commands.
    m_betaUpdates = new BetaUpdatesMenuItem(m_app.menuState(), m_app.defaults(), this);
    m_applicationMenu->addAction(m_betaUpdates->action());
    QAction *check = addItem(m_applicationMenu, tr("Check for Updates…"), "checkForUpdatesAction");
    connect(check, &QAction::triggered, this, &MenuCommands::runUpdateCheck);
    // While a check runs the item says so; choosing it then brings the check's window forward.
    connect(m_applicationMenu, &QMenu::aboutToShow, check, [this, check] {
        // Looked up at each opening of the menu, because the controller is null until the launch
        // sequence has made it. The text is set only here, so it does not change while the menu
        // stays open.
        const services::updates::UpdaterController *controller = m_app.appDelegate().updaterController();
        check->setText(controller && controller->checkInProgress() ? tr("Checking for Updates…")
                                                                   : tr("Check for Updates…"));
    });

    m_applicationMenu->addSeparator();
    QAction *quit = addItem(m_applicationMenu, tr("Quit"), "quitAction");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Replaces the NoRole given by addItem(), so that macOS can put the item in its usual place.
    quit->setMenuRole(QAction::QuitRole);
    // The windows are asked to close before the application is told to quit.
    connect(quit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); QCoreApplication::quit(); });

    // In place of the standard new items.
    m_fileMenu = menuBar->addMenu(tr("File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    QAction *newHandler = addItem(m_fileMenu, tr("New Handler"), "newHandlerAction");
    newHandler->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newHandler, &QAction::triggered, this, &MenuCommands::requestNewHandlerSheet);
    QAction *restore = addItem(m_fileMenu, tr("Restore Handler"), "restoreHandlerAction");
    restore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    connect(restore, &QAction::triggered, this, &MenuCommands::requestRestoreConfirmation);
}

MenuCommands::~MenuCommands() = default;

void MenuCommands::runUpdateCheck()
{
    // Without a controller the command does nothing.
    if (services::updates::UpdaterController *controller = m_app.appDelegate().updaterController())
        controller->checkForUpdates();
}

void MenuCommands::requestNewHandlerSheet()
{
    setManagerFlag(store::HandlerManager::ShowingNewHandlerSheetProperty);
}

void MenuCommands::requestRestoreConfirmation()
{
    setManagerFlag(store::HandlerManager::ShowingRestoreConfirmationProperty);
}

// Uses the manager's property names to choose a setter. It only ever sets a flag to true; nothing
// here clears it again.
void MenuCommands::setManagerFlag(store::HandlerManager::Property flag)
{
    store::HandlerManager &manager = m_app.manager();
    // There is no default branch, so a compiler that checks enum switches can point out a property
    // added later.
    switch (flag) {
    case store::HandlerManager::ShowingNewHandlerSheetProperty:
        manager.setShowingNewHandlerSheet(true);
        break;
    case store::HandlerManager::ShowingRestoreConfirmationProperty:
        manager.setShowingRestoreConfirmation(true);
        break;
    case store::HandlerManager::HandlersProperty:
    case store::HandlerManager::SelectedNewHandlerProperty:
        break; // not flags
    }
}

} // namespace app

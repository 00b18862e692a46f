#pragma once

#include "store/handlermanager.h"

#include <QObject>

class QMenu;
class QMenuBar;

namespace app {

class BetaUpdatesMenuItem;
class SchemoraApp;

// The application's menu items, put into a window's menu bar:
//   "Schemora": "Check out Tessaline!", divider, "About Schemora", divider,
//               "Include Beta Updates", "Check for Updates…", divider, "Quit" (Ctrl+Q)
//   "File":     "New Handler" (Ctrl+N), "Restore Handler" (Ctrl+Backspace)
// Requests for the main window go through the store's flags; the window acts on them.
class MenuCommands : public QObject
{
    Q_OBJECT
public:
    MenuCommands(SchemoraApp &app, QMenuBar *menuBar);
    ~MenuCommands() override;

    [[nodiscard]] QMenu *applicationMenu() const { return m_applicationMenu; }
    [[nodiscard]] QMenu *fileMenu() const { return m_fileMenu; }

    // Asks the update controller for a check now; nothing before the controller exists.
    void runUpdateCheck();
    void requestNewHandlerSheet();
    void requestRestoreConfirmation();
    // Sets one of the store's two presentation flags to true; never reads or toggles it.
    void setManagerFlag(store::HandlerManager::Property flag);

    // The promoted product's icon, a resource of this program.
    [[nodiscard]] static QString tessalineIconPath();

private:
    SchemoraApp &m_app; // non-owning; the application outlives its windows' menus
    QMenu *m_applicationMenu = nullptr;
    QMenu *m_fileMenu = nullptr;
    BetaUpdatesMenuItem *m_betaUpdates = nullptr; // owned as a child
};

} // namespace app

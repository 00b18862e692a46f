#pragma once

#include "platform/observation.h"

#include <QObject>

class QAction;

namespace platform {
class UserDefaults;
}

namespace app {

class MenuState;

// "Include Beta Updates": a checkable action bound both ways to MenuState::fetchBetaUpdates.
// After each change of the value (not for the value it first shows) the new value is stored under
// "fetchBetaUpdates"; nothing is written otherwise.
class BetaUpdatesMenuItem : public QObject
{
    Q_OBJECT
public:
    BetaUpdatesMenuItem(MenuState &menuState, platform::UserDefaults &defaults, QObject *parent = nullptr);

    [[nodiscard]] QAction *action() const { return m_action; }

private:
    void scheduleUpdate();
    void update();

    MenuState &m_menuState;
    platform::UserDefaults &m_defaults;
    QAction *const m_action; // owned as a child
    platform::ChangeHandler<bool> m_onChange;
    bool m_updatePending = false;
};

} // namespace app

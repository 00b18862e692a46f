/*
 * Keeps a menu tick, the shared menu state and the stored setting in step. A click changes only
 * MenuState; its announcement leads through scheduleUpdate() to update(), which sets the tick and
 * passes the value to m_onChange for storing.
 */
#include "app/betaupdatesmenuitem.h"

#include "app/menustate.h"
#include "platform/userdefaults.h"

#include <QAction>
#include <QSignalBlocker>
#include <QTimer>

namespace app {

BetaUpdatesMenuItem::BetaUpdatesMenuItem(MenuState &menuState, platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_menuState(menuState)
    , m_defaults(defaults)
    , m_action(new QAction(tr("Include Beta Updates"), this))
    , m_onChange([this](bool, bool fetch) {
        m_defaults.setBool(QLatin1String(MenuState::settingsKey), fetch);
        m_defaults.sync();
    })
{
    m_action->setObjectName(QStringLiteral("betaUpdatesAction"));
    m_action->setCheckable(true);
    m_action->setMenuRole(QAction::NoRole);
    connect(m_action, &QAction::triggered, this,
            [this] { m_menuState.setFetchBetaUpdates(!m_menuState.fetchBetaUpdates()); });
    // The announcement comes before the value is stored: read it on the next turn.
    connect(&m_menuState, &MenuState::objectWillChange, this, &BetaUpdatesMenuItem::scheduleUpdate);
    // Shows the starting value and gives m_onChange its first value to compare with.
    update();
}

void BetaUpdatesMenuItem::scheduleUpdate()
{
    // Several announcements in one turn lead to a single update.
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(0, this, &BetaUpdatesMenuItem::update);
}

void BetaUpdatesMenuItem::update()
{
    // Cleared first, so that a change announced during the update schedules another one.
    m_updatePending = false;
    const bool fetch = m_menuState.fetchBetaUpdates();
    {
        const QSignalBlocker blocker(m_action);
        m_action->setChecked(fetch);
    }
    m_onChange.update(fetch);
}

} // namespace app

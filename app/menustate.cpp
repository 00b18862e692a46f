/*
 * Seeds an in-memory flag from the settings, then signals ahead of each overwrite; nothing here
 * saves it.
 */
#include "app/menustate.h"

#include "app/logging.h"
#include "platform/userdefaults.h"

namespace app {

MenuState::MenuState(const platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_fetchBetaUpdates(defaults.boolForKey(QLatin1String(settingsKey)))
{
    qCDebug(lcSchemoraApp) << "menu state created, fetchBetaUpdates" << m_fetchBetaUpdates;
}

void MenuState::setFetchBetaUpdates(bool fetch)
{
    // A directly connected slot still reads the old value here.
    Q_EMIT objectWillChange();
    m_fetchBetaUpdates = fetch;
}

} // namespace app

#pragma once

#include <QObject>

namespace platform {
class UserDefaults;
}

namespace app {

// The menu's view of the pre-release preference. Read once from "fetchBetaUpdates" when made;
// afterwards the menu item writes the setting back on each change (BetaUpdatesMenuItem).
class MenuState : public QObject
{
    Q_OBJECT
public:
    explicit MenuState(const platform::UserDefaults &defaults, QObject *parent = nullptr);

    [[nodiscard]] bool fetchBetaUpdates() const { return m_fetchBetaUpdates; }
    // Announces the coming change on objectWillChange, then stores the value (every write).
    void setFetchBetaUpdates(bool fetch);

    static constexpr const char *settingsKey = "fetchBetaUpdates";

Q_SIGNALS:
    // Before every write; observers read the object again afterwards (on the next turn).
    void objectWillChange();

private:
    bool m_fetchBetaUpdates = false;
};

} // namespace app

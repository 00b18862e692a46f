#pragma once

#include <QString>

class QWidget;

namespace platform {
class UserDefaults;
}

namespace services::desktopintegration {

struct Options
{
    QString appId;          // the desktop file's name without ".desktop"
    QString executablePath; // empty: the running executable
};

// When no installed desktop entry starts the running executable (so x-schemora URLs cannot reach
// it), asks once, window-modal over `window`, whether to add Schemora to the user's applications.
// "Don't ask again" is kept in `defaults`. Never moves, replaces or deletes a file. Returns at once.
void moveToApplicationsFolderIfNecessary(QWidget *window, platform::UserDefaults &defaults, const Options &options);

} // namespace services::desktopintegration

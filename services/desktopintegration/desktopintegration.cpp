#include "services/desktopintegration/desktopintegration.h"

#include "platform/userdefaults.h"

namespace services::desktopintegration {

void moveToApplicationsFolderIfNecessary(QWidget *window, platform::UserDefaults &defaults, const Options &options)
{
    Q_UNUSED(window);
    Q_UNUSED(defaults);
    Q_UNUSED(options);
}

} // namespace services::desktopintegration

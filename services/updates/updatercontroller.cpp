#include "services/updates/updatercontroller.h"

namespace services::updates {

struct UpdaterController::Private
{
    UpdaterDelegate *delegate = nullptr; // non-owning, the delegate outlives us
    UpdaterOptions options;
    bool running = false;
};

UpdaterController::UpdaterController(UpdaterDelegate *updaterDelegate, UpdaterOptions options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->delegate = updaterDelegate;
    d->options = std::move(options);
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::checkForUpdates()
{
}

bool UpdaterController::checkInProgress() const
{
    return d->running;
}

} // namespace services::updates

#include "services/updates/updatercontroller.h"

#include "services/updates/appcast.h"
#include "services/updates/feedfetch.h"
#include "services/updates/updatedialogs.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace services::updates {

struct UpdaterController::Private
{
    UpdaterDelegate *delegate = nullptr; // non-owning, the delegate outlives us
    UpdaterOptions options;
    QNetworkAccessManager *network = nullptr; // made on the first check; a child of the controller
    bool running = false;

    static QCoro::Task<> runCheck(QPointer<UpdaterController> self, Private *d);
};

UpdaterController::UpdaterController(UpdaterDelegate *updaterDelegate, UpdaterOptions options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->delegate = updaterDelegate;
    d->options = std::move(options);
    if (d->options.currentDisplayVersion.isEmpty())
        d->options.currentDisplayVersion = d->options.currentVersion;
}

UpdaterController::~UpdaterController() = default;

bool UpdaterController::checkInProgress() const
{
    return d->running;
}

void UpdaterController::checkForUpdates()
{
    if (d->running)
        return;
    d->running = true;
    if (!d->network)
        d->network = new QNetworkAccessManager(this);
    // Always answers on a later turn of the event loop, even when it fails at once.
    QTimer::singleShot(0, this, [this] { Private::runCheck(QPointer<UpdaterController>(this), d.get()); });
}

QCoro::Task<> UpdaterController::Private::runCheck(QPointer<UpdaterController> self, Private *d)
{
    const UpdaterOptions &options = d->options;
    const QString userAgent = options.appName + QLatin1Char('/') + options.currentVersion;
    FetchResult fetched = co_await fetchFeed(*d->network, options.feedUrl, options.timeout,
                                             options.maximumFeedSize, userAgent);
    if (!self) // destroyed while waiting; `d` went with it
        co_return;

    // The channels are asked for now, so a change of the preference counts without a restart.
    const QSet<QString> channels = d->delegate ? d->delegate->allowedUpdateChannels() : QSet<QString>();
    QWidget *window = options.window ? options.window() : nullptr;

    UpdaterController::Outcome outcome = UpdaterController::Outcome::Failed;
    if (!fetched.body) {
        showCheckFailed(window, options.appName, fetched.error);
    } else if (AppcastParseResult parsed = parseAppcast(*fetched.body); !parsed.appcast) {
        showCheckFailed(window, options.appName, parsed.error);
    } else if (const std::optional<AppcastItem> update =
                   bestUpdate(*parsed.appcast, options.currentVersion, channels)) {
        showUpdateAvailable(window, *update, options.appName, options.currentDisplayVersion);
        outcome = UpdaterController::Outcome::UpdateAvailable;
    } else {
        showUpToDate(window, options.appName, options.currentDisplayVersion);
        outcome = UpdaterController::Outcome::UpToDate;
    }
    d->running = false;
    Q_EMIT self->checkFinished();
    if (self)
        Q_EMIT self->checkEnded(outcome);
}

} // namespace services::updates

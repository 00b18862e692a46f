#include "services/updates/updatercontroller.h"

#include "services/updates/appcast.h"
#include "services/updates/feedfetch.h"
#include "services/updates/updatedialogs.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorofuture.h>

namespace services::updates {

namespace {

// What a check found, judged off the main thread: a feed of a few megabytes takes longer to read
// than a frame lasts.
struct Verdict
{
    UpdaterController::Outcome outcome = UpdaterController::Outcome::Failed;
    QString error;
    std::optional<AppcastItem> item;
    ReleaseNotes notes;
};

Verdict judge(const QByteArray &body, const QString &currentVersion, const QSet<QString> &channels)
{
    Verdict verdict;
    AppcastParseResult parsed = parseAppcast(body);
    if (!parsed.appcast) {
        verdict.error = parsed.error;
    } else if ((verdict.item = bestUpdate(*parsed.appcast, currentVersion, channels))) {
        verdict.outcome = UpdaterController::Outcome::UpdateAvailable;
        verdict.notes = boundReleaseNotes(verdict.item->releaseNotes);
    } else if ((verdict.item = newestWithoutDownloadPage(*parsed.appcast, currentVersion, channels))) {
        verdict.outcome = UpdaterController::Outcome::NoDownloadPage;
    } else {
        verdict.outcome = UpdaterController::Outcome::UpToDate;
    }
    return verdict;
}

} // namespace

struct UpdaterController::Private
{
    UpdaterDelegate *delegate = nullptr; // non-owning, the delegate outlives us
    UpdaterOptions options;
    QNetworkAccessManager *network = nullptr; // made on the first check; a child of the controller
    quint64 lastCheck = 0;
    quint64 runningCheck = 0; // 0 while none runs
    QPointer<QDialog> progress;

    static QCoro::Task<> runCheck(QPointer<UpdaterController> self, Private *d, quint64 check);
    void closeProgress();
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

UpdaterController::~UpdaterController()
{
    d->closeProgress();
}

bool UpdaterController::checkInProgress() const
{
    return d->runningCheck != 0;
}

void UpdaterController::Private::closeProgress()
{
    if (QDialog *dialog = progress.data()) {
        progress.clear();
        QObject::disconnect(dialog, &QDialog::rejected, nullptr, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
}

void UpdaterController::checkForUpdates()
{
    if (d->runningCheck != 0) {
        if (d->progress) {
            d->progress->show();
            d->progress->raise();
            d->progress->activateWindow();
        }
        return;
    }
    const quint64 check = ++d->lastCheck;
    d->runningCheck = check;
    if (!d->network)
        d->network = new QNetworkAccessManager(this);
    d->progress = showChecking(d->options.window ? d->options.window() : nullptr, d->options.appName);
    connect(d->progress, &QDialog::rejected, this, &UpdaterController::cancelCheck);
    Q_EMIT checkInProgressChanged(true);
    // Always answers on a later turn of the event loop, even when it fails at once.
    QTimer::singleShot(0, this, [this, check] { Private::runCheck(QPointer<UpdaterController>(this), d.get(), check); });
}

void UpdaterController::cancelCheck()
{
    if (d->runningCheck == 0)
        return;
    d->runningCheck = 0;
    d->closeProgress();
    // Replies are children of their manager: the fetch ends at once, and its check is no longer
    // the running one, so it shows nothing.
    if (d->network) {
        for (QNetworkReply *reply : d->network->findChildren<QNetworkReply *>())
            reply->abort();
    }
    QPointer<UpdaterController> self(this);
    Q_EMIT checkInProgressChanged(false);
    if (self)
        Q_EMIT checkEnded(Outcome::Cancelled);
}

QCoro::Task<> UpdaterController::Private::runCheck(QPointer<UpdaterController> self, Private *d, quint64 check)
{
    // `d` goes with the controller, and a check that was cancelled shows nothing.
    const auto stillRunning = [&self, d, check] { return self && d->runningCheck == check; };
    if (!stillRunning())
        co_return;
    const UpdaterOptions &options = d->options;
    const QString userAgent = options.appName + QLatin1Char('/') + options.currentVersion;
    FetchResult fetched = co_await fetchFeed(*d->network, options.feedUrl, options.timeout,
                                             options.maximumFeedSize, userAgent);
    if (!stillRunning())
        co_return;

    // The channels are asked for now, so a change of the preference counts without a restart.
    const QSet<QString> channels = d->delegate ? d->delegate->allowedUpdateChannels() : QSet<QString>();
    Verdict verdict;
    if (fetched.body) {
        verdict = co_await QtConcurrent::run(judge, std::move(*fetched.body), options.currentVersion, channels);
        if (!stillRunning())
            co_return;
    } else {
        verdict.error = fetched.error;
    }

    d->runningCheck = 0;
    d->closeProgress();
    QWidget *window = options.window ? options.window() : nullptr;
    switch (verdict.outcome) {
    case UpdaterController::Outcome::UpdateAvailable:
        showUpdateAvailable(window, *verdict.item, verdict.notes, options.appName, options.currentDisplayVersion);
        break;
    case UpdaterController::Outcome::NoDownloadPage:
        showNoDownloadPage(window, *verdict.item, options.appName);
        break;
    case UpdaterController::Outcome::UpToDate:
        showUpToDate(window, options.appName, options.currentDisplayVersion);
        break;
    case UpdaterController::Outcome::Failed:
        showCheckFailed(window, options.appName, verdict.error);
        break;
    case UpdaterController::Outcome::Cancelled:
        break; // never judged: cancelCheck answers for itself
    }
    Q_EMIT self->checkInProgressChanged(false);
    if (self)
        Q_EMIT self->checkFinished();
    if (self)
        Q_EMIT self->checkEnded(verdict.outcome);
}

} // namespace services::updates

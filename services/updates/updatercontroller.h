#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace services::updates {

// Asked by the controller, each time it prepares a check, which channels besides the default one
// it may offer.
class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;
    [[nodiscard]] virtual QSet<QString> allowedUpdateChannels() const = 0;
};

struct UpdaterOptions
{
    QUrl feedUrl;            // RSS 2.0 appcast; https, or http on loopback only
    QString currentVersion;  // the running version, in the form of the feed's sparkle:version
    // The window that the dialogs are modal to; may answer nullptr.
    std::function<QWidget *()> window;
    // Shown in the dialogs; the current version when empty.
    QString currentDisplayVersion;
    QString appName = QStringLiteral("Schemora");
    // A feed that has not answered by then counts as unreadable.
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // Larger feeds are refused.
    qint64 maximumFeedSize = 4 * 1024 * 1024;
};

// The standard updater controller: a user-initiated check of the appcast that shows a progress
// window while it runs and then, window-modal and never blocking, an update available / up to
// date / could not check. The feed is read off the main thread. Nothing is downloaded or run;
// "Download" opens the item's page in the browser.
class UpdaterController : public QObject
{
    Q_OBJECT
public:
    UpdaterController(UpdaterDelegate *updaterDelegate, UpdaterOptions options, QObject *parent = nullptr);
    ~UpdaterController() override;

    // Starts a check and shows that it runs; while one runs, brings its progress window forward,
    // and the one answer comes when the check ends.
    void checkForUpdates();
    // Ends the running check without an answer (its progress window's "Cancel").
    void cancelCheck();
    [[nodiscard]] bool checkInProgress() const;

    enum class Outcome {
        UpdateAvailable,
        UpToDate,
        Failed,
        NoDownloadPage, // a newer version, but no web address to download it from
        Cancelled,      // nothing is shown
    };
    Q_ENUM(Outcome)

Q_SIGNALS:
    // A check started or ended (the menu item reads it).
    void checkInProgressChanged(bool inProgress);
    // The check ended and its dialog is open (for tests and diagnostics).
    void checkFinished();
    // The same moment, with what the dialog says; also when the check was cancelled (no dialog).
    void checkEnded(services::updates::UpdaterController::Outcome outcome);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace services::updates

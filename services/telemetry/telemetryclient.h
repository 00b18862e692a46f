#pragma once

#include "services/telemetry/crashstore.h"
#include "services/telemetry/telemetry.h"

#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace services::telemetry {

// The name of the request header that carries the application secret.
inline constexpr char kSecretHeader[] = "X-Schemora-App-Secret";

// The state directory: `options.stateDir`, else $XDG_STATE_HOME/schemora (~/.local/state/schemora).
[[nodiscard]] QString stateDirectory(const Options &options);

// One run of the client: records the session, decodes the stored crash reports and, with an
// allowed endpoint, sends what waits. Files:
//   <state>/crashes/crash-<s>-<ns>-<pid>.pb   reports waiting to be sent (0600, dir 0700)
//   <state>/crashes/rejected/                  reports that did not decode
//   <state>/analytics/events.jsonl             session events waiting (only with an endpoint)
class TelemetryClient : public QObject
{
    Q_OBJECT
public:
    TelemetryClient(QString appSecret, QList<Service> services, Options options, QObject *parent = nullptr);
    ~TelemetryClient() override;

    // Does the work of a start: record, decode, send. Returns at once; uploadsFinished follows
    // when something was sent.
    void run();

    [[nodiscard]] QString stateDir() const;
    [[nodiscard]] QString crashDirectory() const;
    [[nodiscard]] QString eventQueuePath() const;
    [[nodiscard]] bool sending() const; // an allowed endpoint is set

    // What the last run found.
    [[nodiscard]] QList<CrashReport> pendingReports() const;
    [[nodiscard]] QStringList rejectedReports() const;

    static constexpr int kMaximumQueuedEvents = 100;
    static constexpr int kMaximumPendingReports = 20;

Q_SIGNALS:
    // Every request of the run has been answered; `allAccepted` when each got a 2xx.
    void uploadsFinished(bool allAccepted);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace services::telemetry

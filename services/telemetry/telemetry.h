#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace services::telemetry {

class TelemetryClient;

enum class Service {
    Analytics,
    Crashes,
};

struct Options
{
    QString appVersion;
    QUrl endpoint;      // empty: nothing leaves the machine (the build setting's default)
    QString stateDir;   // empty: $XDG_STATE_HOME/schemora
};

// The usage-analytics and crash-report client, started once per process on the client itself.
// The secret is passed on to the ingestion server only; it is never printed, logged or stored.
class Telemetry
{
public:
    // The first call installs the crash handler (with Service::Crashes) and starts the client;
    // later calls do nothing.
    static void start(const QString &appSecret, const QList<Service> &services, const Options &options);

    // The client that start() made; nullptr before (for tests and diagnostics).
    [[nodiscard]] static TelemetryClient *client();
};

} // namespace services::telemetry

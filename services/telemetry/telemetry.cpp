#include "services/telemetry/telemetry.h"

namespace services::telemetry {

void Telemetry::start(const QString &appSecret, const QList<Service> &services, const Options &options)
{
    Q_UNUSED(appSecret);
    Q_UNUSED(services);
    Q_UNUSED(options);
}

} // namespace services::telemetry

/*
 * Queues a session event in a JSON-lines file, loads the crash reports left on disk and, when the
 * endpoint is allowed, posts both to the server. Telemetry::start sets up crash handling before it
 * makes the client, whose run does the disk work and then starts the upload coroutine. That
 * coroutine follows the order of the services and takes an event or report off the disk only after
 * a 2xx answer, so what failed waits for a later run. The client can be destroyed during any
 * co_await, so both coroutines hold a QPointer to it and test that before they touch Private
 * again.
 */
#include "services/telemetry/telemetry.h"

#include "services/telemetry/crashhandler.h"
#include "services/telemetry/telemetryclient.h"

#include "platform/diagnostics.h"
#include "platform/links.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <sys/stat.h>

namespace services::telemetry {

namespace {

const QString kArea = QStringLiteral("telemetry");

// Reset to null when the client is destroyed, so Telemetry::client never hands out a dangling
// pointer.
TelemetryClient *g_client = nullptr; // owned by the application object

// Only the last component gets mode 0700; missing parents are made by mkpath with the default
// permissions. A directory that already exists is accepted with the mode it has.
bool makePrivateDirectory(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // mkdir also reports EEXIST when a plain file has this name, so the type is tested here.
    return QFileInfo(path).isDir();
}

// A base path of "/v1" and "events" give "/v1/events"; an empty path gives "/events". The rest of
// the address, including a query, stays.
QUrl endpointFor(QUrl base, const QString &what)
{
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    base.setPath(path + what);
    return base;
}

// A file that cannot be opened counts as an empty queue. A line that is no JSON object is skipped,
// and so disappears at the next writeQueue.
QList<QJsonObject> readQueue(const QString &path)
{
    QList<QJsonObject> events;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    while (!file.atEnd()) {
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine().trimmed());
        if (line.isObject())
            events.append(line.object());
    }
    return events;
}

// Takes the list by value because it trims it: of 103 events the first 3 go and 100 are written.
// An empty list removes the file, and a file already absent counts as success.
bool writeQueue(const QString &path, QList<QJsonObject> events)
{
    while (events.size() > TelemetryClient::kMaximumQueuedEvents) // the oldest go first
        events.removeFirst();
    if (events.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    // QSaveFile writes to a temporary file and renames it in commit, so an interrupted write
    // leaves the old queue whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QJsonObject &event : std::as_const(events)) {
        file.write(QJsonDocument(event).toJson(QJsonDocument::Compact));
        file.write("\n");
    }
    // The results of the writes above need no test, because commit returns false when one of them
    // failed.
    return file.commit();
}

} // namespace

QString stateDirectory(const Options &options)
{
    if (!options.stateDir.isEmpty())
        return options.stateDir;
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // relative values are to be ignored
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/schemora");
}

// State shared by run and the two coroutines. These are static and get it as a plain pointer,
// which is valid only while the client lives.
struct TelemetryClient::Private
{
    QString secret; // in memory and in the request header only
    QList<Service> services;
    Options options;
    QString stateDir;
    // Fixed in the constructor. While false, no event is recorded and nothing is posted, but
    // stored crash reports are still decoded.
    bool sending = false;
    QNetworkAccessManager *network = nullptr; // made only when there is somewhere to send to
    QList<CrashReport> pending;
    QStringList rejected;

    static QCoro::Task<> upload(QPointer<TelemetryClient> self, Private *d);
    static QCoro::Task<bool> post(QPointer<TelemetryClient> self, Private *d, QUrl url, QByteArray contentType,
                                  QByteArray body);
};

TelemetryClient::TelemetryClient(QString appSecret, QList<Service> services, Options options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->secret = std::move(appSecret);
    d->services = std::move(services);
    d->options = std::move(options);
    d->stateDir = stateDirectory(d->options);
    d->sending = !d->options.endpoint.isEmpty() && platform::Links::isSecureOrLoopback(d->options.endpoint);
    // User info and query are cut from the logged address, since either can carry credentials.
    if (!d->options.endpoint.isEmpty() && !d->sending)
        platform::warn(kArea, QStringLiteral("address refused (https, or http on loopback only): %1")
                                  .arg(d->options.endpoint.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
}

// Defined here because unique_ptr needs the complete Private to delete it.
TelemetryClient::~TelemetryClient() = default;

QString TelemetryClient::stateDir() const
{
    return d->stateDir;
}

QString TelemetryClient::crashDirectory() const
{
    return d->stateDir + QStringLiteral("/crashes");
}

QString TelemetryClient::eventQueuePath() const
{
    return d->stateDir + QStringLiteral("/analytics/events.jsonl");
}

bool TelemetryClient::sending() const
{
    return d->sending;
}

// Returns a copy, so a caller's list does not change when upload later removes reports that were
// accepted.
QList<CrashReport> TelemetryClient::pendingReports() const
{
    return d->pending;
}

QStringList TelemetryClient::rejectedReports() const
{
    return d->rejected;
}

void TelemetryClient::run()
{
    // In the order the services were given: analytics first, then crash reports.
    for (const Service service : std::as_const(d->services)) {
        switch (service) {
        case Service::Analytics: {
            if (!d->sending) // never recorded when it could never leave
                break;
            const QString queue = eventQueuePath();
            // The state directory is made by its own call first; otherwise mkpath would create it
            // as a mere parent, without mode 0700.
            if (!makePrivateDirectory(d->stateDir) || !makePrivateDirectory(QFileInfo(queue).absolutePath()))
                break;
            // The new event goes to the end, which keeps the file oldest first, as the trimming in
            // writeQueue needs.
            QList<QJsonObject> events = readQueue(queue);
            events.append(QJsonObject{
                {QStringLiteral("event"), QStringLiteral("sessionStart")},
                {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                {QStringLiteral("appVersion"), d->options.appVersion},
            });
            if (!writeQueue(queue, events))
                platform::warn(kArea, QStringLiteral("cannot write %1").arg(queue));
            break;
        }
        case Service::Crashes: {
            CrashReportStore store(crashDirectory());
            CrashReportStore::LoadResult loaded = store.load(kMaximumPendingReports);
            d->pending = std::move(loaded.pending);
            d->rejected = std::move(loaded.rejected);
            for (const QString &path : std::as_const(d->rejected))
                platform::warn(kArea, QStringLiteral("crash report does not decode, set aside as %1").arg(path));
            break;
        }
        }
    }

    if (!d->sending)
        return;
    if (!d->network)
        d->network = new QNetworkAccessManager(this);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    Private::upload(QPointer<TelemetryClient>(this), d.get());
}

// The address and body are taken by value so that they live in the coroutine frame while it is
// suspended.
QCoro::Task<bool> TelemetryClient::Private::post(QPointer<TelemetryClient> self, Private *d, QUrl url,
                                                 QByteArray contentType, QByteArray body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setRawHeader(kSecretHeader, d->secret.toUtf8());
    // A redirect would carry the secret to wherever it points: it counts as a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Gives up after 30 seconds without data. With no HTTP answer the status below is 0, which
    // counts as not accepted.
    request.setTransferTimeout(30000);

    QPointer<QNetworkReply> reply = d->network->post(request, body);
    // A finished reply does not emit the signal again, so waiting for it would never end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // The network manager is a child of the client and the reply a child of the manager, so
    // deleting the client takes both away, and d with them.
    if (!self || !reply)
        co_return false;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool accepted = status >= 200 && status <= 299;
    if (!accepted)
        platform::warn(kArea, QStringLiteral("upload to %1 not accepted: %2")
                                  .arg(url.path(), status ? QString::number(status) : reply->errorString()));
    co_return accepted;
}

QCoro::Task<> TelemetryClient::Private::upload(QPointer<TelemetryClient> self, Private *d)
{
    // Stays true when there was nothing to send.
    bool allAccepted = true;
    for (const Service service : std::as_const(d->services)) {
        if (service == Service::Analytics) {
            const QString queue = self->eventQueuePath();
            const QList<QJsonObject> events = readQueue(queue);
            if (events.isEmpty())
                continue;
            QJsonArray batch;
            // Remembers which events are in this batch, so that only those leave the queue
            // afterwards.
            QSet<QString> ids;
            for (const QJsonObject &event : events) {
                batch.append(event);
                ids.insert(event.value(QStringLiteral("id")).toString());
            }
            const bool accepted =
                co_await post(self, d, endpointFor(d->options.endpoint, QStringLiteral("events")),
                              QByteArrayLiteral("application/json"), QJsonDocument(batch).toJson(QJsonDocument::Compact));
            // d died with the client, so even the loop over d->services must not go on.
            if (!self)
                co_return;
            allAccepted = allAccepted && accepted;
            if (accepted) {
                // The file is read again because it may have changed during the upload. If a and b
                // were sent and c was added meanwhile, c stays queued.
                QList<QJsonObject> remaining = readQueue(queue);
                remaining.removeIf([&ids](const QJsonObject &event) {
                    return ids.contains(event.value(QStringLiteral("id")).toString());
                });
                writeQueue(queue, remaining);
            }
        } else {
            CrashReportStore store(self->crashDirectory());
            // The index moves on only past a report that stays. With A, B and C and only B
            // refused, A is removed at 0, B is kept at 0, C is removed at 1, and B remains.
            for (qsizetype i = 0; i < d->pending.size();) {
                // A copy, because a further run can replace the pending list while this coroutine
                // waits.
                const CrashReport report = d->pending[i];
                const bool accepted = co_await post(self, d, endpointFor(d->options.endpoint, QStringLiteral("crashes")),
                                                    QByteArrayLiteral("application/x-protobuf"), report.bytes);
                if (!self)
                    co_return;
                allAccepted = allAccepted && accepted;
                // An accepted report whose file could not be deleted stays in the list, in step
                // with the disk.
                if (accepted && store.remove(report))
                    d->pending.removeAt(i);
                else
                    ++i;
            }
        }
    }
    Q_EMIT self->uploadsFinished(allAccepted);
}

void Telemetry::start(const QString &appSecret, const QList<Service> &services, const Options &options)
{
    if (g_client)
        return;
    // The client computes its directory with the same function, so the handler's "/crashes" is the
    // one that crashDirectory names. Both must change together.
    const QString stateDir = stateDirectory(options);
    if (services.contains(Service::Crashes)) {
        makePrivateDirectory(stateDir);
        // A failure here only costs new crash reports; the client is still started.
        if (!crash::installCrashHandler(stateDir + QStringLiteral("/crashes"), options.appVersion))
            platform::warn(kArea, QStringLiteral("crash reports are off: cannot open %1/crashes").arg(stateDir));
    }
    g_client = new TelemetryClient(appSecret, services, options, QCoreApplication::instance());
    QObject::connect(g_client, &QObject::destroyed, [] { g_client = nullptr; });
    g_client->run();
}

TelemetryClient *Telemetry::client()
{
    return g_client;
}

} // namespace services::telemetry

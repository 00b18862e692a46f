/*
 * Claims an application ID on a D-Bus connection and, depending on the outcome, either serves
 * calls from later launches or sends this launch's URLs to the owner. claim() comes first and
 * settles the role. In the primary, bus calls land in the endpoint's slots, which check the
 * caller's user and then emit the owner's signals. In a secondary, forwardToPrimary() makes the
 * matching call and turns the reply into a HandOver result. Both sides derive the object path from
 * the ID in the same way, which is how they meet.
 */
#include "platform/singleinstance.h"

#include "platform/urlsyntax.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

#include <unistd.h>

#include <utility>

namespace platform {

namespace {
// Used for outgoing calls; it must equal the endpoint's Q_CLASSINFO string, or the primary would
// not recognise them.
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
}

// The exported object. Its slots are the interface's methods, by their D-Bus names.
class ApplicationEndpoint : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationEndpoint(SingleInstance *owner)
        : QObject(owner)
        , m_owner(owner)
    {
    }

public Q_SLOTS:
    void Activate(const QVariantMap &platform_data)
    {
        if (!callerIsSameUser())
            return;
        // Directly connected handlers run before the slot returns, and the D-Bus reply goes out
        // only after that, so a slow handler can use up the caller's timeout.
        Q_EMIT m_owner->activateRequested(platform_data);
    }

    void Open(const QStringList &uris, const QVariantMap &platform_data)
    {
        if (!callerIsSameUser())
            return;
        // Order is kept. If no text passes, the signal is still emitted, with an empty list.
        QStringList accepted;
        for (const QString &text : uris) {
            if (UrlSyntax::isUrl(text))
                accepted.append(text);
        }
        Q_EMIT m_owner->openRequested(accepted, platform_data);
    }

    void ActivateAction(const QString &action_name, const QVariantList &parameter,
                        const QVariantMap &platform_data)
    {
        if (!callerIsSameUser())
            return;
        Q_EMIT m_owner->actionRequested(action_name, parameter, platform_data);
    }

private:
    // The session bus normally admits only its user, but a bus configured otherwise must not let
    // another account drive this instance.
    bool callerIsSameUser()
    {
        // A direct call within the process has no D-Bus message or connection to ask about, so
        // this test must come first.
        if (!calledFromDBus())
            return true;
        // The message carries the sender's unique name, and the bus itself supplies the user ID
        // for it. A caller that has already left the bus has none and is refused.
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (uid.isValid() && uid.value() == ::getuid())
            return true;
        // Sending an error also stops QtDBus from sending the slot's normal empty reply.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Caller is not the session's user"));
        return false;
    }

    SingleInstance *m_owner; // non-owning, the owner is our parent
};

SingleInstance::SingleInstance(QString appId, QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_appId(std::move(appId))
    , m_connection(std::move(connection))
    , m_endpoint(new ApplicationEndpoint(this))
{
}

SingleInstance::~SingleInstance()
{
    // The name goes before the object, so nobody can reach the name and find the object missing.
    // The endpoint is still alive here; QObject deletes children after this body.
    if (m_role == Role::Primary && m_connection.isConnected())
        m_connection.interface()->unregisterService(m_appId);
    if (m_objectRegistered)
        m_connection.unregisterObject(objectPathForId(m_appId));
}

QString SingleInstance::objectPathForId(const QString &appId)
{
    QString path = QLatin1Char('/') + appId;
    // For example, "org.example.my-app" becomes "/org/example/my_app"; object paths allow no
    // dashes.
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

SingleInstance::Role SingleInstance::claim()
{
    // Primary and Standalone are final; only the other two roles go through the steps below.
    if (m_role != Role::Unclaimed && m_role != Role::Secondary)
        return m_role;
    if (!m_connection.isConnected() || !m_connection.interface()) {
        m_role = Role::Standalone;
        return m_role;
    }

    // Exported before the name is asked for, so that a call queued for the name by the bus
    // (D-Bus activation) finds the object.
    const QString path = objectPathForId(m_appId);
    // The slots are not marked scriptable, so ExportAllSlots is needed to make them callable.
    m_objectRegistered = m_connection.registerObject(path, m_endpoint, QDBusConnection::ExportAllSlots);
    if (!m_objectRegistered) {
        m_role = Role::Standalone;
        return m_role;
    }

    // Without queueing, a taken name is reported at once instead of this process inheriting it
    // later; refusing replacement keeps a later launch from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(m_appId, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_role = Role::Primary;
        return m_role;
    }

    // Without the name the object must not stay exported, and a later claim() needs the path free
    // to register it again.
    m_connection.unregisterObject(path);
    m_objectRegistered = false;
    // Secondary needs both a refusal and a present owner to forward to; an error reply, or a name
    // with no owner at this second look, gives Standalone.
    const bool taken = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered
        && m_connection.interface()->isServiceRegistered(m_appId).value();
    m_role = taken ? Role::Secondary : Role::Standalone;
    return m_role;
}

// Needs a connected bus, as after claim() returned Secondary. The owner lookup blocks; the call
// itself does not.
void SingleInstance::forwardToPrimary(const QStringList &uris, int timeoutMs,
                                      std::function<void(HandOver result, const QString &error)> done)
{
    const QString owner = m_connection.interface()->serviceOwner(m_appId).value();
    // To the owner's unique name: should it go, the call must not reach whoever takes the name next.
    const QString destination = owner.isEmpty() ? m_appId : owner;
    const QString path = objectPathForId(m_appId);
    QDBusMessage call;
    if (uris.isEmpty()) {
        call = QDBusMessage::createMethodCall(destination, path, applicationInterface, QStringLiteral("Activate"));
        call << launchPlatformData();
    } else {
        call = QDBusMessage::createMethodCall(destination, path, applicationInterface, QStringLiteral("Open"));
        call << uris << launchPlatformData();
    }
    // The watcher is a child of this object: if this object is destroyed before the answer, `done`
    // never runs.
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, owner, done = std::move(done)] {
                watcher->deleteLater();
                if (!watcher->isError())
                    return done(HandOver::Delivered, QString());
                const QDBusError error = watcher->error();
                const QString ownerNow = m_connection.interface()->serviceOwner(m_appId).value();
                // Checked before the error type, since an owner that quits can also show up as a
                // missing reply. If the call went to ":1.42" and the name now belongs to ":1.57"
                // or nobody, the result is OwnerGone. With no owner known at the start, any error
                // counts as that.
                if (owner.isEmpty() || ownerNow != owner)
                    return done(HandOver::OwnerGone, error.message());
                if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout)
                    return done(HandOver::NoAnswer, error.message());
                // The same owner still holds the name and the error is no timeout, for instance
                // AccessDenied from callerIsSameUser().
                done(HandOver::Refused, error.message());
            });
}

qint64 SingleInstance::primaryPid() const
{
    const QDBusReply<uint> pid = m_connection.interface()->servicePid(m_appId);
    // 0 stands for unknown, such as when nobody owns the name.
    return pid.isValid() ? qint64(pid.value()) : 0;
}

QVariantMap SingleInstance::launchPlatformData()
{
    // An empty variable counts as unset. With neither set, the map is empty but still sent,
    // because both methods take it as an argument.
    QVariantMap data;
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startupId));
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    return data;
}

} // namespace platform

#include "singleinstance.moc"

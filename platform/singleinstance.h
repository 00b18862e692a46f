#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace platform {

class ApplicationEndpoint;

// One running instance per user session: the instance that owns the application ID on the session
// bus serves org.freedesktop.Application (Activate, Open, ActivateAction) at the object path that
// the Desktop Entry specification's D-Bus activation derives from the ID, so the desktop entry can
// say DBusActivatable=true. A later launch finds the name taken and hands its URLs over.
//
// Calls are accepted only from connections of the same user; what they carry is still outside
// input and is only passed on as parsed URLs for the application's own rules to judge.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        Unclaimed,  // claim() not called yet
        Primary,    // owns the name and serves the interface
        Secondary,  // another process owns the name
        Standalone, // no session bus, or the bus refused the name: handle everything here
    };
    Q_ENUM(Role)

    explicit SingleInstance(QString appId, QDBusConnection connection = QDBusConnection::sessionBus(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // "/io/github/schemora/Schemora" for "io.github.schemora.Schemora": dots become slashes,
    // dashes underscores.
    [[nodiscard]] static QString objectPathForId(const QString &appId);

    // Exports the interface, then asks for the name without queueing. Blocks on the bus (not on
    // an event loop) for the bus's answer only. A secondary may claim again once the owner is gone.
    Role claim();
    [[nodiscard]] Role role() const { return m_role; }
    [[nodiscard]] QString appId() const { return m_appId; }

    enum class HandOver {
        Delivered, // the owner answered
        OwnerGone, // the owner left the bus before it answered: claim again
        NoAnswer,  // the owner still holds the name but did not answer in time
        Refused,   // the owner, or the bus, answered with an error
    };
    Q_ENUM(HandOver)

    // From a secondary: Open with `uris` (Activate when there are none) on the owner. `done` runs
    // on the event loop once the owner answers or leaves, or `timeoutMs` has passed; with the
    // bus's message when not delivered. The caller stays on the bus meanwhile: the owner checks
    // who called before it acts.
    void forwardToPrimary(const QStringList &uris, int timeoutMs,
                          std::function<void(HandOver result, const QString &error)> done);
    // The process that owns the name, when the bus can tell.
    [[nodiscard]] qint64 primaryPid() const;

    // The platform data a launcher gives the instance it starts (startup notification, activation
    // token), taken from this process's environment.
    [[nodiscard]] static QVariantMap launchPlatformData();

Q_SIGNALS:
    void activateRequested(const QVariantMap &platformData);
    // The URIs as the caller wrote them (scheme and host keep their case); only texts of the
    // generic URL syntax are passed on, the others are dropped.
    void openRequested(const QStringList &uris, const QVariantMap &platformData);
    void actionRequested(const QString &actionName, const QVariantList &parameter,
                         const QVariantMap &platformData);

private:
    QString m_appId;
    QDBusConnection m_connection;
    ApplicationEndpoint *m_endpoint = nullptr; // owned as a child
    Role m_role = Role::Unclaimed;
    bool m_objectRegistered = false;
};

} // namespace platform

/*
 * Keeps a second process off the same settings file through a QLockFile whose path derives from
 * that file's. tryLock() tells a live holder from a lock file that cannot be made, and holder()
 * reads back who has it.
 */
#include "platform/instancelock.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

QString lockPathBeside(const QString &settingsFilePath)
{
    const QFileInfo settings(settingsFilePath);
    // Only the last suffix goes: "/a/b.c.conf" gives "/a/b.c.instance.lock".
    return settings.absolutePath() + QLatin1Char('/') + settings.completeBaseName() + QStringLiteral(".instance.lock");
}

} // namespace

InstanceLock::InstanceLock(const QString &settingsFilePath)
    : m_path(lockPathBeside(settingsFilePath))
    , m_lock(m_path)
{
    // Only a dead holder makes the lock stale, never its age: a long run keeps it.
    m_lock.setStaleLockTime(0);
}

InstanceLock::Result InstanceLock::tryLock(int timeoutMs)
{
    // QLockFile creates no folders, so locking would fail while the settings folder does not exist
    // yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_lock.tryLock(timeoutMs))
        return Result::Acquired;
    return m_lock.error() == QLockFile::LockFailedError ? Result::HeldElsewhere : Result::Unavailable;
}

std::optional<InstanceLock::Holder> InstanceLock::holder() const
{
    Holder holder;
    QString appName;
    if (!m_lock.getLockInfo(&holder.pid, &holder.hostName, &appName))
        return std::nullopt;
    return holder;
}

} // namespace platform

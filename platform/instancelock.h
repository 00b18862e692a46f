#pragma once

#include <QLockFile>
#include <QString>

#include <optional>

namespace platform {

// Held, for the whole run, by the one process that owns the settings file: a second process on
// the same file (no session bus, another session's bus, a launch whose hand-over failed) would
// load the list too, and whichever saved last would drop the other's entries.
//
// The lock file lies beside the settings file. It is not "<file>.lock", which QSettings takes for
// itself while it writes. A holder that died leaves a stale lock, which the next process takes.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &settingsFilePath);

    enum class Result {
        Acquired,
        HeldElsewhere, // a live process holds it: see holder()
        Unavailable,   // the file cannot be made (a read-only folder, say)
    };
    Result tryLock(int timeoutMs = 0);

    struct Holder
    {
        qint64 pid = 0;
        QString hostName;
    };
    [[nodiscard]] std::optional<Holder> holder() const;
    [[nodiscard]] QString path() const { return m_path; }

private:
    QString m_path;
    QLockFile m_lock;
};

} // namespace platform

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Makes an existing file unreadable for the calling thread while it lives: its permissions go
// to none and, for a process that runs as root (as CI does), the capabilities that bypass file
// permissions leave the thread's effective set. Both come back on destruction. Capabilities are
// per thread, so only code on this thread is affected. Check `active()`: some sandboxes forbid
// the capability calls.
class UnreadableFile
{
public:
    explicit UnreadableFile(const QString &path)
        : m_path(path)
        , m_permissions(QFile::permissions(path))
    {
        QFile::setPermissions(m_path, QFileDevice::Permissions());
        m_capsChanged = setDacCapabilities(false);
    }
    ~UnreadableFile() { restore(); }
    UnreadableFile(const UnreadableFile &) = delete;
    UnreadableFile &operator=(const UnreadableFile &) = delete;

    // Whether reading the file really fails now.
    [[nodiscard]] bool active() const
    {
        QFile file(m_path);
        return !m_restored && !file.open(QIODevice::ReadOnly);
    }

    void restore()
    {
        if (std::exchange(m_restored, true))
            return;
        if (m_capsChanged)
            setDacCapabilities(true);
        QFile::setPermissions(m_path, m_permissions);
    }

private:
    // Raises or lowers CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in the effective set (they stay
    // permitted, so they can be raised again).
    static bool setDacCapabilities(bool effective)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        for (const unsigned cap : {unsigned(CAP_DAC_OVERRIDE), unsigned(CAP_DAC_READ_SEARCH)}) {
            const unsigned bit = 1u << (cap % 32);
            if (!(data[cap / 32].permitted & bit))
                continue;
            if (effective)
                data[cap / 32].effective |= bit;
            else
                data[cap / 32].effective &= ~bit;
        }
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_capsChanged = false;
    bool m_restored = false;
};

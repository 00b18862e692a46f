#include "platform/userdefaults.h"

#include <QSettings>
#include <QStandardPaths>

namespace platform {

UserDefaults::UserDefaults()
    : UserDefaults(standardFilePath())
{
}

UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
    , m_ok(m_settings->status() == QSettings::NoError)
    // Opening reads the file; a file that is missing is no error, so this is one that exists.
    , m_readFailed(m_settings->status() == QSettings::AccessError)
{
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/schemora/schemora.conf");
}

QString UserDefaults::filePath() const
{
    return m_filePath;
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    // The INI format tags byte arrays ("@ByteArray(...)"), so text never reads back as data.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    m_settings->setValue(key, value);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Read back from the file, a Boolean is the text "true" or "false".
    if (value.typeId() == QMetaType::QString)
        return value.toString() == QLatin1String("true");
    return false;
}

bool UserDefaults::hasKey(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setBool(const QString &key, bool value)
{
    m_settings->setValue(key, value);
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
}

QVariant UserDefaults::rawValue(const QString &key) const
{
    return m_settings->value(key);
}

void UserDefaults::setRawValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

QStringList UserDefaults::childKeys(const QString &group) const
{
    if (group.isEmpty())
        return m_settings->childKeys();
    m_settings->beginGroup(group);
    QStringList keys = m_settings->childKeys();
    m_settings->endGroup();
    return keys;
}

bool UserDefaults::sync()
{
    // QSettings keeps its first error for good; after one, only a fresh object can tell whether
    // this write succeeds.
    if (!m_ok)
        reopen();
    m_settings->sync();
    m_ok = m_settings->status() == QSettings::NoError;
    // A sync that succeeds has read the file (or found none).
    if (m_ok)
        m_readFailed = false;
    return m_ok;
}

bool UserDefaults::ok() const
{
    return m_ok;
}

bool UserDefaults::readFailed() const
{
    return m_readFailed;
}

void UserDefaults::reopen()
{
    // A fresh object on the same file shares the parsed file and its unwritten changes (Qt keeps
    // one per path while any QSettings uses it), so nothing pending is lost by the swap.
    auto fresh = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    m_settings = std::move(fresh);
}

} // namespace platform

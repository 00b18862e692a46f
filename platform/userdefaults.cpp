#include "platform/userdefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>

#include <sys/stat.h>

namespace platform {

namespace {

// What tells one version of the file from the next: a write renames a new file over it.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = 0;

    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec && size == o.size;
    }
};

FileStamp fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_mtim, st.st_size};
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// A key or section name as the INI reader unescapes it: %XX and %UXXXX are characters.
QString unescapedIniKey(QByteArrayView text)
{
    QString key;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const bool wide = i + 1 < text.size() && text[i + 1] == 'U';
            const qsizetype digits = wide ? 4 : 2;
            const qsizetype start = i + (wide ? 2 : 1);
            const bool ok = start + digits <= text.size()
                            && std::all_of(text.data() + start, text.data() + start + digits,
                                           [](char d) { return std::isxdigit(static_cast<unsigned char>(d)) != 0; });
            if (ok) {
                const uint code = QByteArrayView(text.data() + start, digits).toByteArray().toUInt(nullptr, 16);
                key += QChar(char16_t(code));
                i = start + digits - 1;
                continue;
            }
        }
        key += QChar(uchar(c));
    }
    return key;
}

// One logical line of an INI file as QSettings splits them: a quoted part and an escaped line
// break continue it, ";" outside quotes ends it (a line that starts with ";" is a comment).
// Gives the line's text and the position of its first "=" outside quotes (-1 when none).
struct IniLine
{
    QByteArrayView text;
    qsizetype equals = -1;
};

std::optional<IniLine> nextIniLine(QByteArrayView data, qsizetype &pos)
{
    for (;;) {
        while (pos < data.size() && isBlank(data[pos]))
            ++pos;
        if (pos >= data.size())
            return std::nullopt;
        if (data[pos] != ';')
            break;
        while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
            ++pos;
    }
    const qsizetype start = pos;
    qsizetype equals = -1;
    bool quoted = false;
    while (pos < data.size()) {
        const char c = data[pos];
        if (c == '\\') {
            pos += 2;
            continue;
        }
        if ((c == '\n' || c == '\r' || c == ';') && !quoted)
            break;
        if (c == '"')
            quoted = !quoted;
        else if (c == '=' && !quoted && equals < 0)
            equals = pos - start;
        ++pos;
    }
    pos = std::min(pos, data.size());
    const qsizetype end = pos;
    // A comment after the value runs to the end of the physical line.
    if (pos < data.size() && data[pos] == ';')
        while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
            ++pos;
    return IniLine{data.sliced(start, end - start), equals};
}

} // namespace

UserDefaults::UserDefaults()
    : UserDefaults(standardFilePath())
{
}

UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
    // A line it cannot parse is skipped, and no failure to read the rest.
    , m_ok(m_settings->status() != QSettings::AccessError)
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
    m_pending = true;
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
    m_pending = true;
    m_settings->setValue(key, value);
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    m_pending = true;
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    m_pending = true;
    m_settings->remove(key);
}

QVariant UserDefaults::rawValue(const QString &key) const
{
    return m_settings->value(key);
}

void UserDefaults::setRawValue(const QString &key, const QVariant &value)
{
    m_pending = true;
    m_settings->setValue(key, value);
}

std::optional<QByteArray> UserDefaults::valueTextInFile(const QString &key) const
{
    // Only a regular file: opening a FIFO would block.
    QFile file(m_filePath);
    if (!QFileInfo(m_filePath).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    std::optional<QByteArray> found;
    bool topLevel = true; // before any section, or in [General]
    qsizetype pos = 0;
    while (const std::optional<IniLine> line = nextIniLine(data, pos)) {
        if (line->text.front() == '[') {
            QByteArrayView name = line->text.sliced(1);
            if (const qsizetype end = name.indexOf(']'); end >= 0)
                name = name.first(end);
            const QByteArray section = trimmed(name).toByteArray().toLower();
            topLevel = section.isEmpty() || section == "general";
            continue;
        }
        if (!topLevel || line->equals < 0)
            continue;
        if (unescapedIniKey(trimmed(line->text.first(line->equals))) == key)
            found = trimmed(line->text.sliced(line->equals + 1)).toByteArray();
    }
    return found;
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
    // Taken first: dropping the old object in reopen() may already write the file.
    const FileStamp before = fileStamp(m_filePath);
    // QSettings keeps its first error for good; after one, only a fresh object can tell whether
    // this write succeeds.
    if (!m_ok)
        reopen();
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::FormatError) {
        // A line the read could not parse sets that status for good, and it hides whether the
        // write went through: the file tells. A write replaces it; with nothing to write, the
        // read was all there was to do.
        m_ok = !m_pending || !(fileStamp(m_filePath) == before);
    } else {
        m_ok = status == QSettings::NoError;
    }
    // A sync that succeeds has read the file (or found none) and written what was pending.
    if (m_ok) {
        m_readFailed = false;
        m_pending = false;
    }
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

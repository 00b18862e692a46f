#include "platform/userdefaults.h"

#include "platform/regularfile.h"
#include "platform/wordscan.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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

// The characters QSettings' INI reader treats as blanks between lines.
bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Character classes, looked up once per byte: the file is mostly one long value.
enum : unsigned char { LineSpecial = 1, QuotedStop = 2, UnquotedStop = 4 };

constexpr std::array<unsigned char, 256> kCharClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (const char c : {'\n', '\r', '"', ';', '=', '\\'})
        classes[static_cast<unsigned char>(c)] |= LineSpecial;
    // Where a run of plain characters in a value ends; bytes above ASCII are QSettings' to decode.
    for (const char c : {'\\', '"'})
        classes[static_cast<unsigned char>(c)] |= QuotedStop;
    for (int c = 0x80; c < 0x100; ++c)
        classes[size_t(c)] |= QuotedStop;
    // Outside quotes, also the end of the line and a list's comma.
    for (const char c : {',', '\n', '\r', ';'})
        classes[static_cast<unsigned char>(c)] |= UnquotedStop;
    return classes;
}();

inline bool hasClass(char c, unsigned char charClass)
{
    return (kCharClasses[static_cast<unsigned char>(c)] & charClass) != 0;
}

// The bytes of `word` that end a run of plain characters in a value (QuotedStop, and
// UnquotedStop outside quotes).
inline uint64_t valueStops(uint64_t word, bool quoted)
{
    using namespace wordscan;
    uint64_t stops = equal(word, '\\') | equal(word, '"') | nonAscii(word);
    if (!quoted)
        stops |= equal(word, ',') | equal(word, '\n') | equal(word, '\r') | equal(word, ';');
    return stops;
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

// A key that QSettings writes and reads as it is, with no escape.
bool isPlainKey(QStringView key)
{
    return !key.isEmpty() && std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
               || u == '.';
    });
}

// One logical line of an INI file, split as QSettings splits them: a quoted part and an escaped
// line break continue it, ";" outside quotes ends it, a line that starts with ";" is a comment.
// Gives the line's text and the position of its first "=" outside quotes (-1 when none).
struct IniLine
{
    QByteArrayView text;
    qsizetype equals = -1;
};

// Reads on from `i` in a line, with `quoted` as it stands there, to the line's end, or with
// `toEquals` to its first "=" outside quotes if that comes first: the position of either.
qsizetype scanIniLine(QByteArrayView data, qsizetype i, bool quoted, bool toEquals)
{
    const qsizetype size = data.size();
    const char *const d = data.data();
    while (i < size) {
        while (!hasClass(d[i], LineSpecial))
            if (++i == size)
                return size;
        const char c = d[i];
        if (c == '=' && toEquals && !quoted)
            return i;
        ++i;
        if (c == '\\') {
            if (i < size) {
                const char next = d[i++];
                if (i < size && ((next == '\n' && d[i] == '\r') || (next == '\r' && d[i] == '\n')))
                    ++i;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c != '=' && !quoted) { // a line break or ";"
            return i - 1;
        }
    }
    return i;
}

// The end of the line that goes on at `i`, with `quoted` as it stands there.
qsizetype iniLineEnd(QByteArrayView data, qsizetype i, bool quoted)
{
    return scanIniLine(data, i, quoted, false);
}

// With `stopAtEquals`, a line with a "=" that is no section header ends there: its text is the
// part before it, and `pos` is just after it, where the caller reads on.
std::optional<IniLine> nextIniLine(QByteArrayView data, qsizetype &pos, bool stopAtEquals = false)
{
    const qsizetype size = data.size();
    const char *const d = data.data();
    qsizetype lineStart = pos;
    // Blanks, then comment lines.
    for (;;) {
        while (lineStart < size && isIniSpace(d[lineStart]))
            ++lineStart;
        if (lineStart == size || d[lineStart] != ';')
            break;
        while (lineStart < size && d[lineStart] != '\n' && d[lineStart] != '\r')
            ++lineStart;
    }
    if (lineStart == size) {
        pos = size;
        return std::nullopt;
    }
    const qsizetype i = scanIniLine(data, lineStart, false, true);
    if (i == size || d[i] != '=') {
        pos = i;
        return IniLine{data.sliced(lineStart, i - lineStart), -1};
    }
    const qsizetype equals = i - lineStart;
    if (stopAtEquals && d[lineStart] != '[') {
        pos = i + 1;
        return IniLine{data.sliced(lineStart, equals), equals};
    }
    pos = iniLineEnd(data, i + 1, false);
    return IniLine{data.sliced(lineStart, pos - lineStart), equals};
}

// Walks the lines of an INI file, telling which are in the top level (before any section, or in
// a section named "General" in any case); a leading UTF-8 byte order mark is skipped.
class IniReader
{
public:
    explicit IniReader(QByteArrayView data)
        : m_data(data)
    {
        if (data.size() >= 3 && data.startsWith("\xef\xbb\xbf"))
            m_pos = 3;
    }

    // The next line with a "=" in the top level. With `keyOnly`, a top-level line ends at its
    // "=": the caller reads the value from `position()` on and moves past it with `setPosition()`.
    std::optional<IniLine> nextTopLevelLine(bool keyOnly = false)
    {
        while (const std::optional<IniLine> line = nextIniLine(m_data, m_pos, keyOnly && m_topLevel)) {
            // A line such as "=x", read up to its "=", is empty.
            if (!line->text.isEmpty() && line->text.front() == '[') {
                QByteArrayView name = line->text.sliced(1);
                if (const qsizetype end = name.indexOf(']'); end >= 0)
                    name = name.first(end);
                m_topLevel = name.trimmed().compare("general", Qt::CaseInsensitive) == 0;
                continue;
            }
            if (m_topLevel && line->equals >= 0)
                return line;
        }
        return std::nullopt;
    }
    [[nodiscard]] qsizetype position() const { return m_pos; }
    void setPosition(qsizetype pos) { m_pos = pos; }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_topLevel = true;
};

// Objects in one process share a file's pending changes: QSettings keeps one parsed file per
// path while any object uses it. A file with changes pending in this process is QSettings' to read.
struct PendingFiles
{
    QMutex mutex;
    QHash<QString, int> counts;
};

PendingFiles &pendingFiles()
{
    static PendingFiles files;
    return files;
}

QString settingsFileKey(const QString &path)
{
    return QFileInfo(path).absoluteFilePath(); // as QSettings tells its files apart
}

bool hasPendingChanges(const QString &path)
{
    PendingFiles &files = pendingFiles();
    const QMutexLocker locker(&files.mutex);
    return files.counts.value(settingsFileKey(path)) > 0;
}

void countPending(const QString &path, int change)
{
    PendingFiles &files = pendingFiles();
    const QMutexLocker locker(&files.mutex);
    const QString key = settingsFileKey(path);
    if ((files.counts[key] += change) <= 0)
        files.counts.remove(key);
}

// A value's text unescaped in place: its bytes are [start, start + size) of the buffer it was read
// from. `decided` is false where QSettings has to read it.
struct UnescapedValue
{
    bool decided = false;
    qsizetype start = 0;
    qsizetype size = 0;
    qsizetype end = 0; // where its line ends
};

UnescapedValue unescapeIniValue(char *const d, const qsizetype size, const qsizetype start)
{
    // QSettings' unescaping of a value (its iniUnescapedStringList), for ASCII text: blanks after
    // "=" and after a closing quote are skipped, trailing blanks dropped unless the value was
    // quoted or ends inside an escape, "\x" and octal escapes take every digit that follows, an
    // unknown escape is dropped; a comma outside quotes makes a list. Characters land as Latin-1
    // bytes; one above U+00FF is left to QSettings.
    //
    // The result is written over the text it comes from: it never runs ahead of the reading, and
    // the line's text after it is left as it was.
    const QByteArrayView data(d, size);
    char *o = d + start;
    char *const begin = o;
    bool quoted = false;
    bool valueQuoted = false;
    bool chop = true;
    qsizetype i = start;
    qsizetype keep = 0; // what trailing blanks may not eat into
    // The value's text ends with its line, which goes on across quoted line breaks.
    const auto atEnd = [&] { return i >= size || (!quoted && (d[i] == '\n' || d[i] == '\r' || d[i] == ';')); };
    const auto undecided = [&] { return UnescapedValue{false, 0, 0, iniLineEnd(data, i, quoted)}; };
    const auto skipBlanks = [&] {
        while (i < size && (d[i] == ' ' || d[i] == '\t'))
            ++i;
    };
    skipBlanks();
    for (;;) {
        // A run of plain bytes, eight at a time while a whole word can be read. A whole word is
        // written only over bytes already read (or onto themselves, before the first escape).
        for (;;) {
            if (size - i < 8) {
                const unsigned char stop = quoted ? QuotedStop : (QuotedStop | UnquotedStop);
                while (i < size && !hasClass(d[i], stop))
                    *o++ = d[i++];
                break;
            }
            const uint64_t word = wordscan::load(d + i);
            if (const uint64_t stops = valueStops(word, quoted)) {
                const int plain = wordscan::first(stops);
                const qsizetype behind = (d + i) - o;
                if (behind == 0 || behind >= 8)
                    std::memcpy(o, &word, 8);
                else
                    std::memmove(o, d + i, size_t(plain));
                i += plain;
                o += plain;
                break;
            }
            std::memcpy(o, &word, 8);
            i += 8;
            o += 8;
        }
        if (i >= size)
            break;
        const char c = d[i];
        if (c == '\\') {
            if (++i >= size) {
                chop = false;
                break;
            }
            const char e = d[i++];
            if (e == '"' || e == '\\') { // what QSettings writes most
                *o++ = e;
                keep = o - begin;
                continue;
            }
            char plain = 0;
            switch (e) {
            case 'a': plain = '\a'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'v': plain = '\v'; break;
            case '"': case '?': case '\'': case '\\': plain = e; break;
            default: break;
            }
            if (plain) {
                *o++ = plain;
            } else if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                if (hex && atEnd()) {
                    chop = false;
                    break;
                }
                const auto digit = [hex](char ch) {
                    if (ch >= '0' && ch <= (hex ? '9' : '7'))
                        return ch - '0';
                    if (hex && ch >= 'a' && ch <= 'f')
                        return ch - 'a' + 10;
                    if (hex && ch >= 'A' && ch <= 'F')
                        return ch - 'A' + 10;
                    return -1;
                };
                if (hex && digit(d[i]) < 0) {
                    keep = o - begin; // "\x" without a digit stands for nothing
                    continue;
                }
                char16_t value = hex ? 0 : char16_t(e - '0');
                for (int v; i < size && (v = digit(d[i])) >= 0; ++i)
                    value = char16_t((value << (hex ? 4 : 3)) + v);
                if (value > 0xff)
                    return undecided();
                *o++ = char(value);
                if (atEnd()) {
                    chop = false;
                    break;
                }
            } else if (e == '\n' || e == '\r') {
                if (i < size && (d[i] == '\n' || d[i] == '\r') && d[i] != e)
                    ++i;
            }
            keep = o - begin;
            continue;
        }
        if (c == '"') {
            ++i;
            valueQuoted = true;
            quoted = !quoted;
            if (!quoted) {
                skipBlanks();
                keep = o - begin;
            }
            continue;
        }
        // Outside quotes only: a line break or ";" ends the value, a comma makes a list.
        if (c == '\n' || c == '\r' || c == ';')
            break;
        // A list, or a byte above ASCII: QSettings decodes UTF-8 across escapes by its own rules.
        return undecided();
    }
    const qsizetype end = i;
    if (chop && !valueQuoted) {
        while (o - begin > keep && (o[-1] == ' ' || o[-1] == '\t'))
            --o;
    }
    return {true, start, o - begin, end};
}

// What an unescaped value's text stands for (QSettings' stringToVariant), for the kinds read
// here: data (its bytes), tagged text, or text.
struct IniValueKind
{
    enum Kind { Undecided, Data, Text } kind = Undecided;
    QByteArrayView bytes; // the data, or the Latin-1 text
};

IniValueKind iniValueKind(QByteArrayView text)
{
    if (text.startsWith('@')) {
        if (text.endsWith(')')) {
            if (text.startsWith("@ByteArray("))
                return {IniValueKind::Data, text.sliced(11).chopped(1)};
            if (text.startsWith("@String("))
                return {IniValueKind::Text, text.sliced(8).chopped(1)};
            // Other types, and "@Invalid()", are QSettings' to read.
            for (const char *tag : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("})
                if (text.startsWith(tag))
                    return {};
            if (text == "@Invalid()")
                return {};
        }
        if (text.startsWith("@@"))
            return {IniValueKind::Text, text.sliced(1)};
    }
    return {IniValueKind::Text, text};
}

std::optional<QVariant> iniVariant(const IniValueKind &value)
{
    switch (value.kind) {
    case IniValueKind::Data: return QVariant(value.bytes.toByteArray());
    case IniValueKind::Text: return QVariant(QString::fromLatin1(value.bytes));
    case IniValueKind::Undecided: break;
    }
    return std::nullopt;
}

} // namespace

namespace detail {

std::optional<QVariant> iniValue(QByteArrayView text)
{
    QByteArray buffer = text.toByteArray();
    const UnescapedValue value = unescapeIniValue(buffer.data(), buffer.size(), 0);
    if (!value.decided)
        return std::nullopt;
    return iniVariant(iniValueKind(QByteArrayView(buffer).sliced(value.start, value.size)));
}

} // namespace detail

// Data values up to this size stay for later reads.
constexpr qsizetype kKeptDataSize = 64 * 1024;

// The top-level values of the file as read at the start, by key; only keys QSettings keeps as
// they are written.
struct UserDefaults::FileValues
{
    // The last line for a key counts; none where QSettings has to read the value.
    QHash<QByteArray, std::optional<QVariant>> values;

    // None when a top-level key is escaped: it might stand for any key. Values are unescaped in
    // the file's own text, and a large data value (the stored list) becomes that text, so that
    // reading it needs no second buffer of its size.
    static std::unique_ptr<FileValues> read(QByteArray text)
    {
        auto file = std::make_unique<FileValues>();
        char *const d = text.data();
        const qsizetype size = text.size();
        IniReader reader(QByteArrayView(d, size));
        // Large data values, made once the whole text is read.
        std::vector<std::pair<QByteArray, QByteArrayView>> large;
        while (const std::optional<IniLine> line = reader.nextTopLevelLine(/*keyOnly=*/true)) {
            const QByteArrayView key = line->text.trimmed();
            for (const char c : key)
                if (c == '%' || c == '\\' || static_cast<unsigned char>(c) >= 0x80)
                    return nullptr;
            const UnescapedValue value = unescapeIniValue(d, size, reader.position());
            reader.setPosition(value.end);
            std::erase_if(large, [&](const auto &entry) { return entry.first == key; });
            const IniValueKind kind = value.decided ? iniValueKind(QByteArrayView(d + value.start, value.size))
                                                    : IniValueKind{};
            if (kind.kind == IniValueKind::Data && kind.bytes.size() > kKeptDataSize)
                large.emplace_back(key.toByteArray(), kind.bytes);
            else
                file->values.insert(key.toByteArray(), iniVariant(kind));
        }
        if (large.empty())
            return file;
        for (auto entry = large.begin(); entry + 1 != large.end(); ++entry)
            file->values.insert(entry->first, iniVariant({IniValueKind::Data, entry->second}));
        // The last one takes the text itself: cutting it at both ends moves no bytes.
        const auto &[key, bytes] = large.back();
        const qsizetype offset = bytes.data() - d;
        text.truncate(offset + bytes.size());
        text.remove(0, offset);
        file->values.insert(key, QVariant(std::move(text)));
        return file;
    }
};

UserDefaults::UserDefaults()
    : UserDefaults(standardFilePath())
{
}

UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath)
{
    if (!hasPendingChanges(filePath))
        if (std::optional<QByteArray> text = readRegularFile(QFile::encodeName(filePath)))
            m_fileValues = FileValues::read(*std::move(text));
    if (m_fileValues)
        return;
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // A line it cannot parse is skipped, and no failure to read the rest.
    m_ok = m_settings->status() != QSettings::AccessError;
    // Opening reads the file; a file that is missing is no error, so this is one that exists.
    m_readFailed = m_settings->status() == QSettings::AccessError;
}

UserDefaults::~UserDefaults()
{
    // What QSettings would write as it goes, written here so that the file is known to hold it.
    if (m_pending)
        sync();
}

QSettings &UserDefaults::settings() const
{
    if (!m_settings) {
        m_fileValues.reset();
        m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
        // The file was read at the start; one that cannot be read now holds what is unknown.
        if (m_settings->status() == QSettings::AccessError) {
            m_ok = false;
            m_readFailed = true;
        }
    }
    return *m_settings;
}

std::optional<QVariant> UserDefaults::fileValue(const QString &key) const
{
    if (!m_fileValues || !isPlainKey(key))
        return std::nullopt;
    const auto found = m_fileValues->values.find(key.toLatin1());
    if (found == m_fileValues->values.end())
        return QVariant(); // no line for it
    std::optional<QVariant> value = *found;
    // A large data value (the stored list) is its reader's to keep: handed out once, and read
    // again by QSettings should anyone ask twice.
    if (value && value->typeId() == QMetaType::QByteArray && value->toByteArray().size() > kKeptDataSize)
        found->reset();
    return value;
}

void UserDefaults::setPending()
{
    settings();
    if (!m_pending) {
        m_pending = true;
        countPending(m_filePath, 1);
    }
}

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
    const QVariant value = rawValue(key);
    // The INI format tags byte arrays ("@ByteArray(...)"), so text never reads back as data.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    setPending();
    m_settings->setValue(key, value);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = rawValue(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Read back from the file, a Boolean is the text "true" or "false".
    if (value.typeId() == QMetaType::QString)
        return value.toString() == QLatin1String("true");
    return false;
}

bool UserDefaults::hasKey(const QString &key) const
{
    if (m_fileValues && isPlainKey(key))
        return m_fileValues->values.contains(key.toLatin1());
    return settings().contains(key);
}

void UserDefaults::setBool(const QString &key, bool value)
{
    setPending();
    m_settings->setValue(key, value);
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    setPending();
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    setPending();
    m_settings->remove(key);
}

QVariant UserDefaults::rawValue(const QString &key) const
{
    if (std::optional<QVariant> value = fileValue(key))
        return *std::move(value);
    return settings().value(key);
}

void UserDefaults::setRawValue(const QString &key, const QVariant &value)
{
    setPending();
    m_settings->setValue(key, value);
}

std::optional<QByteArray> UserDefaults::valueTextInFile(const QString &key) const
{
    const std::optional<QByteArray> data = readRegularFile(QFile::encodeName(m_filePath));
    if (!data)
        return std::nullopt;
    std::optional<QByteArray> found;
    IniReader reader(*data);
    while (const std::optional<IniLine> line = reader.nextTopLevelLine()) {
        if (unescapedIniKey(line->text.first(line->equals).trimmed()) == key)
            found = line->text.sliced(line->equals + 1).trimmed().toByteArray();
    }
    return found;
}

QStringList UserDefaults::childKeys(const QString &group) const
{
    QSettings &settings = this->settings();
    if (group.isEmpty())
        return settings.childKeys();
    settings.beginGroup(group);
    QStringList keys = settings.childKeys();
    settings.endGroup();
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
    QSettings &settings = this->settings();
    settings.sync();
    const QSettings::Status status = settings.status();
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
        if (std::exchange(m_pending, false))
            countPending(m_filePath, -1);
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

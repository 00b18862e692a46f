#include "platform/mimelistreader.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr QByteArrayView kSchemeTypePrefix = "x-scheme-handler/";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

MimeList MimeList::parse(QByteArray text, Kind kind)
{
    MimeList result;
    result.m_text = std::move(text);
    const char *const base = result.m_text.constData();
    const char *p = base;
    const char *const end = base + result.m_text.size();
    Spans *group = nullptr;
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *b = p;
        const char *e = lineEnd;
        p = lineEnd + 1;
        while (b < e && isSpace(*b))
            ++b;
        while (e > b && isSpace(e[-1]))
            --e;
        if (b == e || *b == '#')
            continue;
        if (*b == '[') {
            const QByteArrayView name(b + 1, std::max<qsizetype>(0, (e - b) - 2));
            if (e[-1] != ']')
                group = nullptr;
            else if (kind == Kind::Cache)
                group = name == "MIME Cache" ? &result.m_added : nullptr;
            else if (name == "Default Applications")
                group = &result.m_defaults;
            else if (name == "Added Associations")
                group = &result.m_added;
            else if (name == "Removed Associations")
                group = &result.m_removed;
            else
                group = nullptr;
            continue;
        }
        const char *eq = static_cast<const char *>(std::memchr(b, '=', size_t(e - b)));
        if (!group || !eq || eq == b)
            continue;
        const char *keyEnd = eq;
        while (keyEnd > b && isSpace(keyEnd[-1]))
            --keyEnd;
        const qsizetype prefix = kSchemeTypePrefix.size();
        if (keyEnd - b <= prefix || qstrnicmp(b, kSchemeTypePrefix.data(), prefix) != 0)
            continue;
        // MIME types are case-insensitive while GIO's lookups are not: the index lowers
        // them, and keys that differ only in case name the same scheme.
        const QByteArray scheme = QByteArray(b + prefix, keyEnd - b - prefix).toLower();
        (*group)[scheme].push_back({eq + 1 - base, e - base});
    }
    return result;
}

const MimeList::Spans &MimeList::spans(Group group) const
{
    switch (group) {
    case Group::Defaults:
        return m_defaults;
    case Group::Added:
        return m_added;
    case Group::Removed:
        break;
    }
    return m_removed;
}

IdList MimeList::ids(Group group, const QByteArray &scheme) const
{
    IdList result;
    const Spans &map = spans(group);
    const auto it = map.constFind(scheme);
    if (it == map.cend())
        return result;
    QSet<QByteArray> seen; // a cache line can name a thousand IDs
    for (const Span &span : *it) {
        const char *p = m_text.constData() + span.from;
        const char *const end = m_text.constData() + span.to;
        while (p <= end) {
            const char *semi = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
            const char *itemEnd = semi ? semi : end;
            const char *b = p;
            const char *e = itemEnd;
            while (b < e && isSpace(*b))
                ++b;
            while (e > b && isSpace(e[-1]))
                --e;
            if (b < e) {
                QByteArray id(b, e - b);
                if (!seen.contains(id)) {
                    seen.insert(id);
                    result.push_back(std::move(id));
                }
            }
            if (!semi)
                break;
            p = semi + 1;
        }
    }
    return result;
}

QList<QByteArray> MimeList::schemes(Group group) const
{
    return spans(group).keys();
}

bool MimeListFile::refresh(MimeList::Kind kind)
{
    const FileStamp now = FileStamp::of(path);
    if (read && now == stamp)
        return false;
    const bool wasEmpty = !read || !stamp.exists;
    stamp = now;
    read = true;
    list = {};
    if (!now.exists || now.isDir)
        return !wasEmpty;
    QByteArray text;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    list = MimeList::parse(std::move(text), kind);
    return true;
}

} // namespace platform

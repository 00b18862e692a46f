#pragma once
// Private to platform/: the x-scheme-handler lines of one mimeapps.list, defaults.list or
// mimeinfo.cache.

#include "platform/filestamp.h"

#include <QByteArray>
#include <QHash>

#include <vector>

namespace platform {

using IdList = std::vector<QByteArray>;

// What one list file says about URL schemes. Only where each x-scheme-handler line's value lies
// is noted; its IDs are split when that scheme is asked for, so a cache naming thousands of
// schemes costs one pass over its text.
class MimeList
{
public:
    enum class Kind { Associations, Cache }; // mimeapps.list and defaults.list, or mimeinfo.cache
    enum class Group { Defaults, Added, Removed }; // a cache's [MIME Cache] counts as Added

    MimeList() = default;
    // Pure: reads the text as the file's own.
    [[nodiscard]] static MimeList parse(QByteArray text, Kind kind);

    // The IDs one group names for a scheme, in order, each once.
    [[nodiscard]] IdList ids(Group group, const QByteArray &scheme) const;
    // Every scheme one group names, in no particular order.
    [[nodiscard]] QList<QByteArray> schemes(Group group) const;
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }

private:
    struct Span { qsizetype from, to; };
    using Spans = QHash<QByteArray, std::vector<Span>>; // scheme → value ranges
    [[nodiscard]] const Spans &spans(Group group) const;

    QByteArray m_text;
    Spans m_defaults, m_added, m_removed;
};

// One list file on disk, read again when its stamp changes.
struct MimeListFile
{
    QByteArray path;
    FileStamp stamp;
    bool read = false; // looked at at least once
    MimeList list;

    // True when what the file says may have changed.
    bool refresh(MimeList::Kind kind);
};

} // namespace platform

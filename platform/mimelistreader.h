#pragma once
// Private to platform/: the x-scheme-handler lines of one mimeapps.list, defaults.list or
// mimeinfo.cache, read as GIO reads them.

#include "platform/filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <vector>

namespace platform {

using IdList = std::vector<QByteArray>;

// What one list file says about URL schemes. The file is read with GLib's key-file reader, as
// GIO reads it: a file that reader refuses says nothing, key-file escapes are undone, keys are
// matched exactly as written (no folding of case).
class MimeList
{
public:
    // Which groups GIO takes from which file: only mimeapps.list and mimeinfo.cache may add or
    // remove associations; a cache's additions are its [MIME Cache] group.
    enum class Kind { DesktopSpecific, Mimeapps, DefaultsList, Cache };
    enum class Group { Defaults, Added, Removed };

    MimeList() = default;
    // Pure: reads the text as the file's own.
    [[nodiscard]] static MimeList parse(const QByteArray &text, Kind kind);

    // The IDs one group names for a scheme (the text after "x-scheme-handler/"), as written.
    // None when the file has no such key (or its value is not a valid list).
    [[nodiscard]] const IdList *ids(Group group, const QByteArray &scheme) const;
    // Every scheme one group names, in no particular order.
    [[nodiscard]] QList<QByteArray> schemes(Group group) const;
    // Whether the key-file reader took the text at all.
    [[nodiscard]] bool isValid() const { return m_valid; }
    // How many of the three groups name `scheme` (as written).
    [[nodiscard]] int groupsNaming(const QByteArray &scheme) const;

    // The schemes (as written) whose lines differ between two versions of one file: those of
    // [Default Applications] in `defaults`, those of the groups that add or remove in
    // `associations`.
    static void differences(const MimeList &before, const MimeList &after, QSet<QByteArray> &defaults,
                            QSet<QByteArray> &associations);

private:
    using Map = QHash<QByteArray, IdList>; // scheme → IDs
    [[nodiscard]] const Map &map(Group group) const;

    Map m_defaults, m_added, m_removed;
    bool m_valid = false;
};

// One list file on disk, read again when its stamp changes.
struct MimeListFile
{
    QByteArray path;
    MimeList::Kind kind = MimeList::Kind::Mimeapps;
    FileStamp stamp;
    bool read = false; // looked at at least once
    MimeList list;

    // True when what the file says may have changed.
    bool refresh();
};

} // namespace platform

#pragma once
// Private to platform/: one folder GIO reads associations from, and the scan of its entries.

#include "platform/desktopentryreader.h"
#include "platform/filestamp.h"
#include "platform/mimelistreader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <utility>
#include <vector>

namespace platform {

struct EntryFile
{
    QByteArray path;
    FileStamp stamp;
};

using SchemeMap = QHash<QByteArray, IdList>; // scheme as written → desktop file IDs

// A config dir (mimeapps lists only) or a data dir's applications folder, in GIO's order.
struct ApplicationsFolder
{
    QByteArray path; // normalised: no repeated, "." or trailing separators
    bool isConfig = false;
    FileStamp stamp;
    std::vector<std::pair<QByteArray, FileStamp>> subdirs;
    // Desktop file ID → file: every name ending in ".desktop", whatever it is, as GIO counts
    // them (such a name hides the same ID in later folders even when it cannot be read).
    QHash<QByteArray, EntryFile> entries;
    // In the order GIO reads them: <desktop>-mimeapps.list (XDG_CURRENT_DESKTOP order),
    // mimeapps.list, and for data dirs defaults.list and mimeinfo.cache.
    std::vector<MimeListFile> lists;
    // Entries GIO cannot see through the cache (there is none, or the entry changed in the
    // cache's time stamp tick or later), by the schemes they declare, IDs in order.
    SchemeMap declared;
    bool scanned = false;
    bool linksBack = false; // a link leads to a folder the scan entered already

    // `path` is normalised here; `desktops` are the lower-case names of the current desktops.
    ApplicationsFolder(const QByteArray &path, bool isConfig, const QList<QByteArray> &desktops);

    [[nodiscard]] const MimeListFile *cache() const { return isConfig ? nullptr : &lists.back(); }
    // Whether the folder or a subfolder changed since the last scan.
    [[nodiscard]] bool folderChanged() const;
    // Lists the desktop entries again, each with its stamp.
    void rescan();
    // Stamps every entry again (one may have been rewritten in place); true when one changed.
    bool restampEntries();
    // Reads the entries the cache may not cover.
    void buildDeclared(DesktopEntryReader &reader);

    // Folder paths are compared as paths: "a//b/./c/" is "a/b/c".
    [[nodiscard]] static QByteArray normalisedPath(const QByteArray &path);

private:
    void scanFolder(const QByteArray &folder, const QByteArray &prefix, QSet<std::pair<quint64, quint64>> &visited,
                    std::vector<std::pair<QByteArray, QByteArray>> &found);
};

} // namespace platform

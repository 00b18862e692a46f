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

using SchemeMap = QHash<QByteArray, IdList>; // scheme → desktop file IDs

// A config dir (mimeapps lists only) or a data dir's applications folder, in GIO's order.
struct ApplicationsFolder
{
    QByteArray path;
    bool isConfig = false;
    FileStamp stamp;
    std::vector<std::pair<QByteArray, FileStamp>> subdirs;
    QHash<QByteArray, EntryFile> entries; // desktop file ID → file
    std::vector<MimeListFile> desktopLists; // <desktop>-mimeapps.list, in XDG_CURRENT_DESKTOP order
    MimeListFile mimeapps, defaultsList, cache;
    // The folder's own associations are the cache's, except for the entries read here instead
    // (`fresh`): their MimeType lines are in `declared`.
    QSet<QByteArray> fresh;
    SchemeMap declared;
    bool scanned = false;

    // `path`'s lists, for the lower-case names of the current desktops.
    ApplicationsFolder(QByteArray path, bool isConfig, const QList<QByteArray> &desktops);

    [[nodiscard]] IdList associations(const QByteArray &scheme) const;

    // Whether the folder or a subfolder changed since the last scan.
    [[nodiscard]] bool folderChanged() const;
    // Lists the desktop entries again; entries are stamped where the cache may not cover them.
    void rescan();
    // Reads the entries the cache may not cover.
    void buildAssociations(DesktopEntryReader &reader);

private:
    void scanFolder(const QByteArray &folder, const QByteArray &prefix, bool statEntries);
    [[nodiscard]] bool haveCache() const;
    [[nodiscard]] bool cacheCoversFolder() const;
};

} // namespace platform

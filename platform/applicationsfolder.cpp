#include "platform/applicationsfolder.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

ApplicationsFolder::ApplicationsFolder(QByteArray folderPath, bool config, const QList<QByteArray> &desktops)
    : path(std::move(folderPath))
    , isConfig(config)
{
    for (const QByteArray &desktop : desktops) {
        MimeListFile list;
        list.path = path + '/' + desktop + "-mimeapps.list";
        desktopLists.push_back(std::move(list));
    }
    mimeapps.path = path + "/mimeapps.list";
    defaultsList.path = path + "/defaults.list";
    cache.path = path + "/mimeinfo.cache";
}

IdList ApplicationsFolder::associations(const QByteArray &scheme) const
{
    IdList ids = cache.list.ids(MimeList::Group::Added, scheme);
    if (!fresh.isEmpty())
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const QByteArray &id) { return fresh.contains(id); }),
                  ids.end());
    for (const QByteArray &id : declared.value(scheme))
        ids.push_back(id);
    return ids;
}

// Lists the folder's desktop entries (IDs join subfolders with '-') and stamps its subfolders.
// Entries are stamped only when `statEntries`.
void ApplicationsFolder::scanFolder(const QByteArray &folder, const QByteArray &prefix, bool statEntries)
{
    DIR *handle = ::opendir(folder.constData());
    if (!handle)
        return;
    const int fd = ::dirfd(handle);
    while (const struct dirent *item = ::readdir(handle)) {
        const char *name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const size_t length = std::strlen(name);
        const bool desktopName = length > 8 && std::memcmp(name + length - 8, ".desktop", 8) == 0;
        struct stat st;
        bool known = false; // st is filled
        bool isDir = item->d_type == DT_DIR;
        bool isFile = item->d_type == DT_REG;
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
            if (::fstatat(fd, name, &st, 0) != 0)
                continue;
            known = true;
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (isDir) {
            if (!known && ::fstatat(fd, name, &st, 0) != 0)
                continue;
            const QByteArray sub = folder + '/' + name;
            subdirs.emplace_back(sub, FileStamp::of(st));
            scanFolder(sub, prefix + name + '-', statEntries);
        } else if (isFile && desktopName) {
            FileStamp stamp;
            if (known || (statEntries && ::fstatat(fd, name, &st, 0) == 0))
                stamp = FileStamp::of(st);
            QByteArray id = prefix + QByteArray(name, qsizetype(length));
            // A higher folder's ID is not replaced by a subfolder's file of the same ID.
            if (!entries.contains(id))
                entries.insert(std::move(id), EntryFile{folder + '/' + name, stamp});
        }
    }
    ::closedir(handle);
}

bool ApplicationsFolder::folderChanged() const
{
    if (!scanned || FileStamp::of(path) != stamp)
        return true;
    return std::any_of(subdirs.begin(), subdirs.end(),
                       [](const auto &sub) { return FileStamp::of(sub.first) != sub.second; });
}

bool ApplicationsFolder::haveCache() const
{
    return cache.stamp.exists && !cache.stamp.isDir;
}

// Whether the cache is at least as new as the folder and every subfolder: nothing was added,
// removed or renamed in since it was written.
bool ApplicationsFolder::cacheCoversFolder() const
{
    if (!haveCache())
        return false;
    const auto cacheTime = cache.stamp.changed();
    auto older = [&](const FileStamp &s) { return s.modified() <= cacheTime; };
    return older(stamp) && std::all_of(subdirs.begin(), subdirs.end(),
                                       [&](const auto &sub) { return older(sub.second); });
}

void ApplicationsFolder::rescan()
{
    const bool first = !scanned;
    stamp = FileStamp::of(path);
    subdirs.clear();
    entries.clear();
    if (stamp.isDir)
        scanFolder(path, {}, !first);
    // At start a cache newer than the folder is trusted without a stat per entry (the first
    // answer stays cheap); after a change every entry is stamped.
    if (first && !cacheCoversFolder()) {
        for (EntryFile &file : entries)
            file.stamp = FileStamp::of(file.path);
    }
    scanned = true;
}

// Every entry as new as the cache or newer (all of them without a cache) is read instead of
// trusting the cache: update-desktop-database is often not run after a desktop entry is
// installed in ~/.local/share/applications. Entries left unstamped at start are covered.
void ApplicationsFolder::buildAssociations(DesktopEntryReader &reader)
{
    fresh.clear();
    declared.clear();
    const bool cached = haveCache();
    const auto cacheTime = cache.stamp.changed();
    QList<QByteArray> freshIds;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!cached || (it->stamp.exists && it->stamp.changed() >= cacheTime))
            freshIds << it.key();
    }
    std::sort(freshIds.begin(), freshIds.end()); // a stable order, as update-desktop-database's
    for (const QByteArray &id : std::as_const(freshIds)) {
        fresh.insert(id);
        const EntryFile file = entries.value(id);
        const DesktopEntry &entry = reader.read(file.path, file.stamp);
        for (const QByteArray &scheme : entry.schemes)
            declared[scheme].push_back(id); // each ID is read once: no repeats
    }
}

} // namespace platform

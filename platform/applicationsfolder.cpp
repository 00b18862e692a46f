#include "platform/applicationsfolder.h"

#include "platform/stretches.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

ApplicationsFolder::ApplicationsFolder(const QByteArray &folderPath, bool config, const QList<QByteArray> &desktops)
    : path(normalisedPath(folderPath))
    , isConfig(config)
{
    auto add = [&](const QByteArray &name, MimeList::Kind kind) {
        MimeListFile list;
        list.path = path + '/' + name;
        list.kind = kind;
        lists.push_back(std::move(list));
    };
    for (const QByteArray &desktop : desktops)
        add(desktop + "-mimeapps.list", MimeList::Kind::DesktopSpecific);
    add("mimeapps.list", MimeList::Kind::Mimeapps);
    if (!isConfig) {
        add("defaults.list", MimeList::Kind::DefaultsList);
        add("mimeinfo.cache", MimeList::Kind::Cache);
    }
}

QByteArray ApplicationsFolder::normalisedPath(const QByteArray &raw)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : raw.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts << part;
    }
    const QByteArray joined = parts.join('/');
    return raw.startsWith('/') ? '/' + joined : (joined.isEmpty() ? QByteArray(".") : joined);
}

// Lists the folder's desktop entries (IDs join subfolders with '-', as GIO's) in the order GIO's
// scan meets them, and stamps its subfolders. A folder is entered once per real folder (device
// and inode), so links that loop, or lead to a folder seen already, add nothing.
void ApplicationsFolder::scanFolder(const QByteArray &folder, const QByteArray &prefix,
                                    QSet<std::pair<quint64, quint64>> &visited,
                                    std::vector<std::pair<QByteArray, QByteArray>> &found)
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
        if (length >= 8 && std::memcmp(name + length - 8, ".desktop", 8) == 0) {
            found.emplace_back(prefix + QByteArray(name, qsizetype(length)), folder + '/' + name);
            continue;
        }
        if (item->d_type != DT_DIR && item->d_type != DT_LNK && item->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (::fstatat(fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) // follows links, never opens
            continue;
        const std::pair<quint64, quint64> identity{st.st_dev, st.st_ino};
        if (visited.contains(identity)) {
            linksBack = true;
            continue;
        }
        visited.insert(identity);
        const QByteArray sub = folder + '/' + name;
        subdirs.emplace_back(sub, FileStamp::of(st));
        scanFolder(sub, prefix + name + '-', visited, found);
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

void ApplicationsFolder::rescan()
{
    stamp = FileStamp::of(path);
    subdirs.clear();
    entries.clear();
    linksBack = false;
    if (!isConfig && stamp.isDir) {
        QSet<std::pair<quint64, quint64>> visited{{stamp.device, stamp.inode}};
        std::vector<std::pair<QByteArray, QByteArray>> found; // (ID, path)
        scanFolder(path, {}, visited, found);
        // Every entry is stamped: the cache covers only entries older than itself. A large
        // folder is stamped by a few threads at once; the first answer waits for it.
        std::vector<FileStamp> stamps(found.size());
        auto stampRange = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i)
                stamps[i] = FileStamp::of(found[i].second);
        };
        platform::runInStretches(found.size(), found.size() >= 1024 ? stretchThreads() : 1, stampRange);
        entries.reserve(qsizetype(found.size()));
        for (size_t i = 0; i < found.size(); ++i) {
            // A later file with the same ID replaces an earlier one, as in GIO's table.
            entries.insert(std::move(found[i].first), EntryFile{std::move(found[i].second), stamps[i]});
        }
    }
    scanned = true;
}

bool ApplicationsFolder::restampEntries()
{
    bool changed = false;
    for (EntryFile &file : entries) {
        const FileStamp now = FileStamp::of(file.path);
        if (now != file.stamp) {
            file.stamp = now;
            changed = true;
        }
    }
    return changed;
}

// update-desktop-database is often not run after a desktop entry is installed in
// ~/.local/share/applications, and an entry may be rewritten after its cache: every entry
// changed in the cache's tick or later (all of them without a cache) is read instead.
void ApplicationsFolder::buildDeclared(DesktopEntryReader &reader)
{
    declared.clear();
    if (isConfig)
        return;
    // A cache the key-file reader refuses names nothing for GIO: as if there were none.
    const FileStamp &cacheStamp = cache()->stamp;
    const bool cached = cacheStamp.exists && cacheStamp.isRegular && cache()->list.isValid();
    const auto cacheTime = cacheStamp.changed();
    QList<QByteArray> fresh;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it->stamp.exists && (!cached || it->stamp.changed() >= cacheTime))
            fresh << it.key();
    }
    std::sort(fresh.begin(), fresh.end()); // a stable order, as update-desktop-database's
    for (const QByteArray &id : std::as_const(fresh)) {
        const EntryFile file = entries.value(id);
        const std::vector<QByteArray> schemes = reader.read(file.path, file.stamp).schemes;
        for (const QByteArray &scheme : schemes)
            declared[scheme].push_back(id); // each ID is read once: no repeats
    }
}

} // namespace platform

#include "platform/associationrules.h"

#include <QSet>

#include <algorithm>
#include <map>

#include <unistd.h>

namespace platform {

namespace {

// One folder's list of IDs for a scheme, merged over its files as GIO merges them: the first
// list a folder gives is taken whole; later ones add what is neither there nor blocked.
struct Merged
{
    bool present = false;
    IdList ids;
    QSet<QByteArray> set;

    void expand(const IdList &add, const Merged *blocklist)
    {
        if (!present) {
            present = true;
            ids = add;
            set = QSet<QByteArray>(add.begin(), add.end());
            return;
        }
        for (const QByteArray &id : add) {
            if ((blocklist && blocklist->set.contains(id)) || set.contains(id))
                continue;
            set.insert(id);
            ids.push_back(id);
        }
    }
};

} // namespace

namespace {

// The file below `folder` whose desktop file ID is `rest`, where GIO's scan would reach it: a
// '-' of the ID may stand for a '/'. Gives up after `budget` stats.
std::optional<EntryFile> resolveId(const QByteArray &folder, const QByteArrayView rest, int &budget)
{
    if (rest.contains('/'))
        return std::nullopt;
    if (rest.endsWith(".desktop")) {
        if (--budget < 0)
            return std::nullopt;
        const QByteArray path = folder + '/' + rest.toByteArray();
        const FileStamp stamp = FileStamp::of(path);
        if (stamp.exists)
            return EntryFile{path, stamp};
    }
    for (qsizetype dash = rest.indexOf('-'); dash > 0; dash = rest.indexOf('-', dash + 1)) {
        const QByteArrayView part = rest.first(dash);
        if (part == "." || part == ".." || part.endsWith(".desktop"))
            continue;
        if (--budget < 0)
            return std::nullopt;
        const QByteArray sub = folder + '/' + part.toByteArray();
        if (!FileStamp::of(sub).isDir)
            continue;
        if (std::optional<EntryFile> found = resolveId(sub, rest.sliced(dash + 1), budget))
            return found;
    }
    return std::nullopt;
}

} // namespace

void AssociationRules::forget(bool foldersChanged)
{
    m_answers.clear();
    m_schemeList.reset();
    m_linked.clear();
    m_linkedOwner.clear();
    if (!foldersChanged && m_ownersValid)
        return; // only lists or entries changed: who owns which ID still holds
    m_ownersValid = true;
    m_owner.clear();
    m_reader.forgetPrograms();
    m_anyAppsDirReadable = false;
    for (const ApplicationsFolder &dir : m_folders) {
        if (!dir.isConfig && dir.stamp.isDir && ::access(dir.path.constData(), R_OK | X_OK) == 0)
            m_anyAppsDirReadable = true;
    }
    for (int i = int(m_folders.size()) - 1; i >= 0; --i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        for (auto it = dir.entries.cbegin(); it != dir.entries.cend(); ++it)
            m_owner.insert(it.key(), i);
    }
}

std::optional<EntryFile> AssociationRules::entryIn(int folderIndex, const QByteArray &id)
{
    const ApplicationsFolder &dir = m_folders[size_t(folderIndex)];
    if (dir.isConfig || !dir.stamp.isDir)
        return std::nullopt;
    const auto it = dir.entries.constFind(id);
    if (it != dir.entries.cend())
        return *it;
    // Only a folder with links to folders it holds already can hide further IDs.
    if (!dir.linksBack)
        return std::nullopt;
    const QPair<int, QByteArray> key{folderIndex, id};
    const auto known = m_linked.constFind(key);
    if (known != m_linked.cend())
        return *known;
    int budget = 256;
    const std::optional<EntryFile> found = resolveId(dir.path, id, budget);
    m_linked.insert(key, found);
    return found;
}

std::optional<int> AssociationRules::ownerOf(const QByteArray &id)
{
    const auto it = m_owner.constFind(id);
    if (it != m_owner.cend())
        return *it;
    const auto linked = m_linkedOwner.constFind(id);
    if (linked != m_linkedOwner.cend())
        return *linked;
    std::optional<int> owner;
    for (int i = 0; i < int(m_folders.size()) && !owner; ++i) {
        if (m_folders[size_t(i)].linksBack && entryIn(i, id))
            owner = i;
    }
    m_linkedOwner.insert(id, owner);
    return owner;
}

std::optional<AssociationRules::Loaded> AssociationRules::load(const QByteArray &id)
{
    for (int i = 0; i < int(m_folders.size()); ++i) {
        const std::optional<EntryFile> file = entryIn(i, id);
        if (!file)
            continue;
        const DesktopEntry &entry = m_reader.read(file->path, file->stamp);
        if (entry.loadable)
            return Loaded{file->path, entry.hidden};
    }
    return std::nullopt;
}

bool AssociationRules::masked(int folderIndex, const QByteArray &id)
{
    const std::optional<int> owner = ownerOf(id);
    return owner && *owner < folderIndex;
}

// GIO's lookup: every folder's defaults first; then, folder by folder, additions that no
// earlier folder removed and removals that block later folders; an ID counts only in the first
// folder that holds an entry for it.
const SchemeAnswer &AssociationRules::answerFor(const QByteArray &scheme)
{
    auto cached = m_answers.constFind(scheme);
    if (cached != m_answers.cend())
        return *cached;

    using Group = MimeList::Group;
    IdList defaults;
    QHash<QByteArray, QByteArray> defaultSource; // id → the file that named it first
    IdList hits;
    QSet<QByteArray> hitSet;
    QHash<QByteArray, int> blockedAt; // id → the folder whose removal blocks it
    for (int i = 0; i < int(m_folders.size()); ++i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        Merged added, removed, named;
        for (const MimeListFile &file : dir.lists) {
            if (const IdList *ids = file.list.ids(Group::Added, scheme))
                added.expand(*ids, &removed);
            if (const IdList *ids = file.list.ids(Group::Removed, scheme))
                removed.expand(*ids, &added);
            if (const IdList *ids = file.list.ids(Group::Defaults, scheme)) {
                for (const QByteArray &id : *ids) {
                    if (!defaultSource.contains(id))
                        defaultSource.insert(id, file.path);
                }
                named.expand(*ids, nullptr);
            }
        }
        for (const QByteArray &id : named.ids) {
            if (std::find(defaults.begin(), defaults.end(), id) == defaults.end())
                defaults.push_back(id);
        }
        for (const QByteArray &id : added.ids) {
            if (!masked(i, id) && !blockedAt.contains(id) && !hitSet.contains(id)) {
                hitSet.insert(id);
                hits.push_back(id);
            }
        }
        for (const QByteArray &id : removed.ids) {
            if (!masked(i, id) && !blockedAt.contains(id) && !hitSet.contains(id))
                blockedAt.insert(id, i);
        }
    }

    SchemeAnswer answer;
    QSet<QByteArray> listed;
    auto add = [&](const QByteArray &id, const QByteArray &path) {
        listed.insert(id);
        answer.urls << QUrl::fromLocalFile(QString::fromLocal8Bit(path));
    };
    // The default: the first of the named defaults, then of the associated ones, that loads;
    // GIO takes a hidden entry here, though it lists none.
    auto takeDefault = [&](const QByteArray &id) {
        if (const std::optional<Loaded> loaded = load(id)) {
            answer.defaultId = id;
            answer.defaultSource = defaultSource.value(id);
            add(id, loaded->path);
            return true;
        }
        return false;
    };
    if (std::none_of(defaults.begin(), defaults.end(), takeDefault)) {
        for (const QByteArray &id : hits) {
            if (!defaultSource.contains(id) && takeDefault(id))
                break;
        }
    }
    for (const QByteArray &id : hits) {
        if (listed.contains(id))
            continue;
        const std::optional<Loaded> loaded = load(id);
        if (loaded && !loaded->hidden)
            add(id, loaded->path);
    }
    // Then the entries GIO cannot see through a cache, never the default.
    for (int i = 0; i < int(m_folders.size()); ++i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        const auto declared = dir.declared.constFind(scheme);
        if (declared == dir.declared.cend())
            continue;
        for (const QByteArray &id : *declared) {
            // As if the cache were fresh: removals above the entry's folder hold it back.
            if (listed.contains(id) || masked(i, id) || blockedAt.value(id, i) < i)
                continue;
            const EntryFile file = dir.entries.value(id);
            const DesktopEntry &entry = m_reader.read(file.path, file.stamp);
            if (entry.loadable && !entry.hidden)
                add(id, file.path);
        }
    }
    return *m_answers.insert(scheme, std::move(answer));
}

const std::optional<QStringList> &AssociationRules::schemes()
{
    if (m_schemeList)
        return m_schemeList;
    if (!m_anyAppsDirReadable) {
        static const std::optional<QStringList> none;
        return none;
    }
    using Group = MimeList::Group;
    std::map<QByteArray, bool> all; // sorted by bytes, each once
    auto take = [&](const QList<QByteArray> &schemes) {
        // Shown to the user lower case: GIO lowers a URL's scheme before it asks.
        for (const QByteArray &scheme : schemes)
            all.emplace(scheme.toLower(), true);
    };
    for (const ApplicationsFolder &dir : m_folders) {
        for (const MimeListFile &file : dir.lists) {
            take(file.list.schemes(Group::Defaults));
            take(file.list.schemes(Group::Added));
            take(file.list.schemes(Group::Removed));
        }
    }
    // The schemes of entries GIO cannot see through a cache, where such an entry is an
    // application GIO would list (loadable, not hidden, not masked).
    for (int i = 0; i < int(m_folders.size()); ++i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        for (auto it = dir.declared.cbegin(); it != dir.declared.cend(); ++it) {
            const bool visible = std::any_of(it->begin(), it->end(), [&](const QByteArray &id) {
                if (masked(i, id))
                    return false;
                const EntryFile file = dir.entries.value(id);
                const DesktopEntry &entry = m_reader.read(file.path, file.stamp);
                return entry.loadable && !entry.hidden;
            });
            if (visible)
                all.emplace(it.key().toLower(), true);
        }
    }
    QStringList result;
    result.reserve(qsizetype(all.size()));
    for (const auto &[scheme, unused] : all)
        result << QString::fromUtf8(scheme);
    m_schemeList = std::move(result);
    return m_schemeList;
}

std::optional<QByteArray> AssociationRules::idForPath(const QByteArray &rawPath) const
{
    const QByteArray path = ApplicationsFolder::normalisedPath(rawPath);
    for (const ApplicationsFolder &dir : m_folders) {
        if (dir.isConfig || !path.startsWith(dir.path + '/'))
            continue;
        const QByteArray rel = path.mid(dir.path.size() + 1);
        if (!rel.endsWith(".desktop") || rel.split('/').contains(".."))
            continue;
        QByteArray id = rel;
        return id.replace('/', '-');
    }
    return std::nullopt;
}

} // namespace platform

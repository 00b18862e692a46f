#include "platform/associationrules.h"

#include <QSet>

#include <map>

#include <unistd.h>

namespace platform {

void AssociationRules::forget(bool foldersChanged)
{
    m_answers.clear();
    m_schemeList.reset();
    if (!foldersChanged && m_ownersValid)
        return; // only list files changed: who owns which ID still holds
    m_ownersValid = true;
    m_owner.clear();
    m_reader.forgetPrograms();
    m_anyAppsDirReadable = false;
    for (const ApplicationsFolder &dir : m_folders) {
        if (!dir.isConfig && dir.stamp.isDir && ::access(dir.path.constData(), R_OK | X_OK) == 0)
            m_anyAppsDirReadable = true;
    }
    // From the lowest priority up, so the highest-priority dir holding an ID owns it.
    for (int i = int(m_folders.size()) - 1; i >= 0; --i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        for (auto it = dir.entries.cbegin(); it != dir.entries.cend(); ++it)
            m_owner.insert(it.key(), i);
    }
}

// The path of the installed entry for `id`, or none when no loadable, visible one exists.
std::optional<QByteArray> AssociationRules::installedPath(const QByteArray &id)
{
    const auto it = m_owner.constFind(id);
    if (it == m_owner.cend())
        return std::nullopt;
    const EntryFile file = m_folders[size_t(*it)].entries.value(id);
    const DesktopEntry &entry = m_reader.read(file.path, file.stamp);
    // Hidden=true means deleted; it still masks the same ID in lower-priority dirs.
    if (!entry.loadable || entry.hidden)
        return std::nullopt;
    return file.path;
}

bool AssociationRules::masked(int folderIndex, const QByteArray &id) const
{
    const auto it = m_owner.constFind(id);
    return it != m_owner.cend() && *it < folderIndex;
}

// Within a dir the desktop-specific lists come first (defaults only), then mimeapps.list,
// defaults.list (defaults only) and the associations of the folder; across dirs, removals block
// lower-priority additions.
const SchemeAnswer &AssociationRules::answerFor(const QByteArray &scheme)
{
    auto cached = m_answers.constFind(scheme);
    if (cached != m_answers.cend())
        return *cached;

    using Group = MimeList::Group;
    std::vector<std::pair<QByteArray, QByteArray>> defaults; // (id, source file)
    QSet<QByteArray> defaultIds, hitIds, blocked;
    IdList hits;
    for (int i = 0; i < int(m_folders.size()); ++i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        IdList added, removed;
        QSet<QByteArray> addedSet, removedSet;
        auto takeDefaults = [&](const MimeListFile &file) {
            for (const QByteArray &id : file.list.ids(Group::Defaults, scheme)) {
                if (!defaultIds.contains(id)) {
                    defaultIds.insert(id);
                    defaults.emplace_back(id, file.path);
                }
            }
        };
        auto takeTweaks = [&](const IdList &add, const IdList &remove) {
            for (const QByteArray &id : add) {
                if (!removedSet.contains(id) && !addedSet.contains(id)) {
                    addedSet.insert(id);
                    added.push_back(id);
                }
            }
            for (const QByteArray &id : remove) {
                if (!addedSet.contains(id) && !removedSet.contains(id)) {
                    removedSet.insert(id);
                    removed.push_back(id);
                }
            }
        };
        for (const MimeListFile &file : dir.desktopLists)
            takeDefaults(file); // desktop-specific lists may not add or remove
        takeTweaks(dir.mimeapps.list.ids(Group::Added, scheme), dir.mimeapps.list.ids(Group::Removed, scheme));
        takeDefaults(dir.mimeapps);
        if (!dir.isConfig) {
            takeDefaults(dir.defaultsList);
            takeTweaks(dir.associations(scheme), {});
        }
        for (const QByteArray &id : added) {
            if (!masked(i, id) && !blocked.contains(id) && !hitIds.contains(id)) {
                hitIds.insert(id);
                hits.push_back(id);
            }
        }
        for (const QByteArray &id : removed) {
            if (!masked(i, id) && !blocked.contains(id) && !hitIds.contains(id))
                blocked.insert(id);
        }
    }

    SchemeAnswer answer;
    // The default: the first installed of the named defaults, then of the associated ones.
    for (const auto &[id, source] : defaults) {
        if (installedPath(id)) {
            answer.defaultId = id;
            answer.defaultSource = source;
            break;
        }
    }
    if (!answer.defaultId) {
        for (const QByteArray &id : hits) {
            if (installedPath(id)) {
                answer.defaultId = id;
                break;
            }
        }
    }
    QSet<QByteArray> listed;
    auto list = [&](const QByteArray &id) {
        if (listed.contains(id))
            return;
        listed.insert(id);
        if (const auto path = installedPath(id))
            answer.urls << QUrl::fromLocalFile(QString::fromLocal8Bit(*path));
    };
    if (answer.defaultId)
        list(*answer.defaultId);
    for (const QByteArray &id : hits)
        list(id);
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
        for (const QByteArray &scheme : schemes)
            all.emplace(scheme, true);
    };
    for (const ApplicationsFolder &dir : m_folders) {
        for (const MimeListFile &file : dir.desktopLists)
            take(file.list.schemes(Group::Defaults));
        for (const MimeListFile *file : {&dir.mimeapps, &dir.defaultsList}) {
            take(file->list.schemes(Group::Defaults));
            take(file->list.schemes(Group::Added));
            take(file->list.schemes(Group::Removed));
        }
        take(dir.cache.list.schemes(Group::Added));
        take(dir.declared.keys());
    }
    QStringList result;
    result.reserve(qsizetype(all.size()));
    for (const auto &[scheme, unused] : all)
        result << QString::fromUtf8(scheme);
    m_schemeList = std::move(result);
    return m_schemeList;
}

std::optional<QByteArray> AssociationRules::idForPath(const QByteArray &path) const
{
    for (const ApplicationsFolder &dir : m_folders) {
        if (dir.isConfig || !path.startsWith(dir.path + '/'))
            continue;
        QByteArray rel = path.mid(dir.path.size() + 1);
        if (!rel.endsWith(".desktop") || rel.contains("/../") || rel.startsWith("../"))
            continue;
        return rel.replace('/', '-');
    }
    return std::nullopt;
}

} // namespace platform

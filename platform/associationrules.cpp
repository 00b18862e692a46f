#include "platform/associationrules.h"

#include <QSet>

#include <algorithm>

#include <unistd.h>

namespace platform {

namespace {

// One folder's list of IDs for a scheme, merged over its files as GIO merges them: the first
// list a folder gives is taken whole; later ones add what is neither there nor blocked.
struct Merged
{
    bool present = false;
    IdList ids;
    QSet<QByteArray> set; // made once a second list adds: most folders give one list

    bool contains(const QByteArray &id) const
    {
        return set.isEmpty() ? std::find(ids.begin(), ids.end(), id) != ids.end() : set.contains(id);
    }
    void expand(const IdList &add, const Merged *blocklist)
    {
        if (!present) {
            present = true;
            ids = add;
            return;
        }
        if (set.isEmpty())
            set = QSet<QByteArray>(ids.begin(), ids.end());
        for (const QByteArray &id : add) {
            if ((blocklist && blocklist->contains(id)) || set.contains(id))
                continue;
            set.insert(id);
            ids.push_back(id);
        }
    }
};

} // namespace

namespace {

// Whether a scheme shows as it is written and sorts by bytes as by its NFC form.
bool normalised(const QByteArray &scheme)
{
    if (std::all_of(scheme.begin(), scheme.end(), [](char c) { return uchar(c) < 0x80; }))
        return true;
    const QString text = QString::fromUtf8(scheme);
    return text.toUtf8() == scheme && text.normalized(QString::NormalizationForm_C) == text;
}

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

// Long lists only: a short one is as quick to copy.
constexpr qsizetype kSpareListMinimum = 64;
constexpr qsizetype kSpareListsKept = 4;

// Two URLs that share their data: the same URL, and one can stand for the other.
const void *dataOf(const QUrl &url)
{
    return const_cast<QUrl &>(url).data_ptr(); // read only
}

// Turns `list` into the URLs that `forEach` gives, in its own storage, where it already holds
// them in much the same order (a URL moved to the front, one added or left out): URLs are
// moved, not copied. False, with `list` left in some order, when that would take more than a
// few passes over it. `list` must not be shared.
template <typename ForEach>
bool reorderInPlace(QList<QUrl> &list, ForEach forEach)
{
    qsizetype at = 0;
    // URLs looked at or moved: enough for a few URLs left out, which move along to the end.
    qint64 budget = 16 * qint64(list.size()) + 4096;
    bool withinBudget = true;
    forEach([&](const QUrl &url) {
        if (!withinBudget)
            return;
        const void *data = dataOf(url);
        if (data && at < list.size() && dataOf(list.at(at)) == data) {
            ++at; // the usual case: in place already
            return;
        }
        qsizetype found = -1;
        for (qsizetype k = at + 1; data && k < list.size(); ++k) {
            if (dataOf(list.at(k)) == data) {
                found = k;
                break;
            }
        }
        budget -= 2 * ((found < 0 ? list.size() : found) - at) + 1;
        if (budget < 0) {
            withinBudget = false;
            return;
        }
        if (found >= 0)
            std::rotate(list.begin() + at, list.begin() + found, list.begin() + found + 1);
        else
            list.insert(at, url);
        ++at;
    });
    if (!withinBudget)
        return false;
    list.resize(at); // what the answer no longer holds
    return true;
}

} // namespace

// Who owns which ID and what each ID loads do not depend on these lists; an answer depends only
// on its own scheme's lines (matched exactly), and its associations only on the lines that add
// or remove.
void AssociationRules::listChanged(int folderIndex, const MimeList &before, const MimeList &after)
{
    QSet<QByteArray> defaults, associations;
    MimeList::differences(before, after, defaults, associations);
    for (const QByteArray &scheme : std::as_const(associations)) {
        m_parts.remove({folderIndex, scheme});
        m_associations.remove(scheme);
        dropAnswer(scheme);
    }
    for (const QByteArray &scheme : std::as_const(defaults))
        dropAnswer(scheme);
    if (!m_schemeList)
        return;
    defaults.unite(associations);
    for (const QByteArray &scheme : std::as_const(defaults)) {
        const int delta = after.groupsNaming(scheme) - before.groupsNaming(scheme);
        if (delta == 0)
            continue;
        const QByteArray lower = scheme.toLower();
        int &uses = m_schemeUses[lower];
        const bool wasNamed = uses > 0;
        uses += delta;
        const auto at = std::lower_bound(m_schemeKeys.begin(), m_schemeKeys.end(), lower);
        const qsizetype index = qsizetype(at - m_schemeKeys.begin());
        if (uses > 0 && !wasNamed) {
            m_schemeKeys.insert(at, lower);
            m_schemeList->insert(index, QString::fromUtf8(lower));
            m_schemesNotNormalised += normalised(lower) ? 0 : 1;
        } else if (uses <= 0) {
            m_schemeUses.remove(lower);
            if (wasNamed) {
                m_schemeKeys.erase(at);
                m_schemeList->removeAt(index);
                m_schemesNotNormalised -= normalised(lower) ? 0 : 1;
            }
        }
    }
}

void AssociationRules::dropAnswer(const QByteArray &scheme)
{
    const auto it = m_answers.find(scheme);
    if (it == m_answers.end())
        return;
    // Only a list the answer owns (one that is not `visible` itself) is made again in place.
    const auto made = m_answerMade.find(scheme);
    if (made != m_answerMade.end()) {
        if (it->urls.size() >= kSpareListMinimum) {
            if (m_spareUrls.size() >= kSpareListsKept && !m_spareUrls.contains(scheme))
                m_spareUrls.clear();
            made->urls = std::move(it->urls);
            m_spareUrls.insert(scheme, std::move(*made));
        }
        m_answerMade.erase(made);
    }
    m_answers.erase(it);
}

void AssociationRules::forget(bool foldersChanged)
{
    m_answers.clear();
    m_answerMade.clear();
    m_spareUrls.clear();
    m_associations.clear();
    m_parts.clear();
    m_loaded.clear();
    m_schemeList.reset();
    m_schemeKeys.clear();
    m_schemeUses.clear();
    m_schemesNotNormalised = 0;
    m_linked.clear();
    m_linkedOwner.clear();
    if (!foldersChanged && m_ownersValid)
        return; // only caches or entries changed: who owns which ID still holds
    m_ownersValid = true;
    m_owner.clear();
    m_urls.clear();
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
    const auto known = m_loaded.constFind(id);
    if (known != m_loaded.cend())
        return *known;
    std::optional<Loaded> result;
    for (int i = 0; i < int(m_folders.size()) && !result; ++i) {
        const std::optional<EntryFile> file = entryIn(i, id);
        if (!file)
            continue;
        const DesktopEntry &entry = m_reader.read(file->path, file->stamp);
        if (entry.loadable)
            result = Loaded{file->path, entry.hidden, urlFor(file->path)};
    }
    m_loaded.insert(id, result);
    return result;
}

QUrl AssociationRules::urlFor(const QByteArray &path)
{
    auto it = m_urls.constFind(path);
    if (it == m_urls.cend())
        it = m_urls.insert(path, QUrl::fromLocalFile(QString::fromLocal8Bit(path)));
    return *it;
}

bool AssociationRules::masked(int folderIndex, const QByteArray &id)
{
    const std::optional<int> owner = ownerOf(id);
    return owner && *owner < folderIndex;
}

// GIO's lookup: every folder's defaults first; then, folder by folder, additions that no
// earlier folder removed and removals that block later folders; an ID counts only in the first
// folder that holds an entry for it.
std::shared_ptr<const AssociationRules::FolderPart> AssociationRules::folderPart(int i, const QByteArray &scheme)
{
    const QPair<int, QByteArray> key{i, scheme};
    const auto cached = m_parts.constFind(key);
    if (cached != m_parts.cend())
        return *cached;
    using Group = MimeList::Group;
    const ApplicationsFolder &dir = m_folders[size_t(i)];
    Merged added, removed;
    for (const MimeListFile &file : dir.lists) {
        if (const IdList *ids = file.list.ids(Group::Added, scheme))
            added.expand(*ids, &removed);
        if (const IdList *ids = file.list.ids(Group::Removed, scheme))
            removed.expand(*ids, &added);
    }
    auto part = std::make_shared<FolderPart>();
    // An ID counts only in the first folder that holds an entry for it.
    for (const QByteArray &id : added.ids) {
        if (!masked(i, id) && !part->addedAt.contains(id)) {
            part->addedAt.insert(id, qsizetype(part->added.size()));
            part->added.push_back({id, load(id)});
        }
    }
    for (const QByteArray &id : removed.ids) {
        if (!masked(i, id) && !part->addedAt.contains(id) && !part->removedSet.contains(id)) {
            part->removedSet.insert(id);
            part->removed.push_back(id);
        }
    }
    m_parts.insert(key, part);
    return part;
}

// GIO's lookup: every folder's defaults first; then, folder by folder, additions that no
// earlier folder added or removed, and removals that block later folders.
const AssociationRules::Associations &AssociationRules::associationsFor(const QByteArray &scheme)
{
    auto cached = m_associations.constFind(scheme);
    if (cached != m_associations.cend())
        return *cached;

    Associations result;
    for (int i = 0; i < int(m_folders.size()); ++i)
        result.parts.push_back(folderPart(i, scheme));
    // The folder that first adds or removes an ID decides it; the earlier parts are usually a
    // few IDs of the user's lists, the later one the thousands of a cache.
    auto firstNaming = [&](const QByteArray &id, size_t below) -> int {
        for (size_t j = 0; j < below; ++j) {
            const FolderPart &part = *result.parts[j];
            if (!part.added.empty() || !part.removed.empty()) {
                if (part.names(id))
                    return int(j);
            }
        }
        return -1;
    };
    for (size_t k = 0; k < result.parts.size(); ++k) {
        const FolderPart &part = *result.parts[k];
        const bool anyEarlier = std::any_of(result.parts.begin(), result.parts.begin() + qsizetype(k),
                                            [](const auto &p) { return !p->added.empty() || !p->removed.empty(); });
        for (const Hit &hit : part.added) {
            if (!anyEarlier || firstNaming(hit.id, k) < 0)
                result.hits.push_back(&hit);
        }
    }
    // Then the entries GIO cannot see through a cache.
    QSet<QByteArray> taken;
    for (int i = 0; i < int(m_folders.size()); ++i) {
        const ApplicationsFolder &dir = m_folders[size_t(i)];
        const auto declared = dir.declared.constFind(scheme);
        if (declared == dir.declared.cend())
            continue;
        for (const QByteArray &id : *declared) {
            if (taken.contains(id) || masked(i, id))
                continue;
            // Listed as a hit already, or held back by a removal above the entry's folder.
            const int first = firstNaming(id, result.parts.size());
            if (first >= 0) {
                const FolderPart &part = *result.parts[size_t(first)];
                const auto at = part.addedAt.constFind(id);
                if (at != part.addedAt.cend()) {
                    const std::optional<Loaded> &loaded = part.added[size_t(*at)].loaded;
                    if (loaded && !loaded->hidden)
                        continue;
                } else if (first < i) {
                    continue;
                }
            }
            const EntryFile file = dir.entries.value(id);
            const DesktopEntry &entry = m_reader.read(file.path, file.stamp);
            if (entry.loadable && !entry.hidden) {
                taken.insert(id);
                result.uncached.push_back({id, urlFor(file.path)});
            }
        }
    }
    result.visible.reserve(qsizetype(result.hits.size() + result.uncached.size()));
    for (const Hit *hit : result.hits) {
        if (hit->loaded && !hit->loaded->hidden)
            result.visible << hit->loaded->url;
    }
    for (const Candidate &candidate : result.uncached)
        result.visible << candidate.url;
    result.generation = ++m_generations;
    return *m_associations.insert(scheme, std::move(result));
}

std::optional<std::pair<QByteArray, AssociationRules::Loaded>>
AssociationRules::namedDefault(const QByteArray &scheme, QByteArray *source, QSet<QByteArray> *named)
{
    // Folder by folder, list by list, each ID once: the first that loads, also a hidden one.
    for (const ApplicationsFolder &dir : m_folders) {
        for (const MimeListFile &file : dir.lists) {
            const IdList *ids = file.list.ids(MimeList::Group::Defaults, scheme);
            if (!ids)
                continue;
            for (const QByteArray &id : *ids) {
                if (named->contains(id))
                    continue;
                named->insert(id);
                if (std::optional<Loaded> loaded = load(id)) {
                    *source = file.path;
                    return std::pair{id, std::move(*loaded)};
                }
            }
        }
    }
    return std::nullopt;
}

const SchemeAnswer &AssociationRules::answerFor(const QByteArray &scheme)
{
    auto cached = m_answers.constFind(scheme);
    if (cached != m_answers.cend())
        return *cached;

    const Associations &associations = associationsFor(scheme);
    SchemeAnswer answer;
    QSet<QByteArray> named;
    std::optional<std::pair<QByteArray, Loaded>> chosen = namedDefault(scheme, &answer.defaultSource, &named);
    if (!chosen) {
        // Then the first associated one that loads and no list names as a default.
        for (const Hit *hit : associations.hits) {
            if (hit->loaded && !named.contains(hit->id)) {
                chosen = std::pair{hit->id, *hit->loaded};
                break;
            }
        }
    }
    if (chosen)
        answer.defaultId = chosen->first;
    const QList<QUrl> &visible = associations.visible;
    // The default among the visible URLs: its ID loads one file, whose URL the index makes once,
    // so the same URL data is the same ID, found without reading thousands of IDs.
    qsizetype defaultAt = chosen ? -1 : 0;
    if (chosen) {
        const void *data = dataOf(chosen->second.url);
        for (qsizetype i = 0; data && i < visible.size(); ++i) {
            if (dataOf(visible.at(i)) == data) {
                defaultAt = i;
                break;
            }
        }
    }
    // Kept while the default is first (the answer is then `visible` itself), for the next change.
    std::optional<SpareUrls> spare;
    if (defaultAt > 0) {
        const auto kept = m_spareUrls.find(scheme);
        // One still held by a caller would be copied at the first change.
        if (kept != m_spareUrls.end() && !kept->urls.isEmpty() && kept->urls.isDetached())
            spare = std::move(*kept);
        if (kept != m_spareUrls.end())
            m_spareUrls.erase(kept);
    }
    if (defaultAt == 0) {
        answer.urls = visible; // shared, not copied
    } else if (defaultAt > 0 && spare && spare->generation == associations.generation
               && spare->urls.size() == visible.size()) {
        // The answer it replaces, with its default put back and the new one brought forward:
        // only the URLs before the two move.
        auto begin = spare->urls.begin();
        std::rotate(begin, begin + 1, begin + spare->defaultAt + 1);
        std::rotate(begin, begin + defaultAt, begin + defaultAt + 1);
        answer.urls = std::move(spare->urls);
    } else if (defaultAt > 0 && spare && reorderInPlace(spare->urls, [&](auto visit) {
                   visit(visible.at(defaultAt));
                   for (qsizetype i = 0; i < visible.size(); ++i) {
                       if (i != defaultAt)
                           visit(visible.at(i));
                   }
               })) {
        answer.urls = std::move(spare->urls); // the associations changed too: still mostly in place
    } else if (defaultAt > 0) {
        answer.urls.reserve(visible.size());
        answer.urls << visible.at(defaultAt);
        for (qsizetype i = 0; i < visible.size(); ++i) {
            if (i != defaultAt)
                answer.urls << visible.at(i);
        }
    } else {
        // A default that is not among them (hidden, or named without an association): by ID.
        const QByteArray &defaultId = *answer.defaultId;
        answer.urls.reserve(visible.size() + 1);
        answer.urls << chosen->second.url;
        for (const Hit *hit : associations.hits) {
            if (hit->loaded && !hit->loaded->hidden && hit->id != defaultId)
                answer.urls << hit->loaded->url;
        }
        for (const Candidate &candidate : associations.uncached) {
            if (candidate.id != defaultId)
                answer.urls << candidate.url;
        }
    }
    if (defaultAt > 0)
        m_answerMade.insert(scheme, {{}, associations.generation, defaultAt});
    return *m_answers.insert(scheme, std::move(answer));
}

AssociationRules::DefaultChoice AssociationRules::defaultFor(const QByteArray &scheme)
{
    const auto cached = m_answers.constFind(scheme);
    if (cached != m_answers.cend())
        return {cached->defaultId, cached->defaultSource};
    DefaultChoice choice;
    QSet<QByteArray> named;
    if (const auto chosen = namedDefault(scheme, &choice.source, &named)) {
        choice.id = chosen->first;
        return choice;
    }
    const SchemeAnswer &answer = answerFor(scheme);
    return {answer.defaultId, answer.defaultSource};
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
    // Lower-case scheme → how many groups and entries name it, so that a changed list can
    // update the answer; shown to the user lower case: GIO lowers a URL's scheme before it asks.
    m_schemeUses.clear();
    auto take = [&](const QList<QByteArray> &schemes) {
        for (const QByteArray &scheme : schemes)
            ++m_schemeUses[scheme.toLower()];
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
                ++m_schemeUses[it.key().toLower()];
        }
    }
    m_schemeKeys.assign(m_schemeUses.keyBegin(), m_schemeUses.keyEnd());
    std::sort(m_schemeKeys.begin(), m_schemeKeys.end()); // by bytes: Unicode scalar order
    QStringList result;
    result.reserve(qsizetype(m_schemeKeys.size()));
    m_schemesNotNormalised = 0;
    for (const QByteArray &scheme : m_schemeKeys) {
        result << QString::fromUtf8(scheme);
        m_schemesNotNormalised += normalised(scheme) ? 0 : 1;
    }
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

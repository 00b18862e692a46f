#pragma once
// Private to platform/: the freedesktop.org association rules as GIO applies them, over the
// folders' lists and entries: a scheme's default, its applications and the set of schemes.

#include "platform/applicationsfolder.h"
#include "platform/desktopentryreader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

struct SchemeAnswer
{
    std::optional<QByteArray> defaultId; // GIO's default, also when its entry is hidden
    QByteArray defaultSource; // the list file that named the default, empty when none did
    QList<QUrl> urls; // the default, GIO's list, then the entries GIO cannot see (never default)
};

// Answers are kept until forgotten; the owner calls forget() whenever a folder, a cache or an
// entry changed, and listChanged() for each other list file that changed. Not thread-safe: its
// owner locks.
class AssociationRules
{
public:
    AssociationRules(const std::vector<ApplicationsFolder> &folders, DesktopEntryReader &reader)
        : m_folders(folders), m_reader(reader) {}

    // Drops every answer; with `foldersChanged`, also who owns which desktop file ID.
    void forget(bool foldersChanged);
    // One mimeapps.list, defaults.list or desktop-specific list now says `after`: only the
    // answers of the schemes whose lines changed are dropped, and the scheme list is updated.
    void listChanged(int folderIndex, const MimeList &before, const MimeList &after);

    // `scheme` as GIO asks for it: the text after "x-scheme-handler/", matched exactly.
    [[nodiscard]] const SchemeAnswer &answerFor(const QByteArray &scheme);
    // Only the default of answerFor(scheme) and the list that named it; its list of
    // applications is made only when no named default loads.
    struct DefaultChoice { std::optional<QByteArray> id; QByteArray source; };
    [[nodiscard]] DefaultChoice defaultFor(const QByteArray &scheme);
    // Every scheme named anywhere, lower case, sorted, each once; none when no applications
    // folder can be read.
    [[nodiscard]] const std::optional<QStringList> &schemes();
    // Whether schemes() is in the Unicode scalar order of its NFC forms too: every scheme is
    // valid UTF-8 and its own NFC form (a QString sort of the list would keep it as it is).
    [[nodiscard]] bool schemesInNormalisedOrder() const { return m_schemesNotNormalised == 0; }
    // The desktop file ID of an entry path inside one of the applications folders (paths
    // normalised before they are compared).
    [[nodiscard]] std::optional<QByteArray> idForPath(const QByteArray &path) const;

    // The file GIO loads for `id`: the first folder's that holds it and loads, hidden or not.
    struct Loaded { QByteArray path; bool hidden = false; QUrl url; };
    [[nodiscard]] std::optional<Loaded> load(const QByteArray &id);

private:
    // What a scheme's added and removed associations give, apart from its defaults (which
    // change far more often: every change of default rewrites them).
    struct Hit { QByteArray id; std::optional<Loaded> loaded; };
    struct Candidate { QByteArray id; QUrl url; };
    // One folder's added and removed IDs for a scheme, merged over its lists, unmasked, each
    // once: kept while the folder's lines for the scheme stand (a folder's cache rarely changes).
    struct FolderPart
    {
        std::vector<Hit> added;
        IdList removed;
        QHash<QByteArray, qsizetype> addedAt; // ID → index in `added`
        QSet<QByteArray> removedSet;
        [[nodiscard]] bool names(const QByteArray &id) const
        {
            if (added.size() + removed.size() <= 8) { // the user's lists: cheaper than hashing
                return std::any_of(added.begin(), added.end(), [&](const Hit &hit) { return hit.id == id; })
                    || std::find(removed.begin(), removed.end(), id) != removed.end();
            }
            return addedAt.contains(id) || removedSet.contains(id);
        }
    };
    struct Associations
    {
        std::vector<std::shared_ptr<const FolderPart>> parts; // hold what `hits` points into
        std::vector<const Hit *> hits;     // GIO's associated IDs, in order, each once
        std::vector<Candidate> uncached;   // entries GIO cannot see through a cache, not among the listed hits
        // The URLs of the hits that load and are not hidden, then of `uncached`: an answer is
        // this list with its default moved to the front.
        QList<QUrl> visible;
        quint64 generation = 0; // tells this list from those made before it
    };
    // An answer's list, as it was made from its scheme's associations: `visible` of the
    // associations of `generation` with the URL at `defaultAt` moved to the front.
    struct SpareUrls
    {
        QList<QUrl> urls;
        quint64 generation = 0;
        qsizetype defaultAt = 0;
    };
    [[nodiscard]] std::shared_ptr<const FolderPart> folderPart(int folderIndex, const QByteArray &scheme);
    [[nodiscard]] const Associations &associationsFor(const QByteArray &scheme);
    // The first named default that loads, in GIO's order; `named` gets every ID tried.
    [[nodiscard]] std::optional<std::pair<QByteArray, Loaded>> namedDefault(const QByteArray &scheme,
                                                                             QByteArray *source,
                                                                             QSet<QByteArray> *named);
    [[nodiscard]] QUrl urlFor(const QByteArray &path);
    // Drops a scheme's answer; a long list of URLs is kept aside for its next answer.
    void dropAnswer(const QByteArray &scheme);

    [[nodiscard]] bool masked(int folderIndex, const QByteArray &id);
    // The folder GIO takes `id` from: the first that holds an entry for it.
    [[nodiscard]] std::optional<int> ownerOf(const QByteArray &id);
    // The file for `id` in one folder: the scanned entry, or one reached through a folder link
    // the scan entered once already (GIO's table holds every path, up to the kernel's limit).
    [[nodiscard]] std::optional<EntryFile> entryIn(int folderIndex, const QByteArray &id);

    const std::vector<ApplicationsFolder> &m_folders; // non-owning: the backend owns both
    DesktopEntryReader &m_reader;

    bool m_ownersValid = false;
    QHash<QByteArray, int> m_owner; // desktop file ID → index of the first data dir holding it
    QHash<QByteArray, std::optional<int>> m_linkedOwner; // the same for IDs only links reach
    QHash<QPair<int, QByteArray>, std::optional<EntryFile>> m_linked; // (folder, ID) → file
    QHash<QByteArray, std::optional<Loaded>> m_loaded; // ID → what load() gives
    QHash<QByteArray, QUrl> m_urls; // entry path → its file URL
    QHash<QPair<int, QByteArray>, std::shared_ptr<const FolderPart>> m_parts; // (folder, scheme)
    QHash<QByteArray, Associations> m_associations;
    QHash<QByteArray, SchemeAnswer> m_answers;
    // How each answer's list was made, by scheme (for answers that own their list).
    QHash<QByteArray, SpareUrls> m_answerMade;
    // The lists of long answers that a changed line dropped (a change of default does), by
    // scheme: the next answer is made in the list of the one it replaces by moving a few URLs,
    // where copying thousands of them touches each one's data on the heap.
    QHash<QByteArray, SpareUrls> m_spareUrls;
    quint64 m_generations = 0;
    std::optional<QStringList> m_schemeList;
    std::vector<QByteArray> m_schemeKeys; // m_schemeList as UTF-8, in the same order
    QHash<QByteArray, int> m_schemeUses; // lower-case scheme → how many groups and entries name it
    int m_schemesNotNormalised = 0; // in m_schemeKeys: not UTF-8, or not NFC
    bool m_anyAppsDirReadable = false;
};

} // namespace platform

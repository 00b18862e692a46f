#pragma once
// Private to platform/: the freedesktop.org association rules as GIO applies them, over the
// folders' lists and entries: a scheme's default, its applications and the set of schemes.

#include "platform/applicationsfolder.h"
#include "platform/desktopentryreader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace platform {

struct SchemeAnswer
{
    std::optional<QByteArray> defaultId; // GIO's default, also when its entry is hidden
    QByteArray defaultSource; // the list file that named the default, empty when none did
    QList<QUrl> urls; // the default, GIO's list, then the entries GIO cannot see (never default)
};

// Answers are kept until forgotten; the owner calls forget() whenever a folder, a list or an
// entry changed. Not thread-safe: its owner locks.
class AssociationRules
{
public:
    AssociationRules(const std::vector<ApplicationsFolder> &folders, DesktopEntryReader &reader)
        : m_folders(folders), m_reader(reader) {}

    // Drops every answer; with `foldersChanged`, also who owns which desktop file ID.
    void forget(bool foldersChanged);

    // `scheme` as GIO asks for it: the text after "x-scheme-handler/", matched exactly.
    [[nodiscard]] const SchemeAnswer &answerFor(const QByteArray &scheme);
    // Every scheme named anywhere, lower case, sorted, each once; none when no applications
    // folder can be read.
    [[nodiscard]] const std::optional<QStringList> &schemes();
    // The desktop file ID of an entry path inside one of the applications folders (paths
    // normalised before they are compared).
    [[nodiscard]] std::optional<QByteArray> idForPath(const QByteArray &path) const;

    // The file GIO loads for `id`: the first folder's that holds it and loads, hidden or not.
    struct Loaded { QByteArray path; bool hidden = false; };
    [[nodiscard]] std::optional<Loaded> load(const QByteArray &id);

private:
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
    QHash<QByteArray, SchemeAnswer> m_answers;
    std::optional<QStringList> m_schemeList;
    bool m_anyAppsDirReadable = false;
};

} // namespace platform

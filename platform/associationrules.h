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
    std::optional<QByteArray> defaultId;
    QByteArray defaultSource; // the list file that named the default, empty for none
    QList<QUrl> urls;
};

// Answers are kept until forgotten; the owner calls forget() whenever a folder or list changed.
// Not thread-safe: its owner locks.
class AssociationRules
{
public:
    AssociationRules(const std::vector<ApplicationsFolder> &folders, DesktopEntryReader &reader)
        : m_folders(folders), m_reader(reader) {}

    // Drops every answer; with `foldersChanged`, also who owns which desktop file ID.
    void forget(bool foldersChanged);

    [[nodiscard]] const SchemeAnswer &answerFor(const QByteArray &scheme);
    // Every scheme named anywhere, sorted, each once; none when no applications folder can be read.
    [[nodiscard]] const std::optional<QStringList> &schemes();
    // The desktop file ID of an entry path inside one of the applications folders.
    [[nodiscard]] std::optional<QByteArray> idForPath(const QByteArray &path) const;

private:
    std::optional<QByteArray> installedPath(const QByteArray &id);
    [[nodiscard]] bool masked(int folderIndex, const QByteArray &id) const;

    const std::vector<ApplicationsFolder> &m_folders; // non-owning: the backend owns both
    DesktopEntryReader &m_reader;

    bool m_ownersValid = false;
    QHash<QByteArray, int> m_owner; // desktop file ID → index of the highest-priority data dir
    QHash<QByteArray, SchemeAnswer> m_answers;
    std::optional<QStringList> m_schemeList;
    bool m_anyAppsDirReadable = false;
};

} // namespace platform

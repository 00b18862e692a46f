#include "platform/folderlistings.h"

#include <QFile>
#include <QHash>

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// The folder part of an absolute path: "/" for "/x", none for a path without a slash.
QStringView folderOf(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    return slash == 0 ? path.first(1) : path.first(slash);
}

// Every name in `folder`; false when it cannot be read to its end.
bool readNames(const QString &folder, std::vector<QByteArray> &names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    errno = 0;
    while (const dirent *entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    const bool complete = errno == 0;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return complete;
}

} // namespace

FolderListings::FolderListings(const std::vector<QStringView> &paths, int minimum)
{
    QHash<QStringView, int> counts;
    for (QStringView path : paths) {
        const QStringView folder = folderOf(path);
        if (!folder.isEmpty() && folder.startsWith(u'/'))
            ++counts[folder];
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() < minimum)
            continue;
        Folder folder{it.key().toString(), {}};
        if (readNames(folder.path, folder.names))
            m_folders.push_back(std::move(folder));
    }
}

bool FolderListings::mayExist(QStringView path) const
{
    const QStringView folder = folderOf(path);
    const auto listed = std::find_if(m_folders.cbegin(), m_folders.cend(),
                                     [folder](const Folder &f) { return QStringView(f.path) == folder; });
    if (listed == m_folders.cend())
        return true;
    // Compared as the bytes the file system holds, as a stat of the path would name them.
    const QStringView name = path.sliced(folder.size() == 1 ? 1 : folder.size() + 1);
    return std::binary_search(listed->names.cbegin(), listed->names.cend(), QFile::encodeName(name.toString()));
}

} // namespace platform

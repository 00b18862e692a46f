/*
 * Answers whether a path can exist, counting the questions per folder and switching from "maybe"
 * to a lookup in the folder's sorted names once the count reaches the threshold.
 */
#include "platform/folderlistings.h"

#include <QFile>

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Every name in `folder`; false when it cannot be read to its end.
bool readNames(const QString &folder, std::vector<QByteArray> &names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    // readdir() returns null both at the end and on an error; only errno tells them apart, so it
    // is cleared first and checked before closedir() can change it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    const bool complete = errno == 0;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return complete;
}

} // namespace

FolderListings::FolderListings(int readFrom)
    : m_readFrom(readFrom)
{
}

bool FolderListings::mayExist(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0 || !path.startsWith(u'/'))
        return true;
    // For "/a" the folder is "/" itself, not an empty text.
    const QStringView folderPath = slash == 0 ? path.first(1) : path.first(slash);
    if (m_last >= m_folders.size() || QStringView(m_folders[m_last].path) != folderPath) {
        const auto known = std::find_if(m_folders.cbegin(), m_folders.cend(),
                                        [folderPath](const Folder &f) { return QStringView(f.path) == folderPath; });
        // When the folder is not known this is the old size, which is the index of the folder
        // appended next.
        m_last = size_t(known - m_folders.cbegin());
        if (known == m_folders.cend()) {
            m_folders.emplace_back();
            m_folders.back().path = folderPath.toString();
        }
    }
    Folder &folder = m_folders[m_last];
    // With a threshold of 3, two questions get true and the third reads the folder. A failed read
    // is not tried again.
    if (folder.state == Folder::Unread && ++folder.asked >= m_readFrom)
        folder.state = readNames(folder.path, folder.names) ? Folder::Read : Folder::Unreadable;
    if (folder.state != Folder::Read)
        return true;
    // Compared as the bytes the file system holds, as a stat of the path would name them.
    return std::binary_search(folder.names.cbegin(), folder.names.cend(),
                              QFile::encodeName(path.sliced(slash + 1).toString()));
}

} // namespace platform

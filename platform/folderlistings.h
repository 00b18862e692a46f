#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace platform {

// The names in the folders asked about often. A long list of entries names many files in one
// folder, most of them gone: once a folder has been asked about `readFrom` times it is read, and
// from then on a name it does not list is surely missing, without a failed stat for each. Read
// while the questions come, so it is as fresh as those stats would have been. One per thread.
class FolderListings
{
public:
    explicit FolderListings(int readFrom);

    // False only when `path` (absolute) is in a folder that was read and does not list its name;
    // a name that is listed may still be missing (a dangling link), so the caller checks it as
    // before.
    [[nodiscard]] bool mayExist(QStringView path);

private:
    struct Folder
    {
        QString path;
        int asked = 0;
        enum { Unread, Read, Unreadable } state = Unread;
        std::vector<QByteArray> names; // sorted, as the file system gives them
    };
    std::vector<Folder> m_folders;
    std::size_t m_last = 0; // the folder asked about last: a list's entries come in runs
    int m_readFrom;
};

} // namespace platform

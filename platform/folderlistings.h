#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace platform {

// The names in the folders that hold many of a set of paths, each folder read once. A long list
// of entries names many files in one folder, most of them gone: one reading of the folder tells
// which are surely missing, in place of a failed stat for each. Read when made, so it is as fresh
// as those stats would have been; immutable after, so any thread may ask it.
class FolderListings
{
public:
    FolderListings() = default;
    // Reads every folder that holds at least `minimum` of `paths` (absolute file-system paths).
    FolderListings(const std::vector<QStringView> &paths, int minimum);

    // False only when `path`'s folder was read and does not list its name; a name that is listed
    // may still be missing (a dangling link), so the caller checks it as before.
    [[nodiscard]] bool mayExist(QStringView path) const;

private:
    struct Folder
    {
        QString path;
        std::vector<QByteArray> names; // sorted, as the file system gives them
    };
    std::vector<Folder> m_folders;
};

} // namespace platform

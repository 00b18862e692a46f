#pragma once
// Private to platform/: what identifies one version of a file or folder.

#include <QByteArray>
#include <QtGlobal>

#include <utility>

struct stat;

namespace platform {

// Nanoseconds, size, inode and ctime are all compared: a file rewritten within the same second
// keeps its mtime second.
struct FileStamp
{
    bool exists = false;
    bool isDir = false;
    bool isRegular = false;
    qint64 mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0, size = 0;
    quint64 inode = 0, device = 0;

    [[nodiscard]] static FileStamp of(const struct stat &st);
    // stat(2), following links; a missing file gives a stamp that does not exist.
    [[nodiscard]] static FileStamp of(const QByteArray &path);

    // The later of mtime and ctime: ctime also moves when a file is copied in with its old
    // mtime kept (package managers do that).
    [[nodiscard]] std::pair<qint64, qint64> changed() const
    {
        return std::max(std::pair{mtimeSec, mtimeNsec}, std::pair{ctimeSec, ctimeNsec});
    }
    [[nodiscard]] std::pair<qint64, qint64> modified() const { return {mtimeSec, mtimeNsec}; }
    bool operator==(const FileStamp &) const = default;
};

} // namespace platform

/*
 * Turns the result of stat(2) into a comparable stamp, from a path or from a stat structure the
 * caller already has.
 */
#include "platform/filestamp.h"

#include <sys/stat.h>

namespace platform {

FileStamp FileStamp::of(const struct stat &st)
{
    FileStamp s;
    s.exists = true;
    s.isDir = S_ISDIR(st.st_mode);
    s.isRegular = S_ISREG(st.st_mode);
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.ctimeSec = st.st_ctim.tv_sec;
    s.ctimeNsec = st.st_ctim.tv_nsec;
    s.size = st.st_size;
    s.inode = st.st_ino;
    s.device = st.st_dev;
    return s;
}

FileStamp FileStamp::of(const QByteArray &path)
{
    struct stat st;
    // Any failure counts as missing, such as a folder that may not be searched.
    if (::stat(path.constData(), &st) != 0)
        return {};
    return of(st);
}

} // namespace platform

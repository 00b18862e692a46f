#pragma once
// Private to platform/: what one desktop entry says, as far as the registry cares, read the way
// GIO's loader reads it.

#include "platform/filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace platform {

struct DesktopEntry
{
    FileStamp stamp;
    bool loadable = false; // an application GIO would load: Type=Application, its program found
    bool hidden = false;
    std::vector<QByteArray> schemes; // of its x-scheme-handler/* types, each once
    QString icon;
    QByteArray program; // Exec's program as GIO finds it on PATH; empty when there is none
};

// Reads entries and remembers them by path and stamp. Not thread-safe: its owner locks.
class DesktopEntryReader
{
public:
    // The entry at `path`; `stamp` is the file's, or a stamp that does not exist to stat it here.
    const DesktopEntry &read(const QByteArray &path, const FileStamp &stamp);
    // Programs are looked up on PATH once until this is called.
    void forgetPrograms() { m_programFound.clear(); }

private:
    void readKeys(struct _GKeyFile *keys, DesktopEntry &entry);
    QByteArray findProgram(const char *program);

    QHash<QByteArray, DesktopEntry> m_parsed;      // by path, checked against the entry's stamp
    QHash<QByteArray, QByteArray> m_programFound;  // argv[0] → its path on PATH, empty for none
};

} // namespace platform

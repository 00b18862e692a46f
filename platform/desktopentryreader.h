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
    bool readable = false; // a regular file that the key-file reader took, [Desktop Entry] first
    bool loadable = false; // an application GIO would load: Type=Application, its programs found
    bool hidden = false;   // Hidden=true: GIO lists it nowhere, but a default may still name it
    std::vector<QByteArray> schemes; // of its x-scheme-handler/* types, as written, each once
    QString name;          // Name, localised as GIO gives it
    QString icon;
    QByteArray program;    // Exec's program as GIO finds it on PATH; empty when there is none
    QByteArray tryExec;    // TryExec's program as GIO finds it on PATH; empty when there is none
};

// Reads entries and remembers them by path and stamp. Not thread-safe: its owner locks.
class DesktopEntryReader
{
public:
    // The entry at `path`; `stamp` is the file's, or a stamp that does not exist to stat it here.
    // The reference holds until the next read.
    const DesktopEntry &read(const QByteArray &path, const FileStamp &stamp);
    // Programs are looked up on PATH once until this is called.
    void forgetPrograms() { m_programFound.clear(); }

    // Pure: the entry in `text` (its stamp left empty). `findProgram` answers a program's path
    // on PATH, or an empty text.
    template <typename FindProgram>
    static DesktopEntry parse(const QByteArray &text, FindProgram findProgram);

private:
    QByteArray findProgram(const QByteArray &program);

    QHash<QByteArray, DesktopEntry> m_parsed;      // by path, checked against the entry's stamp
    QHash<QByteArray, QByteArray> m_programFound;  // argv[0] → its path on PATH, empty for none
};

namespace detail {
using FindProgramFn = QByteArray (*)(void *context, const QByteArray &program);
DesktopEntry parseDesktopEntry(const QByteArray &text, FindProgramFn find, void *context);
} // namespace detail

template <typename FindProgram>
DesktopEntry DesktopEntryReader::parse(const QByteArray &text, FindProgram findProgram)
{
    return detail::parseDesktopEntry(
        text, [](void *context, const QByteArray &program) { return (*static_cast<FindProgram *>(context))(program); },
        &findProgram);
}

} // namespace platform

// GIO before Qt: GIO declares a member named `signals` (the target builds with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/desktopentryreader.h"

#include "platform/regularfile.h"

#include <QSet>

#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr QByteArrayView kSchemeTypePrefix = "x-scheme-handler/";

struct GKeyFileFree { void operator()(GKeyFile *k) const { if (k) g_key_file_unref(k); } };
struct GFree { void operator()(gpointer p) const { g_free(p); } };
struct GStrvFree { void operator()(gchar **v) const { g_strfreev(v); } };
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GStrvPtr = std::unique_ptr<gchar *, GStrvFree>;

} // namespace

namespace detail {

// Fills the entry step by step and returns early, so a partial result is normal: an entry whose
// program is not found still has readable set, with its schemes, name and icon, but loadable stays
// false. Only the last step sets loadable.
DesktopEntry parseDesktopEntry(const QByteArray &text, FindProgramFn find, void *context)
{
    DesktopEntry entry;
    std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
    if (!g_key_file_load_from_data(keys.get(), text.constData(), gsize(text.size()), G_KEY_FILE_NONE, nullptr))
        return entry;
    GCharPtr start(g_key_file_get_start_group(keys.get()));
    // The start group is the first one in the file, so text that opens with another group is
    // rejected even if a [Desktop Entry] group follows.
    if (!start || std::strcmp(start.get(), G_KEY_FILE_DESKTOP_GROUP) != 0)
        return entry;
    entry.readable = true;

    GKeyFile *k = keys.get();
    const char *group = G_KEY_FILE_DESKTOP_GROUP;
    // A missing or malformed Hidden key reads as false, since the error is not asked for.
    entry.hidden = g_key_file_get_boolean(k, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    GStrvPtr types(g_key_file_get_string_list(k, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr, nullptr));
    QSet<QByteArray> seen; // one entry may declare 50,000 types
    for (gchar **t = types.get(); t && *t; ++t) {
        // Trailing blanks go, as update-desktop-database drops them; case stays.
        const QByteArray type = QByteArray(*t).trimmed();
        // The size test drops a bare "x-scheme-handler/", which would give an empty scheme.
        // "x-scheme-handler/mailto " is trimmed above and gives "mailto"; "HTTP" and "http" stay
        // two schemes.
        if (type.size() > kSchemeTypePrefix.size() && type.startsWith(kSchemeTypePrefix)) {
            QByteArray scheme = type.mid(kSchemeTypePrefix.size());
            if (!seen.contains(scheme)) {
                seen.insert(scheme);
                entry.schemes.push_back(std::move(scheme));
            }
        }
    }
    if (GCharPtr name{g_key_file_get_locale_string(k, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr)})
        entry.name = QString::fromUtf8(name.get());
    if (GCharPtr icon{g_key_file_get_locale_string(k, group, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr, nullptr)})
        entry.icon = QString::fromUtf8(icon.get()).trimmed();

    // What GIO's loader demands before it takes an application; an entry without Exec loads.
    GCharPtr type(g_key_file_get_string(k, group, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
    if (!type || std::strcmp(type.get(), G_KEY_FILE_DESKTOP_TYPE_APPLICATION) != 0)
        return entry;
    GCharPtr tryExec(g_key_file_get_string(k, group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr));
    // An empty TryExec counts as absent; one that names a program not found ends the parse before
    // Exec is looked at.
    if (tryExec && *tryExec) {
        entry.tryExec = find(context, QByteArray(tryExec.get()));
        if (entry.tryExec.isEmpty())
            return entry;
    }
    GCharPtr exec(g_key_file_get_string(k, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    if (exec && *exec) {
        int argc = 0;
        gchar **argv = nullptr;
        // Shell quoting is undone before the lookup: "/opt/my app/run" in quotes followed by %u
        // gives /opt/my app/run as argv[0]. Unbalanced quotes leave the entry not loadable.
        if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr))
            return entry;
        GStrvPtr owned(argv);
        if (argc < 1)
            return entry;
        entry.program = find(context, QByteArray(argv[0]));
        if (entry.program.isEmpty())
            return entry;
    }
    entry.loadable = true;
    return entry;
}

} // namespace detail

const DesktopEntry &DesktopEntryReader::read(const QByteArray &path, const FileStamp &known)
{
    const FileStamp stamp = known.exists ? known : FileStamp::of(path);
    auto it = m_parsed.find(path);
    // Two stamps of a missing file are equal too, so its empty entry is also answered from here
    // until a file appears.
    if (it != m_parsed.end() && it->stamp == stamp)
        return *it;
    DesktopEntry entry;
    // Only a regular file is opened for reading: a FIFO named *.desktop would block.
    if (stamp.exists && stamp.isRegular) {
        if (const std::optional<QByteArray> text = readRegularFile(path))
            entry = parse(*text, [this](const QByteArray &program) { return findProgram(program); });
    }
    // This stamp was taken before the text was read. If the file is written in between, the stored
    // stamp is the older one, and a later read with a fresh stamp parses again.
    entry.stamp = stamp;
    return *m_parsed.insert(path, std::move(entry));
}

// Failures are remembered as an empty path, so a program installed later is not found until
// forgetPrograms() is called.
QByteArray DesktopEntryReader::findProgram(const QByteArray &program)
{
    auto it = m_programFound.constFind(program);
    if (it != m_programFound.cend())
        return *it;
    GCharPtr found(g_find_program_in_path(program.constData()));
    const QByteArray path = found ? QByteArray(found.get()) : QByteArray();
    m_programFound.insert(program, path);
    return path;
}

} // namespace platform

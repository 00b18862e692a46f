// GIO before Qt: GIO declares a member named `signals` (the target builds with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/desktopentryreader.h"

#include <algorithm>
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

const DesktopEntry &DesktopEntryReader::read(const QByteArray &path, const FileStamp &known)
{
    const FileStamp stamp = known.exists ? known : FileStamp::of(path);
    auto it = m_parsed.find(path);
    if (it != m_parsed.end() && it->stamp == stamp)
        return *it;
    DesktopEntry entry;
    entry.stamp = stamp;
    std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
    if (g_key_file_load_from_file(keys.get(), path.constData(), G_KEY_FILE_NONE, nullptr)) {
        GCharPtr start(g_key_file_get_start_group(keys.get()));
        if (start && std::strcmp(start.get(), G_KEY_FILE_DESKTOP_GROUP) == 0)
            readKeys(keys.get(), entry);
    }
    return *m_parsed.insert(path, std::move(entry));
}

void DesktopEntryReader::readKeys(GKeyFile *keys, DesktopEntry &entry)
{
    const char *group = G_KEY_FILE_DESKTOP_GROUP;
    entry.hidden = g_key_file_get_boolean(keys, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    GStrvPtr types(g_key_file_get_string_list(keys, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                                              nullptr, nullptr));
    for (gchar **t = types.get(); t && *t; ++t) {
        const QByteArray type = QByteArray(*t).trimmed().toLower();
        if (type.startsWith(kSchemeTypePrefix) && type.size() > kSchemeTypePrefix.size()) {
            const QByteArray scheme = type.mid(kSchemeTypePrefix.size());
            if (std::find(entry.schemes.begin(), entry.schemes.end(), scheme) == entry.schemes.end())
                entry.schemes.push_back(scheme);
        }
    }
    GCharPtr icon(g_key_file_get_locale_string(keys, group, G_KEY_FILE_DESKTOP_KEY_ICON,
                                               nullptr, nullptr));
    if (icon)
        entry.icon = QString::fromUtf8(icon.get()).trimmed();

    // What GIO's loader demands before it lists an application.
    GCharPtr type(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
    if (!type || std::strcmp(type.get(), G_KEY_FILE_DESKTOP_TYPE_APPLICATION) != 0)
        return;
    GCharPtr tryExec(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr));
    if (tryExec && *tryExec && findProgram(tryExec.get()).isEmpty())
        return;
    GCharPtr exec(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    if (exec && *exec) {
        int argc = 0;
        gchar **argv = nullptr;
        if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr))
            return;
        GStrvPtr owned(argv);
        if (argc < 1)
            return;
        entry.program = findProgram(argv[0]);
        if (entry.program.isEmpty())
            return;
    } else if (!g_key_file_get_boolean(keys, group, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE, nullptr)) {
        return;
    }
    entry.loadable = true;
}

QByteArray DesktopEntryReader::findProgram(const char *program)
{
    const QByteArray key(program);
    auto it = m_programFound.constFind(key);
    if (it != m_programFound.cend())
        return *it;
    GCharPtr found(g_find_program_in_path(program));
    const QByteArray path = found ? QByteArray(found.get()) : QByteArray();
    m_programFound.insert(key, path);
    return path;
}

} // namespace platform

// The oracle of the registry tests: what plain GIO answers on the tree the XDG variables name.
// GIO reads those variables once per process, so the tests start one process per tree.
//
//   schemora_oracle_gio SCHEME...
//
// prints one JSON object: for each scheme (lowered, as g_app_info_get_default_for_uri_scheme
// lowers it) the default's desktop ID, the applications in GIO's order (the default first, then
// g_app_info_get_all_for_type's order without it) as desktop-entry paths, and the applications
// GIO cannot see because their folder's mimeinfo.cache does not list them ("uncached": listed by
// g_app_info_get_all, declaring the type exactly as written, not named for it by their own folder's
// cache, not removed for it above their folder); and
// every scheme GIO's own files name ("schemes": the lowered x-scheme-handler/* keys GKeyFile gives
// for every mimeapps.list's three groups, every <desktop>-mimeapps.list's [Default Applications]
// (the one group GIO reads there), defaults.list and mimeinfo.cache in the folders GIO reads, and
// the MimeType schemes of every application g_app_info_get_all lists; a hidden, unloadable or
// masked entry names none, and a file GKeyFile rejects names none).
//
// GIO first: it declares a member named `signals` (built with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

constexpr const char *kPrefix = "x-scheme-handler/";

QString text(const char *s)
{
    return QString::fromUtf8(s);
}

// A key file as GIO reads it; null when GIO would not read it at all (missing or unparsable).
GKeyFile *load(const QByteArray &path)
{
    GKeyFile *keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, path.constData(), G_KEY_FILE_NONE, nullptr)) {
        g_key_file_unref(keys);
        return nullptr;
    }
    return keys;
}

QList<QByteArray> lowerDesktops()
{
    QList<QByteArray> result;
    for (const QByteArray &d : QByteArray(g_getenv("XDG_CURRENT_DESKTOP")).split(':')) {
        if (!d.isEmpty())
            result << d.toLower();
    }
    return result;
}

struct Folders
{
    QList<QByteArray> config; // user first
    QList<QByteArray> data;   // <dir>/applications, user first, built as GIO builds them
};

Folders folders()
{
    Folders f;
    f.config << g_get_user_config_dir();
    for (const gchar *const *d = g_get_system_config_dirs(); *d; ++d)
        f.config << *d;
    auto apps = [](const char *dir) {
        gchar *p = g_build_filename(dir, "applications", nullptr);
        QByteArray r(p);
        g_free(p);
        return r;
    };
    f.data << apps(g_get_user_data_dir());
    for (const gchar *const *d = g_get_system_data_dirs(); *d; ++d)
        f.data << apps(*d);
    return f;
}

// The keys naming x-scheme-handler/* types in some groups of a file, lowered.
void schemesIn(const QByteArray &path, const std::vector<const char *> &groups, std::set<QByteArray> &out)
{
    GKeyFile *keys = load(path);
    if (!keys)
        return;
    for (const char *group : groups) {
        gchar **names = g_key_file_get_keys(keys, group, nullptr, nullptr);
        for (gchar **k = names; k && *k; ++k) {
            if (g_str_has_prefix(*k, kPrefix) && std::strlen(*k) > std::strlen(kPrefix))
                out.insert(QByteArray(*k + std::strlen(kPrefix)).toLower());
        }
        g_strfreev(names);
    }
    g_key_file_unref(keys);
}

bool listNames(const QByteArray &path, const char *group, const char *type, const char *id)
{
    GKeyFile *keys = load(path);
    if (!keys)
        return false;
    bool found = false;
    gchar **ids = g_key_file_get_string_list(keys, group, type, nullptr, nullptr);
    for (gchar **i = ids; i && *i; ++i)
        found = found || std::strcmp(*i, id) == 0;
    g_strfreev(ids);
    g_key_file_unref(keys);
    return found;
}

// The applications folder that gives `info` its ID (the first whose relative path, '/' read
// as '-', is the ID); empty when none does.
QByteArray folderOf(const Folders &f, GDesktopAppInfo *info)
{
    const QByteArray path = g_desktop_app_info_get_filename(info);
    const QByteArray id = g_app_info_get_id(G_APP_INFO(info));
    for (const QByteArray &dir : f.data) {
        if (path.startsWith(dir + '/') && QByteArray(path.mid(dir.size() + 1)).replace('/', '-') == id)
            return dir;
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    const Folders f = folders();
    const QList<QByteArray> desktops = lowerDesktops();

    GList *all = g_app_info_get_all();

    // Schemes: the lowered x-scheme-handler keys of every file GIO reads, in the groups it reads
    // there, and the MimeType of every application it lists as installed.
    std::set<QByteArray> schemes;
    for (const QList<QByteArray> *dirs : {&f.config, &f.data}) {
        for (const QByteArray &dir : *dirs) {
            for (const QByteArray &desktop : desktops)
                schemesIn(dir + '/' + desktop + "-mimeapps.list", {"Default Applications"}, schemes);
            schemesIn(dir + "/mimeapps.list",
                      {"Default Applications", "Added Associations", "Removed Associations"}, schemes);
            if (dirs == &f.data) {
                schemesIn(dir + "/defaults.list", {"Default Applications"}, schemes);
                schemesIn(dir + "/mimeinfo.cache", {"MIME Cache"}, schemes);
            }
        }
    }
    for (GList *l = all; l; l = l->next) {
        for (const char *const *t = g_app_info_get_supported_types(G_APP_INFO(l->data)); t && *t; ++t) {
            if (g_str_has_prefix(*t, kPrefix) && std::strlen(*t) > std::strlen(kPrefix))
                schemes.insert(QByteArray(*t + std::strlen(kPrefix)).toLower());
        }
    }

    QJsonObject answers;
    for (int i = 1; i < argc; ++i) {
        gchar *lowered = g_ascii_strdown(argv[i], -1);
        const QByteArray scheme(lowered);
        g_free(lowered);
        const QByteArray type = kPrefix + scheme;

        QJsonObject answer;
        QJsonArray apps;
        QSet<QByteArray> listed; // paths
        GAppInfo *def = g_app_info_get_default_for_uri_scheme(scheme.constData());
        answer.insert(QStringLiteral("default"), def ? QJsonValue(text(g_app_info_get_id(def))) : QJsonValue());
        auto add = [&](GAppInfo *info) {
            const QByteArray path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
            if (listed.contains(path))
                return;
            listed.insert(path);
            apps.append(text(path));
        };
        if (def)
            add(def);
        GList *forType = g_app_info_get_all_for_type(type.constData());
        for (GList *l = forType; l; l = l->next)
            add(G_APP_INFO(l->data));
        answer.insert(QStringLiteral("apps"), apps);

        // Installed applications declaring the type (as written) that GIO does not list because
        // their folder's cache does not name them for it, unless a mimeapps.list removes them.
        QJsonArray uncached;
        for (GList *l = all; l; l = l->next) {
            auto *info = G_DESKTOP_APP_INFO(l->data);
            const QByteArray path = g_desktop_app_info_get_filename(info);
            const char *id = g_app_info_get_id(G_APP_INFO(info));
            if (listed.contains(path) || !id)
                continue;
            bool declares = false;
            for (const char *const *t = g_app_info_get_supported_types(G_APP_INFO(info)); t && *t; ++t)
                declares = declares || type == *t;
            if (!declares)
                continue;
            const QByteArray folder = folderOf(f, info);
            if (folder.isEmpty() || listNames(folder + "/mimeinfo.cache", "MIME Cache", type.constData(), id))
                continue;
            // As if the cache were fresh: removals in the config folders and in data folders above
            // the entry's own block it; its own folder's and lower ones do not.
            bool removed = false;
            for (const QByteArray &dir : f.config)
                removed = removed || listNames(dir + "/mimeapps.list", "Removed Associations", type.constData(), id);
            for (const QByteArray &dir : f.data) {
                if (dir == folder)
                    break;
                removed = removed || listNames(dir + "/mimeapps.list", "Removed Associations", type.constData(), id);
            }
            if (!removed)
                uncached.append(text(path));
        }
        answer.insert(QStringLiteral("uncached"), uncached);
        answers.insert(QString::fromUtf8(argv[i]), answer);
        g_list_free_full(forType, g_object_unref);
        if (def)
            g_object_unref(def);
    }
    g_list_free_full(all, g_object_unref);

    QJsonArray schemeList;
    for (const QByteArray &s : schemes)
        schemeList.append(QString::fromUtf8(s));
    QJsonObject result;
    result.insert(QStringLiteral("answers"), answers);
    result.insert(QStringLiteral("schemes"), schemeList);
    const QByteArray out = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

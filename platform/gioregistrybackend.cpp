// GIO before Qt: GIO declares a member named `signals` (the target builds with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/gioregistrybackend.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr QByteArrayView kSchemeTypePrefix = "x-scheme-handler/";

// Owned GLib/GIO references, released at scope exit.
struct GObjectUnref { void operator()(gpointer p) const { if (p) g_object_unref(p); } };
struct GErrorFree { void operator()(GError *e) const { if (e) g_error_free(e); } };
struct GKeyFileFree { void operator()(GKeyFile *k) const { if (k) g_key_file_unref(k); } };
struct GFree { void operator()(gpointer p) const { g_free(p); } };
struct GStrvFree { void operator()(gchar **v) const { g_strfreev(v); } };
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GStrvPtr = std::unique_ptr<gchar *, GStrvFree>;

// What identifies one version of a file or folder. Nanoseconds, size, inode and ctime are all
// compared: a file rewritten within the same second keeps its mtime second.
struct Stamp
{
    bool exists = false;
    bool isDir = false;
    qint64 mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0, size = 0;
    quint64 inode = 0, device = 0;

    static Stamp of(const struct stat &st)
    {
        Stamp s;
        s.exists = true;
        s.isDir = S_ISDIR(st.st_mode);
        s.mtimeSec = st.st_mtim.tv_sec;
        s.mtimeNsec = st.st_mtim.tv_nsec;
        s.ctimeSec = st.st_ctim.tv_sec;
        s.ctimeNsec = st.st_ctim.tv_nsec;
        s.size = st.st_size;
        s.inode = st.st_ino;
        s.device = st.st_dev;
        return s;
    }
    static Stamp of(const QByteArray &path)
    {
        struct stat st;
        if (::stat(path.constData(), &st) != 0)
            return {};
        return of(st);
    }
    // The later of mtime and ctime: ctime also moves when a file is copied in with its old
    // mtime kept (package managers do that).
    [[nodiscard]] std::pair<qint64, qint64> changed() const
    {
        return std::max(std::pair{mtimeSec, mtimeNsec}, std::pair{ctimeSec, ctimeNsec});
    }
    bool operator==(const Stamp &) const = default;
};

using IdList = std::vector<QByteArray>;
using SchemeMap = QHash<QByteArray, IdList>; // lower-case scheme → desktop file IDs


bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// One mimeapps.list, defaults.list or mimeinfo.cache. Only where each x-scheme-handler line's
// value lies is noted; its IDs are split when that scheme is asked for, so a cache naming
// thousands of schemes costs one pass over its text.
struct ListFile
{
    struct Span { qsizetype from, to; };
    using Spans = QHash<QByteArray, std::vector<Span>>; // lower-case scheme → value ranges

    QByteArray path;
    Stamp stamp;
    bool read = false; // looked at at least once
    QByteArray text;
    Spans defaults, added, removed;

    // Reads the file again when its stamp changed; true when what it says may have changed.
    bool refresh(bool isCache)
    {
        const Stamp now = Stamp::of(path);
        if (read && now == stamp)
            return false;
        const bool wasEmpty = !read || !stamp.exists;
        stamp = now;
        read = true;
        text.clear();
        defaults.clear();
        added.clear();
        removed.clear();
        if (!now.exists || now.isDir)
            return !wasEmpty;
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::ReadOnly))
            text = file.readAll();
        index(isCache);
        return true;
    }

    void index(bool isCache)
    {
        const char *const base = text.constData();
        const char *p = base;
        const char *const end = base + text.size();
        Spans *group = nullptr;
        while (p < end) {
            const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!lineEnd)
                lineEnd = end;
            const char *b = p;
            const char *e = lineEnd;
            p = lineEnd + 1;
            while (b < e && isSpace(*b))
                ++b;
            while (e > b && isSpace(e[-1]))
                --e;
            if (b == e || *b == '#')
                continue;
            if (*b == '[') {
                const QByteArrayView name(b + 1, std::max<qsizetype>(0, (e - b) - 2));
                if (e[-1] != ']')
                    group = nullptr;
                else if (isCache)
                    group = name == "MIME Cache" ? &added : nullptr;
                else if (name == "Default Applications")
                    group = &defaults;
                else if (name == "Added Associations")
                    group = &added;
                else if (name == "Removed Associations")
                    group = &removed;
                else
                    group = nullptr;
                continue;
            }
            const char *eq = static_cast<const char *>(std::memchr(b, '=', size_t(e - b)));
            if (!group || !eq || eq == b)
                continue;
            const char *keyEnd = eq;
            while (keyEnd > b && isSpace(keyEnd[-1]))
                --keyEnd;
            const qsizetype prefix = kSchemeTypePrefix.size();
            if (keyEnd - b <= prefix || qstrnicmp(b, kSchemeTypePrefix.data(), prefix) != 0)
                continue;
            // MIME types are case-insensitive while GIO's lookups are not: the index lowers
            // them, and keys that differ only in case name the same scheme.
            const QByteArray scheme = QByteArray(b + prefix, keyEnd - b - prefix).toLower();
            (*group)[scheme].push_back({eq + 1 - base, e - base});
        }
    }

    // The IDs one group names for a scheme, in order, each once.
    [[nodiscard]] IdList ids(const Spans &group, const QByteArray &scheme) const
    {
        IdList result;
        const auto it = group.constFind(scheme);
        if (it == group.cend())
            return result;
        QSet<QByteArray> seen; // a cache line can name a thousand IDs
        for (const Span &span : *it) {
            const char *p = text.constData() + span.from;
            const char *const end = text.constData() + span.to;
            while (p <= end) {
                const char *semi = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
                const char *itemEnd = semi ? semi : end;
                const char *b = p;
                const char *e = itemEnd;
                while (b < e && isSpace(*b))
                    ++b;
                while (e > b && isSpace(e[-1]))
                    --e;
                if (b < e) {
                    QByteArray id(b, e - b);
                    if (!seen.contains(id)) {
                        seen.insert(id);
                        result.push_back(std::move(id));
                    }
                }
                if (!semi)
                    break;
                p = semi + 1;
            }
        }
        return result;
    }
};

struct EntryFile
{
    QByteArray path;
    Stamp stamp;
};

// A config dir (mimeapps lists only) or a data dir's applications folder, in GIO's order.
struct Dir
{
    QByteArray path;
    bool isConfig = false;
    Stamp stamp;
    std::vector<std::pair<QByteArray, Stamp>> subdirs;
    QHash<QByteArray, EntryFile> entries; // desktop file ID → file
    std::vector<ListFile> desktopLists;   // <desktop>-mimeapps.list, in XDG_CURRENT_DESKTOP order
    ListFile mimeapps, defaultsList, cache;
    // The folder's own associations are the cache's, except for the entries read here instead
    // (`fresh`): their MimeType lines are in `declared`.
    QSet<QByteArray> fresh;
    SchemeMap declared;
    bool scanned = false;

    [[nodiscard]] IdList associations(const QByteArray &scheme) const
    {
        IdList ids = cache.ids(cache.added, scheme);
        if (!fresh.isEmpty())
            ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const QByteArray &id) { return fresh.contains(id); }),
                      ids.end());
        for (const QByteArray &id : declared.value(scheme))
            ids.push_back(id);
        return ids;
    }
};

// What one desktop entry says, as far as the registry cares.
struct ParsedEntry
{
    Stamp stamp;
    bool loadable = false; // an application GIO would load: Type=Application, its program found
    bool hidden = false;
    std::vector<QByteArray> schemes;
    QString icon;
};

// Draws a generic picture where the icon theme has none, so an icon is never null. Painted on
// demand by whoever draws it, so it is safe to make on any thread.
class FallbackIconEngine : public QIconEngine
{
public:
    explicit FallbackIconEngine(bool application) : m_application(application) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor ink = mode == QIcon::Disabled ? QColor(150, 150, 150) : QColor(70, 90, 120);
        const QRectF r = QRectF(rect).adjusted(rect.width() * 0.12, rect.height() * 0.06,
                                               -rect.width() * 0.12, -rect.height() * 0.06);
        if (m_application) {
            // A window: title bar and body.
            painter->setPen(QPen(ink, std::max(1.0, rect.width() / 16.0)));
            painter->setBrush(QColor(235, 240, 248));
            painter->drawRoundedRect(r, r.width() * 0.12, r.width() * 0.12);
            painter->fillRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.25), ink);
        } else {
            // A sheet of paper with a folded corner.
            const qreal fold = r.width() * 0.3;
            QPainterPath sheet;
            sheet.moveTo(r.topLeft());
            sheet.lineTo(r.right() - fold, r.top());
            sheet.lineTo(r.right(), r.top() + fold);
            sheet.lineTo(r.bottomRight());
            sheet.lineTo(r.bottomLeft());
            sheet.closeSubpath();
            painter->setPen(QPen(ink, std::max(1.0, rect.width() / 16.0)));
            painter->setBrush(Qt::white);
            painter->drawPath(sheet);
            painter->drawLine(QPointF(r.right() - fold, r.top()),
                              QPointF(r.right() - fold, r.top() + fold));
            painter->drawLine(QPointF(r.right() - fold, r.top() + fold),
                              QPointF(r.right(), r.top() + fold));
        }
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Each size and mode is drawn once; the engine is shared by every path without an icon.
        const QString key = QStringLiteral("%1x%2/%3").arg(size.width()).arg(size.height()).arg(int(mode));
        {
            QMutexLocker lock(&m_mutex);
            const auto found = m_drawn.constFind(key);
            if (found != m_drawn.cend())
                return QPixmap::fromImage(*found);
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        QMutexLocker lock(&m_mutex);
        if (m_drawn.size() > 64)
            m_drawn.clear();
        m_drawn.insert(key, image);
        return QPixmap::fromImage(image);
    }
    QIconEngine *clone() const override { return new FallbackIconEngine(m_application); }
    QString key() const override { return QStringLiteral("schemora-fallback"); }
    bool isNull() override { return false; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

private:
    bool m_application;
    QMutex m_mutex; // icons are handed to any thread
    QHash<QString, QImage> m_drawn;
};

QIcon themedOr(const QStringList &names, bool application)
{
    for (const QString &name : names) {
        if (name.isEmpty())
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            return icon;
    }
    // One picture of each kind, shared by every path that has no icon of its own: it is drawn
    // once per size, and its redrawn forms can be shared too.
    static const QIcon applicationFallback(new FallbackIconEngine(true));
    static const QIcon fileFallback(new FallbackIconEngine(false));
    return application ? applicationFallback : fileFallback;
}

// The icon theme specification's last resort: <data dir>/pixmaps/<name>.{png,svg,xpm}.
QIcon pixmapsIcon(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return {};
    QList<QByteArray> dataDirs{g_get_user_data_dir()};
    for (const gchar *const *d = g_get_system_data_dirs(); *d; ++d)
        dataDirs << *d;
    for (const QByteArray &dir : std::as_const(dataDirs)) {
        for (const char *ext : {".png", ".svg", ".xpm"}) {
            const QString file = QFile::decodeName(dir) + QStringLiteral("/pixmaps/") + name + QLatin1String(ext);
            if (QFile::exists(file))
                return QIcon(file);
        }
    }
    return {};
}

} // namespace

struct GioRegistryBackend::Impl
{
    QMutex mutex;      // guards everything below
    QMutex writeMutex; // one change of mimeapps.list at a time: GIO rewrites the whole file

    std::vector<Dir> dirs; // GIO's order: user config, system configs, user data, system data
    QHash<QByteArray, ParsedEntry> parsed;   // by path, checked against the entry's stamp
    QHash<QByteArray, bool> programFound;    // argv[0] → on PATH; cleared with the index

    // Derived from `dirs`, rebuilt after any change.
    bool derivedValid = false;
    QHash<QByteArray, int> owner; // desktop file ID → index of the highest-priority data dir
    struct SchemeAnswer
    {
        std::optional<QByteArray> defaultId;
        QByteArray defaultSource; // the list file that named the default, empty for none
        QList<QUrl> urls;
    };
    QHash<QByteArray, SchemeAnswer> answers;
    std::optional<QStringList> schemeList;
    bool anyAppsDirReadable = false;

    struct IconEntry { Stamp stamp; QIcon icon; };
    QHash<QByteArray, IconEntry> icons;

    Impl()
    {
        // The same directories GIO uses (GLib reads the environment once per process).
        QList<QByteArray> desktops;
        if (const char *value = g_getenv("XDG_CURRENT_DESKTOP")) {
            for (const QByteArray &desktop : QByteArray(value).split(':')) {
                const bool valid = !desktop.isEmpty()
                    && std::all_of(desktop.begin(), desktop.end(), [](char c) {
                           return g_ascii_isalnum(c) || c == '-' || c == '_';
                       });
                if (valid)
                    desktops << desktop.toLower();
            }
        }
        auto addDir = [&](const QByteArray &path, bool isConfig) {
            Dir dir;
            dir.path = path;
            dir.isConfig = isConfig;
            for (const QByteArray &desktop : std::as_const(desktops)) {
                ListFile list;
                list.path = path + '/' + desktop + "-mimeapps.list";
                dir.desktopLists.push_back(std::move(list));
            }
            dir.mimeapps.path = path + "/mimeapps.list";
            dir.defaultsList.path = path + "/defaults.list";
            dir.cache.path = path + "/mimeinfo.cache";
            dirs.push_back(std::move(dir));
        };
        addDir(g_get_user_config_dir(), true);
        for (const gchar *const *d = g_get_system_config_dirs(); *d; ++d)
            addDir(*d, true);
        addDir(QByteArray(g_get_user_data_dir()) + "/applications", false);
        for (const gchar *const *d = g_get_system_data_dirs(); *d; ++d)
            addDir(QByteArray(*d) + "/applications", false);
    }

    // --- Keeping the index current -----------------------------------------------------------

    // Lists the folder's desktop entries (IDs join subfolders with '-') and stamps its
    // subfolders. Entries are stamped only when `statEntries`.
    static void scanFolder(Dir &dir, const QByteArray &folder, const QByteArray &prefix, bool statEntries)
    {
        DIR *handle = ::opendir(folder.constData());
        if (!handle)
            return;
        const int fd = ::dirfd(handle);
        while (const struct dirent *item = ::readdir(handle)) {
            const char *name = item->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const size_t length = std::strlen(name);
            const bool desktopName = length > 8 && std::memcmp(name + length - 8, ".desktop", 8) == 0;
            struct stat st;
            bool known = false; // st is filled
            bool isDir = item->d_type == DT_DIR;
            bool isFile = item->d_type == DT_REG;
            if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
                if (::fstatat(fd, name, &st, 0) != 0)
                    continue;
                known = true;
                isDir = S_ISDIR(st.st_mode);
                isFile = S_ISREG(st.st_mode);
            }
            if (isDir) {
                if (!known && ::fstatat(fd, name, &st, 0) != 0)
                    continue;
                const QByteArray sub = folder + '/' + name;
                dir.subdirs.emplace_back(sub, Stamp::of(st));
                scanFolder(dir, sub, prefix + name + '-', statEntries);
            } else if (isFile && desktopName) {
                Stamp stamp;
                if (known || (statEntries && ::fstatat(fd, name, &st, 0) == 0))
                    stamp = Stamp::of(st);
                QByteArray id = prefix + QByteArray(name, qsizetype(length));
                // A higher folder's ID is not replaced by a subfolder's file of the same ID.
                if (!dir.entries.contains(id))
                    dir.entries.insert(std::move(id), EntryFile{folder + '/' + name, stamp});
            }
        }
        ::closedir(handle);
    }

    bool folderChanged(const Dir &dir) const
    {
        if (!dir.scanned || Stamp::of(dir.path) != dir.stamp)
            return true;
        return std::any_of(dir.subdirs.begin(), dir.subdirs.end(),
                           [](const auto &sub) { return Stamp::of(sub.first) != sub.second; });
    }

    static bool haveCache(const Dir &dir)
    {
        return dir.cache.stamp.exists && !dir.cache.stamp.isDir;
    }

    // Whether the cache is at least as new as the folder and every subfolder: nothing was added,
    // removed or renamed in since it was written.
    static bool cacheCoversFolder(const Dir &dir)
    {
        if (!haveCache(dir))
            return false;
        const auto cacheTime = dir.cache.stamp.changed();
        auto older = [&](const Stamp &s) { return std::pair{s.mtimeSec, s.mtimeNsec} <= cacheTime; };
        return older(dir.stamp) && std::all_of(dir.subdirs.begin(), dir.subdirs.end(),
                                               [&](const auto &sub) { return older(sub.second); });
    }

    // Brings the index up to date with the files; cheap when nothing changed.
    void refresh()
    {
        bool changed = false;
        bool foldersChanged = false;
        for (Dir &dir : dirs) {
            for (ListFile &list : dir.desktopLists)
                changed |= list.refresh(false);
            changed |= dir.mimeapps.refresh(false);
            if (dir.isConfig)
                continue;
            changed |= dir.defaultsList.refresh(false);
            bool rebuildAssociations = dir.cache.refresh(true);
            if (folderChanged(dir)) {
                const bool first = !dir.scanned;
                dir.stamp = Stamp::of(dir.path);
                dir.subdirs.clear();
                dir.entries.clear();
                if (dir.stamp.isDir)
                    scanFolder(dir, dir.path, {}, !first);
                // At start a cache newer than the folder is trusted without a stat per entry
                // (the first answer stays cheap); after a change every entry is stamped.
                if (first && !cacheCoversFolder(dir)) {
                    for (EntryFile &file : dir.entries)
                        file.stamp = Stamp::of(file.path);
                }
                dir.scanned = true;
                rebuildAssociations = true;
                foldersChanged = true;
            }
            if (rebuildAssociations) {
                buildAssociations(dir);
                changed = true;
            }
        }
        if (changed || !derivedValid)
            rebuildDerived(foldersChanged || !derivedValid);
    }

    // Every entry as new as the cache or newer (all of them without a cache) is read instead of
    // trusting the cache: update-desktop-database is often not run after a desktop entry is
    // installed in ~/.local/share/applications. Entries left unstamped at start are covered.
    void buildAssociations(Dir &dir)
    {
        dir.fresh.clear();
        dir.declared.clear();
        const bool cached = haveCache(dir);
        const auto cacheTime = dir.cache.stamp.changed();
        QList<QByteArray> fresh;
        for (auto it = dir.entries.cbegin(); it != dir.entries.cend(); ++it) {
            if (!cached || (it->stamp.exists && it->stamp.changed() >= cacheTime))
                fresh << it.key();
        }
        std::sort(fresh.begin(), fresh.end()); // a stable order, as update-desktop-database's
        for (const QByteArray &id : std::as_const(fresh)) {
            dir.fresh.insert(id);
            const ParsedEntry &entry = parse(dir.entries.value(id));
            for (const QByteArray &scheme : entry.schemes)
                dir.declared[scheme].push_back(id); // each ID is read once: no repeats
        }
    }

    void rebuildDerived(bool foldersChanged)
    {
        answers.clear();
        schemeList.reset();
        derivedValid = true;
        if (!foldersChanged)
            return; // only list files changed: who owns which ID still holds
        owner.clear();
        programFound.clear();
        anyAppsDirReadable = false;
        for (int i = 0; i < int(dirs.size()); ++i) {
            const Dir &dir = dirs[size_t(i)];
            if (dir.isConfig)
                continue;
            if (dir.stamp.isDir && ::access(dir.path.constData(), R_OK | X_OK) == 0)
                anyAppsDirReadable = true;
        }
        // From the lowest priority up, so the highest-priority dir holding an ID owns it.
        for (int i = int(dirs.size()) - 1; i >= 0; --i) {
            const Dir &dir = dirs[size_t(i)];
            for (auto it = dir.entries.cbegin(); it != dir.entries.cend(); ++it)
                owner.insert(it.key(), i);
        }
    }

    const ParsedEntry &parse(const EntryFile &file)
    {
        const Stamp stamp = file.stamp.exists ? file.stamp : Stamp::of(file.path);
        auto it = parsed.find(file.path);
        if (it != parsed.end() && it->stamp == stamp)
            return *it;
        ParsedEntry entry;
        entry.stamp = stamp;
        std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
        if (g_key_file_load_from_file(keys.get(), file.path.constData(), G_KEY_FILE_NONE, nullptr)) {
            GCharPtr start(g_key_file_get_start_group(keys.get()));
            if (start && std::strcmp(start.get(), G_KEY_FILE_DESKTOP_GROUP) == 0)
                readEntry(keys.get(), entry);
        }
        return *parsed.insert(file.path, std::move(entry));
    }

    void readEntry(GKeyFile *keys, ParsedEntry &entry)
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
        if (tryExec && *tryExec && !findProgram(tryExec.get()))
            return;
        GCharPtr exec(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
        if (exec && *exec) {
            int argc = 0;
            gchar **argv = nullptr;
            if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr))
                return;
            GStrvPtr owned(argv);
            if (argc < 1 || !findProgram(argv[0]))
                return;
        } else if (!g_key_file_get_boolean(keys, group, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE, nullptr)) {
            return;
        }
        entry.loadable = true;
    }

    bool findProgram(const char *program)
    {
        const QByteArray key(program);
        auto it = programFound.constFind(key);
        if (it != programFound.cend())
            return *it;
        GCharPtr found(g_find_program_in_path(program));
        programFound.insert(key, found != nullptr);
        return found != nullptr;
    }

    // The path of the installed entry for `id`, or none when no loadable, visible one exists.
    std::optional<QByteArray> installedPath(const QByteArray &id)
    {
        const auto it = owner.constFind(id);
        if (it == owner.cend())
            return std::nullopt;
        const EntryFile file = dirs[size_t(*it)].entries.value(id);
        const ParsedEntry &entry = parse(file);
        // Hidden=true means deleted; it still masks the same ID in lower-priority dirs.
        if (!entry.loadable || entry.hidden)
            return std::nullopt;
        return file.path;
    }

    bool masked(int dirIndex, const QByteArray &id) const
    {
        const auto it = owner.constFind(id);
        return it != owner.cend() && *it < dirIndex;
    }

    // The freedesktop.org association rules in GIO's order. Within a dir the desktop-specific
    // lists come first (defaults only), then mimeapps.list, defaults.list (defaults only) and the
    // associations of the folder; across dirs, removals block lower-priority additions.
    const SchemeAnswer &answerFor(const QByteArray &scheme)
    {
        auto cached = answers.constFind(scheme);
        if (cached != answers.cend())
            return *cached;

        std::vector<std::pair<QByteArray, QByteArray>> defaults; // (id, source file)
        QSet<QByteArray> defaultIds, hitIds, blocked;
        IdList hits;
        for (int i = 0; i < int(dirs.size()); ++i) {
            const Dir &dir = dirs[size_t(i)];
            IdList added, removed;
            QSet<QByteArray> addedSet, removedSet;
            auto takeDefaults = [&](const ListFile &list) {
                for (const QByteArray &id : list.ids(list.defaults, scheme)) {
                    if (!defaultIds.contains(id)) {
                        defaultIds.insert(id);
                        defaults.emplace_back(id, list.path);
                    }
                }
            };
            auto takeTweaks = [&](const IdList &add, const IdList &remove) {
                for (const QByteArray &id : add) {
                    if (!removedSet.contains(id) && !addedSet.contains(id)) {
                        addedSet.insert(id);
                        added.push_back(id);
                    }
                }
                for (const QByteArray &id : remove) {
                    if (!addedSet.contains(id) && !removedSet.contains(id)) {
                        removedSet.insert(id);
                        removed.push_back(id);
                    }
                }
            };
            for (const ListFile &list : dir.desktopLists)
                takeDefaults(list); // desktop-specific lists may not add or remove
            takeTweaks(dir.mimeapps.ids(dir.mimeapps.added, scheme), dir.mimeapps.ids(dir.mimeapps.removed, scheme));
            takeDefaults(dir.mimeapps);
            if (!dir.isConfig) {
                takeDefaults(dir.defaultsList);
                takeTweaks(dir.associations(scheme), {});
            }
            for (const QByteArray &id : added) {
                if (!masked(i, id) && !blocked.contains(id) && !hitIds.contains(id)) {
                    hitIds.insert(id);
                    hits.push_back(id);
                }
            }
            for (const QByteArray &id : removed) {
                if (!masked(i, id) && !blocked.contains(id) && !hitIds.contains(id))
                    blocked.insert(id);
            }
        }

        SchemeAnswer answer;
        // The default: the first installed of the named defaults, then of the associated ones.
        for (const auto &[id, source] : defaults) {
            if (installedPath(id)) {
                answer.defaultId = id;
                answer.defaultSource = source;
                break;
            }
        }
        if (!answer.defaultId) {
            for (const QByteArray &id : hits) {
                if (installedPath(id)) {
                    answer.defaultId = id;
                    break;
                }
            }
        }
        QSet<QByteArray> listed;
        auto list = [&](const QByteArray &id) {
            if (listed.contains(id))
                return;
            listed.insert(id);
            if (const auto path = installedPath(id))
                answer.urls << QUrl::fromLocalFile(QString::fromLocal8Bit(*path));
        };
        if (answer.defaultId)
            list(*answer.defaultId);
        for (const QByteArray &id : hits)
            list(id);
        return *answers.insert(scheme, std::move(answer));
    }

    const std::optional<QStringList> &schemes()
    {
        if (schemeList)
            return schemeList;
        if (!anyAppsDirReadable) {
            static const std::optional<QStringList> none;
            return none;
        }
        std::map<QByteArray, bool> all; // sorted by bytes, each once
        auto take = [&](const auto &map) {
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                all.emplace(it.key(), true);
        };
        for (const Dir &dir : dirs) {
            for (const ListFile &list : dir.desktopLists)
                take(list.defaults);
            for (const ListFile *list : {&dir.mimeapps, &dir.defaultsList}) {
                take(list->defaults);
                take(list->added);
                take(list->removed);
            }
            take(dir.cache.added);
            take(dir.declared);
        }
        QStringList result;
        result.reserve(qsizetype(all.size()));
        for (const auto &[scheme, unused] : all)
            result << QString::fromUtf8(scheme);
        schemeList = std::move(result);
        return schemeList;
    }

    // The desktop file ID of an entry path inside one of the applications folders.
    std::optional<QByteArray> idForPath(const QByteArray &path) const
    {
        for (const Dir &dir : dirs) {
            if (dir.isConfig || !path.startsWith(dir.path + '/'))
                continue;
            QByteArray rel = path.mid(dir.path.size() + 1);
            if (!rel.endsWith(".desktop") || rel.contains("/../") || rel.startsWith("../"))
                continue;
            return rel.replace('/', '-');
        }
        return std::nullopt;
    }
};

GioRegistryBackend::GioRegistryBackend()
    : d(std::make_unique<Impl>())
{
}

GioRegistryBackend::~GioRegistryBackend() = default;

namespace {
QByteArray lowerScheme(const QString &scheme)
{
    return scheme.toUtf8().toLower();
}
} // namespace

QList<QUrl> GioRegistryBackend::applicationsForScheme(const QString &scheme)
{
    if (scheme.isEmpty())
        return {};
    QMutexLocker lock(&d->mutex);
    d->refresh();
    return d->answerFor(lowerScheme(scheme)).urls;
}

std::optional<QString> GioRegistryBackend::defaultForScheme(const QString &scheme)
{
    if (scheme.isEmpty())
        return std::nullopt;
    QMutexLocker lock(&d->mutex);
    d->refresh();
    const auto &answer = d->answerFor(lowerScheme(scheme));
    if (!answer.defaultId)
        return std::nullopt;
    return QString::fromUtf8(*answer.defaultId);
}

std::optional<QStringList> GioRegistryBackend::schemes()
{
    QMutexLocker lock(&d->mutex);
    d->refresh();
    return d->schemes();
}

std::optional<QString> GioRegistryBackend::setDefault(const QString &path, const QString &scheme)
{
    const QByteArray lower = lowerScheme(scheme);
    const QByteArray type = kSchemeTypePrefix.toByteArray() + lower;
    const QString typeText = QString::fromUtf8(type);
    if (lower.isEmpty())
        return QStringLiteral("No URL scheme was given");
    const QByteArray filePath = QFile::encodeName(path);

    std::optional<QByteArray> id;
    {
        QMutexLocker lock(&d->mutex);
        d->refresh();
        id = d->idForPath(filePath);
    }
    if (!id || !Stamp::of(filePath).exists)
        return QStringLiteral("“%1” is not an installed application").arg(path);

    QMutexLocker writeLock(&d->writeMutex);
    // GIO finds the entry by its ID; its own view of the folders may lag behind a program that
    // just installed the entry, so fall back to the file when the ID is its plain file name.
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id->constData()));
    if (!info && !id->contains('-') && filePath.endsWith('/' + *id))
        info.reset(g_desktop_app_info_new_from_filename(filePath.constData()));
    if (!info)
        return QStringLiteral("GIO cannot load the application “%1”").arg(QString::fromUtf8(*id));
    GError *rawError = nullptr;
    const gboolean written = g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.constData(), &rawError);
    std::unique_ptr<GError, GErrorFree> error(rawError);
    if (!written)
        return error ? QString::fromUtf8(error->message)
                     : QStringLiteral("The default application for “%1” could not be changed").arg(typeText);

    // Ask the files again, not GIO's cache: a change that did not take is never reported as done.
    QMutexLocker lock(&d->mutex);
    d->refresh();
    const auto &answer = d->answerFor(lower);
    if (answer.defaultId == id)
        return std::nullopt;
    if (!answer.defaultSource.isEmpty()) {
        return QStringLiteral("%1 makes %2 the default application for “%3” and overrides the change")
            .arg(QString::fromLocal8Bit(answer.defaultSource), QString::fromUtf8(*answer.defaultId), typeText);
    }
    return QStringLiteral("“%1” cannot open “%2”: its desktop entry is hidden or its program is missing")
        .arg(path, typeText);
}

QIcon GioRegistryBackend::iconForFile(const QString &path)
{
    const QByteArray filePath = QFile::encodeName(path);
    const Stamp stamp = Stamp::of(filePath);
    QMutexLocker lock(&d->mutex);
    const auto cached = d->icons.constFind(filePath);
    if (cached != d->icons.cend() && cached->stamp == stamp)
        return cached->icon;

    QIcon icon;
    if (stamp.exists && !stamp.isDir && filePath.endsWith(".desktop")) {
        const ParsedEntry &entry = d->parse(EntryFile{filePath, stamp});
        const QString &name = entry.icon;
        if (name.startsWith(QLatin1Char('/'))) {
            if (QFile::exists(name))
                icon = QIcon(name);
        } else if (!name.isEmpty()) {
            // Icon names are given without an extension; older entries sometimes add one.
            QString bare = name;
            for (const char *ext : {".png", ".svg", ".xpm"}) {
                if (bare.endsWith(QLatin1String(ext)))
                    bare.chop(4);
            }
            icon = QIcon::fromTheme(bare);
            if (icon.isNull())
                icon = pixmapsIcon(bare);
        }
        if (icon.isNull())
            icon = themedOr({QStringLiteral("application-x-executable")}, true);
    } else {
        icon = themedOr({QStringLiteral("text-x-generic"), QStringLiteral("application-octet-stream")}, false);
    }
    if (d->icons.size() > 4096)
        d->icons.clear(); // icons are cheap to make again; keep the cache bounded
    d->icons.insert(filePath, {stamp, icon});
    return icon;
}

} // namespace platform

// GIO before Qt: GIO declares a member named `signals` (the target builds with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/gioregistrybackend.h"

#include "platform/applicationsfolder.h"
#include "platform/associationrules.h"
#include "platform/desktopentryreader.h"
#include "platform/filestamp.h"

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
#include <cstdlib>
#include <cstdint>

#include <system_error>
#include <thread>
#include <tuple>

#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr QByteArrayView kSchemeTypePrefix = "x-scheme-handler/";

// Owned GLib/GIO references, released at scope exit.
struct GObjectUnref { void operator()(gpointer p) const { if (p) g_object_unref(p); } };
struct GErrorFree { void operator()(GError *e) const { if (e) g_error_free(e); } };
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

using Stamp = FileStamp;
using ParsedEntry = DesktopEntry;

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

    std::vector<ApplicationsFolder> dirs; // GIO's order: user config, system configs, user data, system data
    DesktopEntryReader reader;
    AssociationRules rules{dirs, reader};
    bool rulesValid = false;

    // Entries rewritten in place leave their folder's stamp alone: inotify tells which folders
    // saw a write, so only their entries are stamped again. Without it, every entry is.
    int inotifyFd = -1;
    QHash<int, QList<int>> watched; // watch descriptor → indices into `dirs`

    // The application objects of earlier changes, by desktop file ID (guarded by writeMutex):
    // after each write GIO reads its folders again on the next lookup (milliseconds with
    // thousands of entries), though only the ID matters to the write.
    struct MadeInfo { QByteArray path; Stamp stamp; std::shared_ptr<GDesktopAppInfo> info; };
    QHash<QByteArray, MadeInfo> madeInfos;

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
        dirs.emplace_back(g_get_user_config_dir(), true, desktops);
        for (const gchar *const *d = g_get_system_config_dirs(); *d; ++d)
            dirs.emplace_back(*d, true, desktops);
        dirs.emplace_back(QByteArray(g_get_user_data_dir()) + "/applications", false, desktops);
        for (const gchar *const *d = g_get_system_data_dirs(); *d; ++d)
            dirs.emplace_back(QByteArray(*d) + "/applications", false, desktops);
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }

    ~Impl()
    {
        // Closing an inotify instance waits for the kernel's grace period (tens of ms under
        // load): not on the thread that lets the registry go, often the main one.
        if (inotifyFd < 0)
            return;
        try {
            std::thread([fd = inotifyFd] { ::close(fd); }).detach();
        } catch (const std::system_error &) {
            ::close(inotifyFd); // no thread to be had: waiting beats ending on the error
        }
    }

    void watch(int index)
    {
        if (inotifyFd < 0)
            return;
        constexpr uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE
            | IN_MOVED_FROM | IN_MOVED_TO;
        const ApplicationsFolder &dir = dirs[size_t(index)];
        auto add = [&](const QByteArray &path) {
            const int wd = ::inotify_add_watch(inotifyFd, path.constData(), mask);
            if (wd >= 0 && !watched[wd].contains(index))
                watched[wd] << index;
        };
        add(dir.path);
        for (const auto &sub : dir.subdirs)
            add(sub.first);
    }

    // The folders whose files were written since the last call; all of them without inotify.
    QSet<int> writtenFolders()
    {
        QSet<int> written;
        if (inotifyFd < 0) {
            for (int i = 0; i < int(dirs.size()); ++i)
                written.insert(i);
            return written;
        }
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
            if (got <= 0)
                break; // EAGAIN: nothing more queued
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW) {
                    for (int i = 0; i < int(dirs.size()); ++i)
                        written.insert(i);
                }
                for (int index : watched.value(event->wd))
                    written.insert(index);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        return written;
    }

    // Brings the index up to date with the files; cheap when nothing changed.
    void refresh()
    {
        bool changed = false;
        bool foldersChanged = false;
        std::vector<std::tuple<int, MimeList, const MimeList *>> listsChanged; // folder, before, now
        const QSet<int> written = writtenFolders();
        for (int i = 0; i < int(dirs.size()); ++i) {
            ApplicationsFolder &dir = dirs[size_t(i)];
            bool rebuild = false;
            for (MimeListFile &list : dir.lists) {
                MimeList before = list.list; // shared, not copied
                if (!list.refresh())
                    continue;
                if (list.kind == MimeList::Kind::Cache)
                    rebuild = true; // which entries it covers changed
                else
                    listsChanged.emplace_back(i, std::move(before), &list.list);
            }
            if (dir.isConfig)
                continue;
            if (dir.folderChanged()) {
                dir.rescan();
                watch(i);
                rebuild = true;
                foldersChanged = true;
            } else if (written.contains(i) && dir.restampEntries()) {
                rebuild = true;
            }
            if (rebuild) {
                dir.buildDeclared(reader);
                changed = true;
            }
        }
        if (changed || !rulesValid) {
            rules.forget(foldersChanged || !rulesValid);
        } else {
            // Only lists changed (every change of default does that): what their lines touch.
            for (const auto &[folder, before, now] : listsChanged)
                rules.listChanged(folder, before, *now);
        }
        rulesValid = true;
    }

    const ParsedEntry &parse(const EntryFile &file) { return reader.read(file.path, file.stamp); }

    URLSchemeRegistry::InstalledEntry installed(const QByteArray &id, const EntryFile &file)
    {
        const DesktopEntry &entry = parse(file);
        URLSchemeRegistry::InstalledEntry result;
        result.path = QFile::decodeName(file.path);
        result.desktopId = QString::fromUtf8(id);
        result.program = QFile::decodeName(entry.program);
        result.hidden = entry.hidden;
        result.loadable = entry.loadable;
        return result;
    }

    // Calls `visit` with each desktop file ID once, with the file in the first folder holding
    // it: folder by folder, by ID within a folder.
    template <typename Visit> void forEachInstalled(Visit visit)
    {
        QSet<QByteArray> seen;
        for (const ApplicationsFolder &dir : dirs) {
            QList<QByteArray> ids = dir.entries.keys();
            std::sort(ids.begin(), ids.end());
            for (const QByteArray &id : std::as_const(ids)) {
                if (!seen.contains(id)) {
                    seen.insert(id);
                    visit(id, dir.entries.value(id));
                }
            }
        }
    }
};

namespace {
// The real path of a file, or the path itself when it cannot be resolved.
QByteArray realPath(const QByteArray &path)
{
    if (path.isEmpty())
        return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.constData(), nullptr), &std::free);
    return resolved ? QByteArray(resolved.get()) : path;
}
} // namespace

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
    return d->rules.answerFor(lowerScheme(scheme)).urls;
}

std::optional<QString> GioRegistryBackend::defaultForScheme(const QString &scheme)
{
    if (scheme.isEmpty())
        return std::nullopt;
    QMutexLocker lock(&d->mutex);
    d->refresh();
    const std::optional<QByteArray> id = d->rules.defaultFor(lowerScheme(scheme)).id;
    if (!id)
        return std::nullopt;
    return QString::fromUtf8(*id);
}

std::optional<QStringList> GioRegistryBackend::schemes(bool *inNormalisedOrder)
{
    QMutexLocker lock(&d->mutex);
    d->refresh();
    std::optional<QStringList> result = d->rules.schemes();
    if (inNormalisedOrder)
        *inNormalisedOrder = result && d->rules.schemesInNormalisedOrder();
    return result;
}

std::optional<SetDefaultFailure> GioRegistryBackend::setDefault(const QString &path, const QString &scheme)
{
    using Kind = SetDefaultFailure::Kind;
    auto failure = [](Kind kind, QString message) { return SetDefaultFailure{kind, std::move(message)}; };
    const QByteArray lower = lowerScheme(scheme);
    const QByteArray type = kSchemeTypePrefix.toByteArray() + lower;
    const QString typeText = QString::fromUtf8(type);
    if (lower.isEmpty())
        return failure(Kind::NoScheme, QStringLiteral("No URL scheme was given"));
    const QByteArray filePath = QFile::encodeName(path);

    std::optional<QByteArray> id;
    std::optional<AssociationRules::Loaded> loads; // the file GIO loads for the ID, as the index sees it
    DesktopEntry loaded;
    {
        QMutexLocker lock(&d->mutex);
        d->refresh();
        id = d->rules.idForPath(filePath);
        if (id && (loads = d->rules.load(*id)))
            loaded = d->reader.read(loads->path, Stamp{});
    }
    if (!id || !Stamp::of(filePath).exists)
        return failure(Kind::NotInstalled, QStringLiteral("“%1” is not an installed application").arg(path));

    QMutexLocker writeLock(&d->writeMutex);
    // An object GIO made earlier for the ID serves while the file it loaded is unchanged, is
    // still the one for the ID, and its programs are still there; else GIO is asked again.
    GDesktopAppInfo *info = nullptr;
    GObjectPtr<GDesktopAppInfo> owned; // for this change only
    const auto made = d->madeInfos.constFind(*id);
    auto runs = [](const QByteArray &program) { return program.isEmpty() || ::access(program.constData(), X_OK) == 0; };
    if (made != d->madeInfos.cend() && loads && !loaded.hidden && made->path == loads->path
        && made->stamp == loaded.stamp && runs(loaded.program) && runs(loaded.tryExec)) {
        info = made->info.get();
    } else {
        d->madeInfos.remove(*id);
        // GIO finds the entry by its ID (and answers none for a hidden one); its own view of
        // the folders may also lag behind a program that just installed the entry. Then the
        // file is loaded itself, where GIO takes the ID from the file name.
        owned.reset(g_desktop_app_info_new(id->constData()));
        if (!owned && !id->contains('-') && filePath.endsWith('/' + *id))
            owned.reset(g_desktop_app_info_new_from_filename(filePath.constData()));
        if (!owned)
            return failure(Kind::NotLoadable, QStringLiteral("GIO cannot load the application “%1”").arg(QString::fromUtf8(*id)));
        info = owned.get();
        const char *gioPath = g_desktop_app_info_get_filename(owned.get());
        if (loads && gioPath && QByteArray(gioPath) == loads->path && loaded.stamp.exists) {
            if (d->madeInfos.size() >= 16)
                d->madeInfos.clear();
            d->madeInfos.insert(*id, {loads->path, loaded.stamp,
                                      std::shared_ptr<GDesktopAppInfo>(owned.release(), GObjectUnref{})});
        }
    }
    GError *rawError = nullptr;
    const gboolean written = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.constData(), &rawError);
    std::unique_ptr<GError, GErrorFree> error(rawError);
    if (!written) {
        return failure(Kind::RefusedBySystem,
                       error ? QString::fromUtf8(error->message)
                             : QStringLiteral("The default application for “%1” could not be changed").arg(typeText));
    }

    // Ask the files again, not GIO's cache: a change that did not take is never reported as done.
    QMutexLocker lock(&d->mutex);
    d->refresh();
    // Only the default is needed here; the list of applications waits for the next render.
    const AssociationRules::DefaultChoice answer = d->rules.defaultFor(lower);
    if (answer.id == id)
        return std::nullopt;
    if (!answer.source.isEmpty()) {
        return failure(Kind::Overridden,
                       QStringLiteral("%1 makes %2 the default application for “%3” and overrides the change")
                           .arg(QString::fromLocal8Bit(answer.source), QString::fromUtf8(*answer.id), typeText));
    }
    return failure(Kind::NotTaken,
                   QStringLiteral("“%1” cannot open “%2”: GIO cannot load its desktop entry or find its program")
                       .arg(path, typeText));
}

QList<URLSchemeRegistry::InstalledEntry> GioRegistryBackend::entriesStarting(const QString &executablePath)
{
    const QByteArray target = realPath(QFile::encodeName(executablePath));
    QList<URLSchemeRegistry::InstalledEntry> result;
    if (target.isEmpty())
        return result;
    QMutexLocker lock(&d->mutex);
    d->refresh();
    QHash<QByteArray, bool> startsTarget; // many entries share a program
    d->forEachInstalled([&](const QByteArray &id, const EntryFile &file) {
        const QByteArray program = d->parse(file).program;
        if (program.isEmpty())
            return;
        auto known = startsTarget.constFind(program);
        if (known == startsTarget.cend())
            known = startsTarget.insert(program, realPath(program) == target);
        if (*known)
            result << d->installed(id, file);
    });
    return result;
}

std::optional<URLSchemeRegistry::InstalledEntry> GioRegistryBackend::entry(const QString &desktopId)
{
    const QByteArray id = desktopId.toUtf8();
    QMutexLocker lock(&d->mutex);
    d->refresh();
    for (const ApplicationsFolder &dir : d->dirs) {
        const auto it = dir.entries.constFind(id);
        if (it != dir.entries.cend())
            return d->installed(id, *it);
    }
    return std::nullopt;
}

std::optional<QString> GioRegistryBackend::entryName(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    const Stamp stamp = Stamp::of(file);
    if (!stamp.exists)
        return std::nullopt;
    QMutexLocker lock(&d->mutex);
    const DesktopEntry &entry = d->reader.read(file, stamp);
    if (!entry.readable || entry.name.isEmpty())
        return std::nullopt;
    return entry.name;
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

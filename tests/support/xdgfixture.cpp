/*
 * Builds a temporary desktop tree, points the process's HOME and XDG variables at it, and lets a
 * test fill it and ask `gio` about it. The constructor makes the folders and sets the environment,
 * so it has to run before GIO first reads those variables. File writes all go through one atomic
 * helper that ends the process on failure. Entries and the mimeinfo.cache built from them are
 * separate steps: after adding or removing entries, the cache stays as it was until it is written
 * again.
 */
#include "xdgfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <cstdlib>

namespace {

XdgFixture *g_fixture = nullptr; // non-owning: the test's main owns it

// Replaces a value that is already set (the last argument 1), so a caller that wants to keep an
// inherited one must test for it first, as the constructor does for XDG_RUNTIME_DIR.
void setEnv(const char *name, const QString &value)
{
    // setenv rather than qputenv: GLib reads the C environment.
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

void writeAtomically(const QString &path, const QByteArray &contents)
{
    // QSaveFile puts its temporary file beside the target, so the folder has to exist before
    // open().
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("XdgFixture: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    // The result needs no check here: QSaveFile remembers a write error and commit() then fails,
    // leaving the old file in place.
    file.write(contents);
    if (!file.commit())
        qFatal("XdgFixture: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
}

// The MimeType= list of a desktop entry's text, as update-desktop-database reads it.
QStringList mimeTypesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Keys count only inside [Desktop Entry]; another group header, such as one for an action,
    // turns this off again.
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.startsWith("MimeType"))
            continue;
        const int eq = line.indexOf('=');
        // The prefix test above also lets through keys such as "MimeType[de]" or "MimeTypes"; the
        // exact comparison drops them, while "MimeType = a/b;" still passes because of the trim.
        if (eq < 0 || line.left(eq).trimmed() != "MimeType")
            continue;
        QStringList types;
        // The usual closing ';' yields an empty last part: "a/b;c/d;" splits into three, of which
        // two are kept.
        for (const QByteArray &type : line.mid(eq + 1).split(';')) {
            if (!type.trimmed().isEmpty())
                types << QString::fromUtf8(type.trimmed());
        }
        return types;
    }
    return {};
}

} // namespace

XdgFixture *xdgFixture()
{
    return g_fixture;
}

void setXdgFixture(XdgFixture *fixture)
{
    g_fixture = fixture;
}

XdgFixture::XdgFixture()
    : m_dir(QDir::tempPath() + QStringLiteral("/schemora-xdg-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("XdgFixture: cannot make a temporary directory");
    const QString r = root();
    for (const char *sub : {"data/applications", "system/applications", "config", "xdg", "state",
                            "cache", "home", "runtime"})
        QDir().mkpath(r + QLatin1Char('/') + QLatin1String(sub));
    // Owner-only access (0700) is what the XDG base directory rules ask of a runtime folder.
    QFile::setPermissions(r + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    setEnv("HOME", r + QStringLiteral("/home"));
    setEnv("XDG_DATA_HOME", r + QStringLiteral("/data"));
    setEnv("XDG_DATA_DIRS", r + QStringLiteral("/system")); // no real /usr/share
    setEnv("XDG_CONFIG_HOME", configHome());
    setEnv("XDG_CONFIG_DIRS", systemConfigDir());
    setEnv("XDG_STATE_HOME", stateHome());
    setEnv("XDG_CACHE_HOME", r + QStringLiteral("/cache"));
    setEnv("XDG_CURRENT_DESKTOP", QStringLiteral("Test"));
    // A private runtime dir unless a session bus already gave one (dbus-run-session keeps its own).
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        setEnv("XDG_RUNTIME_DIR", r + QStringLiteral("/runtime"));
}

// QTemporaryDir deletes the whole tree here, while the environment variables keep their values.
XdgFixture::~XdgFixture() = default;

QString XdgFixture::root() const
{
    return m_dir.path();
}

QString XdgFixture::applicationsDir(Location location) const
{
    return root() + (location == Location::System ? QStringLiteral("/system/applications")
                                                  : QStringLiteral("/data/applications"));
}

QString XdgFixture::configHome() const
{
    return root() + QStringLiteral("/config");
}

QString XdgFixture::systemConfigDir() const
{
    return root() + QStringLiteral("/xdg");
}

QString XdgFixture::stateHome() const
{
    return root() + QStringLiteral("/state");
}

QString XdgFixture::userMimeappsPath() const
{
    return configHome() + QStringLiteral("/mimeapps.list");
}

// Values go in unescaped, so a caller must escape special characters itself. An empty name falls
// back to the ID, and empty MIME types or icon leave their key out.
QByteArray XdgFixture::entryText(const Entry &entry)
{
    QByteArray text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + (entry.name.isEmpty() ? entry.id : entry.name).toUtf8() + '\n';
    text += "Exec=" + entry.exec.toUtf8() + '\n';
    if (!entry.mimeTypes.isEmpty())
        text += "MimeType=" + entry.mimeTypes.join(QLatin1Char(';')).toUtf8() + ";\n";
    if (!entry.icon.isEmpty())
        text += "Icon=" + entry.icon.toUtf8() + '\n';
    if (entry.noDisplay)
        text += "NoDisplay=true\n";
    return text;
}

QString XdgFixture::addEntry(const Entry &entry, Location location)
{
    return writeEntryFile(entry.id + QStringLiteral(".desktop"), entryText(entry), location);
}

QString XdgFixture::writeEntryFile(const QString &relativePath, const QByteArray &contents,
                                   Location location)
{
    const QString path = applicationsDir(location) + QLatin1Char('/') + relativePath;
    writeAtomically(path, contents);
    return path;
}

// An entry that does not exist is silently ignored.
void XdgFixture::removeEntry(const QString &id, Location location)
{
    QFile::remove(applicationsDir(location) + QLatin1Char('/') + id + QStringLiteral(".desktop"));
}

void XdgFixture::writeMimeinfoCache(Location location)
{
    const QString dir = applicationsDir(location);
    QMap<QString, QStringList> idsByType; // sorted by type, as update-desktop-database writes
    QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // QDirIterator promises no order; sorting makes the order of IDs within a type the same on
    // every run.
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        // Desktop file ID: the path below the folder with '/' turned into '-'.
        const QString id = QDir(dir).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
        for (const QString &type : mimeTypesOf(path)) {
            // Keeps an ID once per type, even if an entry repeats the type or two paths give the
            // same ID: "a/b.desktop" and "a-b.desktop" both become "a-b.desktop".
            if (!idsByType[type].contains(id))
                idsByType[type] << id;
        }
    }
    QByteArray text = "[MIME Cache]\n";
    for (auto i = idsByType.cbegin(); i != idsByType.cend(); ++i)
        text += i.key().toUtf8() + '=' + i.value().join(QLatin1Char(';')).toUtf8() + ";\n";
    writeAtomically(dir + QStringLiteral("/mimeinfo.cache"), text);
}

void XdgFixture::removeMimeinfoCache(Location location)
{
    QFile::remove(applicationsDir(location) + QStringLiteral("/mimeinfo.cache"));
}

void XdgFixture::writeMimeapps(const QString &contents, const QString &path)
{
    writeAtomically(path.isEmpty() ? userMimeappsPath() : path, contents.toUtf8());
}

// The file has to go first, since mkpath() fails where a file stands. Calling this twice is
// harmless: the folder stays and the result is true. While blocked, writeMimeapps() without a path
// ends the process, because QSaveFile cannot replace a folder.
bool XdgFixture::blockUserMimeapps()
{
    const QString path = userMimeappsPath();
    QFile::remove(path);
    return QDir().mkpath(path);
}

void XdgFixture::unblockUserMimeapps()
{
    const QString path = userMimeappsPath();
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
}

QString XdgFixture::writeFile(const QString &relativePath, const QByteArray &contents)
{
    const QString path = root() + QLatin1Char('/') + relativePath;
    writeAtomically(path, contents);
    return path;
}

// A new process is needed because GIO in this one may hold on to what it has already read; the
// child sees the tree as it is on disk now.
QString XdgFixture::gioDefaultFor(const QString &scheme)
{
    QProcess gio;
    // The child inherits the fixture's XDG variables; a UTF-8 locale keeps the quotes intact.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // LANGUAGE can override the locale when gettext picks a translation, and the pattern below
    // matches only the English sentence.
    env.remove(QStringLiteral("LANGUAGE"));
    gio.setProcessEnvironment(env);
    gio.start(QStringLiteral("gio"),
              {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/") + scheme});
    // False also when `gio` could not be started or ran past 30 seconds. The exit code is not
    // looked at; an answer without a matching line simply gives an empty string.
    if (!gio.waitForFinished(30000) || gio.exitStatus() != QProcess::NormalExit) {
        qWarning("XdgFixture: gio mime did not finish: %s", qPrintable(gio.errorString()));
        return {};
    }
    // "Default application for “x-scheme-handler/foo”: foo.desktop"
    static const QRegularExpression line(
        QStringLiteral("^Default application for \\x{201C}[^\\x{201D}]*\\x{201D}: (\\S+)\\s*$"),
        QRegularExpression::MultilineOption);
    // MultilineOption lets the sentence stand on any line of the output; group 1 is the ID after
    // the colon, "foo.desktop" in the example.
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(gio.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Built from the ID alone, without checking that the entry exists.
QString XdgFixture::entryUrl(const QString &id, Location location) const
{
    return QUrl::fromLocalFile(applicationsDir(location) + QLatin1Char('/') + id
                               + QStringLiteral(".desktop"))
        .toString();
}

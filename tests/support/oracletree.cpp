/*
 * Builds a throwaway tree of XDG data and config folders, runs other programs on it and checks
 * that their answers about URL scheme handlers agree. Tests fill the tree with the writing
 * methods; each child process is then started with environment(), which turns the folder fields
 * into XDG variables, so both sides see the same folders. compare() collects the schemes the tree
 * names, asks the GIO program and the Schemora program for JSON, and hands both objects to
 * differences(), where an empty list means agreement. A failed write ends the process through
 * qFatal, while a failed question comes back as a value the test can report. The remaining methods
 * ask the gio and xdg-mime tools directly, or record what gio open launches.
 */
#include "oracletree.h"

#include <QEventLoop>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

// Paths as text: GIO builds each from its folder with g_build_filename, one "/" between the
// parts however the XDG variables spell them, and the registry must give the same text (an
// application's URL is stored and compared later).
QStringList pathList(const QJsonValue &value)
{
    // A missing key or a value that is no array gives an empty list, so a scheme without an answer
    // compares like one with no applications.
    QStringList result;
    for (const QJsonValue &v : value.toArray())
        result << v.toString();
    return result;
}

// Text of a JSON value for a failure message: absent values become (none), arrays become [a, b]
// without quotes, and anything else keeps its JSON form.
QString shown(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("(none)");
    if (value.isArray()) {
        QStringList items;
        for (const QJsonValue &v : value.toArray())
            items << v.toString();
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // QJsonDocument holds only an array or an object at its top, so the value is wrapped in an
    // array and the two brackets are cut off again: ["a.desktop"] becomes "a.desktop". The quotes
    // and JSON escapes stay, which makes an empty string or a line feed in an ID visible.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

// Sets the folder fields and makes the folders they name. The names in the loop must match the
// fields: data, sys and sys2 get an applications folder, config and xdg hold their files directly.
OracleTree::OracleTree()
    : m_dir(QDir::tempPath() + QStringLiteral("/schemora-oracle-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("OracleTree: cannot make a temporary directory");
    dataHome = path(QStringLiteral("data"));
    configHome = path(QStringLiteral("config"));
    // Order is precedence: sys is searched before sys2, and dataHome before both. environment()
    // reads these fields at each call, so a later change reaches the next child, but the folders
    // for a new value must be made separately.
    dataDirs = {path(QStringLiteral("sys")), path(QStringLiteral("sys2"))};
    configDirs = {path(QStringLiteral("xdg"))};
    desktops = QStringLiteral("Test");
    for (const char *sub : {"data/applications", "sys/applications", "sys2/applications", "config", "xdg",
                            "home", "cache", "state", "runtime"})
        QDir().mkpath(path(QLatin1String(sub)));
    // The XDG base directory rules want the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The environment of each child started here. It begins as a copy of the test's own, so PATH and
// the like survive, and then replaces what would let the user's real associations in.
QProcessEnvironment OracleTree::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // The colon separates folders, so a folder path must not contain one. An emptied list does not
    // mean "no folders": XDG readers take an empty variable as unset and fall back to the system
    // defaults.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs.join(QLatin1Char(':')));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), configDirs.join(QLatin1Char(':')));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktops);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    // A runtime folder the session already has is kept; the tree's own one only fills the gap.
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    // Local files only: no gvfs daemons, no volume monitors started by a child.
    env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    env.insert(QStringLiteral("GIO_USE_VOLUME_MONITOR"), QStringLiteral("unix"));
    // gioMimeDefault() matches the English wording of gio, curly quotes included, so messages must
    // be untranslated and in UTF-8. LANGUAGE is removed for the same reason, as it can choose a
    // translation by itself.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Makes missing parent folders and replaces the file as a whole: QSaveFile writes a temporary file
// beside it and renames that on commit. A reader sees the old or the new contents, never a part,
// and the path then leads to a new inode.
void OracleTree::write(const QString &relative, const QByteArray &contents) const
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size() || !out.commit())
        qFatal("OracleTree: cannot write %s", qPrintable(file));
}

// Counterpart of write() for the same inode: the file is truncated and filled where it stands,
// with no rename, so the folder's entry for an existing file does not change.
void OracleTree::rewriteInPlace(const QString &relative, const QByteArray &contents) const
{
    QFile out(path(relative));
    if (!out.open(QIODevice::ReadWrite | QIODevice::Truncate) || out.write(contents) != contents.size())
        qFatal("OracleTree: cannot rewrite %s", qPrintable(out.fileName()));
}

// The result is ignored, so removing a file that does not exist is no error. For a link, the link
// goes and its target stays.
void OracleTree::remove(const QString &relative) const
{
    QFile::remove(path(relative));
}

// The target is stored exactly as given and need not exist; a relative one is resolved from the
// link's own folder. An existing file at the link's path is fatal.
void OracleTree::symlink(const QString &target, const QString &relative) const
{
    // The leading :: is needed, since the member of the same name would otherwise hide the system
    // call.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()) != 0)
        qFatal("OracleTree: cannot link %s", qPrintable(relative));
}

// Plain open, write and close on the path itself, without a temporary file or rename. The parent
// folder must exist, and mode 0644, less the umask, applies only when the file is created.
void OracleTree::writeRaw(const QString &relative, const QByteArray &contents) const
{
    const int fd = ::open(QFile::encodeName(path(relative)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
    if (fd >= 0)
        ::close(fd);
    if (!written)
        qFatal("OracleTree: cannot write %s", qPrintable(relative));
}

// Time of the last change as seconds and nanoseconds, or {0, 0} when stat fails. It is the later
// of modification and status change, because a rename or a reset mtime may show only in the
// latter: mtime (100, 5) and ctime (100, 9) give (100, 9).
std::pair<qint64, qint64> OracleTree::changed(const QString &relative) const
{
    struct stat st {};
    if (::stat(QFile::encodeName(path(relative)).constData(), &st) != 0)
        return {0, 0};
    return std::max(std::pair<qint64, qint64>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                    std::pair<qint64, qint64>(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
}

// Returns once a fresh write gets a later timestamp than the given file has. File times advance in
// coarse steps, so without this two quick changes could carry the same time and look like one.
void OracleTree::waitForNextTick(const QString &relative) const
{
    const auto before = changed(relative);
    const QString tick = QStringLiteral("tick");
    // Rewrites a scratch file until its time passes the one noted before. At first that file is
    // missing and counts as {0, 0}, so at least one write happens, even when the given file is
    // missing too.
    for (int i = 0; changed(tick) <= before; ++i)
        writeRaw(tick, QByteArray::number(i));
    remove(tick);
}

// Text of a minimal desktop entry. Types a/b and c/d give the line MimeType=a/b;c/d; and an empty
// list gives no such line. The extra text comes last, so it may add keys to this group or open
// further groups.
QByteArray OracleTree::entry(const QStringList &mimeTypes, const QByteArray &extra)
{
    QByteArray text = "[Desktop Entry]\nType=Application\nName=App\n";
    if (!extra.contains("Exec="))
        text += "Exec=true %u\n";
    if (!mimeTypes.isEmpty())
        text += "MimeType=" + mimeTypes.join(QLatin1Char(';')).toUtf8() + ";\n";
    return text + extra;
}

// Has the real tool write the folder's mimeinfo.cache. Entries added or changed afterwards are not
// in that cache until this runs again, which is how a test gets applications GIO does not list for
// a type.
void OracleTree::updateDesktopDatabase(const QString &relativeFolder) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("update-desktop-database"), {path(relativeFolder)});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        qFatal("OracleTree: update-desktop-database failed on %s", qPrintable(relativeFolder));
}

// Finds schemes by searching the raw text of the files instead of parsing them, so names in hidden
// entries, wrong groups or broken files are asked about as well. Both sides must agree on those
// too. The result is lowered, sorted and free of duplicates: X-Scheme-Handler/Foo and
// x-scheme-handler/foo give one foo.
QStringList OracleTree::namedSchemes() const
{
    static const QRegularExpression named(QStringLiteral("x-scheme-handler/([A-Za-z0-9+.\\-]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    std::set<QString> schemes;
    QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = named.globalMatch(text); m.hasNext();)
            schemes.insert(m.next().captured(1).toLower());
    }
    return QStringList(schemes.begin(), schemes.end());
}

// Dump of the tree for a failure message, with what is needed to rebuild it: variables, links,
// file times and contents.
QString OracleTree::describe() const
{
    QString out = QStringLiteral("tree %1 (XDG_DATA_HOME=%2 XDG_DATA_DIRS=%3 XDG_CONFIG_HOME=%4 "
                                 "XDG_CONFIG_DIRS=%5 XDG_CURRENT_DESKTOP=%6)\n")
                      .arg(root(), dataHome, dataDirs.join(QLatin1Char(':')), configHome,
                           configDirs.join(QLatin1Char(':')), desktops);
    QStringList files;
    // QDir::System is what makes the iterator report links whose target is missing.
    QDirIterator it(root(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        const QString rel = QDir(root()).relativeFilePath(file);
        if (rel.startsWith(QLatin1String("home")) || rel.startsWith(QLatin1String("runtime")))
            continue;
        // Links are tested first because isFile() follows them; a link to a file would otherwise
        // be printed as a plain file.
        if (info.isSymLink()) {
            out += QStringLiteral("--- %1 -> %2\n").arg(rel, info.symLinkTarget());
        } else if (info.isFile()) {
            QFile f(file);
            (void)f.open(QIODevice::ReadOnly);
            // The arg() form with several strings replaces all markers in one pass, so a %1 or %u
            // inside a file's contents is left as it is.
            out += QStringLiteral("--- %1 (mtime %2)\n%3").arg(rel, info.lastModified().toString(Qt::ISODateWithMs),
                                                            QString::fromUtf8(f.readAll()));
            if (!out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\n');
        }
    }
    return out;
}

// Runs a program to its end and parses its standard output as one JSON object. A failed start, a
// crash, a nonzero exit code, more than 120 seconds or output that is no object gives nullopt.
std::optional<QJsonObject> OracleTree::run(const QString &program, const QStringList &args) const
{
    QProcess child;
    child.setProcessEnvironment(environment());
    child.start(program, args);
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        qWarning("OracleTree: %s failed: %s %s", qPrintable(program), qPrintable(child.errorString()),
                 child.readAllStandardError().constData());
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(child.readAllStandardOutput(), &error);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Starts a new process for each call, so the answer reflects the tree and the fields as they are
// now. The macro must expand to a string literal.
std::optional<QJsonObject> OracleTree::askGio(const QStringList &schemes) const
{
    return run(QStringLiteral(SCHEMORA_ORACLE_GIO), schemes);
}

std::optional<QJsonObject> OracleTree::askSchemora(const QStringList &schemes) const
{
    return run(QStringLiteral(SCHEMORA_ORACLE_SCHEMORA), schemes);
}

// One line of text for each disagreement. Answers are looked up by the scheme exactly as it was
// queried, since both programs use that spelling as the key.
QStringList OracleTree::differences(const QJsonObject &gio, const QJsonObject &schemora,
                                    const QStringList &schemes, bool compareSchemes)
{
    QStringList diffs;
    const QJsonObject g = gio.value(QStringLiteral("answers")).toObject();
    const QJsonObject s = schemora.value(QStringLiteral("answers")).toObject();
    for (const QString &scheme : schemes) {
        const QJsonObject ga = g.value(scheme).toObject();
        const QJsonObject sa = s.value(scheme).toObject();
        const QJsonValue gd = ga.value(QStringLiteral("default"));
        const QJsonValue sd = sa.value(QStringLiteral("default"));
        // toString() gives an empty string for null too, so isNull() is compared as well to tell
        // "no default" from a default with an empty ID.
        if (gd.toString() != sd.toString() || gd.isNull() != sd.isNull())
            diffs << QStringLiteral("%1: default: GIO %2, Schemora %3").arg(scheme, shown(gd), shown(sd));
        const QStringList gl = pathList(ga.value(QStringLiteral("apps")));
        const QStringList gu = pathList(ga.value(QStringLiteral("uncached")));
        const QStringList sl = pathList(sa.value(QStringLiteral("apps")));
        // Schemora must give GIO's applications in GIO's order, followed by the uncached ones in
        // any order. With GIO [a, b] and uncached [c, d], [a, b, d, c] passes and [b, a, c, d]
        // fails. If Schemora's list is shorter than GIO's, the tail is empty and the comparison of
        // the first part fails.
        const QStringList tail = sl.mid(gl.size());
        QStringList sortedTail = tail, sortedUncached = gu;
        sortedTail.sort();
        sortedUncached.sort();
        if (sl.mid(0, gl.size()) != gl || sortedTail != sortedUncached) {
            diffs << QStringLiteral("%1: applications: GIO %2 then uncached %3, Schemora %4")
                         .arg(scheme, shown(ga.value(QStringLiteral("apps"))),
                              shown(ga.value(QStringLiteral("uncached"))), shown(sa.value(QStringLiteral("apps"))));
        }
    }
    if (compareSchemes) {
        const QJsonArray gs = gio.value(QStringLiteral("schemes")).toArray();
        const QJsonArray ss = schemora.value(QStringLiteral("schemes")).toArray();
        QStringList gList, sList;
        for (const QJsonValue &v : gs)
            gList << v.toString();
        for (const QJsonValue &v : ss)
            sList << v.toString();
        QStringList sSorted = sList;
        sSorted.sort();
        const QStringList sUnique(QSet<QString>(sList.begin(), sList.end()).values());
        bool lower = std::all_of(sList.begin(), sList.end(), [](const QString &x) { return x == x.toLower(); });
        // Both lists are sorted the same way, so order does not count here. Schemora's must also
        // be lower case, free of duplicates and come with status 0.
        gList.sort();
        if (schemora.value(QStringLiteral("status")).toInt() != 0 || sSorted != gList
            || sUnique.size() != sList.size() || !lower) {
            diffs << QStringLiteral("schemes: GIO %1, Schemora (status %2) %3")
                         .arg(shown(QJsonArray::fromStringList(gList)),
                              QString::number(schemora.value(QStringLiteral("status")).toInt()),
                              shown(QJsonArray::fromStringList(sList)));
        }
    }
    return diffs;
}

// Asks both programs about the schemes named in the tree and the extra ones. Extras are matched by
// case, so HTTP is asked in addition to http.
QStringList OracleTree::compare(const QStringList &extraQueries) const
{
    QStringList queries = namedSchemes();
    for (const QString &q : extraQueries) {
        if (!queries.contains(q))
            queries << q;
    }
    const auto gio = askGio(queries);
    const auto schemora = askSchemora(queries);
    // A failed process is returned as a difference, so it cannot pass for agreement.
    if (!gio || !schemora)
        return {QStringLiteral("a process failed: GIO %1, Schemora %2").arg(bool(gio)).arg(bool(schemora))};
    return differences(*gio, *schemora, queries);
}

// The default that the gio tool prints for a type, or an empty string when its output does not
// start with the expected sentence.
QString OracleTree::gioMimeDefault(const QString &type) const
{
    QProcess gio;
    gio.setProcessEnvironment(environment());
    gio.start(QStringLiteral("gio"), {QStringLiteral("mime"), type});
    if (!gio.waitForFinished(60000))
        return QStringLiteral("(gio mime did not finish)");
    // "Default application for “T”: ID\nRegistered applications:…"; an ID may hold a line feed.
    const QString out = QString::fromUtf8(gio.readAllStandardOutput());
    const QString head = QStringLiteral("Default application for \u201C%1\u201D: ").arg(type);
    if (!out.startsWith(head))
        return {};
    QString rest = out.mid(head.size());
    // Cuts at the heading that follows the ID, not at the first line feed. For "a.desktop", a line
    // feed and "Registered applications:", the result is a.desktop.
    for (const QString &end : {QStringLiteral("\nRegistered applications:"), QStringLiteral("\nNo registered applications")}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0)
            return rest.left(at);
    }
    return rest.trimmed();
}

QString OracleTree::xdgMimeDefault(const QString &type) const
{
    QProcess xdg;
    xdg.setProcessEnvironment(environment());
    xdg.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!xdg.waitForFinished(60000))
        return QStringLiteral("(xdg-mime did not finish)");
    return QString::fromUtf8(xdg.readAllStandardOutput()).trimmed();
}

// Path of a small script that appends its first argument and a NUL to the file "launched". An
// entry whose Exec line runs it with %u leaves the URL there for gioOpen() to read. The script is
// written on the first call and reused later.
QString OracleTree::recorderProgram() const
{
    const QString program = path(QStringLiteral("bin/record"));
    if (!QFile::exists(program)) {
        write(QStringLiteral("bin/record"),
              "#!/bin/sh\nprintf '%s\\0' \"$1\" >> '" + QFile::encodeName(path(QStringLiteral("launched"))) + "'\n");
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return program;
}

// Opens a URL with gio and returns the arguments recorded by recorderProgram()'s script; empty
// when gio itself fails. The wait needs a running QCoreApplication in the test.
QStringList OracleTree::gioOpen(const QString &url) const
{
    // A record from an earlier call would be taken for this launch.
    QFile::remove(path(QStringLiteral("launched")));
    QProcess gio;
    gio.setProcessEnvironment(environment());
    gio.start(QStringLiteral("gio"), {QStringLiteral("open"), url});
    if (!gio.waitForFinished(60000) || gio.exitCode() != 0)
        return {};
    // gio has started the program: wait until its record is whole (it ends in a NUL), woken by
    // the record's folder and then the record itself changing.
    const QString recordPath = path(QStringLiteral("launched"));
    // Stays unset until a whole record is read, which keeps "not yet" apart from any list.
    std::optional<QStringList> launched;
    QFileSystemWatcher watcher({root()});
    QEventLoop loop;
    const auto check = [&] {
        // The watch is added before the file is read: a write that comes after the read then still
        // wakes the loop. The shell creates the file before printf fills it, so the first look may
        // find it empty.
        if (QFile::exists(recordPath) && !watcher.files().contains(recordPath))
            watcher.addPath(recordPath);
        QFile record(recordPath);
        if (!record.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = record.readAll();
        if (!text.endsWith('\0'))
            return;
        launched = QString::fromUtf8(text).split(QLatin1Char('\0'), Qt::SkipEmptyParts);
        loop.quit();
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, check);
    // Ends the wait after 60 seconds; launched is then still unset and the text in the last line
    // is returned.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // The program may have finished before the watcher existed, and then no signal would come. A
    // quit() before exec() has no effect, so the loop is entered only if this first look found
    // nothing.
    check();
    if (!launched)
        loop.exec();
    return launched.value_or(QStringList{QStringLiteral("(gio open reported a launch that never ran)")});
}

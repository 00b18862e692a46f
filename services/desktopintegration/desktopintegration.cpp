/*
 * Offers to add Schemora's launcher to the user's applications, writes it on consent and claims
 * the x-schemora scheme if nothing handles it yet. A check runs from
 * moveToApplicationsFolderIfNecessary() through start(), the prompt and answer() to install();
 * whichever way it ends, finish() reports the result and schedules the object's deletion. The
 * prompt does not block, so control returns to the event loop between these steps and install()
 * looks at the disk afresh. Two things suppress the prompt: the stored "don't ask again" setting
 * and the integrator's m_promptShown flag, which limits it to one prompt.
 */
#include "services/desktopintegration/desktopintegration.h"

#include "services/desktopintegration/desktopentry.h"

#include "platform/diagnostics.h"
#include "platform/messagebox.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace services::desktopintegration {

namespace {

const QString kArea = QStringLiteral("desktop integration");
// Has to match the MimeType line that schemoraEntry() writes, or the entry would be made the
// default for a scheme it does not declare.
constexpr char kOwnScheme[] = "x-schemora";
// A larger file counts as foreign; the same number caps the read, in case the file grows after its
// size was checked.
constexpr qint64 kMaximumEntrySize = 1024 * 1024;
// Named when the icon cannot be installed: every icon theme has it.
constexpr char kFallbackIcon[] = "application-x-executable";

// The XDG base directory rules ignore a relative path, so it is treated like an unset variable.
QString dataHome()
{
    const QString value = qEnvironmentVariable("XDG_DATA_HOME");
    return value.isEmpty() || QDir::isRelativePath(value) ? QDir::homePath() + QStringLiteral("/.local/share") : value;
}

// canonicalFilePath() resolves links but gives an empty string for a path that does not exist;
// such a path is only tidied.
QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// What stands at the user's <appId>.desktop, as far as writing it is concerned.
struct UserEntry
{
    enum Kind {
        Absent,
        Current,  // Schemora's own, and it starts this executable
        Outdated, // Schemora's own, for another path
        Foreign,  // anything else: not Schemora's, a link, a special or unreadable file
    } kind = Absent;
    QString program; // what an outdated one names as its program
};

// Whether the file may be replaced is the writer's question, so it reads back only what it
// writes; never follows a link and never blocks on a FIFO: only a regular file is read.
UserEntry inspectUserEntry(const QString &path, const QString &executable, const platform::URLSchemeRegistry &registry)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // ENOENT and ENOTDIR prove that nothing stands at the path. After another error, such as a
    // folder that may not be searched, the state is unknown and counts as foreign, so nothing gets
    // overwritten unseen.
    if (::lstat(name.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? UserEntry::Absent : UserEntry::Foreign, {}};
    if (!S_ISREG(st.st_mode) || st.st_size > kMaximumEntrySize)
        return {UserEntry::Foreign, {}};
    // The path may have changed since lstat(): O_NOFOLLOW refuses a link put there meanwhile and
    // O_NONBLOCK keeps a FIFO from hanging the open. O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {UserEntry::Foreign, {}};
    QFile file;
    // Checks the file actually opened, not the name again. The descriptor passes to `file` only
    // when its open() succeeds, and AutoCloseHandle closes it from then on; until that point it
    // has to be closed by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return {UserEntry::Foreign, {}};
    }
    const QHash<QString, QString> keys = entry::readMainGroup(file.read(kMaximumEntrySize));
    const std::optional<QStringList> arguments = entry::splitExec(keys.value(QStringLiteral("Exec")));
    // Empty when Exec is absent or its quotes are unbalanced.
    const QString program = arguments && !arguments->isEmpty() ? arguments->front() : QString();
    const bool written = keys.value(QString::fromLatin1(entry::kWrittenByKey)) == QLatin1String("true");
    // Without the marker, an entry still counts as Schemora's when its program has the same file
    // name: with this copy at /home/u/bin/schemora, an entry starting /opt/schemora qualifies.
    if (!written && QFileInfo(program).fileName() != QFileInfo(executable).fileName())
        return {UserEntry::Foreign, {}};
    // The registry decides, not the Exec text: an own entry that is hidden or cannot be loaded is
    // not found here, so it counts as outdated and may be rewritten.
    if (DesktopIntegration::findEntryStarting(registry, executable) == path)
        return {UserEntry::Current, program};
    return {UserEntry::Outdated, program};
}

// Renames without ever replacing: fails with EEXIST when `to` exists.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL means the file system lacks the flag, ENOSYS that the kernel lacks the call. Other
    // errors are final, and errno stays set for the caller, which tells EEXIST from the rest.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name as well.
    if (::link(src.constData(), dst.constData()) != 0)
        return false;
    ::unlink(src.constData());
    // The file already stands under its new name, so a failed unlink() merely leaves the temporary
    // name as a second link to it.
    return true;
}

// install() starts this and does not wait for it. The two paths are taken by value because the
// coroutine can outlive the caller's locals after its first co_await; `registry` is a reference
// and has to live until the end.
QCoro::Task<> refreshAndClaimScheme(const platform::URLSchemeRegistry &registry, QString applicationsDir,
                                    QString entryPath)
{
    // Keeps the folder's mimeinfo.cache in step, where the tool exists; never through a shell.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (!tool.isEmpty()) {
        QProcess process;
        process.setProgram(tool);
        process.setArguments({QStringLiteral("--quiet"), applicationsDir});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start();
        // A tool that fails to start is not waited for and leaves the state at NotRunning, so the
        // kill below is skipped as well.
        if (co_await qCoro(process).waitForStarted())
            co_await qCoro(process).waitForFinished(std::chrono::seconds(30));
        // Still running after 30 seconds. It is killed and given 5 more to end, because destroying
        // a QProcess whose program still runs would block the event loop.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
        }
    }

    // Only when nothing opens x-schemora links yet: the user's own choice stays.
    if (registry.defaultHandlerForUrlScheme(QString::fromLatin1(kOwnScheme)))
        co_return;
    // Comes after the entry is in place and the cache refreshed. A failure is only logged: the
    // result given to finish() does not depend on it.
    registry.setDefaultApplication(QUrl::fromLocalFile(entryPath), QString::fromLatin1(kOwnScheme),
                                   [](std::optional<platform::SetDefaultFailure> error) {
                                       if (error)
                                           platform::warn(kArea, QStringLiteral("cannot make Schemora open "
                                                                                "x-schemora links: %1")
                                                                     .arg(error->message));
                                   });
}

} // namespace

QString DesktopIntegration::findEntryStarting(const platform::URLSchemeRegistry &registry, const QString &executable)
{
    // The first usable entry in the registry's order wins. Hidden and unloadable ones are passed
    // over, since they cannot open a link; an empty result means none is left.
    for (const platform::URLSchemeRegistry::InstalledEntry &installed : registry.installedEntriesStarting(executable)) {
        if (installed.loadable && !installed.hidden)
            return installed.path;
    }
    return {};
}

// The window becomes the parent, so closing it for good ends an unfinished check too; without a
// window the application is the parent. `defaults` and `registry` are kept for later turns of the
// event loop and have to outlive the object.
DesktopIntegration::DesktopIntegration(QWidget *window, platform::UserDefaults &defaults,
                                       const platform::URLSchemeRegistry &registry, Options options,
                                       DesktopIntegrator *owner)
    : QObject(window ? static_cast<QObject *>(window) : QCoreApplication::instance())
    , m_window(window)
    , m_defaults(defaults)
    , m_registry(registry)
    , m_options(std::move(options))
    , m_owner(owner)
{
    m_executable = m_options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                      : m_options.executablePath;
}

DesktopIntegration::~DesktopIntegration() = default;

QMessageBox *DesktopIntegration::prompt() const
{
    return m_prompt;
}

// For example, with XDG_DATA_HOME unset, home /home/u and appId "app":
// /home/u/.local/share/applications/app.desktop.
QString DesktopIntegration::installedEntryPath() const
{
    return dataHome() + QStringLiteral("/applications/") + m_options.appId + QStringLiteral(".desktop");
}

// The base name has to equal the Icon value that installIcon() answers, as icon themes are
// searched by that name.
QString DesktopIntegration::installedIconPath() const
{
    return dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/") + m_options.appId + QStringLiteral(".svg");
}

void DesktopIntegration::start()
{
    // On the next turn, so the caller can connect first and the launch is not held up.
    QTimer::singleShot(0, this, [this] {
        // Tested again although the integrator did so before creating this object: of two checks
        // made in the same turn, the first may have shown its prompt by now.
        if (m_defaults.boolForKey(QString::fromLatin1(kSkipPromptKey)) || (m_owner && m_owner->m_promptShown))
            return finish(Result::PromptSuppressed);
        // An entry from anywhere will do, for instance one installed by a package, not just the
        // one at installedEntryPath().
        if (!findEntryStarting(m_registry, m_executable).isEmpty())
            return finish(Result::AlreadyIntegrated);
        // Used for the wording alone: an outdated entry turns the offer into an update. A foreign
        // file still gets the plain offer, and install() then reports it.
        const UserEntry existing = inspectUserEntry(installedEntryPath(), m_executable, m_registry);

        if (m_owner)
            m_owner->m_promptShown = true;
        platform::MessageBoxContent content{
            .objectName = QStringLiteral("desktopIntegrationPrompt"),
            .icon = QMessageBox::Question,
            .checkBoxText = tr("Don’t ask again"),
            .checkBoxObjectName = QStringLiteral("dontAskAgainCheckBox"),
        };
        QString addText;
        if (existing.kind == UserEntry::Outdated) {
            content.title = tr("Update %1 in Your Applications?").arg(m_options.appName);
            content.text = tr("Your applications list %1, but its launcher starts “%2”, not this copy, so links "
                              "that begin with “x-schemora:” cannot open it.")
                               .arg(m_options.appName, existing.program);
            content.informativeText = tr("Update the launcher to start this copy? Only %1’s own launcher in your "
                                         "applications folder is changed.")
                                          .arg(m_options.appName);
            addText = tr("Update Launcher");
        } else {
            content.title = tr("Add %1 to Your Applications?").arg(m_options.appName);
            content.text = tr("%1 is not among your applications yet, so links that begin with “x-schemora:” "
                              "cannot open it.")
                               .arg(m_options.appName);
            content.informativeText = tr("Add it to your applications? This adds a launcher to your applications "
                                         "folder; no file is moved or replaced.");
            addText = tr("Add to Applications");
        }
        // answer() installs on AcceptRole alone; every other outcome of the box declines.
        content.buttons = {
            {.text = addText,
             .role = QMessageBox::AcceptRole,
             .objectName = QStringLiteral("addToApplicationsButton"),
             .isDefault = true},
            {.text = tr("Not Now"),
             .role = QMessageBox::RejectRole,
             .objectName = QStringLiteral("notNowButton"),
             .isEscape = true},
        };
        QMessageBox *box = platform::openMessageBox(m_window, content);
        m_prompt = box;
        // With `this` as the context, the connection goes away with the object, so a box that
        // outlives it calls nothing.
        connect(box, &QMessageBox::finished, this, [this, box] {
            answer(platform::clickedRole(box) == QMessageBox::AcceptRole, box->checkBox()->isChecked());
        });
        // Emitted last, when prompt() already answers the box and its result is connected, so a
        // receiver may click a button straight away.
        Q_EMIT promptShown(box);
    });
}

// The check box counts with either button, so adding the launcher can also turn off later prompts.
// sync() writes the setting now instead of leaving it to Qt's timer or the destructor.
void DesktopIntegration::answer(bool add, bool dontAskAgain)
{
    if (dontAskAgain) {
        m_defaults.setBool(QString::fromLatin1(kSkipPromptKey), true);
        m_defaults.sync();
    }
    if (add)
        install();
    else
        finish(Result::Declined);
}

// Rejects an unusable path, looks at what stands there now, then writes a temporary file and
// renames it into place, so a reader never sees a partial entry. Each way out calls finish()
// exactly once, directly or through the two lambdas below.
void DesktopIntegration::install()
{
    const QString path = installedEntryPath();
    const QString dir = QFileInfo(path).absolutePath();
    const QString cannotAdd = tr("Cannot Add %1 to Your Applications").arg(m_options.appName);

    // A path that a desktop entry cannot carry faithfully is not written at all. GLib checks that
    // the program exists before it undoes "%%", so a '%' in the path makes the entry unloadable.
    for (const QChar c : m_executable) {
        // Other_Control covers characters such as newline, tab and DEL.
        if (c.category() == QChar::Other_Control || c == QLatin1Char('%')) {
            platform::warn(kArea, QStringLiteral("executable path cannot be written into a desktop entry: %1")
                                      .arg(m_executable));
            tell(cannotAdd, tr("%1 runs from “%2”, a path that a launcher cannot start.").arg(m_options.appName, m_executable),
                 tr("Launchers cannot name a program whose path holds a percent sign or a control character. "
                    "Move %1 to a folder without them and start it again.")
                     .arg(m_options.appName));
            return finish(Result::Failed);
        }
    }
    // Links are resolved, so the entry names the real program: if /home/u/bin/app links to
    // /opt/app/app, Exec gets the latter.
    const QString executable = canonical(m_executable);

    // Needed twice: for a file found by the inspection, and for one that appears between the
    // inspection and the rename.
    const auto foreign = [&] {
        tell(cannotAdd,
             tr("Your applications folder holds “%1” already, and %2 did not write it, so it was left as it is.")
                 .arg(QFileInfo(path).fileName(), m_options.appName),
             tr("To let links that begin with “x-schemora:” open this copy, move that file out of “%1” and "
                "start %2 again.")
                 .arg(dir, m_options.appName));
        finish(Result::EntryExists);
    };
    const auto failed = [&](const QString &what, const QString &error) {
        platform::warn(kArea, QStringLiteral("cannot write %1: %2").arg(what, error));
        tell(cannotAdd, tr("%1 could not write “%2”: %3.").arg(m_options.appName, what, error),
             tr("Check that you may write to “%1”, then start %2 again to add it.").arg(dir, m_options.appName));
        finish(Result::Failed);
    };

    // Inspected again because the prompt may have stood open for a long time while the file was
    // added, changed or removed.
    const UserEntry existing = inspectUserEntry(path, executable, m_registry);
    if (existing.kind == UserEntry::Current)
        return finish(Result::AlreadyIntegrated);
    if (existing.kind == UserEntry::Foreign) // never replaced, whatever it holds
        return foreign();

    if (!QDir().mkpath(dir)) {
        // Saved first, since the QFileInfo calls below may overwrite errno.
        const int error = errno;
        const QFileInfo folder(dir);
        return failed(dir, folder.exists() && !folder.isDir() ? tr("a file stands where the folder belongs")
                                                               : qt_error_string(error));
    }
    // Created in the target folder because a rename cannot cross file systems. The name does not
    // end in .desktop, so the unfinished file is not taken for an entry.
    QTemporaryFile temporary(dir + QLatin1Char('/') + m_options.appId + QStringLiteral(".XXXXXX"));
    // Stays on until the rename has succeeded, so each failing return before that deletes the
    // file.
    temporary.setAutoRemove(true);
    if (!temporary.open())
        return failed(path, temporary.errorString());
    // installIcon() runs first because its answer becomes the Icon line; a failed icon does not
    // stop the entry.
    const QByteArray contents = entry::schemoraEntry(m_options.appName, installIcon(), executable);
    // flush() hands Qt's buffer to the kernel and fsync() brings it to the disk. Both have to come
    // before the rename, or a crash could leave the final name on an empty or partial file.
    if (temporary.write(contents) != contents.size() || !temporary.flush() || ::fsync(temporary.handle()) != 0)
        return failed(path, temporary.errorString());
    // QTemporaryFile creates its file readable by the owner alone; this gives the usual 0644.
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                             | QFileDevice::ReadOther);
    temporary.close();
    const QByteArray from = QFile::encodeName(temporary.fileName());
    if (existing.kind == UserEntry::Outdated) {
        // The user agreed to update Schemora's own entry: replaced in one step, never half written.
        if (::rename(from.constData(), QFile::encodeName(path).constData()) != 0)
            return failed(path, qt_error_string(errno));
    } else if (!renameNoReplace(temporary.fileName(), path)) {
        // errno still comes from the failed renameNoReplace(), so nothing that may change it
        // belongs in between.
        if (errno == EEXIST) // another program put one there meanwhile
            return foreign();
        return failed(path, qt_error_string(errno));
    }
    temporary.setAutoRemove(false); // it is the entry now

    // Has to follow the rename, as both the cache and the default handler refer to the finished
    // entry. It may still be running when finish() reports the result.
    refreshAndClaimScheme(m_registry, dir, path);
    finish(existing.kind == UserEntry::Outdated ? Result::Updated : Result::Installed);
}

// Installs the icon in the user's hicolor theme, where launchers look for Icon=<appId>; an icon
// already there is kept. Answers the Icon value to write.
QString DesktopIntegration::installIcon() const
{
    const QString path = installedIconPath();
    struct stat st {};
    // lstat() also finds a link whose target is missing, so that is kept like a real icon.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return m_options.appId;
    QFile source(m_options.iconSource);
    // Writes to a temporary file that replaces the target on commit(); without the commit it is
    // discarded, so a failed copy leaves no partial icon behind.
    QSaveFile target(path);
    const QString folder = QFileInfo(path).absolutePath();
    // Null means success. The chain below stops at the first step that fails and records its
    // reason here.
    QString why;
    if (!QDir().mkpath(folder))
        why = QStringLiteral("cannot make %1").arg(folder);
    else if (!source.open(QIODevice::ReadOnly))
        why = QStringLiteral("cannot read %1: %2").arg(m_options.iconSource, source.errorString());
    else if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) != source.size() || !target.commit())
        why = target.errorString();
    if (!why.isNull()) {
        platform::warn(kArea, QStringLiteral("cannot install the icon as %1: %2").arg(path, why));
        // The entry is written all the same, with a generic icon in place of a name that no theme
        // could resolve.
        return QString::fromLatin1(kFallbackIcon);
    }
    return m_options.appId;
}

// Returns while the message is still open. Nothing connects the box to this object, so callers can
// go straight on to finish().
void DesktopIntegration::tell(const QString &title, const QString &text, const QString &informative)
{
    QMessageBox *box = platform::openMessageBox(m_window, {.objectName = QStringLiteral("desktopIntegrationMessage"),
                                                           .icon = QMessageBox::Warning,
                                                           .title = title,
                                                           .text = text,
                                                           .informativeText = informative});
    Q_EMIT messageShown(box);
}

// Ends the check. Receivers run while the object is still whole; deleteLater() then removes it
// from the event loop, which also lets the calling method return normally. The object therefore
// has to be created with new.
void DesktopIntegration::finish(Result result)
{
    Q_EMIT finished(result);
    deleteLater();
}

// Answers null when there is nothing to ask. Otherwise the check deletes itself after `finished`,
// so the caller must not delete it or keep the pointer beyond that signal; connections made before
// returning to the event loop miss nothing, since start() defers its work.
DesktopIntegration *DesktopIntegrator::moveToApplicationsFolderIfNecessary(QWidget *window,
                                                                           platform::UserDefaults &defaults,
                                                                           const platform::URLSchemeRegistry &registry,
                                                                           const Options &options)
{
    // The flag is set when a prompt opens, not here, so two calls in one turn both return a check;
    // if the first one prompts, the second ends with PromptSuppressed.
    if (m_promptShown || defaults.boolForKey(QString::fromLatin1(kSkipPromptKey)))
        return nullptr;
    auto *check = new DesktopIntegration(window, defaults, registry, options, this);
    check->start();
    return check;
}

} // namespace services::desktopintegration

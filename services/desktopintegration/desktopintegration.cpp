#include "services/desktopintegration/desktopintegration.h"

#include "services/desktopintegration/desktopentry.h"

#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace services::desktopintegration {

Q_LOGGING_CATEGORY(lcDesktop, "schemora.desktopintegration")

namespace {

constexpr char kOwnScheme[] = "x-schemora";
bool g_promptShownThisRun = false;

QString dataHome()
{
    const QString value = qEnvironmentVariable("XDG_DATA_HOME");
    return value.isEmpty() || QDir::isRelativePath(value) ? QDir::homePath() + QStringLiteral("/.local/share") : value;
}

QStringList applicationsDirectories()
{
    QStringList dirs{dataHome() + QStringLiteral("/applications")};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isRelativePath(dir))
            dirs.append(QDir::cleanPath(dir) + QStringLiteral("/applications"));
    }
    dirs.removeDuplicates();
    return dirs;
}

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// The program an Exec line starts, as an absolute path; empty when it cannot be found.
QString programOf(const QString &exec)
{
    const std::optional<QStringList> arguments = entry::splitExec(exec);
    if (!arguments || arguments->isEmpty())
        return {};
    const QString program = arguments->front();
    if (program.contains(QLatin1Char('/')))
        return QDir::isAbsolutePath(program) ? canonical(program) : QString();
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? QString() : canonical(found);
}

// Renames without ever replacing: fails with EEXIST when `to` exists.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name as well.
    if (::link(src.constData(), dst.constData()) != 0)
        return false;
    ::unlink(src.constData());
    return true;
}

QCoro::Task<> refreshAndClaimScheme(QString applicationsDir, QString entryPath)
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
        if (co_await qCoro(process).waitForStarted())
            co_await qCoro(process).waitForFinished(std::chrono::seconds(30));
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
        }
    }

    // Only when nothing opens x-schemora links yet: the user's own choice stays.
    platform::UrlSchemeRegistry registry;
    if (registry.defaultHandlerForUrlScheme(QString::fromLatin1(kOwnScheme)))
        co_return;
    registry.setDefaultApplication(QUrl::fromLocalFile(entryPath), QString::fromLatin1(kOwnScheme),
                                   [](std::optional<platform::SetDefaultFailure> error) {
                                       if (error)
                                           qCWarning(lcDesktop) << "cannot make Schemora open x-schemora links:"
                                                                << error->message;
                                   });
}

} // namespace

void resetPromptShownThisRun()
{
    g_promptShownThisRun = false;
}

QString DesktopIntegration::findEntryStarting(const QString &executable, const QString &appId)
{
    const QString target = canonical(executable);
    const QString ownFileName = appId + QStringLiteral(".desktop");
    QSet<QString> seenIds; // an entry in an earlier folder hides one with the same ID
    for (const QString &dir : applicationsDirectories()) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString id = QDir(dir).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);

            QFile file(path);
            if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
                continue;
            const QHash<QString, QString> keys = entry::readMainGroup(file.readAll());
            if (keys.value(QStringLiteral("Type")) != QLatin1String("Application")
                || keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
                continue;
            const QString program = programOf(keys.value(QStringLiteral("Exec")));
            if (program.isEmpty())
                continue;
            if (program == target)
                return path;
            // Our own entry may name the program by another path to the same installed copy.
            if (id == ownFileName && QFileInfo(program).fileName() == QFileInfo(target).fileName())
                return path;
        }
    }
    return {};
}

DesktopIntegration::DesktopIntegration(QWidget *window, platform::UserDefaults &defaults, Options options)
    : QObject(window ? static_cast<QObject *>(window) : QCoreApplication::instance())
    , m_window(window)
    , m_defaults(defaults)
    , m_options(std::move(options))
{
    m_executable = m_options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                      : m_options.executablePath;
}

DesktopIntegration::~DesktopIntegration() = default;

QMessageBox *DesktopIntegration::prompt() const
{
    return m_prompt;
}

QString DesktopIntegration::installedEntryPath() const
{
    return dataHome() + QStringLiteral("/applications/") + m_options.appId + QStringLiteral(".desktop");
}

void DesktopIntegration::start()
{
    // On the next turn, so the caller can connect first and the launch is not held up.
    QTimer::singleShot(0, this, [this] {
        if (m_defaults.boolForKey(QString::fromLatin1(kSkipPromptKey)) || g_promptShownThisRun)
            return finish(Result::PromptSuppressed);
        if (!findEntryStarting(m_executable, m_options.appId).isEmpty())
            return finish(Result::AlreadyIntegrated);

        g_promptShownThisRun = true;
        auto *box = new QMessageBox(m_window);
        m_prompt = box;
        box->setObjectName(QStringLiteral("desktopIntegrationPrompt"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIcon(QMessageBox::Question);
        box->setWindowTitle(tr("Add %1 to Your Applications?").arg(m_options.appName));
        box->setTextFormat(Qt::PlainText);
        box->setText(tr("%1 is not among your applications yet, so links that begin with “x-schemora:” cannot "
                        "open it.")
                         .arg(m_options.appName));
        box->setInformativeText(tr("Add it to your applications? This adds a launcher to your applications "
                                   "folder; no file is moved or replaced."));
        QPushButton *add = box->addButton(tr("Add to Applications"), QMessageBox::AcceptRole);
        add->setObjectName(QStringLiteral("addToApplicationsButton"));
        QPushButton *later = box->addButton(tr("Not Now"), QMessageBox::RejectRole);
        later->setObjectName(QStringLiteral("notNowButton"));
        box->setDefaultButton(add);
        box->setEscapeButton(later);
        auto *dontAsk = new QCheckBox(tr("Don’t ask again"), box);
        dontAsk->setObjectName(QStringLiteral("dontAskAgainCheckBox"));
        box->setCheckBox(dontAsk);

        connect(box, &QMessageBox::finished, this, [this, box, add, dontAsk] {
            answer(box->clickedButton() == add, dontAsk->isChecked());
        });
        box->open();
        Q_EMIT promptShown(box);
    });
}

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

void DesktopIntegration::install()
{
    const QString path = installedEntryPath();
    const QString dir = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(path)) // never replaced, whatever it holds
        return finish(Result::EntryExists);

    // A path that a desktop entry cannot carry faithfully is not written at all. GLib checks that
    // the program exists before it undoes "%%", so a '%' in the path makes the entry unloadable.
    for (const QChar c : m_executable) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('%')) {
            qCWarning(lcDesktop) << "executable path cannot be written into a desktop entry:" << m_executable;
            return finish(Result::Failed);
        }
    }
    const QString executable = canonical(m_executable);

    if (!QDir().mkpath(dir))
        return finish(Result::Failed);
    QTemporaryFile temporary(dir + QLatin1Char('/') + m_options.appId + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    if (!temporary.open())
        return finish(Result::Failed);
    const QByteArray contents = entry::schemoraEntry(m_options.appName, m_options.appId, executable);
    if (temporary.write(contents) != contents.size() || !temporary.flush() || ::fsync(temporary.handle()) != 0)
        return finish(Result::Failed);
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                             | QFileDevice::ReadOther);
    temporary.close();
    if (!renameNoReplace(temporary.fileName(), path)) {
        const bool exists = errno == EEXIST;
        return finish(exists ? Result::EntryExists : Result::Failed);
    }
    temporary.setAutoRemove(false); // it is the entry now

    refreshAndClaimScheme(dir, path);
    finish(Result::Installed);
}

void DesktopIntegration::finish(Result result)
{
    Q_EMIT finished(result);
    deleteLater();
}

DesktopIntegration *moveToApplicationsFolderIfNecessary(QWidget *window, platform::UserDefaults &defaults,
                                                        const Options &options)
{
    auto *check = new DesktopIntegration(window, defaults, options);
    check->start();
    return check;
}

} // namespace services::desktopintegration

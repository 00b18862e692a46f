/*
 * Answers queries about URL-scheme handlers and desktop entries by checking the URL or path it is
 * given and passing the question to one shared GioRegistryBackend. Queries run on the calling
 * thread, while a change of default runs on a worker that holds its own reference to the backend
 * and reports through a completion. An application URL passes desktopIdForUrl as a gate and
 * pathText as the conversion before its name is looked up.
 */
#include "platform/urlschemeregistry.h"

#include "platform/folderlistings.h"
#include "platform/gioregistrybackend.h"

#include <QtConcurrent/QtConcurrentRun>

namespace platform {

URLSchemeRegistry::URLSchemeRegistry()
    : m_backend(std::make_shared<GioRegistryBackend>())
{
}

URLSchemeRegistry::~URLSchemeRegistry() = default;

QList<QUrl> URLSchemeRegistry::urlsForApplicationsToOpenUrl(const QUrl &url) const
{
    // A relative URL such as "/tmp/a" can be valid and still have no scheme, so both conditions
    // are tested.
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    return m_backend->applicationsForScheme(url.scheme());
}

std::optional<QString> URLSchemeRegistry::defaultHandlerForUrlScheme(const QString &scheme) const
{
    return m_backend->defaultForScheme(scheme);
}

URLSchemeRegistry::SchemesAnswer URLSchemeRegistry::copySchemes() const
{
    SchemesAnswer answer;
    answer.schemes = m_backend->schemes(&answer.inNormalisedOrder);
    // The status follows from whether there is a list at all: an empty list still counts as
    // success.
    answer.status = answer.schemes ? 0 : 1;
    return answer;
}

void URLSchemeRegistry::setDefaultApplication(const QUrl &appUrl, const QString &scheme,
                                              Completion completion) const
{
    // The task keeps the backend alive: the completion runs once even if the registry is gone.
    std::shared_ptr<GioRegistryBackend> backend = m_backend;
    // pathText would also give a path for a non-file URL, so that case is left empty here. The
    // task turns it into NotInstalled, so this failure too arrives through the completion and not
    // in the caller.
    const QString path = appUrl.isLocalFile() ? pathText(appUrl) : QString();
    auto task = [backend, path, appUrl, scheme, completion = std::move(completion)] {
        std::optional<SetDefaultFailure> failure;
        if (path.isEmpty()) {
            failure = SetDefaultFailure{SetDefaultFailure::Kind::NotInstalled,
                                        QStringLiteral("“%1” is not an application’s desktop entry").arg(appUrl.toString())};
        } else {
            failure = backend->setDefault(path, scheme);
        }
        // Calling an empty std::function throws, so a caller may pass none.
        if (completion)
            completion(std::move(failure));
    };
    (void)QtConcurrent::run(std::move(task));
}

QList<URLSchemeRegistry::InstalledEntry>
URLSchemeRegistry::installedEntriesStarting(const QString &executablePath) const
{
    return m_backend->entriesStarting(executablePath);
}

std::optional<URLSchemeRegistry::InstalledEntry> URLSchemeRegistry::installedEntry(const QString &desktopId) const
{
    return m_backend->entry(desktopId);
}

std::optional<QString> URLSchemeRegistry::applicationName(const QUrl &appUrl) const
{
    if (!desktopIdForUrl(appUrl))
        return std::nullopt;
    return applicationNameAtPath(pathText(appUrl));
}

std::optional<QString> URLSchemeRegistry::applicationNameAtPath(const QString &path,
                                                                FolderListings *listings) const
{
    // Without a slash, lastIndexOf gives -1 and the whole text is taken as the file name.
    const QString id = path.mid(path.lastIndexOf(u'/') + 1);
    if (!id.endsWith(QLatin1String(".desktop")) || id == QLatin1String(".desktop"))
        return std::nullopt;
    // An entry taken as gone still gets a name: "foo.desktop" less its last 8 characters is "foo".
    if (listings && !listings->mayExist(path))
        return id.chopped(8);
    if (std::optional<QString> name = m_backend->entryName(path))
        return name;
    return id.chopped(8); // without ".desktop"
}

QIcon URLSchemeRegistry::iconForFile(const QString &path) const
{
    return m_backend->iconForFile(path);
}

std::optional<QString> URLSchemeRegistry::desktopIdForUrl(const QUrl &appUrl)
{
    if (!appUrl.isLocalFile())
        return std::nullopt;
    const QString name = appUrl.fileName();
    // A bare ".desktop" is refused because nothing would be left to show once the suffix is cut.
    if (!name.endsWith(QLatin1String(".desktop")) || name == QLatin1String(".desktop"))
        return std::nullopt;
    return name;
}

QString URLSchemeRegistry::pathText(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    // Removes repeated slashes too, so "/a/b//" becomes "/a/b", but keeps the root "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace platform

#include "store/handlermanager.h"

#include "platform/diagnostics.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>

#include <algorithm>

namespace store {

namespace {

using platform::printLine;

void printWriteFailure(const platform::UserDefaults &defaults)
{
    printLine(QStringLiteral("Failed to write URLHandler data to UserDefaults (%1).").arg(defaults.filePath()));
}

// The probe URL of a scheme: the text as given followed by "://test"; none when that forms no URL.
std::optional<QUrl> probeUrl(const QString &scheme)
{
    QUrl url(scheme + QStringLiteral("://test"), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The system's answer to a change of a scheme's default as a future: none on success, else the
// error's description. A completion that never comes (the registry dropped it) still finishes the
// future, with an error, so that nobody waits for good.
class AnswerPromise
{
public:
    AnswerPromise() { m_promise.start(); }
    ~AnswerPromise()
    {
        if (!m_done)
            finish(QStringLiteral("The system gave no answer to the change of the default application."));
    }
    AnswerPromise(const AnswerPromise &) = delete;
    AnswerPromise &operator=(const AnswerPromise &) = delete;

    QFuture<std::optional<QString>> future() { return m_promise.future(); }
    void finish(std::optional<QString> error)
    {
        if (std::exchange(m_done, true))
            return;
        m_promise.addResult(std::move(error));
        m_promise.finish();
    }

private:
    QPromise<std::optional<QString>> m_promise;
    bool m_done = false;
};

// Finishes on a later turn of the main thread's event loop (at once when there is none).
QFuture<void> laterOnMainThread()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [promise] { promise->finish(); }, Qt::QueuedConnection);
    else
        promise->finish();
    return future;
}

QFuture<std::optional<QString>> setDefaultApplication(const platform::URLSchemeRegistry &registry,
                                                      const QUrl &appUrl, const QString &scheme)
{
    auto promise = std::make_shared<AnswerPromise>();
    QFuture<std::optional<QString>> future = promise->future();
    registry.setDefaultApplication(appUrl, scheme, [promise](std::optional<platform::SetDefaultFailure> failure) mutable {
        promise->finish(failure ? std::optional<QString>(failure->message) : std::nullopt);
    });
    return future;
}

} // namespace

HandlerManager::HandlerManager(platform::UserDefaults &defaults, platform::URLSchemeRegistry &registry)
    : m_defaults(defaults)
    , m_registry(registry)
    , m_self(std::make_shared<HandlerManager *>(this))
{
    // Set directly: constructing the store notifies nobody.
    if (const auto data = m_defaults.dataForKey(QString::fromLatin1(storageKey))) {
        if (auto decoded = decodeHandlers(*data)) {
            m_handlers = std::move(*decoded);
            return;
        }
    }
    printLine(QStringLiteral("Failed to retrieve or decode URLHandler data from UserDefaults."));
    // Whatever is stored but unreadable (an older or damaged list, text written by hand) is kept
    // aside at the first save instead of being replaced by it. A file that could not be read at
    // all may hold a list too: the first save reads it again before anything replaces it.
    if (m_defaults.readFailed())
        m_storedUnknown = true;
    else
        m_unreadable = storedValueToKeep();
}

QVariant HandlerManager::storedValueToKeep() const
{
    // The text as it stands in the file: what the settings make of it may have lost quotes,
    // commas or bytes that are not UTF-8.
    const QString key = QString::fromLatin1(storageKey);
    if (std::optional<QByteArray> text = m_defaults.valueTextInFile(key))
        return *text;
    return m_defaults.rawValue(key);
}

HandlerManager::~HandlerManager() = default;

QList<URLHandler> HandlerManager::handlers() const
{
    m_registrar.access(this, HandlersProperty);
    return m_handlers;
}

void HandlerManager::setHandlers(QList<URLHandler> handlers)
{
    m_registrar.withMutation(this, HandlersProperty, [&] { m_handlers = std::move(handlers); });
}

std::optional<QString> HandlerManager::selectedNewHandler() const
{
    m_registrar.access(this, SelectedNewHandlerProperty);
    return m_selectedNewHandler;
}

void HandlerManager::setSelectedNewHandler(std::optional<QString> scheme)
{
    m_registrar.withMutation(this, SelectedNewHandlerProperty, [&] { m_selectedNewHandler = std::move(scheme); });
}

bool HandlerManager::showingNewHandlerSheet() const
{
    m_registrar.access(this, ShowingNewHandlerSheetProperty);
    return m_showingNewHandlerSheet;
}

void HandlerManager::setShowingNewHandlerSheet(bool showing)
{
    m_registrar.withMutation(this, ShowingNewHandlerSheetProperty, [&] { m_showingNewHandlerSheet = showing; });
}

bool HandlerManager::showingRestoreConfirmation() const
{
    m_registrar.access(this, ShowingRestoreConfirmationProperty);
    return m_showingRestoreConfirmation;
}

void HandlerManager::setShowingRestoreConfirmation(bool showing)
{
    m_registrar.withMutation(this, ShowingRestoreConfirmationProperty,
                             [&] { m_showingRestoreConfirmation = showing; });
}

std::optional<SaveFailure> HandlerManager::lastSaveFailure() const
{
    m_registrar.access(this, LastSaveFailureProperty);
    return m_lastSaveFailure;
}

SetDefaultAppResult HandlerManager::setDefaultApp(const QUrl &appUrl, const QString &scheme)
{
    const QList<QUrl> apps = appUrlsForScheme(scheme);
    if (apps.isEmpty())
        return {false, SetDefaultAppRefusal::noAppForScheme};
    const QUrl current = apps.first();
    if (current.toEncoded() == appUrl.toEncoded())
        return {false, SetDefaultAppRefusal::appAlreadyCurrent};

    const std::optional<QString> previousIdentifier = m_registry.defaultHandlerForUrlScheme(scheme);
    // Until the system answers, the change counts as an entry for the add dialog's duplicate check.
    m_pendingSchemes.append(scheme.toLower());
    recordChange(m_self, setDefaultApplication(m_registry, appUrl, scheme), appUrl, current, previousIdentifier,
                 scheme);
    return {true, std::nullopt};
}

QCoro::Task<> HandlerManager::recordChange(std::weak_ptr<HandlerManager *> weakSelf,
                                           QFuture<std::optional<QString>> answer, QUrl appUrl, QUrl current,
                                           std::optional<QString> previousIdentifier, QString scheme)
{
    // An answer that is already there would resume this at once, inside setDefaultApp: the
    // change is recorded later, like any other.
    if (answer.isFinished())
        co_await laterOnMainThread();
    // Resumes on the main thread: the list is read, changed and saved there only.
    const std::optional<QString> error = co_await answer;
    const auto self = weakSelf.lock();
    if (!self)
        co_return;
    HandlerManager &store = **self;
    store.m_pendingSchemes.removeOne(scheme.toLower());
    if (error) {
        printLine(*error);
        co_return;
    }
    QList<URLHandler> list = store.handlers();
    list.append(URLHandler(QUuid::createUuid(), appUrl, current, previousIdentifier, scheme.toLower()));
    store.setHandlers(std::move(list));
    store.m_unsavedSchemes.append(scheme.toLower());
    store.saveHandlers();
}

QCoro::Task<bool> HandlerManager::restoreHandler(QUuid id)
{
    QList<URLHandler> list = handlers();
    const auto found = std::find_if(list.cbegin(), list.cend(), [&](const URLHandler &h) { return h.id() == id; });
    if (found == list.cend())
        co_return false;
    const URLHandler entry = *found;
    list.erase(found);
    // Removed before the system is asked, and not put back when it refuses.
    setHandlers(std::move(list));
    m_unsavedSchemes.append(entry.urlScheme());

    if (!entry.previousAppUrl())
        co_return true;

    const std::optional<QString> error
        = co_await setDefaultApplication(m_registry, *entry.previousAppUrl(), entry.urlScheme());
    if (error) {
        printLine(*error);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> HandlerManager::restoreHandlers(QSet<QUuid> ids)
{
    const std::weak_ptr<HandlerManager *> weakSelf = m_self;
    for (const QUuid &id : std::as_const(ids)) {
        co_await restoreHandler(id);
        // The store may have gone while the system answered.
        if (weakSelf.expired())
            co_return;
    }
    saveHandlers();
}

bool HandlerManager::saveHandlers()
{
    const std::optional<QByteArray> json = encodeHandlers(handlers());
    if (!json)
        return false;

    const QString key = QString::fromLatin1(storageKey);
    if (m_storedUnknown) {
        // Never write over a list that was never read: not even a pending value may wait for the
        // file to become readable, since the next sync would then replace the stored list.
        if (!m_defaults.sync() || m_defaults.readFailed()) {
            printWriteFailure(m_defaults);
            reportSave(false);
            return false;
        }
        m_storedUnknown = false;
        m_unreadable = storedValueToKeep();
    }
    if (m_unreadable.isValid()) {
        // Kept in the same file, so it lands in the same atomic write as the list that replaces it.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzzZ"));
        QString asideKey = QString::fromLatin1(setAsideGroup) + u'/' + stamp;
        for (int n = 2; m_defaults.hasKey(asideKey); ++n)
            asideKey = QString::fromLatin1(setAsideGroup) + u'/' + stamp + u'-' + QString::number(n);
        m_defaults.setRawValue(asideKey, m_unreadable);
        m_unreadable = QVariant();
    }
    m_defaults.setData(key, *json);
    if (!m_defaults.sync()) {
        printWriteFailure(m_defaults);
        reportSave(false);
        return false;
    }
    reportSave(true);
    return true;
}

void HandlerManager::reportSave(bool written)
{
    if (written) {
        m_unsavedSchemes.clear();
        if (m_lastSaveFailure)
            m_registrar.withMutation(this, LastSaveFailureProperty, [&] { m_lastSaveFailure.reset(); });
        return;
    }
    SaveFailure failure{m_defaults.filePath(), m_unsavedSchemes, ++m_failedSaves};
    failure.unsavedSchemes.removeDuplicates();
    m_registrar.withMutation(this, LastSaveFailureProperty, [&] { m_lastSaveFailure = std::move(failure); });
}

QList<QUrl> HandlerManager::appUrlsForScheme(const QString &scheme) const
{
    const std::optional<QUrl> probe = probeUrl(scheme);
    if (!probe)
        return {};
    return m_registry.urlsForApplicationsToOpenUrl(*probe);
}

QStringList HandlerManager::allUrlSchemes() const
{
    platform::URLSchemeRegistry::SchemesAnswer answer = m_registry.copySchemes();
    if (answer.status != 0 || !answer.schemes)
        return {};
    if (answer.inNormalisedOrder)
        return std::move(*answer.schemes); // the usual answer: not checked again on every render
    return sortSchemes(std::move(*answer.schemes));
}

QStringList HandlerManager::sortSchemes(QStringList schemes)
{
    // Plain Unicode scalar order of the NFC forms, which is the byte order of their UTF-8.
    // ASCII texts are their own NFC form and compare alike as UTF-16, so the registry's usual
    // answer (lower-case ASCII, often already in order) needs no normalisation or copy.
    const bool ascii = std::all_of(schemes.cbegin(), schemes.cend(), [](const QString &scheme) {
        return std::all_of(scheme.cbegin(), scheme.cend(), [](QChar c) { return c.unicode() < 0x80; });
    });
    if (ascii) {
        if (!std::is_sorted(schemes.cbegin(), schemes.cend()))
            std::stable_sort(schemes.begin(), schemes.end());
        return schemes;
    }
    struct Keyed
    {
        QByteArray key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(schemes.size()));
    for (qsizetype i = 0; i < schemes.size(); ++i)
        keyed.push_back({schemes[i].normalized(QString::NormalizationForm_C).toUtf8(), i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });

    QStringList sorted;
    sorted.reserve(schemes.size());
    for (const Keyed &k : keyed)
        sorted.append(schemes[k.index]);
    return sorted;
}

} // namespace store

#pragma once

#include "platform/observation.h"
#include "store/urlhandler.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <memory>
#include <optional>

namespace platform {
class URLSchemeRegistry;
class UserDefaults;
}

namespace store {

enum class SetDefaultAppRefusal { noAppForScheme, appAlreadyCurrent };

struct SetDefaultAppResult
{
    bool started = false;
    std::optional<SetDefaultAppRefusal> reason;
};

// A save whose list did not reach the file. The changes it would have stored were made all the
// same; the list stays in memory and goes with the next save that succeeds.
struct SaveFailure
{
    QString filePath;           // the settings file that could not be written
    QStringList unsavedSchemes; // schemes changed since the last save that succeeded, in order
    quint64 attempt = 0;        // counts failed saves, so that each is a change of its own

    friend bool operator==(const SaveFailure &, const SaveFailure &) = default;
};

// The one store: the entries, three presentation requests and the last save's failure, each
// observable on its own. Used on the main thread only; work that finishes elsewhere is handed to it.
class HandlerManager
{
public:
    // Observed properties, as the registrar names them.
    enum Property { HandlersProperty, SelectedNewHandlerProperty, ShowingNewHandlerSheetProperty,
                    ShowingRestoreConfirmationProperty };
    // Kept out of Property, whose four values other code switches over.
    static constexpr int LastSaveFailureProperty = ShowingRestoreConfirmationProperty + 1;

    // Loads the stored list from "URLHandler"; both services outlive the store.
    HandlerManager(platform::UserDefaults &defaults, platform::URLSchemeRegistry &registry);
    ~HandlerManager();
    HandlerManager(const HandlerManager &) = delete;
    HandlerManager &operator=(const HandlerManager &) = delete;

    [[nodiscard]] QList<URLHandler> handlers() const;
    void setHandlers(QList<URLHandler> handlers);
    [[nodiscard]] std::optional<QString> selectedNewHandler() const;
    void setSelectedNewHandler(std::optional<QString> scheme);
    [[nodiscard]] bool showingNewHandlerSheet() const;
    void setShowingNewHandlerSheet(bool showing);
    [[nodiscard]] bool showingRestoreConfirmation() const;
    void setShowingRestoreConfirmation(bool showing);
    // Observed: the last save's failure, none once a save succeeds. Written by saveHandlers only.
    [[nodiscard]] std::optional<SaveFailure> lastSaveFailure() const;

    [[nodiscard]] SetDefaultAppResult setDefaultApp(const QUrl &appUrl, const QString &scheme);
    // The schemes (lower case) of started changes whose answer has not arrived yet, one per change.
    [[nodiscard]] const QStringList &pendingSchemes() const { return m_pendingSchemes; }
    QCoro::Task<bool> restoreHandler(QUuid id);
    QCoro::Task<> restoreHandlers(QSet<QUuid> ids);
    // Writes the list to "URLHandler" and the file; false when the list could not be encoded
    // (nothing is stored, nothing printed) or the file could not be written, or read back after
    // it could not be read at start (a line is printed, lastSaveFailure tells the window; a list
    // never read is never replaced).
    bool saveHandlers();

    // The stored key, and the group under which a stored list that could not be read is kept
    // (one key per time it was set aside, a data value holding the text that stood in the file)
    // before the first save replaces it.
    static constexpr const char *storageKey = "URLHandler";
    static constexpr const char *setAsideGroup = "URLHandlerUnreadable";

    // Registry queries: no store state is read or written.
    [[nodiscard]] QList<QUrl> appUrlsForScheme(const QString &scheme) const;
    [[nodiscard]] QStringList allUrlSchemes() const;
    // Ascending by the Unicode scalar values of the NFC forms, stable, repeats kept.
    [[nodiscard]] static QStringList sortSchemes(QStringList schemes);

    [[nodiscard]] platform::ObservationRegistrar &observationRegistrar() { return m_registrar; }
    [[nodiscard]] platform::URLSchemeRegistry &registry() const { return m_registry; }

private:
    // Awaits the system's answer to a change started by setDefaultApp and records it.
    static QCoro::Task<> recordChange(std::weak_ptr<HandlerManager *> weakSelf, QFuture<std::optional<QString>> answer,
                                      QUrl appUrl, QUrl current, std::optional<QString> previousIdentifier,
                                      QString scheme);
    void reportSave(bool written);
    [[nodiscard]] QVariant storedValueToKeep() const;

    QList<URLHandler> m_handlers;
    std::optional<QString> m_selectedNewHandler;
    bool m_showingNewHandlerSheet = false;
    bool m_showingRestoreConfirmation = false;
    QStringList m_pendingSchemes;
    std::optional<SaveFailure> m_lastSaveFailure;
    mutable platform::ObservationRegistrar m_registrar;

    platform::UserDefaults &m_defaults;
    platform::URLSchemeRegistry &m_registry;
    QVariant m_unreadable; // a stored value that could not be read, until the first save keeps it
    bool m_storedUnknown = false; // the settings file could not be read: what it holds is unknown
    QStringList m_unsavedSchemes; // changed since the last save that succeeded
    quint64 m_failedSaves = 0;
    std::shared_ptr<HandlerManager *> m_self; // completions hold it weakly
};

} // namespace store

#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class FolderListings;
class GioRegistryBackend;

// Why a scheme's default was not changed, and the sentence that says so (the line printed).
struct SetDefaultFailure
{
    enum class Kind {
        NoScheme,        // no scheme was given
        NotInstalled,    // the URL names no desktop entry in an applications folder
        NotLoadable,     // GIO cannot load the entry (not an application, its program missing)
        RefusedBySystem, // GIO could not write the user's mimeapps.list
        Overridden,      // written, but a list GIO reads first (a desktop-specific one) names another
        NotTaken,        // written, but GIO still takes another application
    };
    Kind kind = Kind::RefusedBySystem;
    QString message;
    bool operator==(const SetDefaultFailure &) const = default;
};

// The system's URL-scheme registry and the workspace's icons, answered from the freedesktop.org
// associations (desktop entries, mimeinfo.cache, mimeapps.list) through GIO. A URL scheme's
// handler is the MIME type x-scheme-handler/<scheme>; schemes are lowered on read and on write.
//
// Answers come from an index that is checked against its sources before every answer and rebuilt
// where they changed, so every answer is the registry's present state, also after another program
// changed it. All operations may be called from any thread.
class URLSchemeRegistry
{
public:
    URLSchemeRegistry();
    ~URLSchemeRegistry();
    URLSchemeRegistry(const URLSchemeRegistry &) = delete;
    URLSchemeRegistry &operator=(const URLSchemeRegistry &) = delete;

    // The applications able to open `url` (by its scheme), as file:// URLs of their desktop
    // entries: the default application first, then the others in GIO's order, no repeats added.
    // Applications that declare the scheme in their desktop entry count even where the folder's
    // mimeinfo.cache is missing or stale; [Removed Associations] are honoured.
    [[nodiscard]] QList<QUrl> urlsForApplicationsToOpenUrl(const QUrl &url) const;

    // The desktop file ID ("org.example.Mail.desktop") of the scheme's default application.
    [[nodiscard]] std::optional<QString> defaultHandlerForUrlScheme(const QString &scheme) const;

    // Every scheme that an installed desktop entry, a mimeinfo.cache or a mimeapps.list names,
    // lower case, each once. Status 1 and no list when no applications folder can be read at all
    // (none of $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/*/applications is a readable folder).
    struct SchemesAnswer
    {
        int status = 0; // 0 on success, non-zero when the registry could not be read
        std::optional<QStringList> schemes; // in the registry's order, unsorted
        // Ascending by the Unicode scalar values of the schemes' NFC forms already, no repeats:
        // no sort would move any of them.
        bool inNormalisedOrder = false;
    };
    [[nodiscard]] SchemesAnswer copySchemes() const;

    // Makes the application whose desktop entry is at `appUrl` the default for `scheme`. Returns
    // at once; `completion` runs once, later, on a worker thread, with none on success or the
    // failure. After writing, the registry is asked again: when the scheme's default is not the
    // chosen application (a desktop-specific mimeapps.list overrides it, say), the answer is a
    // failure whose message names the overriding file. A change that did not happen is never
    // reported as done.
    using Completion = std::function<void(std::optional<SetDefaultFailure> failure)>;
    void setDefaultApplication(const QUrl &appUrl, const QString &scheme, Completion completion) const;

    // The icon for a file-system path: a desktop entry's Icon through the icon theme, a generic
    // application icon for an entry without one, a generic file icon for any other path, also a
    // missing one. Never null.
    [[nodiscard]] QIcon iconForFile(const QString &path) const;

    // One installed desktop entry: the file GIO uses for its desktop file ID (the one in the
    // first applications folder that holds the ID), read as GIO's loader reads it.
    struct InstalledEntry
    {
        QString path;      // the entry's file
        QString desktopId; // "org.example.Mail.desktop"; subfolders joined with '-'
        QString program;   // the program its Exec starts, as found on PATH; empty when none is
        bool hidden = false;   // Hidden=true: GIO lists it nowhere, though a default may name it
        bool loadable = false; // GIO would load it: Type=Application and its programs found
        bool operator==(const InstalledEntry &) const = default;
    };
    // The installed entries whose Exec starts `executablePath` (both resolved to their real
    // paths), in GIO's folder order; hidden and unloadable ones included, marked as such.
    [[nodiscard]] QList<InstalledEntry> installedEntriesStarting(const QString &executablePath) const;
    // The installed entry with the desktop file ID `desktopId`, or none.
    [[nodiscard]] std::optional<InstalledEntry> installedEntry(const QString &desktopId) const;

    // The name to show for an application URL that names a desktop entry (a file URL ending in
    // ".desktop"): the entry's Name as GIO gives it (localised); its file name without
    // ".desktop" when the entry can no longer be read. None for any other URL. Remembered by
    // the file's stamp: a call costs one stat.
    [[nodiscard]] std::optional<QString> applicationName(const QUrl &appUrl) const;
    // The same for a desktop entry's file-system path: none unless the path names a ".desktop" file.
    // With `listings`, a path its folder's listing does not hold is taken as gone without a stat.
    [[nodiscard]] std::optional<QString> applicationNameAtPath(const QString &path,
                                                               FolderListings *listings = nullptr) const;

    // The desktop file ID for an application URL (its file name), or none for other URLs.
    [[nodiscard]] static std::optional<QString> desktopIdForUrl(const QUrl &appUrl);

    // The path text of an application URL: its file-system path, percent-escapes decoded,
    // without the scheme and without a trailing slash.
    [[nodiscard]] static QString pathText(const QUrl &url);

private:
    std::shared_ptr<GioRegistryBackend> m_backend; // shared with changes still running on workers
};

} // namespace platform

#pragma once
// Private to platform/: the index of the freedesktop.org associations behind URLSchemeRegistry,
// and the GIO calls that change them. No GLib header appears here.

#include "platform/urlschemeregistry.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform {

// Keeps an index of the applications folders (desktop file IDs, the x-scheme-handler/* types of
// their mimeinfo.cache and of the entries the cache does not cover) and of every mimeapps.list,
// defaults.list and desktop-specific list that GIO reads. Before each answer the sources are
// checked with a stat each (files and every applications folder, subfolders too) and what
// changed is read again, so every answer is the files' present state even when another process
// changed them a moment ago. GIO's in-process cache is never asked: it learns of changes only
// when its file monitors fire on GLib's worker thread, some time later.
//
// Thread-safe: every member may be called from any thread.
class GioRegistryBackend
{
public:
    GioRegistryBackend();
    ~GioRegistryBackend();
    GioRegistryBackend(const GioRegistryBackend &) = delete;
    GioRegistryBackend &operator=(const GioRegistryBackend &) = delete;

    // The desktop entries able to open URLs of `scheme` (any case), default first, then the
    // associated ones in GIO's order; each entry once. file:// URLs of their real paths.
    [[nodiscard]] QList<QUrl> applicationsForScheme(const QString &scheme);

    // The desktop file ID of the scheme's default application.
    [[nodiscard]] std::optional<QString> defaultForScheme(const QString &scheme);

    // Every scheme named anywhere (lower case, sorted, each once); none when no applications
    // folder could be read at all.
    // `inNormalisedOrder`: the list is ascending by the Unicode scalar values of its NFC forms.
    [[nodiscard]] std::optional<QStringList> schemes(bool *inNormalisedOrder = nullptr);

    // Blocking: writes the user's mimeapps.list through GIO, then reads the files again and
    // checks that the application at `path` now is the scheme's default. None on success, else
    // the failure. Changes are serialised; call it off the main thread.
    [[nodiscard]] std::optional<SetDefaultFailure> setDefault(const QString &path, const QString &scheme);

    // See URLSchemeRegistry::installedEntriesStarting and installedEntry.
    [[nodiscard]] QList<URLSchemeRegistry::InstalledEntry> entriesStarting(const QString &executablePath);
    [[nodiscard]] std::optional<URLSchemeRegistry::InstalledEntry> entry(const QString &desktopId);

    // The Name of the desktop entry at `path`, localised; none when it cannot be read or has none.
    [[nodiscard]] std::optional<QString> entryName(const QString &path);

    // Never null; see URLSchemeRegistry::iconForFile.
    [[nodiscard]] QIcon iconForFile(const QString &path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform

#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// A private freedesktop.org tree for one test process: applications folders with desktop
// entries, mimeinfo.cache and mimeapps.list files, a config, state and cache home. GIO reads the
// XDG variables once per process, so the tree is made and the environment set in the test's
// main, before anything touches GIO (use SCHEMORA_TEST_MAIN).
class XdgFixture
{
public:
    // Makes the tree and points XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME, XDG_STATE_HOME,
    // XDG_CACHE_HOME and HOME at it; XDG_CURRENT_DESKTOP is set to "Test".
    XdgFixture();
    ~XdgFixture();
    XdgFixture(const XdgFixture &) = delete;
    XdgFixture &operator=(const XdgFixture &) = delete;

    enum class Location {
        System, // the first XDG_DATA_DIRS entry: <root>/system/applications
        User,   // XDG_DATA_HOME: <root>/data/applications
    };

    [[nodiscard]] QString root() const;
    [[nodiscard]] QString applicationsDir(Location location) const;
    [[nodiscard]] QString configHome() const;
    [[nodiscard]] QString stateHome() const;
    [[nodiscard]] QString userMimeappsPath() const; // <configHome>/mimeapps.list

    struct Entry
    {
        QString id;              // "org.example.Mail" (".desktop" is added)
        QString name;            // Name=
        QStringList mimeTypes;   // MimeType=, e.g. {"x-scheme-handler/mailto"}
        QString icon;            // Icon=, empty for none
        QString exec = "true %u"; // Exec= names a program that exists
        bool noDisplay = false;
    };
    // Writes the desktop entry; returns its path. Does not touch mimeinfo.cache.
    QString addEntry(const Entry &entry, Location location = Location::System);
    void removeEntry(const QString &id, Location location = Location::System);

    // Regenerates the folder's mimeinfo.cache from the entries in it (as update-desktop-database).
    void writeMimeinfoCache(Location location = Location::System);
    void removeMimeinfoCache(Location location = Location::System);

    // Writes a mimeapps.list file with the given groups' text ("[Default Applications]\n...").
    // Without a path: the user's own (<configHome>/mimeapps.list).
    void writeMimeapps(const QString &contents, const QString &path = {});
    // Puts a folder at the user's mimeapps.list path, so that GIO cannot write any association
    // (a real refusal, as on a read-only home); returns whether the folder stands. Unblocking
    // removes the folder and leaves a file at that path alone.
    [[nodiscard]] bool blockUserMimeapps();
    void unblockUserMimeapps();

    // Writes any file below the root (parents made), replacing it atomically as tools do.
    // Returns its absolute path.
    QString writeFile(const QString &relativePath, const QByteArray &contents);
    // Writes a desktop entry at a path relative to an applications folder ("vendor/app.desktop",
    // whose desktop file ID is then "vendor-app.desktop"); returns its absolute path.
    QString writeEntryFile(const QString &relativePath, const QByteArray &contents,
                           Location location = Location::System);
    // A desktop entry's text as addEntry writes it.
    [[nodiscard]] static QByteArray entryText(const Entry &entry);
    // The first XDG_CONFIG_DIRS entry (<root>/xdg), for system-wide mimeapps.list files.
    [[nodiscard]] QString systemConfigDir() const;

    // Asks a separate `gio mime x-scheme-handler/<scheme>` process for the default handler's
    // desktop file ID; empty when it names none.
    [[nodiscard]] static QString gioDefaultFor(const QString &scheme);

    // A file URL of a desktop entry in this tree.
    [[nodiscard]] QString entryUrl(const QString &id, Location location = Location::System) const;

private:
    QTemporaryDir m_dir;
};

// A QtTest main that makes the fixture before the application object and runs offscreen.
// The fixture is reachable in the test as `XdgFixture &fixture = *xdgFixture();`.
XdgFixture *xdgFixture();

#define SCHEMORA_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char **argv)                                                          \
    {                                                                                        \
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"        \
                                                                        : qgetenv("QT_QPA_PLATFORM")); \
        XdgFixture fixture;                                                                  \
        setXdgFixture(&fixture);                                                             \
        QApplication app(argc, argv);                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                             \
        TestObject tc;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                           \
        return QTest::qExec(&tc, argc, argv);                                                \
    }

void setXdgFixture(XdgFixture *fixture);

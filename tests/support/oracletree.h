#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

// A freedesktop.org tree of its own for the registry's differential tests, asked in separate
// processes: plain GIO (schemora_oracle_gio) and Schemora's registry (schemora_oracle_schemora)
// each read the XDG variables once, so every answer comes from a fresh process on this tree.
//
// Paths are relative to the root. The default layout: data home "data", data dirs "sys" and
// "sys2", config home "config", config dir "xdg", desktop "Test"; each can be spelled otherwise
// (a trailing "/", "//") before the first question.
class OracleTree
{
public:
    OracleTree();

    [[nodiscard]] QString root() const { return m_dir.path(); }
    [[nodiscard]] QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }

    // The XDG variables as given to every child; paths may carry any spelling.
    QString dataHome, configHome, desktops;
    QStringList dataDirs, configDirs;
    [[nodiscard]] QProcessEnvironment environment() const;

    // Writes a file atomically (a new inode; the folder changes), parents made.
    void write(const QString &relative, const QByteArray &contents) const;
    // Rewrites a file in place: same inode, the folder's stamp stays.
    void rewriteInPlace(const QString &relative, const QByteArray &contents) const;
    void remove(const QString &relative) const;
    void symlink(const QString &target, const QString &relative) const;
    // Creates or truncates a file with plain system calls, nothing stat'ed in between, so that
    // two such writes can share one timestamp tick.
    void writeRaw(const QString &relative, const QByteArray &contents) const;
    // The later of a file's mtime and ctime, as (seconds, nanoseconds).
    [[nodiscard]] std::pair<qint64, qint64> changed(const QString &relative) const;
    // Waits until the file system's clock has moved past `relative`'s stamp, so that a change
    // made next is told apart from it by time (a later tick, not a fixed pause).
    void waitForNextTick(const QString &relative) const;

    // A desktop entry's text: Type=Application, Exec "true %u" unless `extra` sets one.
    [[nodiscard]] static QByteArray entry(const QStringList &mimeTypes, const QByteArray &extra = {});
    // Runs the real update-desktop-database on an applications folder.
    void updateDesktopDatabase(const QString &relativeFolder) const;

    // Every x-scheme-handler/* scheme any file of the tree names, lowered, each once, sorted;
    // the queries a comparison asks about.
    [[nodiscard]] QStringList namedSchemes() const;
    // Every file below the root with its text, for a failure message.
    [[nodiscard]] QString describe() const;

    // The two answers (parsed JSON), each from a fresh process; none when the process failed.
    [[nodiscard]] std::optional<QJsonObject> askGio(const QStringList &schemes) const;
    [[nodiscard]] std::optional<QJsonObject> askSchemora(const QStringList &schemes) const;

    // Where Schemora's answer differs from GIO's, one line each; empty when they agree. GIO's
    // list must be the start of Schemora's, followed by exactly GIO's "uncached" applications (in
    // any order); the default IDs are equal; the scheme sets are equal (Schemora's without repeats
    // and in lower case). Paths are compared as text, as GIO spells them (one "/" between parts,
    // links kept: "a/a/U.desktop" is the entry a-a-U.desktop).
    [[nodiscard]] static QStringList differences(const QJsonObject &gio, const QJsonObject &schemora,
                                                 const QStringList &schemes, bool compareSchemes = true);
    // Asks both and compares; a failed process is a difference too.
    [[nodiscard]] QStringList compare(const QStringList &extraQueries = {}) const;

    // A separate `gio mime <type>` and `xdg-mime query default <type>`: the default's desktop ID,
    // empty for none.
    [[nodiscard]] QString gioMimeDefault(const QString &type) const;
    [[nodiscard]] QString xdgMimeDefault(const QString &type) const;

    // A program for Exec= lines that records its first argument (use %k), NUL-ended.
    [[nodiscard]] QString recorderProgram() const;
    // Runs `gio open <url>` and returns the desktop entries it launched (waits for the launch
    // when gio reports one); empty when it launched none.
    [[nodiscard]] QStringList gioOpen(const QString &url) const;

private:
    [[nodiscard]] std::optional<QJsonObject> run(const QString &program, const QStringList &args) const;
    QTemporaryDir m_dir;
};

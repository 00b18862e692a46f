#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace platform {

// The user's defaults: one INI file, $XDG_CONFIG_HOME/schemora/schemora.conf. Data values and
// Booleans are kept apart: reading a data value under a key that holds text (or a Boolean)
// gives none, as the store's load relies on.
//
// QSettings writes the file and answers everything it holds. Until the first change, top-level
// text and data values are read from the file directly, exactly as QSettings reads them: its
// first read of a section unescapes every value in it, which for a large data value (the stored
// list) takes far longer than the file's read. A data value above 64 KiB is handed out once, not
// kept; a second read of it asks QSettings.
class UserDefaults
{
public:
    // The standard file in the user's configuration directory.
    UserDefaults();
    // A file of the caller's (tests, tools).
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    [[nodiscard]] static QString standardFilePath();
    [[nodiscard]] QString filePath() const;

    // The data value under `key`; none when nothing is stored there or the value is not data.
    [[nodiscard]] std::optional<QByteArray> dataForKey(const QString &key) const;
    void setData(const QString &key, const QByteArray &value);

    // The Boolean under `key`; false when absent or not a Boolean.
    [[nodiscard]] bool boolForKey(const QString &key) const;
    [[nodiscard]] bool hasKey(const QString &key) const;
    void setBool(const QString &key, bool value);

    // Text values exist only because other programs (or an older file) may have written them.
    void setString(const QString &key, const QString &value);
    void remove(const QString &key);

    // Whatever is stored under `key`, of any kind (an invalid QVariant when nothing is), and its
    // exact copy; used to set a value aside without caring what it holds.
    [[nodiscard]] QVariant rawValue(const QString &key) const;
    void setRawValue(const QString &key, const QVariant &value);
    // The text of a top-level key's value exactly as it stands in the file (the bytes after "=",
    // quotes, escapes and continued lines included, surrounding blanks not); the last line for
    // the key counts, as for the settings. None when the file holds no line for it.
    [[nodiscard]] std::optional<QByteArray> valueTextInFile(const QString &key) const;
    // The keys directly inside `group` ("" for the top level).
    [[nodiscard]] QStringList childKeys(const QString &group = {}) const;

    // Writes pending changes to disk; also happens on destruction and from Qt's own timer.
    // Returns whether this write reached the file; changes that did not stay pending and go
    // with the next sync.
    bool sync();
    // False when the last sync (or the first read) of the file failed.
    [[nodiscard]] bool ok() const;
    // True while the file exists but could not be read (its permissions, say): its values are
    // unknown, not absent, and writing one would replace a value that was never seen once the
    // file is readable again. Cleared by the first sync that reads the file.
    [[nodiscard]] bool readFailed() const;

private:
    struct FileValues;

    // The settings object, made on first use; from then on it answers every read.
    QSettings &settings() const;
    // What the file read at the start holds under `key`, while it still answers reads; none
    // when QSettings has to answer.
    [[nodiscard]] std::optional<QVariant> fileValue(const QString &key) const;
    void setPending();
    void reopen();

    QString m_filePath;
    mutable std::unique_ptr<FileValues> m_fileValues;
    mutable std::unique_ptr<QSettings> m_settings;
    mutable bool m_ok = true;
    mutable bool m_readFailed = false;
    bool m_pending = false; // changes made since the last sync that succeeded
};

namespace detail {
// What QSettings reads from the text after "=" of an INI line, for the kinds read here (text
// and data values); none for anything else (lists, other types, bytes outside ASCII), which
// QSettings reads itself. Apart for tests.
[[nodiscard]] std::optional<QVariant> iniValue(QByteArrayView text);
} // namespace detail

} // namespace platform

#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The pieces of the Desktop Entry Specification that writing Schemora's entry needs: the
// string-value escapes, the Exec key's quoting and field codes, and reading back the main group
// of the one file it may replace. Which installed entry starts a program is the registry's.
namespace services::desktopintegration::entry {

// A string value as it goes after "Key=": backslash, newline, tab and carriage return escaped.
[[nodiscard]] QString escapeStringValue(const QString &value);
[[nodiscard]] QString unescapeStringValue(const QString &value);

// One Exec argument, quoted: in double quotes, with '"', '`', '$' and '\' escaped by a backslash,
// and '%' doubled so it is not read as a field code. Not yet string-value escaped.
[[nodiscard]] QString quoteExecArgument(const QString &argument);

// One Exec argument as the Desktop Entry rules want it: as it stands, with '%' doubled, unless it
// holds a reserved character (blank, quote, shell metacharacter), then quoted. xdg-open (1.1.3)
// cannot start a quoted program, so a plain path stays unquoted.
[[nodiscard]] QString execArgument(const QString &argument);

// Splits an Exec value (already string-value unescaped) into its arguments, undoing the quoting
// and "%%"; field codes stay as they are. None when the quoting is unbalanced.
[[nodiscard]] std::optional<QStringList> splitExec(const QString &exec);

// The keys of the [Desktop Entry] group, values string-value unescaped; localised keys left out.
// Only for telling whether the user's <appId>.desktop is Schemora's own.
[[nodiscard]] QHash<QString, QString> readMainGroup(const QByteArray &contents);

// The key that marks an entry as written by Schemora (so a later copy may update it).
inline constexpr char kWrittenByKey[] = "X-Schemora-Launcher";

// Schemora's entry: starts `executable` with the URL, shows `icon` (a theme icon name), declares
// the x-schemora scheme and carries the marker key.
[[nodiscard]] QByteArray schemoraEntry(const QString &appName, const QString &icon, const QString &executable);

} // namespace services::desktopintegration::entry

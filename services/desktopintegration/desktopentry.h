#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The pieces of the Desktop Entry Specification that installing and finding Schemora's entry
// needs: the string-value escapes, the Exec key's quoting and field codes, the main group.
namespace services::desktopintegration::entry {

// A string value as it goes after "Key=": backslash, newline, tab and carriage return escaped.
[[nodiscard]] QString escapeStringValue(const QString &value);
[[nodiscard]] QString unescapeStringValue(const QString &value);

// One Exec argument, quoted: in double quotes, with '"', '`', '$' and '\' escaped by a backslash,
// and '%' doubled so it is not read as a field code. Not yet string-value escaped.
[[nodiscard]] QString quoteExecArgument(const QString &argument);

// Splits an Exec value (already string-value unescaped) into its arguments, undoing the quoting
// and "%%"; field codes stay as they are. None when the quoting is unbalanced.
[[nodiscard]] std::optional<QStringList> splitExec(const QString &exec);

// The keys of the [Desktop Entry] group, values string-value unescaped; localised keys left out.
[[nodiscard]] QHash<QString, QString> readMainGroup(const QByteArray &contents);

// Schemora's entry: starts `executable` with the URL, and declares the x-schemora scheme.
[[nodiscard]] QByteArray schemoraEntry(const QString &appName, const QString &appId, const QString &executable);

} // namespace services::desktopintegration::entry

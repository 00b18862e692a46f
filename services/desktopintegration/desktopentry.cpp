/*
 * Turns text into desktop entry values and back, at two separate layers: the string-value escapes,
 * which cover a whole value, and the Exec quoting, which covers one argument within it. Writing
 * applies the quoting first and the escapes last; reading undoes them in the reverse order, so
 * what readMainGroup() returns for Exec is ready for splitExec(). Nothing here touches a file:
 * callers pass in text or bytes and store the result themselves.
 */
#include "services/desktopintegration/desktopentry.h"

#include <QTextStream>

namespace services::desktopintegration::entry {

QString escapeStringValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    // A leading space would be trimmed by readers.
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

// Each escape is consumed as a pair, so an escaped backslash cannot begin another escape: the
// three characters \\n give a backslash and an n, not a line break. A lone backslash at the end is
// kept.
QString unescapeStringValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default: // unknown escapes are kept for the next layer (Exec quoting, list separators)
            out += c;
            out += next;
        }
    }
    return out;
}

// For example, a$5% becomes "a\$5%%".
QString quoteExecArgument(const QString &argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
    }
    out += QLatin1Char('"');
    return out;
}

QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#`()");
    // An empty argument written bare would vanish between the blanks; as "" it is still read back
    // as one argument.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (needsQuotes)
        return quoteExecArgument(argument);
    return QString(argument).replace(QLatin1Char('%'), QLatin1String("%%"));
}

std::optional<QStringList> splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    // Kept apart from `current`, which is empty both between arguments and after a "" that must
    // still count as one.
    bool inArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument)
                arguments.append(std::exchange(current, {}));
            inArgument = false;
            continue;
        }
        // Quoted and bare pieces that touch join into one argument: a"b c"d gives ab cd.
        inArgument = true;
        if (c == QLatin1Char('"')) {
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt;
                const QChar q = exec[i];
                if (q == QLatin1Char('"'))
                    break;
                // Inside double quotes a backslash escapes just these four characters; before
                // another one it stands for itself, so "a\b" keeps its backslash.
                if (q == QLatin1Char('\\') && i + 1 < exec.size()) {
                    const QChar next = exec[i + 1];
                    if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$')
                        || next == QLatin1Char('\\')) {
                        current += next;
                        ++i;
                        continue;
                    }
                }
                if (q == QLatin1Char('%') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('%'))
                    ++i;
                current += q;
            }
        } else if (c == QLatin1Char('\'')) { // not in the standard, but GLib accepts it
            // Between single quotes nothing is special, so backslashes and "%%" come through
            // unchanged.
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt;
                if (exec[i] == QLatin1Char('\''))
                    break;
                current += exec[i];
            }
        } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == QLatin1Char('%') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('%')) {
            current += c;
            ++i;
        } else {
            current += c;
        }
    }
    // The last argument has no blank after it to end it.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

QHash<QString, QString> readMainGroup(const QByteArray &contents)
{
    QHash<QString, QString> keys;
    bool inMain = false;
    const QString text = QString::fromUtf8(contents);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (inMain) // the main group ends where the next begins
                break;
            inMain = trimmed == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Drops lines without an equals sign (-1) and lines with an empty key (0).
        if (equals <= 0)
            continue;
        const QString key = line.first(equals).trimmed();
        // The first line for a key wins; a bracket marks a localised key such as Name[de].
        if (key.contains(QLatin1Char('[')) || keys.contains(key))
            continue;
        // Trimmed before unescaping, so that a leading blank written as \s survives the trim.
        keys.insert(key, unescapeStringValue(line.sliced(equals + 1).trimmed()));
    }
    return keys;
}

// Exec passes through both layers: /opt/$a is first quoted as "/opt/\$a", then the escapes double
// that backslash, giving "/opt/\\$a" %u in the file. The %u is appended after execArgument(),
// which would have doubled its percent sign and so turned the field code into plain text.
QByteArray schemoraEntry(const QString &appName, const QString &icon, const QString &executable)
{
    QString text;
    QTextStream out(&text);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << escapeStringValue(appName) << "\n"
        << "Comment=" << escapeStringValue(QStringLiteral("Choose the application that opens each kind of link"))
        << "\n"
        << "Exec=" << escapeStringValue(execArgument(executable) + QStringLiteral(" %u")) << "\n"
        << "Icon=" << escapeStringValue(icon) << "\n"
        << "Terminal=false\n"
        << "Categories=Utility;\n"
        << "MimeType=x-scheme-handler/x-schemora;\n"
        << kWrittenByKey << "=true\n";
    out.flush();
    return text.toUtf8();
}

} // namespace services::desktopintegration::entry

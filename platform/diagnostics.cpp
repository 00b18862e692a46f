/*
 * Writes plain lines to standard output and warnings to a logging category, with control
 * characters in warning messages made visible.
 */
#include "platform/diagnostics.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcSchemora, "schemora", QtWarningMsg)

QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        // Control characters end at U+009F, so two hex digits always suffice: a line feed becomes
        // \x0a.
        if (c.category() == QChar::Other_Control)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

} // namespace

namespace platform {

void printLine(const QString &message)
{
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void warn(const QString &area, const QString &message)
{
    // Only the message is escaped; the area is written as the caller gives it.
    const QString line = area.isEmpty() ? oneLine(message) : area + QStringLiteral(": ") + oneLine(message);
    qCWarning(lcSchemora).noquote() << line;
}

void warn(const QString &message)
{
    warn(QString(), message);
}

} // namespace platform

#include "app/openedurl.h"

#include <QUrl>

namespace app {

namespace {

bool isSchemeText(QStringView text)
{
    if (text.isEmpty() || !(text.front().isLetter() && text.front().unicode() < 0x80))
        return false;
    for (const QChar c : text) {
        const bool ascii = c.unicode() < 0x80;
        if (!(ascii && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    return true;
}

} // namespace

OpenedUrl OpenedUrl::parse(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return {};

    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || !isSchemeText(QStringView(text).left(colon)))
        return {};
    OpenedUrl parts;
    parts.scheme = text.left(colon);

    QStringView rest = QStringView(text).mid(colon + 1);
    if (!rest.startsWith(u"//"))
        return parts;
    rest = rest.mid(2);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    QStringView authority = rest.left(end);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);

    QStringView host = authority;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        host = close > 0 ? host.mid(1, close - 1) : QStringView();
    } else if (const qsizetype portColon = host.lastIndexOf(u':'); portColon >= 0) {
        host = host.left(portColon);
    }
    if (host.isEmpty())
        return parts;
    parts.host = QUrl::fromPercentEncoding(host.toUtf8());
    if (parts.host->isEmpty())
        parts.host.reset();
    return parts;
}

} // namespace app

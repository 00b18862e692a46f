#include "app/openedurl.h"

#include "platform/urlsyntax.h"

#include <QUrl>

namespace app {

OpenedURL OpenedURL::parse(const QString &text)
{
    const std::optional<platform::UrlSyntax> url = platform::UrlSyntax::parse(text);
    if (!url)
        return {};
    OpenedURL parts;
    parts.scheme = url->scheme.toString();
    if (!url->host || url->host->isEmpty())
        return parts;
    // %66alse and false are one URL (RFC 3986 section 6.2.2.2), so the host is read decoded.
    parts.host = QUrl::fromPercentEncoding(url->host->toUtf8());
    if (parts.host->isEmpty())
        parts.host.reset();
    return parts;
}

} // namespace app

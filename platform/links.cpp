#include "platform/links.h"

#include "platform/buildsettings.h"

#include <QDesktopServices>

namespace platform {

std::optional<QUrl> Links::webAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

std::optional<QUrl> Links::promoUrl()
{
    return webAddress(QString::fromUtf8(build::promoUrl));
}

std::optional<QUrl> Links::creditUrl()
{
    return webAddress(QString::fromUtf8(build::creditUrl));
}

QString Links::creditTitle()
{
    return QString::fromUtf8(build::creditTitle);
}

bool Links::openInBrowser(const QUrl &url)
{
    if (!webAddress(url.toString(QUrl::FullyEncoded)))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace platform

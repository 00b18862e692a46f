/*
 * Decides which URLs count as web addresses. The loopback rule builds on isWebAddress(); the
 * addresses from the build settings and openInBrowser() go through webAddress(), whose strict
 * parsing refuses malformed text instead of mending it.
 */
#include "platform/links.h"

#include "platform/buildsettings.h"

#include <QDesktopServices>

namespace platform {

namespace {

// `host` as QUrl gives it: lower case, IP literals in canonical form (127.1 and 0x7f000001 are
// already 127.0.0.1, [0:0::1] is ::1).
bool isLoopbackHost(QStringView host)
{
    if (host == u"localhost" || host == u"::1")
        return true;
    if (host.startsWith(u"::ffff:")) // IPv4-mapped
        host = host.sliced(7);
    const QList<QStringView> parts = host.split(u'.');
    if (parts.size() != 4 || parts.front() != u"127")
        return false;
    // A host name such as 127.a.b.c has four parts too, so each must be a number; toInt() accepts
    // "+1", hence the extra test.
    for (const QStringView part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255 || part.startsWith(u'+'))
            return false;
    }
    return true;
}

} // namespace

bool Links::isWebAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

std::optional<QUrl> Links::webAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!isWebAddress(url))
        return std::nullopt;
    return url;
}

bool Links::isSecureOrLoopback(const QUrl &url)
{
    if (!isWebAddress(url))
        return false;
    return url.scheme() == QLatin1String("https") || isLoopbackHost(url.host());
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
    // Parses the encoded form again, so that a QUrl built in tolerant mode must meet the strict
    // rules too.
    if (!webAddress(url.toString(QUrl::FullyEncoded)))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace platform

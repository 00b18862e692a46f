#include "services/updates/appcast.h"

#include "services/updates/version.h"

#include "platform/links.h"

#include <QXmlStreamReader>

namespace services::updates {

namespace {

constexpr QLatin1StringView sparkleNs("http://www.andymatuschak.org/xml-namespaces/sparkle");

QUrl webAddress(const QString &text)
{
    return platform::Links::webAddress(text.trimmed()).value_or(QUrl());
}

QDateTime parseRfc2822(const QString &text)
{
    QDateTime date = QDateTime::fromString(text.trimmed(), Qt::RFC2822Date);
    if (!date.isValid()) // some feeds write "GMT"/"UTC" where RFC 2822 wants an offset
        date = QDateTime::fromString(QString(text.trimmed()).replace(QLatin1String(" GMT"), QLatin1String(" +0000"))
                                         .replace(QLatin1String(" UTC"), QLatin1String(" +0000")),
                                     Qt::RFC2822Date);
    return date;
}

bool isSparkle(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri() == sparkleNs && xml.name() == name;
}

bool isPlain(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

void readItem(QXmlStreamReader &xml, AppcastItem &item)
{
    QUrl link;
    QUrl fullNotes;
    while (xml.readNextStartElement()) {
        if (isPlain(xml, QLatin1StringView("title"))) {
            item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isPlain(xml, QLatin1StringView("enclosure"))) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (item.version.isEmpty())
                item.version = attributes.value(sparkleNs, QLatin1StringView("version")).trimmed().toString();
            if (item.displayVersion.isEmpty())
                item.displayVersion =
                    attributes.value(sparkleNs, QLatin1StringView("shortVersionString")).trimmed().toString();
            xml.skipCurrentElement();
        } else if (isSparkle(xml, QLatin1StringView("version"))) {
            item.version = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isSparkle(xml, QLatin1StringView("shortVersionString"))) {
            item.displayVersion = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isSparkle(xml, QLatin1StringView("channel"))) {
            item.channel = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isSparkle(xml, QLatin1StringView("releaseNotesLink"))) {
            item.releaseNotesUrl = webAddress(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (isSparkle(xml, QLatin1StringView("fullReleaseNotesLink"))) {
            fullNotes = webAddress(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (isPlain(xml, QLatin1StringView("link"))) {
            link = webAddress(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (isPlain(xml, QLatin1StringView("description"))) {
            item.releaseNotes = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isPlain(xml, QLatin1StringView("pubDate"))) {
            item.publicationDate = parseRfc2822(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
    item.downloadPage = link.isValid() ? link : fullNotes;
    if (item.displayVersion.isEmpty())
        item.displayVersion = item.version;
}

} // namespace

AppcastParseResult parseAppcast(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    Appcast appcast;
    bool sawRss = false;
    bool sawChannel = false;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // Entities could pull in local files or remote addresses: a feed needs none.
            return {std::nullopt, QStringLiteral("The update feed contains a document type declaration.")};
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!sawRss) {
            if (!isPlain(xml, QLatin1StringView("rss")))
                return {std::nullopt, QStringLiteral("The update feed is not an RSS feed.")};
            sawRss = true;
            continue;
        }
        if (isPlain(xml, QLatin1StringView("channel"))) {
            sawChannel = true;
            continue;
        }
        if (sawChannel && isPlain(xml, QLatin1StringView("item"))) {
            AppcastItem item;
            readItem(xml, item);
            if (!xml.hasError() && !item.version.isEmpty())
                appcast.items.append(std::move(item));
            continue;
        }
        xml.skipCurrentElement();
    }
    if (xml.hasError()) {
        return {std::nullopt,
                QStringLiteral("The update feed is not well-formed XML (line %1: %2).")
                    .arg(xml.lineNumber())
                    .arg(xml.errorString())};
    }
    if (!sawRss || !sawChannel)
        return {std::nullopt, QStringLiteral("The update feed has no RSS channel.")};
    return {std::move(appcast), {}};
}

std::optional<AppcastItem> bestUpdate(const Appcast &appcast, const QString &currentVersion,
                                      const QSet<QString> &allowedChannels)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem &item : appcast.items) {
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        if (!item.downloadPage.isValid())
            continue;
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace services::updates

/*
 * Parses an RSS update feed with a stream reader and picks the newest item to offer for a given
 * version and set of channels. parseAppcast walks the outer elements, readItem takes one item, and
 * readText and skipElement consume one child up to its end tag. All share one reader, so each has
 * to leave it on the end element its caller expects, and the depth is passed down to enforce one
 * nesting limit. Errors are raised on the reader itself, which ends the loops at every level, and
 * parseAppcast turns them into a message.
 */
#include "services/updates/appcast.h"

#include "services/updates/version.h"

#include "platform/links.h"

#include <QXmlStreamReader>

namespace services::updates {

namespace {

constexpr QLatin1StringView sparkleNs("http://www.andymatuschak.org/xml-namespaces/sparkle");

// Worded to follow "its" in the message that parseAppcast builds.
QString tooDeep()
{
    return QStringLiteral("elements are nested more than %1 levels deep").arg(kMaxFeedDepth);
}

// Gives an invalid address for text that is refused, which the isValid tests in readItem and
// newest rely on.
QUrl webAddress(const QString &text)
{
    return platform::Links::webAddress(text.trimmed()).value_or(QUrl());
}

// For example, a time ending in "10:00:00 GMT" is tried again as "10:00:00 +0000". When that fails
// too, the date returned is invalid.
QDateTime parseRfc2822(const QString &text)
{
    QDateTime date = QDateTime::fromString(text.trimmed(), Qt::RFC2822Date);
    if (!date.isValid()) // some feeds write "GMT"/"UTC" where RFC 2822 wants an offset
        date = QDateTime::fromString(QString(text.trimmed()).replace(QLatin1String(" GMT"), QLatin1String(" +0000"))
                                         .replace(QLatin1String(" UTC"), QLatin1String(" +0000")),
                                     Qt::RFC2822Date);
    return date;
}

// Compares the namespace itself, not the prefix, so a feed may bind it to whatever prefix it
// likes.
bool isSparkle(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri() == sparkleNs && xml.name() == name;
}

// Asks for no namespace, so that an Atom link in the channel or item is not taken for the RSS
// link.
bool isPlain(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

// The reader stands on a start element at `depth` (the root element is at depth 1). Reads to its
// end element, without recursion, giving the text of it and all its children; refuses elements
// nested deeper than kMaxFeedDepth.
QString readText(QXmlStreamReader &xml, int depth)
{
    QString text;
    // Counts the children now open. With one bold element in a description, it rises to 1 and
    // falls back to 0, and the next end tag is the description's own.
    int level = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // The sum is the depth in the whole document: below an element at depth 4, 60 nested
            // levels reach 64 and pass, and the next one raises the error.
            if (depth + ++level > kMaxFeedDepth)
                xml.raiseError(tooDeep());
            break;
        case QXmlStreamReader::EndElement:
            if (level-- == 0)
                return text;
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            // CDATA arrives as Characters too. Tags of nested elements are dropped and only their
            // text is kept.
            text += xml.text();
            break;
        default:
            break;
        }
    }
    // Reached only after a reader error; the partial text does no harm because parseAppcast then
    // refuses the whole feed.
    return text;
}

void skipElement(QXmlStreamReader &xml, int depth)
{
    int level = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // The short-circuit matters: level changes only for the token kind it is tested with.
        if (token == QXmlStreamReader::StartElement && depth + ++level > kMaxFeedDepth)
            xml.raiseError(tooDeep());
        else if (token == QXmlStreamReader::EndElement && level-- == 0)
            return;
    }
}

void readItem(QXmlStreamReader &xml, int itemDepth, AppcastItem &item)
{
    const int depth = itemDepth + 1; // of the item's children
    QUrl link;
    QUrl fullNotes;
    // Ends on the item's own end element, provided each branch below consumes its child
    // completely.
    while (xml.readNextStartElement()) {
        if (isPlain(xml, QLatin1StringView("title"))) {
            item.title = readText(xml, depth).trimmed();
        } else if (isPlain(xml, QLatin1StringView("enclosure"))) {
            // Read before skipElement, which moves the reader off the start element and its
            // attributes.
            const QXmlStreamAttributes attributes = xml.attributes();
            // The attribute only fills a gap, while the child elements below overwrite, so a
            // filled version element wins whether it comes before or after the enclosure.
            if (item.version.isEmpty())
                item.version = attributes.value(sparkleNs, QLatin1StringView("version")).trimmed().toString();
            if (item.displayVersion.isEmpty())
                item.displayVersion =
                    attributes.value(sparkleNs, QLatin1StringView("shortVersionString")).trimmed().toString();
            skipElement(xml, depth);
        } else if (isSparkle(xml, QLatin1StringView("version"))) {
            item.version = readText(xml, depth).trimmed();
        } else if (isSparkle(xml, QLatin1StringView("shortVersionString"))) {
            item.displayVersion = readText(xml, depth).trimmed();
        } else if (isSparkle(xml, QLatin1StringView("channel"))) {
            item.channel = readText(xml, depth).trimmed();
        } else if (isSparkle(xml, QLatin1StringView("releaseNotesLink"))) {
            item.releaseNotesUrl = webAddress(readText(xml, depth));
        } else if (isSparkle(xml, QLatin1StringView("fullReleaseNotesLink"))) {
            fullNotes = webAddress(readText(xml, depth));
        } else if (isPlain(xml, QLatin1StringView("link"))) {
            link = webAddress(readText(xml, depth));
        } else if (isPlain(xml, QLatin1StringView("description"))) {
            item.releaseNotes = readText(xml, depth).trimmed();
        } else if (isPlain(xml, QLatin1StringView("pubDate"))) {
            item.publicationDate = parseRfc2822(readText(xml, depth));
        } else {
            // An unknown child must be consumed, or the loop would go down into it and take its
            // children for the item's.
            skipElement(xml, depth);
        }
    }
    // Decided after the loop because the two links may come in either order. Both may be invalid,
    // and then newestWithoutDownloadPage can still find the item.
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
    // With the usual layout rss is 1, channel 2 and item 3. Whoever consumes an end element
    // outside this loop makes a matching decrement necessary here.
    int depth = 0; // of the element the reader stands in

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // Entities could pull in local files or remote addresses: a feed needs none.
            return {std::nullopt, QStringLiteral("The update feed contains a document type declaration.")};
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++depth > kMaxFeedDepth) {
            xml.raiseError(tooDeep());
            break;
        }
        if (!sawRss) {
            if (!isPlain(xml, QLatin1StringView("rss")))
                return {std::nullopt, QStringLiteral("The update feed is not an RSS feed.")};
            sawRss = true;
            continue;
        }
        if (isPlain(xml, QLatin1StringView("channel"))) {
            // Going on without skipping lets the loop enter the channel. The flag stays set after
            // the channel closes, so items that follow it inside rss are read as well.
            sawChannel = true;
            continue;
        }
        if (sawChannel && isPlain(xml, QLatin1StringView("item"))) {
            AppcastItem item;
            readItem(xml, depth, item);
            --depth; // readItem stops on the item's end element
            // An item without a version could not be compared, so it is left out without failing
            // the feed.
            if (!xml.hasError() && !item.version.isEmpty())
                appcast.items.append(std::move(item));
            continue;
        }
        skipElement(xml, depth);
        --depth;
    }
    if (xml.hasError()) {
        QString why = xml.errorString();
        while (why.endsWith(QLatin1Char('.'))) // Qt's messages end in a full stop; ours follows the bracket
            why.chop(1);
        // Only raiseError gives a CustomError, and here that means the nesting limit; all else is
        // faulty XML.
        if (xml.error() == QXmlStreamReader::CustomError)
            return {std::nullopt, QStringLiteral("The update feed is refused: its %1 (line %2).")
                                      .arg(why)
                                      .arg(xml.lineNumber())};
        // The reader's text is filled in last, so a percent sign in it is not taken for a
        // placeholder.
        return {std::nullopt,
                QStringLiteral("The update feed is not well-formed XML (line %1: %2).")
                    .arg(xml.lineNumber())
                    .arg(why)};
    }
    // A channel without items passes this test and gives an empty list, not an error.
    if (!sawRss || !sawChannel)
        return {std::nullopt, QStringLiteral("The update feed has no RSS channel.")};
    return {std::move(appcast), {}};
}

namespace {

std::optional<AppcastItem> newest(const Appcast &appcast, const QString &currentVersion,
                                  const QSet<QString> &allowedChannels, bool withDownloadPage)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem &item : appcast.items) {
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        // Splits the items in two, so each one can be found by bestUpdate or by
        // newestWithoutDownloadPage, but never by both.
        if (item.downloadPage.isValid() != withDownloadPage)
            continue;
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        // Strictly greater, so of two items with equal versions the first in the feed is kept.
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace

std::optional<AppcastItem> bestUpdate(const Appcast &appcast, const QString &currentVersion,
                                      const QSet<QString> &allowedChannels)
{
    return newest(appcast, currentVersion, allowedChannels, true);
}

std::optional<AppcastItem> newestWithoutDownloadPage(const Appcast &appcast, const QString &currentVersion,
                                                     const QSet<QString> &allowedChannels)
{
    return newest(appcast, currentVersion, allowedChannels, false);
}

} // namespace services::updates

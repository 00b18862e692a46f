#pragma once

// Hostile update feeds, generated the same way on every run: used by the update tests and by
// bench/updates. Each offers version 9.0 with a download page, so that its notes are shown.

#include <QByteArray>
#include <QList>

namespace hostilefeeds {

inline QByteArray feed(const QByteArray &itemContent)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Schemora</title>\n<item><title>Schemora 9.0</title>"
           "<link>https://schemora.example.org/download/9.0</link>"
        + itemContent + "</item>\n</channel></rss>\n";
}

inline QByteArray withVersion(const QByteArray &itemContent)
{
    return feed("<sparkle:version>9.0</sparkle:version>" + itemContent);
}

inline QByteArray notes(const QByteArray &html)
{
    return withVersion("<description><![CDATA[" + html + "]]></description>");
}

inline QByteArray nested(const QByteArray &open, const QByteArray &close, int levels, const QByteArray &inner)
{
    return open.repeated(levels) + inner + close.repeated(levels);
}

// Elements inside an item's description, `levels` deep (58,000 make about 420 KB).
inline QByteArray nestedElements(int levels)
{
    return withVersion("<description>" + nested("<a>", "</a>", levels, "deep") + "</description>");
}

inline QByteArray nestedTables(int levels)
{
    return notes(nested("<table><tr><td>", "</td></tr></table>", levels, "cell"));
}

inline QByteArray nestedListItems(int levels)
{
    return notes(nested("<ul><li>item", "</li></ul>", levels, ""));
}

inline QByteArray plainNotes(qsizetype bytes)
{
    const QByteArray line = "Fixed a crash when opening a link from another program.\n";
    return withVersion("<description>" + line.repeated(bytes / line.size()) + "</description>");
}

// A version text of `bytes` characters ("9.0.0.0…"), newer than any running version.
inline QByteArray hugeVersion(qsizetype bytes)
{
    return feed("<sparkle:version>9" + QByteArray(".0").repeated(bytes / 2) + "</sparkle:version>"
                "<description>Notes</description>");
}

struct Case
{
    const char *name;
    QByteArray feed;
};

// The feeds that once crashed the check or froze the window.
inline QList<Case> all()
{
    return {
        {"nestedElements58000", nestedElements(58000)},
        {"nestedTables16", nestedTables(16)},
        {"nestedTables25", nestedTables(25)},
        {"nestedTables2000", nestedTables(2000)},
        {"nestedListItems20000", nestedListItems(20000)},
        {"plainNotes3900KB", plainNotes(3900 * 1000)},
        {"version3MB", hugeVersion(3000 * 1000)},
    };
}

} // namespace hostilefeeds

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace services::updates {

// One <item> of an RSS 2.0 appcast (Sparkle's element names, used only as a file format).
struct AppcastItem
{
    QString title;
    QString version;         // sparkle:version, compared with the running version
    QString displayVersion;  // sparkle:shortVersionString; the version when absent
    QString channel;         // sparkle:channel; empty: the default channel
    QDateTime publicationDate; // pubDate (RFC 2822); invalid when absent or unreadable
    QString releaseNotes;    // <description>, plain text or HTML
    QUrl releaseNotesUrl;    // sparkle:releaseNotesLink, http(s) only
    QUrl downloadPage;       // <link>, else sparkle:fullReleaseNotesLink; http(s) only

    friend bool operator==(const AppcastItem &, const AppcastItem &) = default;
};

struct Appcast
{
    QList<AppcastItem> items; // in the feed's order; items without a version are left out
};

struct AppcastParseResult
{
    std::optional<Appcast> appcast;
    QString error; // in words, when appcast is none
};

// Elements nested deeper than this (the root element counts as 1) make the feed malformed: a real
// appcast needs about six levels, XHTML notes a few more.
inline constexpr int kMaxFeedDepth = 64;

// Parses the feed's bytes, without recursion. Document type declarations are refused, so no entity is ever
// expanded or fetched.
[[nodiscard]] AppcastParseResult parseAppcast(const QByteArray &bytes);

// The newest item newer than `currentVersion` whose channel is absent or in `allowedChannels` and
// that has a download page; none when there is no such item.
[[nodiscard]] std::optional<AppcastItem> bestUpdate(const Appcast &appcast, const QString &currentVersion,
                                                    const QSet<QString> &allowedChannels);

// The newest item that bestUpdate would consider but leaves out for want of a download page (its
// link is no web address); none when there is no such item newer than `currentVersion`.
[[nodiscard]] std::optional<AppcastItem> newestWithoutDownloadPage(const Appcast &appcast, const QString &currentVersion,
                                                                   const QSet<QString> &allowedChannels);

} // namespace services::updates

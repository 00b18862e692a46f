/*
 * Checks the update check from the feed's bytes to the dialog that the user sees. The first tests
 * call the comparing, parsing, choosing and note-bounding functions directly. The later ones run
 * an UpdaterController against a loopback server, wait for checkEnded and then look among the
 * children of m_window for the dialog it opened. Each test row gets a new window from init(), and
 * options() ties the controller to it. Web addresses that the program opens land in m_browser, so
 * no real browser starts.
 */
#include "hostilefeeds.h"
#include "loopbackhttpserver.h"
#include "xdgfixture.h"

#include "services/updates/appcast.h"
#include "services/updates/releasenotes.h"
#include "services/updates/updatercontroller.h"
#include "services/updates/version.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace services::updates;

namespace {

// Declares the sparkle prefix, without which the prefixed names in the items would make the feed
// malformed.
QByteArray appcast(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Schemora</title><link>https://schemora.example.org/</link>\n"
        + items + "</channel></rss>\n";
}

// The version stands in the enclosure's attribute and not in an element of its own, unlike in
// parseReadsEveryField, so both places get tested. The display version has " (display)" added,
// which lets a test tell whether a dialog shows the display text or the raw version. Without a
// channel no channel element is written, and the item belongs to the stable updates.
QByteArray item(const QByteArray &version, const QByteArray &channel = {}, const QByteArray &extra = {})
{
    QByteArray out = "<item><title>Schemora " + version + "</title>"
                     "<pubDate>Tue, 03 Mar 2026 10:00:00 +0000</pubDate>"
                     "<link>https://schemora.example.org/download/"
        + version + "</link><description>Notes for " + version + "</description>";
    if (!channel.isEmpty())
        out += "<sparkle:channel>" + channel + "</sparkle:channel>";
    out += "<enclosure url=\"https://schemora.example.org/schemora-" + version + ".tar.gz\" sparkle:version=\""
        + version + "\" sparkle:shortVersionString=\"" + version + " (display)\" length=\"1\" type=\"application/gzip\"/>"
        + extra + "</item>\n";
    return out;
}

class Delegate : public UpdaterDelegate
{
public:
    QSet<QString> channels;
    // Counts how often the controller asks for the channels; mutable because the overridden method
    // is const.
    mutable int asked = 0;
    [[nodiscard]] QSet<QString> allowedUpdateChannels() const override
    {
        ++asked;
        return channels;
    }
};

// Stands in for the browser: QDesktopServices hands web addresses here.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class TestUpdates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // From here on openUrl() calls the `open` slot of m_browser for these two schemes. The
        // slot is found by its name, so renaming it would break this without a compile error.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
    }
    void cleanupTestCase()
    {
        // The handlers must go before m_browser does, since QDesktopServices would otherwise keep
        // a pointer to a destroyed object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    void init()
    {
        m_browser.opened.clear();
        // A new window for each row, so that no dialog left open by one row can be found by the
        // next.
        m_window = std::make_unique<QWidget>();
        m_window->resize(560, 320);
        m_window->show();
    }
    // Destroys the window together with its child dialogs. The controllers are local to the test
    // functions and are gone by now.
    void cleanup() { m_window.reset(); }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // Segments are compared as whole numbers: 10 is greater than 9, although 1.10 is less than
        // 1.9 as a decimal.
        QTest::newRow("numbersNotDecimals") << "1.10" << "1.9" << 1;
        QTest::newRow("missingSegmentsAreZero") << "1.0" << "1.0.0" << 0;
        QTest::newRow("patchNewer") << "1.0.1" << "1.0" << 1;
        QTest::newRow("majorWins") << "2.0" << "1.99.99" << 1;
        QTest::newRow("preReleaseOlderThanRelease") << "1.2-beta1" << "1.2" << -1;
        // A letter straight after a number starts a pre-release just as a dash does, so 1.2b3
        // comes before 1.2.
        QTest::newRow("preReleaseWithoutSeparator") << "1.2b3" << "1.2" << -1;
        QTest::newRow("preReleaseOfNextNewerThanRelease") << "2.0b1" << "1.9" << 1;
        QTest::newRow("alphaBeforeBeta") << "1.0-alpha" << "1.0-beta" << -1;
        QTest::newRow("betaBeforeRc") << "1.2b3" << "1.2rc1" << -1;
        // Numbers within the pre-release part are compared by value too: 2 comes before 10, where
        // a comparison of text would put "10" first.
        QTest::newRow("preReleaseNumbersAsNumbers") << "2.0-beta.2" << "2.0-beta.10" << -1;
        QTest::newRow("longerPreReleaseNewer") << "1.0beta" << "1.0beta1" << -1;
        QTest::newRow("preReleaseCaseInsensitive") << "1.0-RC1" << "1.0-rc1" << 0;
        QTest::newRow("leadingV") << "v1.2" << "1.2" << 0;
        QTest::newRow("buildMetadataIgnored") << "1.2+20260301" << "1.2" << 0;
        // The segment is too large for any integer type; it has to count as very large and not
        // wrap round to something small or negative.
        QTest::newRow("hugeSegmentSaturates") << "1.99999999999999999999999" << "1.2" << 1;
        QTest::newRow("whitespaceTrimmed") << " 1.3 " << "1.3" << 0;
        QTest::newRow("emptyOlderThanAnything") << "" << "0.1" << -1;
    }
    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        // Only the sign of the result counts, so compareVersions may return any positive or
        // negative number.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(sign(compareVersions(a, b)), expected);
        // The swapped call must give the opposite sign. An ordering that contradicted itself could
        // make the choice of the best update depend on the order of the feed.
        QCOMPARE(sign(compareVersions(b, a)), -expected);
    }

    void parseReadsEveryField()
    {
        // Has neither an enclosure nor a <link>, so each value has to come from its own element.
        const QByteArray feed = appcast(
            "<item><title>Schemora 1.4</title>"
            "<pubDate>Tue, 03 Mar 2026 10:00:00 +0000</pubDate>"
            "<sparkle:version>1.4.0</sparkle:version>"
            "<sparkle:shortVersionString>1.4</sparkle:shortVersionString>"
            "<sparkle:channel>beta</sparkle:channel>"
            "<sparkle:releaseNotesLink>https://schemora.example.org/notes/1.4.html</sparkle:releaseNotesLink>"
            "<sparkle:fullReleaseNotesLink>https://schemora.example.org/notes/</sparkle:fullReleaseNotesLink>"
            "<description><![CDATA[<p>New <b>things</b></p>]]></description>"
            "</item>");
        const AppcastParseResult result = parseAppcast(feed);
        // On failure the parser leaves the appcast empty and explains itself in `error`, which is
        // printed here.
        QVERIFY2(result.appcast, qPrintable(result.error));
        QCOMPARE(result.appcast->items.size(), 1);
        const AppcastItem &parsed = result.appcast->items.front();
        QCOMPARE(parsed.version, QStringLiteral("1.4.0"));
        QCOMPARE(parsed.displayVersion, QStringLiteral("1.4"));
        QCOMPARE(parsed.channel, QStringLiteral("beta"));
        QCOMPARE(parsed.publicationDate, QDateTime(QDate(2026, 3, 3), QTime(10, 0), Qt::UTC));
        // The CDATA content arrives with its markup intact; cutting it down is left to
        // boundReleaseNotes.
        QCOMPARE(parsed.releaseNotes, QStringLiteral("<p>New <b>things</b></p>"));
        QCOMPARE(parsed.releaseNotesUrl, QUrl(QStringLiteral("https://schemora.example.org/notes/1.4.html")));
        // Without <link>, the full release notes page is where the download is offered.
        QCOMPARE(parsed.downloadPage, QUrl(QStringLiteral("https://schemora.example.org/notes/")));
    }

    void parseRefuses_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("errorPart");
        // The wanted text is only a part of the message, so the parser may add details such as the
        // line.
        QTest::newRow("unclosed") << QByteArray("<rss version=\"2.0\"><channel><item><title>x</title>")
                                  << "not well-formed";
        QTest::newRow("notRss") << QByteArray("<html><body>Moved</body></html>") << "not an RSS feed";
        QTest::newRow("noChannel") << QByteArray("<rss version=\"2.0\"></rss>") << "no RSS channel";
        QTest::newRow("empty") << QByteArray() << "not well-formed";
        // Refused because of the document type declaration itself, before any entity matters. The
        // same rule covers the expansion case below, so neither outside files nor growing entities
        // need handling of their own.
        QTest::newRow("externalEntity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<rss version=\"2.0\"><channel><item><description>&x;</description></item></channel></rss>")
            << "document type declaration";
        QTest::newRow("entityExpansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<rss version=\"2.0\"><channel><title>&b;</title></channel></rss>")
            << "document type declaration";
    }
    void parseRefuses()
    {
        QFETCH(QByteArray, feed);
        QFETCH(QString, errorPart);
        const AppcastParseResult result = parseAppcast(feed);
        // A refusal gives no appcast at all, not one holding the items read up to that point.
        QVERIFY(!result.appcast);
        QVERIFY2(result.error.contains(errorPart), qPrintable(result.error));
    }

    void bestUpdateChoosesByChannelAndVersion_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QString>("expected"); // empty: none

        // The order is deliberately not by version. Stable users may get 1.1.0, beta users
        // 1.2.0-beta1, and the highest number, 1.3.0, sits in a channel that no row allows.
        const QByteArray mixed = item("1.1.0") + item("1.2.0-beta1", "beta") + item("0.9.0") + item("1.3.0", "nightly");
        QTest::newRow("stableOnly") << mixed << "1.0.0" << QStringList() << "1.1.0";
        QTest::newRow("betaAllowed") << mixed << "1.0.0" << QStringList{"beta"} << "1.2.0-beta1";
        // Nothing is left to offer: 1.2.0-beta1 is older than the installed 1.2.0, and 1.3.0 is in
        // the nightly channel.
        QTest::newRow("otherChannelNeverOffered") << mixed << "1.2.0" << QStringList{"beta"} << "";
        QTest::newRow("sameVersionIsNotNewer") << item("1.0.0") << "1.0.0" << QStringList() << "";
        // The winner stands in the middle, so neither taking the first item nor the last would
        // pass.
        QTest::newRow("newestNotFirst") << item("1.9.0") + item("1.10.0") + item("1.2.0") << "1.0" << QStringList()
                                        << "1.10.0";
        // With the beta channel allowed both items qualify, and the release wins because a
        // pre-release sorts before its own version.
        QTest::newRow("releaseBeatsItsBeta") << item("2.0.0-rc1", "beta") + item("2.0.0") << "1.0" << QStringList{"beta"}
                                             << "2.0.0";
        // A javascript address is no web page, so the item is passed over even though 9.0 is by
        // far the newest.
        QTest::newRow("noWebDownloadPageNotOffered")
            << QByteArray("<item><link>javascript:alert(1)</link><enclosure sparkle:version=\"9.0\"/></item>")
            << "1.0" << QStringList() << "";
    }
    void bestUpdateChoosesByChannelAndVersion()
    {
        QFETCH(QByteArray, items);
        QFETCH(QString, current);
        QFETCH(QStringList, channels);
        QFETCH(QString, expected);
        const AppcastParseResult result = parseAppcast(appcast(items));
        QVERIFY2(result.appcast, qPrintable(result.error));
        const std::optional<AppcastItem> best =
            bestUpdate(*result.appcast, current, QSet<QString>(channels.begin(), channels.end()));
        // An empty expected version stands for no update, so "none" and a version are compared in
        // one line.
        QCOMPARE(best ? best->version : QString(), expected);
    }

    // Nesting is bounded everywhere in the feed: a feed deeper than any real appcast is refused
    // as malformed, and never read by recursion (58,000 levels overflowed the stack).
    void deepFeedIsRefused_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("accepted");
        // rss, channel, item and description take four levels.
        const auto inDescription = [](int levels) {
            return hostilefeeds::withVersion("<description>" + hostilefeeds::nested("<p>", "</p>", levels, "x")
                                             + "</description>");
        };
        QTest::newRow("58000InDescription") << hostilefeeds::nestedElements(58000) << false;
        // The nested elements and the four around them reach the limit exactly. With the 64 levels
        // named in the error text, 60 <p> elements pass and 61 are refused.
        QTest::newRow("atTheLimit") << inDescription(kMaxFeedDepth - 4) << true;
        QTest::newRow("oneBeyondTheLimit") << inDescription(kMaxFeedDepth - 3) << false;
        // This and the following rows put the nesting where a parser would normally skip content
        // or start over. The limit has to hold there too, or skipping an element by recursion
        // could exhaust the stack.
        QTest::newRow("inAnUnknownItemElement")
            << hostilefeeds::withVersion(hostilefeeds::nested("<x>", "</x>", 100000, "")) << false;
        QTest::newRow("inAnEnclosure")
            << hostilefeeds::feed("<enclosure sparkle:version=\"9.0\">" + hostilefeeds::nested("<x>", "</x>", 100000, "")
                                  + "</enclosure>")
            << false;
        QTest::newRow("outsideItems")
            << QByteArray("<rss version=\"2.0\"><channel>" + hostilefeeds::nested("<x>", "</x>", 100000, "")
                          + "</channel></rss>")
            << false;
        QTest::newRow("nestedChannels")
            << QByteArray("<rss version=\"2.0\">" + hostilefeeds::nested("<channel>", "</channel>", 100000, "")
                          + "</rss>")
            << false;
    }
    void deepFeedIsRefused()
    {
        QFETCH(QByteArray, feed);
        QFETCH(bool, accepted);
        const AppcastParseResult result = parseAppcast(feed);
        QCOMPARE(bool(result.appcast), accepted);
        if (accepted) {
            QCOMPARE(result.appcast->items.size(), 1);
            // Of the 60 or so nested elements only the text remains, which shows that a feed at
            // the limit is read to its innermost level.
            QCOMPARE(result.appcast->items.front().releaseNotes, QStringLiteral("x"));
        } else {
            QVERIFY2(result.error.contains(QStringLiteral("nested more than 64 levels deep")), qPrintable(result.error));
        }
    }

    // What the dialog shows of the notes: their text and structure, within fixed bounds.
    void releaseNotesBoundedForm_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("shown");
        // Notes without markup keep their line breaks, while runs of spaces shrink to one and the
        // blank line disappears.
        QTest::newRow("plainLines") << "Fixed a crash.\n\n  Faster   start.\r\n" << "Fixed a crash.\nFaster start.";
        QTest::newRow("headingAndList") << "<h3>What’s new</h3><ul><li>One</li><li>Two <b>bold</b></li></ul><p>End</p>"
                                        << "What’s new\n• One\n• Two bold\nEnd";
        // Known entities are decoded by name, decimal and hexadecimal number. An unknown one and a
        // lone ampersand stay as they were written.
        QTest::newRow("entities") << "<p>a &amp; b &lt;c&gt; &#233;&#x263A; &nbsp;&bogus; &</p>"
                                  << "a & b <c> é☺ &bogus; &";
        QTest::newRow("scriptStyleCommentsImages")
            << "<style>p{}</style><p>Kept<!-- <p>gone</p> --><img src=\"x.png\"><script>alert(1)</script></p>"
            << "Kept";
        // A zero-width space follows every 40 characters, so 100 of them split into 40, 40 and 20.
        // The dialog can then wrap a word that would otherwise stretch it.
        QTest::newRow("longWordGetsBreakOpportunities")
            << QString(QLatin1Char('x')).repeated(100)
            << QString(QLatin1Char('x')).repeated(40) + QChar(0x200b) + QString(QLatin1Char('x')).repeated(40) + QChar(0x200b)
                   + QString(QLatin1Char('x')).repeated(20);
        // Cells of a row are joined with a middle dot and each row becomes a line, so no table
        // reaches the document.
        QTest::newRow("tablesFlattened") << "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
                                         << "a · b\nc";
        // Five levels in, five items out: text below the deepest allowed level is kept, and only
        // its indentation is limited, which the next test checks.
        QTest::newRow("nestedListsStopAtTheDeepest")
            << "<ul><li>1<ul><li>2<ul><li>3<ul><li>4<ul><li>5</li></ul></li></ul></li></ul></li></ul></li></ul>"
            << "• 1\n• 2\n• 3\n• 4\n• 5";
        // A tag without its closing bracket drops the rest, so no half address shows up as text.
        QTest::newRow("unfinishedTagEndsTheNotes") << "<p>Start</p><a href=\"https://x.org/" << "Start";
        // An angle bracket that starts no tag is ordinary text.
        QTest::newRow("strayAngle") << "<p>1 < 2 and 3 <= 4</p>" << "1 < 2 and 3 <= 4";
        // U+202E would reverse the direction of the text after it and could disguise what is
        // shown, so it is removed like the control character before it.
        QTest::newRow("controlCharacters") << QStringLiteral("<p>a\u0007b\u202Ec</p>") << "abc";
        // 100,000 open tags holding two letters: depth alone must neither fail nor count as
        // truncation.
        QTest::newRow("deepMarkup") << QString(QStringLiteral("<div><b>")).repeated(50000) + QStringLiteral("x</b>y")
                                    << "xy";
    }
    void releaseNotesBoundedForm()
    {
        QFETCH(QString, notes);
        QFETCH(QString, shown);
        const ReleaseNotes bounded = boundReleaseNotes(notes);
        QCOMPARE(bounded.toPlainText(), shown);
        // Cleaning up is not cutting: the flag is for notes that went over a limit, and none of
        // these rows does.
        QVERIFY(!bounded.truncated);
    }

    void releaseNotesKeepStructureAndWebLinksOnly()
    {
        const ReleaseNotes notes = boundReleaseNotes(
            u"<ul><li>a<ul><li>b<ul><li>c<ul><li>d<ul><li>e</li></ul></li></ul></li></ul></li></ul></li></ul>"
            "<p><a href=\"https://schemora.example.org/x\">web</a> <a href=\"file:///etc/passwd\">file</a> "
            "<i>it</i></p>");
        QList<int> levels;
        for (const NotesBlock &block : notes.blocks)
            if (block.kind == NotesBlock::Kind::ListItem)
                levels.append(block.level);
        // The fifth list is held at level 4, so `e` becomes a neighbour of `d` and not its child.
        QCOMPARE(levels, (QList<int>{1, 2, 3, 4, 4}));
        const NotesBlock &last = notes.blocks.back();
        // Three runs and not five: without its link, "file" is plain text like the spaces around
        // it and merges with them into one run.
        QCOMPARE(last.runs.size(), 3);
        QCOMPARE(last.runs[0],
                 (NotesRun{QStringLiteral("web"), false, false, QUrl(QStringLiteral("https://schemora.example.org/x"))}));
        QVERIFY(!last.runs[1].link.isValid()); // a file link keeps its text only
        QVERIFY(last.runs[2].italic && last.runs[2].text.trimmed() == QLatin1String("it"));

        // Also checks the written document, since a refused address could otherwise come back when
        // the blocks are turned into rich text. Each level has its own bullet sign, and `d` and
        // `e` share one.
        QTextDocument document;
        writeReleaseNotes(document, notes);
        QCOMPARE(document.toPlainText(), QStringLiteral("• a\n◦ b\n▪ c\n‣ d\n‣ e\nweb file it"));
        QVERIFY(!document.toHtml().contains(QStringLiteral("file:///")));
        QVERIFY(document.toHtml().contains(QStringLiteral("https://schemora.example.org/x")));
    }

    void releaseNotesLimits_data()
    {
        // Each row goes over a limit in its own way: total length, a single word without breaks,
        // the number of lines or paragraphs, and characters made of two UTF-16 units.
        QTest::addColumn<QString>("notes");
        QTest::newRow("longPlainText") << QString(QStringLiteral("word ")).repeated(100000);
        QTest::newRow("oneLongWord") << QString(200000, QLatin1Char('x'));
        QTest::newRow("manyLines") << QString(QStringLiteral("line\n")).repeated(100000);
        QTest::newRow("manyParagraphs") << QString(QStringLiteral("<p>p</p>")).repeated(100000);
        QTest::newRow("surrogatePairs") << QStringLiteral("<p>") + QString(QStringLiteral("😀")).repeated(20000);
    }
    void releaseNotesLimits()
    {
        QFETCH(QString, notes);
        const ReleaseNotes bounded = boundReleaseNotes(notes);
        QVERIFY(bounded.truncated);
        QVERIFY(bounded.blocks.size() <= kMaxNotesBlocks);
        qsizetype characters = 0; // shown ones: the invisible break opportunities do not count
        for (const NotesBlock &block : bounded.blocks)
            for (const NotesRun &run : block.runs) {
                // Counts code points and not UTF-16 units, so an emoji counts once. The break
                // opportunities are taken off again because the limit is on what the reader sees.
                characters += run.text.toUcs4().size() - run.text.count(QChar(0x200b));
                // A run ending in a high surrogate would mean that the cut went through the middle
                // of a character. Calling back() also needs every run to hold text, so an empty
                // run must not occur.
                QVERIFY(!run.text.back().isHighSurrogate());
            }
        QVERIFY2(characters <= kMaxNotesCharacters, qPrintable(QString::number(characters)));
        // The ellipsis tells the reader that something was left out.
        QVERIFY(bounded.toPlainText().endsWith(QChar(0x2026)));
    }

    void shortTextCutsAndFlattens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << "1.2.3" << 10 << "1.2.3";
        // The ellipsis counts towards the maximum: five characters and the sign make six.
        QTest::newRow("cut") << "1.2.3.4.5.6" << 6 << "1.2.3…";
        // A control character turns into a space here, so `b` and `c` stay apart, whereas release
        // notes drop it and join its neighbours.
        QTest::newRow("whitespaceAndControls") << "  a\n\tb\u0001c  " << 10 << "a b c";
        // The emoji takes two units. Three units and the ellipsis would fit into four but would
        // keep only half of it, so the cut moves back to "ab".
        QTest::newRow("noHalfPair") << "ab😀cd" << 4 << "ab…";
    }
    void shortTextCutsAndFlattens()
    {
        QFETCH(QString, text);
        QFETCH(int, maximum);
        QFETCH(QString, expected);
        QCOMPARE(shortText(text, maximum), expected);
    }

    // The feeds that crashed the check or froze the window for seconds to minutes, through the
    // whole check: each ends in its answer, and what the dialog holds is bounded before any
    // layout runs (the time the window is blocked is measured in bench/updates).
    void hostileFeedsGiveBoundedAnswers_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("outcome");
        for (const hostilefeeds::Case &c : hostilefeeds::all()) {
            // Deep nesting is refused by the parser and ends in Failed. The other feeds are
            // well-formed but huge or awkward, so the update is still offered, with its texts cut
            // down.
            const bool refused = QByteArray(c.name).startsWith("nestedElements");
            QTest::newRow(c.name) << c.feed
                                  << int(refused ? UpdaterController::Outcome::Failed
                                                 : UpdaterController::Outcome::UpdateAvailable);
        }
    }
    void hostileFeedsGiveBoundedAnswers()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, outcome);
        LoopbackHttpServer server;
        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::with(200, feed));
        Delegate delegate;
        UpdaterOptions opts = options(server.url(QStringLiteral("/appcast.xml")), "1.0");
        // Longer than the two minutes the spy waits below, so a slow transfer does not end as a
        // timeout answer of the controller.
        opts.timeout = std::chrono::minutes(5); // a loaded machine may serve 4 MB slowly
        UpdaterController controller(&delegate, opts);
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        controller.checkForUpdates();
        QVERIFY(ended.wait(120000));
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome(outcome));
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        // Checks every label and not only the notes, since titles and versions from the feed also
        // end up in labels.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            QVERIFY2(label->text().size() <= 1000, qPrintable(label->text().left(200)));
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            QVERIFY(box->informativeText().size() <= 1000);
        // Found only in dialogs that show notes; a failed check has no such view and skips this
        // block.
        if (auto *view = dialog->findChild<QTextBrowser *>(QStringLiteral("releaseNotes"))) {
            QTextDocument *document = view->document();
            // Looser than the limit on shown characters, by two for each block and eight more,
            // because characterCount() also counts what the document adds, such as the separators
            // between blocks.
            QVERIFY2(document->characterCount() <= kMaxNotesCharacters + 2 * kMaxNotesBlocks + 8,
                     qPrintable(QString::number(document->characterCount())));
            QVERIFY(document->blockCount() <= kMaxNotesBlocks + 1);
            // Qt represents a table as a child frame, so an empty list rules tables out as well as
            // nested frames.
            QVERIFY(document->rootFrame()->childFrames().isEmpty()); // no tables, nothing nested
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                QVERIFY(block.blockFormat().indent() <= kMaxNotesListDepth);
        }
        // Grabbing forces the layout and painting that would otherwise wait until the dialog is
        // drawn, so a text that breaks the layout shows up here.
        QVERIFY(!dialog->grab().isNull()); // laid out and painted
        saveSnapshot(QStringLiteral("update-hostile-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())), dialog);
    }

    // The whole check against a real HTTP server: what the user sees for each kind of answer.
    void checkShowsTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("shownText");

        // The same feed serves three rows; only the installed version and the beta setting change
        // the answer.
        const QByteArray feed = appcast(item("1.1.0") + item("1.2.0-beta1", "beta"));
        using O = UpdaterController::Outcome;
        QTest::newRow("stableWithBetaOff") << 200 << feed << "1.0.0" << false << int(O::UpdateAvailable)
                                           << "1.1.0 (display)";
        QTest::newRow("betaWithBetaOn") << 200 << feed << "1.0.0" << true << int(O::UpdateAvailable)
                                        << "1.2.0-beta1 (display)";
        // 1.1.0 is installed and the newer beta is not allowed, so the answer is "up to date", not
        // a hint at the beta.
        QTest::newRow("newestAlready") << 200 << feed << "1.1.0" << false << int(O::UpToDate) << "up to date";
        QTest::newRow("malformedFeed") << 200 << QByteArray("<rss><channel><item>") << "1.0.0" << false
                                       << int(O::Failed) << "not well-formed";
        QTest::newRow("serverError") << 500 << QByteArray("oops") << "1.0.0" << false << int(O::Failed) << "500";
    }
    void checkShowsTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(QString, current);
        QFETCH(bool, beta);
        QFETCH(int, outcome);
        QFETCH(QString, shownText);

        LoopbackHttpServer server;
        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::with(status, feed));
        Delegate delegate;
        if (beta)
            delegate.channels = {QStringLiteral("beta")};
        UpdaterController controller(&delegate, options(server.url(QStringLiteral("/appcast.xml")), current));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);

        controller.checkForUpdates();
        // The check counts as running as soon as the call returns, before the event loop has done
        // anything.
        QVERIFY(controller.checkInProgress());
        QVERIFY(ended.wait());
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome(outcome));
        QVERIFY(!controller.checkInProgress());
        // The channels are asked for once in each check, in the failing rows too.
        QCOMPARE(delegate.asked, 1);

        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        // The window handed over in the options is the dialog's parent, and the answer blocks that
        // window only, not the whole application.
        QCOMPARE(dialog->parentWidget(), m_window.get());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY2(dialogText(dialog).contains(shownText), qPrintable(dialogText(dialog)));
        dialog->close();
    }

    // Each answer says what happened, in one sentence that ends once.
    void answersSayWhatHappened_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("notSaid");
        using O = UpdaterController::Outcome;
        // The parser's message ends in a full stop of its own. It has to be taken off inside the
        // brackets, or the sentence would end in ".).".
        QTest::newRow("truncatedFeed") << QByteArray("/truncated.xml") << int(O::Failed) << "checkFailedDialog"
                                       << "(line 1: Premature end of document)." << ".).";
        QTest::newRow("redirectLoop") << QByteArray("/loop.xml") << int(O::Failed) << "checkFailedDialog"
                                      << "redirected too many times" << "“";
        // The user should read that the target could not be reached, not the status code of the
        // redirect that led there.
        QTest::newRow("redirectToUnreachableHttps") << QByteArray("/away.xml") << int(O::Failed) << "checkFailedDialog"
                                                    << "could not be reached" << "302";
        // A newer version without a usable page gets its own answer, since saying "up to date"
        // would be untrue.
        QTest::newRow("newerItemWithoutWebLink") << QByteArray("/nolink.xml") << int(O::NoDownloadPage)
                                                 << "noDownloadPageDialog"
                                                 << "Schemora 9.0 (display) is available, but it has no usable download page."
                                                 << "up to date";
        // With 1.1.0 beside it the check offers that one: an older update that can be downloaded
        // goes before a newer one that cannot.
        QTest::newRow("newerItemWithoutWebLinkBesideAnOlderOne")
            << QByteArray("/nolinkandold.xml") << int(O::UpdateAvailable) << "updateAvailableDialog"
            << "Schemora 1.1.0 (display) is now available" << "no usable";
    }
    void answersSayWhatHappened()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, outcome);
        QFETCH(QString, objectName);
        QFETCH(QString, said);
        QFETCH(QString, notSaid);

        QTcpServer closed; // a port on which nothing listens
        // Listening for a moment lets the system pick a free port. Once it is closed again, a
        // connection to it is refused at once and needs no timeout.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();

        const QByteArray noLink = "<item><link>javascript:alert(1)</link><sparkle:version>9.0</sparkle:version>"
                                  "<sparkle:shortVersionString>9.0 (display)</sparkle:shortVersionString></item>";
        LoopbackHttpServer server;
        server.setResponse("/truncated.xml", LoopbackHttpServer::Response::with(200, "<rss><channel><item>"));
        // The two addresses point at each other, so only a limit on the number of redirects can
        // end this check.
        server.setResponse("/loop.xml", LoopbackHttpServer::Response::redirect("/loop2.xml"));
        server.setResponse("/loop2.xml", LoopbackHttpServer::Response::redirect("/loop.xml"));
        server.setResponse("/away.xml", LoopbackHttpServer::Response::redirect(
                                            "https://127.0.0.1:" + QByteArray::number(closedPort) + "/appcast.xml"));
        server.setResponse("/nolink.xml", LoopbackHttpServer::Response::with(200, appcast(noLink)));
        server.setResponse("/nolinkandold.xml", LoopbackHttpServer::Response::with(200, appcast(noLink + item("1.1.0"))));
        Delegate delegate;
        UpdaterController controller(&delegate, options(server.url(QString::fromLatin1(path)), "1.0"));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        controller.checkForUpdates();
        QVERIFY(ended.wait());
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome(outcome));
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), objectName);
        const QString text = dialogText(dialog);
        QVERIFY2(text.contains(said), qPrintable(text));
        QVERIFY2(!text.contains(notSaid), qPrintable(text));
        // Applies to every row: no message may end twice, whatever text was put into it.
        QVERIFY2(!text.contains(QLatin1String("..")) && !text.contains(QLatin1String(".).")), qPrintable(text));
        // One first request and up to five redirects make six.
        QVERIFY(server.requests().size() <= 6); // a loop is asked once per hop, five hops at most
    }

    void downloadOpensThePageAndLaterDoesNot()
    {
        LoopbackHttpServer server;
        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::with(200, appcast(item("1.1.0"))));
        Delegate delegate;
        UpdaterController controller(&delegate, options(server.url(QStringLiteral("/appcast.xml")), "1.0.0"));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);

        /* 1. "Later" closes the dialog and opens nothing */
        controller.checkForUpdates();
        QVERIFY(ended.wait());
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        // The click closes the dialog, so the next openDialog() cannot return this one again.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("laterButton")), Qt::LeftButton);
        QVERIFY(m_browser.opened.isEmpty());

        /* 2. "Download" hands the item's page to the browser; nothing is fetched from it */
        controller.checkForUpdates();
        QVERIFY(ended.wait());
        dialog = openDialog();
        QVERIFY(dialog);
        // Taken after the second check is done, so any request on top of it could only come from
        // the click.
        const int requestsBefore = int(server.requests().size());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("downloadButton")), Qt::LeftButton);
        // The address is the <link> of the item, not the archive named in its enclosure: the
        // program opens a page and downloads nothing itself.
        QCOMPARE(m_browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://schemora.example.org/download/1.1.0"))});
        QCOMPARE(int(server.requests().size()), requestsBefore);
    }

    void releaseNotesLoadNothing()
    {
        // A local image the notes point at: rich text must not pull it in.
        const QString imagePath = xdgFixture()->root() + QStringLiteral("/secret.png");
        // The image really exists and is valid. Without it, the empty results further down could
        // simply mean that there was nothing to load.
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(imagePath));
        // Names the image both as a file address and as a bare path, since a text view may resolve
        // the two in different ways.
        const QByteArray notes = "<description><![CDATA[<h1>Fixed</h1><img src=\"file://" + imagePath.toUtf8()
            + "\"><img src=\"" + imagePath.toUtf8() + "\"><a href=\"file:///etc/passwd\">x</a>]]></description>";
        LoopbackHttpServer server;
        server.setResponse("/appcast.xml",
                           LoopbackHttpServer::Response::with(
                               200, appcast("<item><link>https://e.org/d</link>" + notes
                                            + "<enclosure sparkle:version=\"2.0\"/></item>")));
        Delegate delegate;
        UpdaterController controller(&delegate, options(server.url(QStringLiteral("/appcast.xml")), "1.0"));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        controller.checkForUpdates();
        QVERIFY(ended.wait());
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        auto *view = dialog->findChild<QTextBrowser *>(QStringLiteral("releaseNotes"));
        QVERIFY(view);
        QVERIFY(view->toPlainText().contains(QStringLiteral("Fixed")));
        QVERIFY(!view->toPlainText().contains(QStringLiteral("<h1>")));
        // The image is gone from the document itself, so no later layout can ask for it.
        QVERIFY(!view->document()->toHtml().contains(QStringLiteral("<img")));
        view->grab(); // lays the notes out and paints them
        for (const QString &src : {QStringLiteral("file://") + imagePath, imagePath}) {
            // Asks the view and the document directly, as the layout would, so loading stays
            // refused even if an image tag did get through.
            QVERIFY(view->loadResource(QTextDocument::ImageResource, QUrl(src)).isNull());
            QVERIFY(view->document()->resource(QTextDocument::ImageResource, QUrl(src)).isNull());
        }
        /* a link to a local file is neither followed nor handed to a handler */
        Q_EMIT view->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
        QVERIFY(m_browser.opened.isEmpty());
        QVERIFY(view->source().isEmpty());
    }

    // A server that takes the request and never answers: the window goes on, and the check ends
    // with "could not check" once the timeout passes. A second check meanwhile starts nothing.
    void silentServerTimesOutWithoutFreezing()
    {
        LoopbackHttpServer server;
        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::silence());
        Delegate delegate;
        UpdaterOptions opts = options(server.url(QStringLiteral("/appcast.xml")), "1.0.0");
        // Short enough for a quick test, yet long enough for the ticker to prove its point: 600 ms
        // hold about thirty ticks of 20 ms.
        opts.timeout = std::chrono::milliseconds(600);
        UpdaterController controller(&delegate, opts);
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);

        controller.checkForUpdates();
        QSignalSpy received(&server, &LoopbackHttpServer::requestReceived);
        // Waits until the server has the request, so the second check below surely falls within
        // the first.
        QVERIFY(received.wait());
        controller.checkForUpdates(); // runs already: ignored
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome::Failed);
        // A blocked event loop would give hardly any ticks. Ten of the possible thirty leave room
        // for a busy machine.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(server.requests().size(), 1);
        // One connection as well as one request: the ignored check did not even connect.
        QCOMPARE(server.connectionCount(), 1);

        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("checkFailedDialog"));
        QVERIFY2(dialogText(dialog).contains(QStringLiteral("did not answer")), qPrintable(dialogText(dialog)));
    }

    // While a check runs the user sees that it does and the window goes on working; asking again
    // brings the same progress window forward, and the one answer comes when the check ends.
    void checkShowsItsProgressThenOneAnswer()
    {
        LoopbackHttpServer server;
        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::silence());
        Delegate delegate;
        UpdaterController controller(&delegate, options(server.url(QStringLiteral("/appcast.xml")), "1.0.0"));
        // All three spies exist before the check starts, as the first change of state is emitted
        // during the call itself.
        QSignalSpy changed(&controller, &UpdaterController::checkInProgressChanged);
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        QSignalSpy received(&server, &LoopbackHttpServer::requestReceived);

        controller.checkForUpdates();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.front().front().toBool(), true);
        // QPointer turns null when the dialog is destroyed, which is how the test later sees that
        // the progress window is gone.
        QPointer<QDialog> progress = openDialog();
        QVERIFY(progress);
        QCOMPARE(progress->objectName(), QStringLiteral("checkingDialog"));
        QCOMPARE(progress->windowModality(), Qt::NonModal); // the window is not blocked meanwhile
        auto *busy = progress->findChild<QProgressBar *>(QStringLiteral("checkingProgress"));
        QVERIFY(busy && busy->isVisible());
        // Qt draws a moving indicator when the minimum equals the maximum.
        QCOMPARE(busy->minimum(), busy->maximum()); // a busy indicator, not a false measure
        QVERIFY2(dialogText(progress).contains(QStringLiteral("Checking for updates to Schemora…")),
                 qPrintable(dialogText(progress)));

        QVERIFY(received.wait());
        saveSnapshot(QStringLiteral("update-check-in-progress.png"), progress);
        controller.checkForUpdates(); // runs already: the same window, no second request
        QCOMPARE(visibleDialogs().size(), 1);
        QCOMPARE(visibleDialogs().front(), progress.data());
        // Asking again must not announce a state that already holds.
        QCOMPARE(changed.size(), 1);

        // Releases the request held so far. Version 1.0.0 is the installed one, so the answer is
        // "up to date".
        server.answerHeld(LoopbackHttpServer::Response::with(200, appcast(item("1.0.0"))));
        QVERIFY(ended.wait());
        QCOMPARE(ended.size(), 1);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.back().front().toBool(), false);
        QVERIFY(!controller.checkInProgress());
        // The progress window may be destroyed only once the event loop runs again, so this
        // retries for a while.
        QTRY_VERIFY(!progress);
        QCOMPARE(visibleDialogs().size(), 1);
        QCOMPARE(visibleDialogs().front()->objectName(), QStringLiteral("upToDateDialog"));
        QCOMPARE(server.requests().size(), 1);
    }

    // "Cancel" in the progress window ends the check with nothing shown; the next check runs anew.
    void cancelEndsTheCheckWithoutAnAnswer()
    {
        LoopbackHttpServer server;
        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::silence());
        Delegate delegate;
        UpdaterController controller(&delegate, options(server.url(QStringLiteral("/appcast.xml")), "1.0.0"));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        QSignalSpy received(&server, &LoopbackHttpServer::requestReceived);

        controller.checkForUpdates();
        QVERIFY(received.wait());
        QPointer<QDialog> progress = openDialog();
        QVERIFY(progress);
        auto *cancel = progress->findChild<QPushButton *>(QStringLiteral("cancelCheckButton"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // No waiting here: the check has to end within the click itself.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome::Cancelled);
        QVERIFY(!controller.checkInProgress());
        // Once the progress window is gone no other may be visible, because a cancelled check owes
        // the user no answer.
        QTRY_VERIFY(!progress);
        QVERIFY(visibleDialogs().isEmpty());

        server.setResponse("/appcast.xml", LoopbackHttpServer::Response::with(200, appcast(item("1.1.0"))));
        controller.checkForUpdates();
        QVERIFY(ended.wait());
        // Two in all, the cancelled check and this one. A third would be the first request
        // reporting after its end.
        QCOMPARE(ended.size(), 2); // the cancelled fetch never answers late
        QCOMPARE(ended.back().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome::UpdateAvailable);
        QTRY_COMPARE(visibleDialogs().size(), 1);
        QCOMPARE(visibleDialogs().front()->objectName(), QStringLiteral("updateAvailableDialog"));
    }

    void insecureFeedAddressIsNotFetched_data()
    {
        QTest::addColumn<QUrl>("feed");
        // The loopback server's address is accepted in the other tests; plain http to another host
        // is not, and neither is a local file or an empty address.
        QTest::newRow("plainHttpElsewhere") << QUrl(QStringLiteral("http://schemora.example.org/appcast.xml"));
        QTest::newRow("fileUrl") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("empty") << QUrl();
    }
    void insecureFeedAddressIsNotFetched()
    {
        QFETCH(QUrl, feed);
        Delegate delegate;
        UpdaterController controller(&delegate, options(feed, "1.0"));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        controller.checkForUpdates();
        // QSignalSpy::wait() sees only signals sent while it waits. The refusal therefore has to
        // come through the event loop and not from within checkForUpdates(), although there is
        // nothing to fetch.
        QVERIFY(ended.wait());
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome::Failed);
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY2(dialogText(dialog).contains(QStringLiteral("secure")), qPrintable(dialogText(dialog)));
    }

    void redirectToInsecureAddressIsRefused()
    {
        LoopbackHttpServer server;
        // The redirect target is never asked: the check stops at the 3xx.
        server.setResponse("/appcast.xml",
                           LoopbackHttpServer::Response::redirect("http://schemora.example.org/appcast.xml"));
        Delegate delegate;
        UpdaterController controller(&delegate, options(server.url(QStringLiteral("/appcast.xml")), "1.0"));
        QSignalSpy ended(&controller, &UpdaterController::checkEnded);
        controller.checkForUpdates();
        QVERIFY(ended.wait());
        QCOMPARE(ended.front().front().value<UpdaterController::Outcome>(), UpdaterController::Outcome::Failed);
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        // The message has to name the redirect, since the address the user configured was itself
        // acceptable.
        QVERIFY2(dialogText(dialog).contains(QStringLiteral("redirected")), qPrintable(dialogText(dialog)));
    }

private:
    // The ten seconds keep a stuck test finite; tests that depend on the timeout set their own.
    UpdaterOptions options(const QUrl &feed, const QString &current)
    {
        UpdaterOptions opts;
        opts.feedUrl = feed;
        opts.currentVersion = current;
        opts.timeout = std::chrono::seconds(10);
        // Captures the plain pointer, which stays valid until cleanup() resets m_window. A
        // controller must therefore not outlive its test function.
        QWidget *window = m_window.get();
        opts.window = [window] { return window; };
        return opts;
    }

    QList<QDialog *> visibleDialogs() const
    {
        QList<QDialog *> open;
        // Searches all children and keeps the visible ones, since a closed dialog may remain a
        // child until it is deleted.
        for (QDialog *dialog : m_window->findChildren<QDialog *>())
            if (dialog->isVisible())
                open.append(dialog);
        return open;
    }

    // With SCHEMORA_SNAPSHOT_DIR set: the window with `dialog` over it, as the screen shows them.
    void saveSnapshot(const QString &name, QWidget *dialog) const
    {
        const QString folder = qEnvironmentVariable("SCHEMORA_SNAPSHOT_DIR");
        // Does nothing in a normal run, so the tests write no pictures unless asked to.
        if (folder.isEmpty())
            return;
        // A failing check in this helper returns from the helper only: the test is marked as
        // failed, but its remaining steps still run.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QImage picture(m_window->size(), QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, m_window->grab());
        // Turns screen positions into positions within the picture: with the window at (100, 100)
        // and the dialog at (150, 130), the dialog is drawn at (50, 30).
        const QRect area(dialog->geometry().topLeft() - m_window->geometry().topLeft(), dialog->size());
        painter.drawPixmap(area.topLeft(), dialog->grab());
        painter.setPen(QColor(0, 0, 0, 120)); // no window manager draws its frame offscreen
        // drawRect() with a one-pixel pen covers one pixel more than the width and height. Moving
        // only the top left corner by one therefore puts the line just outside the dialog on all
        // four sides.
        painter.drawRect(area.adjusted(-1, -1, 0, 0));
        painter.end();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(picture.save(folder + QLatin1Char('/') + name));
        // Saves the dialog alone as well, since in the combined picture a dialog larger than the
        // window is cut off.
        QVERIFY(dialog->grab().save(folder + QStringLiteral("/dialog-") + name));
    }

    // Gives the first visible dialog or null, so callers check the result first. Where exactly one
    // dialog must be open, the tests count with visibleDialogs().
    QDialog *openDialog() const
    {
        for (QDialog *dialog : m_window->findChildren<QDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    static QString dialogText(QDialog *dialog)
    {
        // A message box's text may appear twice, once from its properties and once from its
        // labels. That does no harm, as callers only look for parts of the text.
        QStringList texts;
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            texts << box->text() << box->informativeText();
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(QLatin1Char('\n'));
    }

    // A member and not a local, since the handlers set in initTestCase() refer to it through all
    // tests; init() empties its list each time.
    UrlCatcher m_browser;
    std::unique_ptr<QWidget> m_window;
};

SCHEMORA_TEST_MAIN(TestUpdates)
#include "tst_updates.moc"

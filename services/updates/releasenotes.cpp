/*
 * Turns a feed's release notes, HTML or plain text, into a bounded list of blocks and writes that
 * list into a QTextDocument. boundReleaseNotes picks HtmlReader or readPlainText, and both push
 * their text into a Builder, which enforces the character and block limits and collapses white
 * space. HtmlReader cuts its input at each '<' and keeps the open tags on a stack, from which it
 * derives the next block's kind and the next text's format. Both readers stop once the Builder is
 * full, and finish() then hands over the block still being written. shortText stands apart and
 * cuts single lines for labels.
 */
#include "services/updates/releasenotes.h"

#include "platform/links.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <optional>

namespace services::updates {

namespace {

constexpr QChar kEllipsis(0x2026);
// Counted in UTF-16 units since the last space or break. A word of 100 letters gets a break
// opportunity before its 41st and its 81st letter.
constexpr int kMaxUnbrokenLength = 40;

// Leaves out the no-break space, which Builder::text tests for itself: in a tag it must not
// separate attributes, while in text it collapses like any other space.
bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

// Characters that would draw nothing sensible or move the text around: shown as nothing.
bool isInvisibleControl(QChar c)
{
    // Besides the control codes this covers the line and paragraph separators, which would start a
    // new block when inserted into a document, and the bidirectional embeddings, overrides and
    // isolates, which could reorder the text around them.
    const char16_t u = c.unicode();
    return (u < 0x20 && !isHtmlSpace(c)) || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029
        || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

// ASCII only, so that a tag name ends at the first letter outside it, whatever the Unicode
// category.
bool isAsciiAlnum(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The entities release notes use; any other stays as written.
struct NamedEntity
{
    const char *name;
    char16_t character;
};
// Matched with case, so "&AMP;" stays as written. Keep the array's size equal to the number of
// entries: a spare slot would hold a null name.
constexpr std::array<NamedEntity, 21> kEntities{{
    {"amp", u'&'},      {"lt", u'<'},        {"gt", u'>'},       {"quot", u'"'},    {"apos", u'\''},
    {"nbsp", 0x00a0},   {"mdash", 0x2014},   {"ndash", 0x2013},  {"hellip", 0x2026}, {"copy", 0x00a9},
    {"reg", 0x00ae},    {"trade", 0x2122},   {"laquo", 0x00ab},  {"raquo", 0x00bb}, {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"ldquo", 0x201c},   {"rdquo", 0x201d},  {"bull", 0x2022}, {"middot", 0x00b7},
    {"shy", 0x00ad},
}};

// Decodes the entity at `text[at]` ('&'); appends it and returns the characters used, or 0.
qsizetype decodeEntity(QStringView text, qsizetype at, QString &out)
{
    // Looked for among the next few characters only, so that many '&' cost no more than one.
    const qsizetype found = text.sliced(at + 1, std::min<qsizetype>(12, text.size() - at - 1)).indexOf(QLatin1Char(';'));
    if (found < 0)
        return 0;
    // For "&amp;" at 10, `found` is 3, the semicolon is at 14, the body is the three characters
    // "amp" and the result is 5.
    const qsizetype semicolon = at + 1 + found;
    const QStringView body = text.sliced(at + 1, semicolon - at - 1);
    if (body.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = (body.size() > 1 && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X')))
            ? body.sliced(2).toUInt(&ok, 16)
            : body.sliced(1).toUInt(&ok, 10);
        // No digits, a stray character or a number too large for uint: the reference stays in the
        // text as written.
        if (!ok)
            return 0;
        // Zero, surrogates and values past U+10FFFF are no characters to encode; they become the
        // replacement character, and the reference still counts as used.
        const char32_t c = (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) ? 0xfffd : code;
        out += QString::fromUcs4(&c, 1);
        return semicolon - at + 1;
    }
    for (const NamedEntity &entity : kEntities) {
        if (body == QLatin1StringView(entity.name)) {
            out += QChar(entity.character);
            return semicolon - at + 1;
        }
    }
    return 0;
}

// Makes a single pass and never looks at its own output again, so "&amp;lt;" gives "&lt;" and not
// "<". An '&' that starts no known entity is copied like any other character.
QString decodeEntities(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (const qsizetype used = decodeEntity(text, i, out)) {
                i += used - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// What a tag means for the layout. Block, Heading, ListItem, List and Pre start a new block when
// they open and when they close; Cell only separates; Bold, Italic and Link change the format;
// Other does neither and is kept on the stack just to pair with its closing tag.
enum class Tag {
    Block,
    Heading,
    ListItem,
    List,
    Cell,
    Bold,
    Italic,
    Link,
    Pre,
    Other,
};

// `name` is what a closing tag is compared with. `link` is set for Tag::Link only, and stays empty
// when the address was refused.
struct OpenTag
{
    QString name;
    Tag tag;
    QUrl link;
};

// Expects the lower-case name that readTag gives. An unknown name becomes Other, so its text is
// kept and runs on in the current block.
Tag tagOf(const QString &name)
{
    static const QStringList blocks{
        QStringLiteral("p"),          QStringLiteral("div"),     QStringLiteral("dl"),      QStringLiteral("dt"),
        QStringLiteral("dd"),         QStringLiteral("table"),   QStringLiteral("thead"),   QStringLiteral("tbody"),
        QStringLiteral("tfoot"),      QStringLiteral("tr"),      QStringLiteral("caption"), QStringLiteral("blockquote"),
        QStringLiteral("section"),    QStringLiteral("article"), QStringLiteral("header"),  QStringLiteral("footer"),
        QStringLiteral("nav"),        QStringLiteral("aside"),   QStringLiteral("main"),    QStringLiteral("figure"),
        QStringLiteral("figcaption"), QStringLiteral("address"), QStringLiteral("details"), QStringLiteral("summary"),
        QStringLiteral("center"),     QStringLiteral("form"),    QStringLiteral("fieldset"), QStringLiteral("body"),
        QStringLiteral("html"),
    };
    if (name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6'))
        return Tag::Heading;
    if (name == QLatin1String("li"))
        return Tag::ListItem;
    if (name == QLatin1String("ul") || name == QLatin1String("ol") || name == QLatin1String("menu"))
        return Tag::List;
    if (name == QLatin1String("td") || name == QLatin1String("th"))
        return Tag::Cell;
    if (name == QLatin1String("b") || name == QLatin1String("strong"))
        return Tag::Bold;
    if (name == QLatin1String("i") || name == QLatin1String("em") || name == QLatin1String("cite"))
        return Tag::Italic;
    if (name == QLatin1String("a"))
        return Tag::Link;
    if (name == QLatin1String("pre"))
        return Tag::Pre;
    if (blocks.contains(name))
        return Tag::Block;
    return Tag::Other;
}

// These elements have no closing tag. On the stack they would stay open until an outer element
// closed, and use up kMaxNotesTagDepth.
bool isVoid(const QString &name)
{
    static const QStringList names{
        QStringLiteral("br"),   QStringLiteral("hr"),     QStringLiteral("img"),   QStringLiteral("input"),
        QStringLiteral("meta"), QStringLiteral("link"),   QStringLiteral("area"),  QStringLiteral("base"),
        QStringLiteral("col"),  QStringLiteral("embed"),  QStringLiteral("source"), QStringLiteral("track"),
        QStringLiteral("wbr"),  QStringLiteral("param"),
    };
    return names.contains(name);
}

// Elements whose content is no text for the reader.
bool skipsContent(const QString &name)
{
    static const QStringList names{
        QStringLiteral("script"), QStringLiteral("style"),  QStringLiteral("head"),   QStringLiteral("title"),
        QStringLiteral("template"), QStringLiteral("svg"),  QStringLiteral("math"),   QStringLiteral("iframe"),
        QStringLiteral("object"), QStringLiteral("noscript"), QStringLiteral("select"), QStringLiteral("textarea"),
    };
    return names.contains(name);
}

class Builder
{
public:
    [[nodiscard]] bool full() const { return m_full; }

    // Adds text in the current format. State carries over between calls, so a space or a long word
    // that spans several tags is treated as if it came in one piece.
    void text(QStringView text, bool preformatted)
    {
        for (const QChar c : text) {
            if (m_full)
                return;
            if (isInvisibleControl(c))
                continue;
            if (isHtmlSpace(c) || c == QChar(0x00a0)) {
                // Only line breaks are kept in preformatted text; its runs of spaces collapse as
                // elsewhere. The block started here is a plain paragraph, even inside a list item.
                if (preformatted && c == QLatin1Char('\n')) {
                    breakBlock();
                    continue;
                }
                // The space waits until a visible character follows, so white space around a block
                // is lost and "a \n b" becomes "a b". At the start of a block hasText() is false
                // and nothing is remembered.
                m_pendingSpace = m_pendingSpace || hasText();
                continue;
            }
            if (m_pendingSpace) {
                m_pendingSpace = false;
                append(QLatin1Char(' '));
                m_wordLength = 0;
            }
            // Qt's line breaking looks for a word boundary first, over the whole word each line:
            // a very long word costs quadratic time. An invisible break opportunity bounds it.
            if (++m_wordLength > kMaxUnbrokenLength && !c.isLowSurrogate()) {
                appendBreakOpportunity();
                m_wordLength = 1;
            }
            append(c);
        }
    }

    // Goes into the last run whatever its format, and is not counted in m_characters, so the
    // breaks take nothing from the text's allowance.
    void appendBreakOpportunity()
    {
        if (hasText() && !m_full)
            m_current.runs.back().text += QChar(0x200b); // zero width space
    }

    // Text of a table cell after another cell's.
    void cellSeparator()
    {
        // The first cell of a row has no text before it and gets no separator. The waiting space
        // is dropped because the separator brings its own: "<td>A</td> <td>B</td>" gives "A · B".
        if (hasText()) {
            m_pendingSpace = false;
            for (const QChar c : QStringView(u" · "))
                append(c);
        }
    }

    // Starts no run by itself: append() compares these values with the last run's, so tags without
    // text between them leave no empty runs.
    void setFormat(bool bold, bool italic, const QUrl &link)
    {
        m_bold = bold;
        m_italic = italic;
        m_link = link;
    }

    // Ends the block being written; the next text starts a block of `kind`.
    void breakBlock(NotesBlock::Kind kind = NotesBlock::Kind::Paragraph, int level = 0)
    {
        if (m_full)
            return;
        // A block without text is replaced, not stored, so adjacent tags that each break, such as
        // "</p><p>", leave no empty block.
        if (hasText()) {
            // Tested only when a block is complete: the 201st block with text is collected, then
            // dropped here, and its loss is what marks the notes as truncated. Exactly 200 blocks
            // are not truncated.
            if (m_notes.blocks.size() >= kMaxNotesBlocks) {
                stop();
                return;
            }
            m_notes.blocks.append(std::move(m_current));
        }
        // m_current was moved from or holds nothing worth keeping; either way it must be set anew
        // before more text arrives.
        m_current = NotesBlock{kind, level, {}};
        m_pendingSpace = false;
        m_wordLength = 0;
    }

    // From here on text() and breakBlock() do nothing, and the readers leave their loops.
    // m_current is left alone so that finish() can still store it.
    void stop()
    {
        m_full = true;
        m_notes.truncated = true;
    }

    // Moves the notes out, so a Builder serves for one text and finish() is its last call.
    ReleaseNotes finish()
    {
        const bool truncated = m_notes.truncated;
        // breakBlock() returns at once while m_full is set, and the last block, cut at the
        // character limit, would be lost.
        m_full = false;
        breakBlock();
        m_notes.truncated = m_notes.truncated || truncated;
        return std::move(m_notes);
    }

private:
    [[nodiscard]] bool hasText() const { return !m_current.runs.isEmpty(); }

    void append(QChar c)
    {
        // Tested before adding, so text of exactly 3,000 characters is not marked as truncated;
        // the 3,001st is refused and sets the mark. Spaces and cell separators count as well.
        if (m_characters >= kMaxNotesCharacters) {
            stop();
            return;
        }
        // A new run starts only where the format differs from the last run's, so text split over
        // several calls stays in one run.
        if (m_current.runs.isEmpty() || m_current.runs.back().bold != m_bold || m_current.runs.back().italic != m_italic
            || m_current.runs.back().link != m_link)
            m_current.runs.append(NotesRun{{}, m_bold, m_italic, m_link});
        m_current.runs.back().text += c;
        if (!c.isHighSurrogate()) // a surrogate pair counts once and is never cut apart
            ++m_characters;
    }

    ReleaseNotes m_notes;
    NotesBlock m_current;
    qsizetype m_characters = 0;
    bool m_pendingSpace = false;
    int m_wordLength = 0; // characters since the last break opportunity
    bool m_full = false;
    bool m_bold = false;
    bool m_italic = false;
    QUrl m_link;
};

// `href` has its entities decoded but is otherwise as the feed gave it; HtmlReader::open decides
// whether it is a web address.
struct ParsedTag
{
    QString name; // lower case
    bool closing = false;
    bool selfClosing = false;
    QString href;
    qsizetype end = 0; // just after the '>'
};

// Reads the tag starting at `html[at]` ('<' followed by a letter or '/'); none when it has no end.
std::optional<ParsedTag> readTag(QStringView html, qsizetype at)
{
    ParsedTag tag;
    qsizetype i = at + 1;
    if (i < html.size() && html[i] == QLatin1Char('/')) {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < html.size() && isAsciiAlnum(html[i]))
        ++i;
    tag.name = html.sliced(nameStart, i - nameStart).toString().toLower();
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == QLatin1Char('>')) {
            tag.end = i + 1;
            return tag;
        }
        // Holds only when nothing but white space follows before the '>': an attribute after it
        // takes it back. In "<a href=/x/>" the slashes belong to the unquoted value, and the tag
        // is not self-closing.
        if (c == QLatin1Char('/')) {
            tag.selfClosing = true;
            ++i;
            continue;
        }
        if (isHtmlSpace(c)) {
            ++i;
            continue;
        }
        tag.selfClosing = false;
        const qsizetype attrStart = i;
        while (i < html.size() && !isHtmlSpace(html[i]) && html[i] != QLatin1Char('=') && html[i] != QLatin1Char('>')
               && html[i] != QLatin1Char('/'))
            ++i;
        const QStringView attribute = html.sliced(attrStart, i - attrStart);
        while (i < html.size() && isHtmlSpace(html[i]))
            ++i;
        // An attribute without a value. `i` is already on the next character to look at, so the
        // outer loop takes it from there.
        if (i >= html.size() || html[i] != QLatin1Char('='))
            continue;
        ++i;
        while (i < html.size() && isHtmlSpace(html[i]))
            ++i;
        if (i >= html.size())
            break;
        QStringView value;
        // A quoted value is skipped as a whole, so a '>' inside it does not end the tag.
        if (html[i] == QLatin1Char('"') || html[i] == QLatin1Char('\'')) {
            const qsizetype close = html.indexOf(html[i], i + 1);
            if (close < 0)
                return std::nullopt;
            value = html.sliced(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const qsizetype valueStart = i;
            while (i < html.size() && !isHtmlSpace(html[i]) && html[i] != QLatin1Char('>'))
                ++i;
            value = html.sliced(valueStart, i - valueStart);
        }
        // The length is measured before decoding. A longer address is ignored and leaves the
        // link's text without a link; of several href attributes the last accepted one counts.
        if (attribute.compare(QLatin1String("href"), Qt::CaseInsensitive) == 0 && value.size() <= 2048)
            tag.href = decodeEntities(value);
    }
    return std::nullopt;
}

class HtmlReader
{
public:
    // Alternates between the text up to the next '<' and the markup there. Each step moves `i`
    // forward, so the loop ends.
    ReleaseNotes read(QStringView html)
    {
        qsizetype i = 0;
        while (i < html.size() && !m_builder.full()) {
            const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
            const qsizetype textEnd = lt < 0 ? html.size() : lt;
            // Entities are decoded only after the text has been cut at '<', so "&lt;b&gt;" is
            // shown as "<b>" and never read as a tag.
            if (textEnd > i)
                m_builder.text(decodeEntities(html.sliced(i, textEnd - i)), m_preDepth > 0);
            if (lt < 0)
                break;
            i = markup(html, lt);
        }
        return m_builder.finish();
    }

private:
    // Handles the markup at `html[lt]` ('<'); returns where the text goes on.
    qsizetype markup(QStringView html, qsizetype lt)
    {
        const QStringView rest = html.sliced(lt);
        // Must come before the "<!" case: a comment may contain '>', as in "<!-- a > b -->", and
        // would end too early there.
        if (rest.startsWith(QLatin1String("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), lt + 4);
            return close < 0 ? html.size() : close + 3;
        }
        if (rest.startsWith(QLatin1String("<!")) || rest.startsWith(QLatin1String("<?"))) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), lt);
            return close < 0 ? html.size() : close + 1;
        }
        const bool tagStart = rest.size() > 1
            && (isAsciiAlnum(rest[1]) || (rest[1] == QLatin1Char('/') && rest.size() > 2 && isAsciiAlnum(rest[2])));
        // A '<' that starts no tag, as in "a < b", is text. Going on just after it keeps the rest
        // for the next round.
        if (!tagStart) {
            m_builder.text(u"<", m_preDepth > 0);
            return lt + 1;
        }
        const std::optional<ParsedTag> tag = readTag(html, lt);
        // Giving up here also keeps the time linear: going on after the '<' would let each of many
        // unfinished tags scan to the end again.
        if (!tag)
            return html.size(); // an unfinished tag ends the notes
        if (tag->closing) {
            close(tag->name);
        } else if (skipsContent(tag->name)) {
            if (tag->selfClosing)
                return tag->end;
            // The content is skipped without being parsed, so a '<' in a script opens nothing.
            // Without a closing tag the rest of the notes is skipped.
            const qsizetype close = html.indexOf(QLatin1String("</") + tag->name, tag->end, Qt::CaseInsensitive);
            if (close < 0)
                return html.size();
            const qsizetype gt = html.indexOf(QLatin1Char('>'), close);
            return gt < 0 ? html.size() : gt + 1;
        } else {
            open(*tag);
        }
        return tag->end;
    }

    void open(const ParsedTag &tag)
    {
        // Comes before the isVoid test, which lists both names and would return without the line
        // break.
        if (tag.name == QLatin1String("br") || tag.name == QLatin1String("hr")) {
            breakBlock();
            return;
        }
        if (isVoid(tag.name) || tag.selfClosing)
            return;
        // Only the number of such tags is kept. The limit also bounds the stack walks in close(),
        // breakBlock() and updateFormat() to 32 steps.
        if (m_stack.size() >= kMaxNotesTagDepth) {
            ++m_ignored;
            return;
        }
        const Tag kind = tagOf(tag.name);
        QUrl link;
        if (kind == Tag::Link)
            link = platform::Links::webAddress(tag.href.trimmed()).value_or(QUrl());
        // Has to precede breakBlock() and updateFormat(), which both read the stack: a "<li>" must
        // already be on it for its block to become a list item.
        m_stack.append(OpenTag{tag.name, kind, link});
        if (kind == Tag::Pre)
            ++m_preDepth;
        if (kind == Tag::Cell)
            m_builder.cellSeparator();
        else if (kind != Tag::Bold && kind != Tag::Italic && kind != Tag::Link && kind != Tag::Other)
            breakBlock();
        updateFormat();
    }

    void close(const QString &name)
    {
        // While the count is above zero a closing tag is taken to end one of the ignored tags, by
        // number and not by name, and the stack stays as it is.
        if (m_ignored > 0) {
            --m_ignored;
            return;
        }
        // Looks for the innermost open tag of that name; a closing tag that matches none is
        // ignored. Tags opened inside it are closed with it: in "<b><i>x</b>" the "</b>" ends
        // both.
        qsizetype at = m_stack.size() - 1;
        while (at >= 0 && m_stack[at].name != name)
            --at;
        if (at < 0)
            return;
        bool blockEnds = false;
        while (m_stack.size() > at) {
            const Tag kind = m_stack.back().tag;
            if (kind == Tag::Pre)
                --m_preDepth;
            blockEnds = blockEnds || (kind != Tag::Bold && kind != Tag::Italic && kind != Tag::Link
                                      && kind != Tag::Other && kind != Tag::Cell);
            m_stack.removeLast();
        }
        // One break after all tags are gone, so that the next block's kind comes from what is
        // still open: text after a nested list belongs to the outer item again.
        if (blockEnds)
            breakBlock();
        updateFormat();
    }

    // The next block's kind follows the innermost heading or list item still open.
    void breakBlock()
    {
        // Counts lists, not items, so list items left unclosed do not deepen the level. An item
        // inside two lists gets level 2, one outside any list level 1, and one inside six level 4.
        int lists = 0;
        for (const OpenTag &open : std::as_const(m_stack))
            lists += open.tag == Tag::List ? 1 : 0;
        for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
            if (m_stack[i].tag == Tag::Heading) {
                m_builder.breakBlock(NotesBlock::Kind::Heading);
                return;
            }
            if (m_stack[i].tag == Tag::ListItem) {
                m_builder.breakBlock(NotesBlock::Kind::ListItem, std::clamp(lists, 1, kMaxNotesListDepth));
                return;
            }
        }
        m_builder.breakBlock();
    }

    // Computes the format afresh from the whole stack, so closing one of two nested bold tags
    // leaves the text bold. The innermost link wins, even when its address was refused and is
    // empty.
    void updateFormat()
    {
        bool bold = false;
        bool italic = false;
        QUrl link;
        for (const OpenTag &open : std::as_const(m_stack)) {
            bold = bold || open.tag == Tag::Bold || open.tag == Tag::Heading;
            italic = italic || open.tag == Tag::Italic;
            if (open.tag == Tag::Link)
                link = open.link;
        }
        m_builder.setFormat(bold, italic, link);
    }

    Builder m_builder;
    QList<OpenTag> m_stack;
    int m_ignored = 0; // tags opened beyond kMaxNotesTagDepth and not yet closed
    int m_preDepth = 0;
};

// Each line becomes a paragraph and empty lines vanish, since breakBlock() stores no empty block.
// The '\r' of a "\r\n" is only a waiting space, which the break drops.
ReleaseNotes readPlainText(QStringView text)
{
    Builder builder;
    qsizetype i = 0;
    while (i < text.size() && !builder.full()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), i);
        if (end < 0)
            end = text.size();
        builder.text(text.sliced(i, end - i), false);
        builder.breakBlock();
        i = end + 1;
    }
    return builder.finish();
}

} // namespace

// List items get a bullet but no indentation, and link addresses are not written.
QString ReleaseNotes::toPlainText() const
{
    QStringList lines;
    for (const NotesBlock &block : blocks) {
        QString line = block.kind == NotesBlock::Kind::ListItem ? QStringLiteral("• ") : QString();
        for (const NotesRun &run : block.runs)
            line += run.text;
        lines.append(line);
    }
    if (truncated)
        lines.append(QString(kEllipsis));
    return lines.join(QLatin1Char('\n'));
}

ReleaseNotes boundReleaseNotes(QStringView notes)
{
    // Qt's own test looks at the start only; the whole text never reaches Qt's HTML parser.
    if (Qt::mightBeRichText(notes.first(std::min<qsizetype>(notes.size(), 4096)).toString()))
        return HtmlReader().read(notes);
    return readPlainText(notes);
}

void writeReleaseNotes(QTextDocument &document, const ReleaseNotes &notes)
{
    // One bullet for each level, so level 2 takes bullets[1]. Raising kMaxNotesListDepth needs
    // more entries here, or the added levels get a null character.
    static constexpr std::array<char16_t, kMaxNotesListDepth> bullets{0x2022, 0x25e6, 0x25aa, 0x2023};
    document.setIndentWidth(16); // list levels, as a list's own bullet would indent
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    bool first = true;
    // An empty document already has one block. The first call formats that block, since inserting
    // would leave a blank line on top; later calls insert with an empty character format, so that
    // a link's look does not carry over.
    const auto newBlock = [&](const QTextBlockFormat &format) {
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format, QTextCharFormat());
        first = false;
    };
    for (const NotesBlock &block : notes.blocks) {
        QTextBlockFormat blockFormat;
        blockFormat.setBottomMargin(4);
        QTextCharFormat base;
        switch (block.kind) {
        case NotesBlock::Kind::Heading:
            // Reads `first` before newBlock() clears it: no gap above a heading that opens the
            // notes.
            blockFormat.setTopMargin(first ? 0 : 6);
            base.setProperty(QTextFormat::FontSizeAdjustment, 1);
            break;
        case NotesBlock::Kind::ListItem:
            blockFormat.setIndent(block.level);
            blockFormat.setBottomMargin(2);
            break;
        case NotesBlock::Kind::Paragraph:
            break;
        }
        newBlock(blockFormat);
        if (block.kind == NotesBlock::Kind::ListItem)
            cursor.insertText(QString(QChar(bullets[std::clamp(block.level, 1, kMaxNotesListDepth) - 1]))
                                  + QLatin1Char(' '),
                              base);
        for (const NotesRun &run : block.runs) {
            QTextCharFormat format = base;
            if (run.bold)
                format.setFontWeight(QFont::Bold);
            if (run.italic)
                format.setFontItalic(true);
            if (run.link.isValid()) {
                format.setAnchor(true);
                format.setAnchorHref(run.link.toString());
                format.setFontUnderline(true);
                // The palette is read while writing, so a document keeps its link colour when the
                // palette changes later.
                format.setForeground(QGuiApplication::palette().link());
                format.setToolTip(shortText(run.link.toDisplayString(), 200));
            }
            cursor.insertText(run.text, format);
        }
    }
    if (notes.truncated) {
        newBlock(QTextBlockFormat());
        cursor.insertText(QString(kEllipsis), QTextCharFormat());
    }
    cursor.endEditBlock();
}

QString shortText(QStringView text, int maximum)
{
    QString out;
    bool space = false;
    for (const QChar c : text) {
        // Here a control character separates words, whereas Builder::text drops it without a gap.
        // The space is written only before the next visible character, so none is left at either
        // end.
        if (c.isSpace() || isInvisibleControl(c)) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += c;
        // One place is kept for the "…": with a maximum of 5, "abcdefg" becomes "abcd…". A cut
        // after "abc " drops the space too and gives "abc…", and half a surrogate pair is never
        // left behind.
        if (out.size() > maximum) {
            out.truncate(std::max(0, maximum - 1));
            if (!out.isEmpty() && out.back().isHighSurrogate())
                out.chop(1);
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1);
            return out + kEllipsis;
        }
    }
    return out;
}

} // namespace services::updates

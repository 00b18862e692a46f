#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

class QTextDocument;

namespace services::updates {

// Release notes in the bounded form that the update dialog shows, whatever the feed held: a flat
// list of paragraphs, headings and list items with bold, italic and web links. Qt's rich-text
// engine never sees the feed's markup, so neither its layout cost nor its resource loading can be
// reached from the network.
struct NotesRun
{
    QString text;
    bool bold = false;
    bool italic = false;
    QUrl link; // a web address, or empty

    friend bool operator==(const NotesRun &, const NotesRun &) = default;
};

struct NotesBlock
{
    enum class Kind {
        Paragraph,
        Heading,
        ListItem,
    };
    Kind kind = Kind::Paragraph;
    int level = 0; // list nesting of a list item, 1 to kMaxNotesListDepth
    QList<NotesRun> runs;

    friend bool operator==(const NotesBlock &, const NotesBlock &) = default;
};

struct ReleaseNotes
{
    QList<NotesBlock> blocks;
    bool truncated = false; // the notes went on beyond the limits below

    [[nodiscard]] bool isEmpty() const { return blocks.isEmpty(); }
    [[nodiscard]] QString toPlainText() const; // blocks on lines of their own, "…" when truncated
};

// Limits of what is shown: characters of text in all, blocks, list nesting (deeper items are shown
// at the deepest level) and markup nesting (tags opened deeper are ignored, their text kept). The
// main thread lays the notes out in one go, at about 2 µs a character: 3,000 stay within a frame.
inline constexpr int kMaxNotesCharacters = 3000;
inline constexpr int kMaxNotesBlocks = 200;
inline constexpr int kMaxNotesListDepth = 4;
inline constexpr int kMaxNotesTagDepth = 32;

// Reads the feed's notes (HTML when Qt::mightBeRichText says so, else plain text) into the
// bounded form, in time linear in their length. Safe on any thread.
[[nodiscard]] ReleaseNotes boundReleaseNotes(QStringView notes);

// Writes the notes into an empty document, without any HTML parsing.
void writeReleaseNotes(QTextDocument &document, const ReleaseNotes &notes);

// `text` on one line for a label or a message: control characters become spaces, runs of white
// space one space, and a text longer than `maximum` characters is cut with "…".
[[nodiscard]] QString shortText(QStringView text, int maximum);

} // namespace services::updates

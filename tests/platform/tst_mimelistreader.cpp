/*
 * Gives the text of list files to MimeList::parse, each with the kind of file it is to be read as,
 * and checks which desktop IDs come out for one scheme. A row of groups_data() is a whole file
 * with the IDs expected as defaults, added and removed associations. groups() parses it once and
 * looks the scheme up in the three groups, and texts() turns each looked-up list, or its absence,
 * into strings that can be compared.
 */
#include "platform/mimelistreader.h"

#include <QTest>

using platform::IdList;
using platform::MimeList;

// Lets a Kind travel through a test data column, which stores its values by meta-type.
Q_DECLARE_METATYPE(MimeList::Kind)

namespace {

// Stands for a null result, meaning that the group has no such key. That keeps it apart from an
// empty list, which would mean a key without IDs.
const QStringList kNone{QStringLiteral("<no key>")};

QStringList texts(const IdList *ids)
{
    if (!ids)
        return kNone;
    QStringList result;
    for (const QByteArray &id : *ids)
        result << QString::fromUtf8(id);
    return result;
}

} // namespace

// The reader on canned text: what each group of a list file names for a scheme, as GIO's
// key-file reader reads it.
class TestMimeListReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void groups_data()
    {
        using Kind = MimeList::Kind;
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");

        // A closing semicolon ends the last ID and does not begin an empty one:
        // a.desktop;b.desktop; gives two IDs. The removed line shows that the semicolon may also
        // be left out.
        QTest::newRow("threeGroups")
            << QByteArray("[Default Applications]\nx-scheme-handler/mailto=a.desktop;b.desktop;\n"
                          "[Added Associations]\nx-scheme-handler/mailto=c.desktop;\n"
                          "[Removed Associations]\nx-scheme-handler/mailto=d.desktop\n")
            << Kind::Mimeapps << QByteArray("mailto") << QStringList{"a.desktop", "b.desktop"}
            << QStringList{"c.desktop"} << QStringList{"d.desktop"};
        // A cache has one group of its own, and its IDs are looked up as added associations.
        QTest::newRow("cacheGroupIsAdded")
            << QByteArray("[MIME Cache]\nx-scheme-handler/irc=x.desktop;y.desktop;\n") << Kind::Cache
            << QByteArray("irc") << kNone << QStringList{"x.desktop", "y.desktop"} << kNone;
        // The group that counts in a mimeapps.list is passed over when the same text is read as a
        // cache.
        QTest::newRow("cacheAddedAssociationsIgnored")
            << QByteArray("[Added Associations]\nx-scheme-handler/irc=x.desktop;\n") << Kind::Cache
            << QByteArray("irc") << kNone << kNone << kNone;
        // The default is expected although it comes last, so the groups that do not count for this
        // kind must be skipped and not end the reading.
        QTest::newRow("desktopSpecificMayNotAddOrRemove")
            << QByteArray("[Added Associations]\nx-scheme-handler/irc=a.desktop;\n"
                          "[Removed Associations]\nx-scheme-handler/irc=b.desktop;\n"
                          "[Default Applications]\nx-scheme-handler/irc=c.desktop;\n")
            << Kind::DesktopSpecific << QByteArray("irc") << QStringList{"c.desktop"} << kNone << kNone;
        QTest::newRow("defaultsListMayNotAdd")
            << QByteArray("[Added Associations]\nx-scheme-handler/irc=a.desktop;\n"
                          "[Default Applications]\nx-scheme-handler/irc=c.desktop;\n")
            << Kind::DefaultsList << QByteArray("irc") << QStringList{"c.desktop"} << kNone << kNone;
        // Two reasons to pass a line over: text/html is no scheme type, and the irc line is in a
        // group that means nothing here.
        QTest::newRow("otherTypesAndGroupsIgnored")
            << QByteArray("[Default Applications]\ntext/html=web.desktop\n[Other]\nx-scheme-handler/irc=o.desktop\n")
            << Kind::Mimeapps << QByteArray("irc") << kNone << kNone << kNone;
        QTest::newRow("commentsAndBlankLines")
            << QByteArray("# comment\n\n[Default Applications]\n# another\nx-scheme-handler/irc=a.desktop;b.desktop\n")
            << Kind::Mimeapps << QByteArray("irc") << QStringList{"a.desktop", "b.desktop"} << kNone << kNone;
        // The reader does not drop repeats; a.desktop is expected twice, in the order written.
        QTest::newRow("repeatsAsWritten")
            << QByteArray("[Added Associations]\nx-scheme-handler/irc=a.desktop;a.desktop;b.desktop;\n")
            << Kind::Mimeapps << QByteArray("irc") << kNone
            << QStringList{"a.desktop", "a.desktop", "b.desktop"} << kNone;
        QTest::newRow("noTrailingNewline")
            << QByteArray("[Default Applications]\nx-scheme-handler/irc=a.desktop") << Kind::Mimeapps
            << QByteArray("irc") << QStringList{"a.desktop"} << kNone << kNone;
        // GIO writes a desktop ID with a line feed in it as "\n".
        QTest::newRow("escapesUndone")
            << QByteArray("[Default Applications]\n"
                          "x-scheme-handler/irc=file\\nwith\\nnewlines.desktop;\\sspace.desktop;back\\\\slash.desktop;"
                          "semi\\;colon.desktop;tab\\t.desktop\n")
            << Kind::Mimeapps << QByteArray("irc")
            << QStringList{"file\nwith\nnewlines.desktop", " space.desktop", "back\\slash.desktop",
                           "semi;colon.desktop", "tab\t.desktop"}
            << kNone << kNone;
        // The file holds a backslash and a q, which is no key-file escape. The key then counts as
        // absent, not as a key with an empty list or with the raw text.
        QTest::newRow("badEscapeSkipsTheKey")
            << QByteArray("[Default Applications]\nx-scheme-handler/irc=bad\\q.desktop;\n"
                          "x-scheme-handler/ok=ok.desktop;\n")
            << Kind::Mimeapps << QByteArray("irc") << kNone << kNone << kNone;
        QTest::newRow("keyCaseKept")
            << QByteArray("[Default Applications]\nx-scheme-handler/MAILTO=upper.desktop;\n"
                          "x-scheme-handler/mailto=lower.desktop;\n")
            << Kind::Mimeapps << QByteArray("mailto") << QStringList{"lower.desktop"} << kNone << kNone;
        // Without the lower-case key beside it, the upper-case one still must not stand in for it.
        QTest::newRow("upperCaseKeyIsAnotherType")
            << QByteArray("[Default Applications]\nx-scheme-handler/MAILTO=upper.desktop;\n")
            << Kind::Mimeapps << QByteArray("mailto") << kNone << kNone << kNone;
        QTest::newRow("prefixCaseMatters")
            << QByteArray("[Default Applications]\nX-Scheme-Handler/mailto=upper.desktop;\n")
            << Kind::Mimeapps << QByteArray("mailto") << kNone << kNone << kNone;
        // The two groups of the same name count as one, and the later value replaces the earlier
        // one instead of being appended to it.
        QTest::newRow("lastOfRepeatedKeys")
            << QByteArray("[Default Applications]\nx-scheme-handler/irc=first.desktop\n"
                          "[Default Applications]\nx-scheme-handler/irc=second.desktop\n")
            << Kind::Mimeapps << QByteArray("irc") << QStringList{"second.desktop"} << kNone << kNone;
        // The key-file reader refuses the whole file, and GIO with it.
        QTest::newRow("lineThatIsNoKeyRefusesTheFile")
            << QByteArray("[Default Applications]\nx-scheme-handler/irc=a.desktop\njust some words\n")
            << Kind::Mimeapps << QByteArray("irc") << kNone << kNone << kNone;
        // The line after the group header would be good by itself, yet it is lost with the rest of
        // the file.
        QTest::newRow("keyBeforeAnyGroupRefusesTheFile")
            << QByteArray("x-scheme-handler/irc=a.desktop\n[Default Applications]\nx-scheme-handler/irc=b.desktop\n")
            << Kind::Mimeapps << QByteArray("irc") << kNone << kNone << kNone;
    }
    void groups()
    {
        QFETCH(QByteArray, text);
        QFETCH(MimeList::Kind, kind);
        QFETCH(QByteArray, scheme);
        QFETCH(QStringList, defaults);
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        // One parsed list serves the three lookups, so a row also shows that a line in one group
        // does not leak into another.
        const MimeList list = MimeList::parse(text, kind);
        QCOMPARE(texts(list.ids(MimeList::Group::Defaults, scheme)), defaults);
        QCOMPARE(texts(list.ids(MimeList::Group::Added, scheme)), added);
        QCOMPARE(texts(list.ids(MimeList::Group::Removed, scheme)), removed);
    }
};

// Parsing bytes needs no application object and no event loop.
QTEST_APPLESS_MAIN(TestMimeListReader)
#include "tst_mimelistreader.moc"

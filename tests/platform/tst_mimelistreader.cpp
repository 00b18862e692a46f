#include "platform/mimelistreader.h"

#include <QTest>

using platform::IdList;
using platform::MimeList;

namespace {

QStringList texts(const IdList &ids)
{
    QStringList result;
    for (const QByteArray &id : ids)
        result << QString::fromUtf8(id);
    return result;
}

} // namespace

// The reader on canned text: what each group of a list file names for a scheme.
class TestMimeListReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void groups_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isCache");
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");

        QTest::newRow("threeGroups")
            << QByteArray("[Default Applications]\nx-scheme-handler/mailto=a.desktop;b.desktop;\n"
                          "[Added Associations]\nx-scheme-handler/mailto=c.desktop;\n"
                          "[Removed Associations]\nx-scheme-handler/mailto=d.desktop\n")
            << false << QByteArray("mailto") << QStringList{"a.desktop", "b.desktop"}
            << QStringList{"c.desktop"} << QStringList{"d.desktop"};
        QTest::newRow("cacheGroupIsAdded")
            << QByteArray("[MIME Cache]\nx-scheme-handler/irc=x.desktop;y.desktop;\n") << true
            << QByteArray("irc") << QStringList{} << QStringList{"x.desktop", "y.desktop"} << QStringList{};
        QTest::newRow("cacheIgnoresListGroups")
            << QByteArray("[Default Applications]\nx-scheme-handler/irc=x.desktop;\n") << true
            << QByteArray("irc") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("otherTypesAndGroupsIgnored")
            << QByteArray("[Default Applications]\ntext/html=web.desktop\n[Other]\nx-scheme-handler/irc=o.desktop\n")
            << false << QByteArray("irc") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("commentsBlankLinesAndSpaces")
            << QByteArray("# comment\n\n[Default Applications]\n  x-scheme-handler/irc =  a.desktop ; b.desktop\n")
            << false << QByteArray("irc") << QStringList{"a.desktop", "b.desktop"} << QStringList{}
            << QStringList{};
        QTest::newRow("repeatsOnce")
            << QByteArray("[Added Associations]\nx-scheme-handler/irc=a.desktop;a.desktop;b.desktop;\n")
            << false << QByteArray("irc") << QStringList{} << QStringList{"a.desktop", "b.desktop"}
            << QStringList{};
        QTest::newRow("noTrailingNewline")
            << QByteArray("[Default Applications]\nx-scheme-handler/irc=a.desktop") << false
            << QByteArray("irc") << QStringList{"a.desktop"} << QStringList{} << QStringList{};
    }
    void groups()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, isCache);
        QFETCH(QByteArray, scheme);
        QFETCH(QStringList, defaults);
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        const MimeList list = MimeList::parse(text, isCache ? MimeList::Kind::Cache : MimeList::Kind::Associations);
        QCOMPARE(texts(list.ids(MimeList::Group::Defaults, scheme)), defaults);
        QCOMPARE(texts(list.ids(MimeList::Group::Added, scheme)), added);
        QCOMPARE(texts(list.ids(MimeList::Group::Removed, scheme)), removed);
    }
};

QTEST_APPLESS_MAIN(TestMimeListReader)
#include "tst_mimelistreader.moc"

// A folder's listing may only ever rule out a path a stat would not find.
#include "platform/folderlistings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using platform::FolderListings;

class TestFolderListings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ruleOutOnlyWhatIsGone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mayExist");
        QTest::addRow("file") << QStringLiteral("present.desktop") << true;
        QTest::addRow("missing") << QStringLiteral("gone.desktop") << false;
        QTest::addRow("dangling link: listed, left to a stat") << QStringLiteral("dangling.desktop") << true;
        QTest::addRow("folder of that name") << QStringLiteral("folder.desktop") << true;
        QTest::addRow("non-ASCII name") << QStringLiteral("Br\u00efefe \u4e2d.desktop") << true;
        QTest::addRow("non-ASCII, missing") << QStringLiteral("Br\u00efefe.desktop") << false;
        QTest::addRow("case differs") << QStringLiteral("Present.desktop") << false;
        QTest::addRow("prefix of a name") << QStringLiteral("present.deskto") << false;
    }
    void ruleOutOnlyWhatIsGone()
    {
        QFETCH(QString, name);
        QFETCH(bool, mayExist);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        for (const QString &file : {QStringLiteral("present.desktop"), QStringLiteral("Br\u00efefe \u4e2d.desktop")}) {
            QFile f(folder + u'/' + file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/dangling.desktop")));
        QVERIFY(QDir(folder).mkdir(QStringLiteral("folder.desktop")));

        const QString path = folder + u'/' + name;
        // Read on the third question about the folder; until then nothing is ruled out.
        FolderListings listings(3);
        QVERIFY(listings.mayExist(path));
        QVERIFY(listings.mayExist(folder + QStringLiteral("/other.desktop")));
        QCOMPARE(listings.mayExist(path), mayExist);
        QCOMPARE(listings.mayExist(path), mayExist);
        if (!mayExist)
            QVERIFY(!QFileInfo::exists(path));
        // Another folder's paths count apart and are not ruled out by this one's listing.
        QVERIFY(listings.mayExist(folder + QStringLiteral("/folder.desktop/gone.desktop")));
        QVERIFY(listings.mayExist(folder + QStringLiteral("/folder.desktop/gone.desktop")));
        QVERIFY(!listings.mayExist(folder + QStringLiteral("/folder.desktop/gone.desktop")));
        QCOMPARE(listings.mayExist(path), mayExist);
    }

    void unreadableOrGoneFolderRulesOutNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/no-such-folder/gone.desktop");
        FolderListings listings(1);
        QVERIFY(listings.mayExist(path));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("no-such-folder")));
        QVERIFY(listings.mayExist(path)); // a folder that could not be read is not read again
        QVERIFY(listings.mayExist(QStringLiteral("relative/gone.desktop")));
        // A path at the root is looked up in "/".
        const QString atRoot = QStringLiteral("/schemora-no-such-entry-20261219.desktop");
        QVERIFY(!listings.mayExist(atRoot));
    }
};

QTEST_GUILESS_MAIN(TestFolderListings)
#include "tst_folderlistings.moc"

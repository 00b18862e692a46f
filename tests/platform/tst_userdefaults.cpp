#include "platform/userdefaults.h"

#include "unreadablefile.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using platform::UserDefaults;

class TestUserDefaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void standardFileIsInConfigHome();
    void dataValuesRoundTripThroughTheFile();
    void onlyDataReadsAsData_data();
    void onlyDataReadsAsData();
    void booleans_data();
    void booleans();
    void failedWriteIsReportedAndRetried();
    void unreadableFileIsNotReplaced();
    void unparsableLineIsNoWriteFailure_data();
    void unparsableLineIsNoWriteFailure();
    void valueTextInFile_data();
    void valueTextInFile();

private:
    QString freshPath(const QString &name);
    static void writeFile(const QString &path, const QByteArray &contents);
};

QString TestUserDefaults::freshPath(const QString &name)
{
    const QString dir = xdgFixture()->root() + QStringLiteral("/defaults-") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir + QStringLiteral("/schemora.conf");
}

void TestUserDefaults::writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

void TestUserDefaults::standardFileIsInConfigHome()
{
    QCOMPARE(UserDefaults::standardFilePath(),
             xdgFixture()->configHome() + QStringLiteral("/schemora/schemora.conf"));
    UserDefaults defaults;
    QCOMPARE(defaults.filePath(), UserDefaults::standardFilePath());
    defaults.setBool(QStringLiteral("fetchBetaUpdates"), true);
    QVERIFY(defaults.sync());
    QVERIFY(QFile::exists(xdgFixture()->configHome() + QStringLiteral("/schemora/schemora.conf")));
}

void TestUserDefaults::dataValuesRoundTripThroughTheFile()
{
    const QString path = freshPath(QStringLiteral("roundtrip"));
    const QByteArray data("[{\"a\":\"b\\/c\"}]\n\x01\xff", 17);
    {
        UserDefaults defaults(path);
        QVERIFY(!defaults.dataForKey(QStringLiteral("URLHandler")));
        defaults.setData(QStringLiteral("URLHandler"), data);
        QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), data);
        QVERIFY(defaults.sync());
        QVERIFY(defaults.ok());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("URLHandler=@ByteArray("));

    UserDefaults again(path);
    QCOMPARE(again.dataForKey(QStringLiteral("URLHandler")), data);
}

void TestUserDefaults::onlyDataReadsAsData_data()
{
    QTest::addColumn<QByteArray>("fileContents");
    QTest::addColumn<bool>("isData");

    QTest::newRow("byteArray") << QByteArray("[General]\nURLHandler=@ByteArray([])\n") << true;
    QTest::newRow("emptyByteArray") << QByteArray("[General]\nURLHandler=@ByteArray()\n") << true;
    QTest::newRow("text") << QByteArray("[General]\nURLHandler=[]\n") << false;
    QTest::newRow("escapedAt") << QByteArray("[General]\nURLHandler=@@ByteArray([])\n") << false;
    QTest::newRow("listOfTexts") << QByteArray("[General]\nURLHandler=a, b\n") << false;
    QTest::newRow("boolean") << QByteArray("[General]\nURLHandler=true\n") << false;
    QTest::newRow("absent") << QByteArray("[General]\nother=@ByteArray([])\n") << false;
}

void TestUserDefaults::onlyDataReadsAsData()
{
    QFETCH(QByteArray, fileContents);
    QFETCH(bool, isData);

    const QString path = freshPath(QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, fileContents);
    UserDefaults defaults(path);
    QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")).has_value(), isData);
}

void TestUserDefaults::booleans_data()
{
    QTest::addColumn<QByteArray>("fileContents");
    QTest::addColumn<bool>("expected");

    QTest::newRow("true") << QByteArray("[General]\nfetchBetaUpdates=true\n") << true;
    QTest::newRow("false") << QByteArray("[General]\nfetchBetaUpdates=false\n") << false;
    QTest::newRow("absent") << QByteArray("[General]\n") << false;
    QTest::newRow("data") << QByteArray("[General]\nfetchBetaUpdates=@ByteArray(true)\n") << false;
    QTest::newRow("otherText") << QByteArray("[General]\nfetchBetaUpdates=yes\n") << false;
}

void TestUserDefaults::booleans()
{
    QFETCH(QByteArray, fileContents);
    QFETCH(bool, expected);

    const QString path = freshPath(QStringLiteral("bool-") + QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, fileContents);
    {
        UserDefaults defaults(path);
        QCOMPARE(defaults.boolForKey(QStringLiteral("fetchBetaUpdates")), expected);
        // A Boolean written here reads back as one, in this object and from the file.
        defaults.setBool(QStringLiteral("written"), !expected);
        QCOMPARE(defaults.boolForKey(QStringLiteral("written")), !expected);
        QVERIFY(!defaults.dataForKey(QStringLiteral("written")));
        QVERIFY(defaults.sync());
    }
    UserDefaults again(path);
    QCOMPARE(again.boolForKey(QStringLiteral("written")), !expected);
}

void TestUserDefaults::failedWriteIsReportedAndRetried()
{
    // 1. The settings folder's path is taken by a plain file: nothing can be written.
    const QString dir = xdgFixture()->root() + QStringLiteral("/blocked");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString blocker = dir + QStringLiteral("/schemora");
    writeFile(blocker, "not a folder");
    const QString path = blocker + QStringLiteral("/schemora.conf");

    UserDefaults defaults(path);
    defaults.setData(QStringLiteral("URLHandler"), QByteArray("[]"));
    QVERIFY(!defaults.sync());
    QVERIFY(!defaults.ok());
    // The value stays readable for this run.
    QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), QByteArray("[]"));

    // 2. A second failure is a failure too, not an old status.
    defaults.setBool(QStringLiteral("fetchBetaUpdates"), true);
    QVERIFY(!defaults.sync());

    // 3. Once the path is free, the next sync succeeds and writes everything still pending.
    QVERIFY(QFile::remove(blocker));
    QVERIFY(defaults.sync());
    QVERIFY(defaults.ok());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains("URLHandler=@ByteArray([])"), written.constData());
    QVERIFY2(written.contains("fetchBetaUpdates=true"), written.constData());
}

void TestUserDefaults::unreadableFileIsNotReplaced()
{
    const QString path = freshPath(QStringLiteral("unreadable"));
    const QByteArray contents("[General]\nURLHandler=@ByteArray([1])\nfetchBetaUpdates=true\n");
    writeFile(path, contents);
    auto readBack = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };

    // 1. The file exists but cannot be read: its values are unknown, which is not "absent".
    auto blocked = std::make_unique<UnreadableFile>(path);
    if (!blocked->active())
        QSKIP("this process cannot make a file unreadable to itself");
    auto defaults = std::make_unique<UserDefaults>(path);
    QVERIFY(defaults->readFailed());
    QVERIFY(!defaults->ok());
    QVERIFY(!defaults->dataForKey(QStringLiteral("URLHandler")));

    // 2. A write cannot go through while the file is unreadable.
    defaults->setBool(QStringLiteral("written"), true);
    QVERIFY(!defaults->sync());
    QVERIFY(defaults->readFailed());
    blocked->restore();
    QCOMPARE(readBack(), contents);

    // 3. Readable again: the next sync reads the file, keeps its values and adds the write.
    QVERIFY(defaults->sync());
    QVERIFY(!defaults->readFailed());
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), QByteArray("[1]"));
    QVERIFY(defaults->boolForKey(QStringLiteral("fetchBetaUpdates")));
    QVERIFY(readBack().contains("URLHandler=@ByteArray([1])"));
    QVERIFY(readBack().contains("written=true"));

    // 4. A file that is merely missing is no read failure.
    UserDefaults missing(freshPath(QStringLiteral("missing")));
    QVERIFY(!missing.readFailed());
    QVERIFY(missing.ok());
}

void TestUserDefaults::unparsableLineIsNoWriteFailure_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("wordsOnly") << QByteArray("just some words\nfetchBetaUpdates=true\n");
    QTest::newRow("wordsInGroup") << QByteArray("[General]\nfetchBetaUpdates=true\njust some words\n");
    QTest::newRow("unterminatedGroup") << QByteArray("[General\nfetchBetaUpdates=true\n");
}

void TestUserDefaults::unparsableLineIsNoWriteFailure()
{
    QFETCH(QByteArray, contents);
    const QString path = freshPath(QStringLiteral("unparsable-") + QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, contents);
    auto readBack = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // 1. Every write that reaches the file is a success, the first and the ones after it.
    {
        UserDefaults defaults(path);
        defaults.setData(QStringLiteral("URLHandler"), QByteArray("[1]"));
        QVERIFY(defaults.sync());
        QVERIFY(defaults.ok());
        QVERIFY(readBack().contains("URLHandler=@ByteArray([1])"));
        defaults.setData(QStringLiteral("URLHandler"), QByteArray("[2]"));
        QVERIFY(defaults.sync());
        QVERIFY(readBack().contains("URLHandler=@ByteArray([2])"));
        QVERIFY(defaults.sync()); // nothing pending
    }

    // 2. A write that does not reach the file is a failure, whatever the read met.
    writeFile(path, contents);
    UserDefaults defaults(path);
    const QString folder = QFileInfo(path).absolutePath();
    UnreadableFile blocked(folder);
    if (QFile probe(folder + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly))
        QSKIP("this process cannot keep itself from writing a folder");
    defaults.setData(QStringLiteral("URLHandler"), QByteArray("[3]"));
    QVERIFY(!defaults.sync());
    QVERIFY(!defaults.ok());
    blocked.restore();
    QVERIFY(defaults.sync());
    QVERIFY(readBack().contains("URLHandler=@ByteArray([3])"));
}

void TestUserDefaults::valueTextInFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("text"); // "<none>" when the file holds no line for the key

    QTest::newRow("beforeAnySection") << QByteArray("k=[a, \"b\"]\n") << QByteArray("[a, \"b\"]");
    QTest::newRow("generalAnyCase") << QByteArray("[general]\nk=1\n") << QByteArray("1");
    QTest::newRow("otherSectionOnly") << QByteArray("[Other]\nk=1\n") << QByteArray("<none>");
    QTest::newRow("escapedGeneralIsAGroup") << QByteArray("[%General]\nk=1\n") << QByteArray("<none>");
    QTest::newRow("lastLineWins") << QByteArray("k=1\n[Other]\nk=2\n[General]\nk=3\n") << QByteArray("3");
    QTest::newRow("commentLine") << QByteArray(";k=1\nk=2\n") << QByteArray("2");
    QTest::newRow("continuedLine") << QByteArray("k=a\\\n b\nj=2\n") << QByteArray("a\\\n b");
    QTest::newRow("equalsInQuotedKeyIsNotTheKey") << QByteArray("\"k=x\"=1\nk=2\n") << QByteArray("2");
    QTest::newRow("crlf") << QByteArray("k=1\r\nj=2\r\n") << QByteArray("1");
    QTest::newRow("missing") << QByteArray("j=1\n") << QByteArray("<none>");
}

void TestUserDefaults::valueTextInFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, text);
    const QString path = freshPath(QStringLiteral("text-") + QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, contents);
    UserDefaults defaults(path);
    const std::optional<QByteArray> found = defaults.valueTextInFile(QStringLiteral("k"));
    QCOMPARE(found.value_or("<none>"), text);
    // The settings see a value exactly where a line is found.
    QCOMPARE(defaults.hasKey(QStringLiteral("k")), found.has_value());
}

SCHEMORA_TEST_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"

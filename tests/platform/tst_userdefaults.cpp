/*
 * Checks UserDefaults, a key-value store kept in an INI file, against the bytes in that file and
 * against what QSettings reads from it. Some tests write a file by hand and read it through
 * UserDefaults; others set values, call sync and read them back with a second object. Values set
 * but not yet synced are shared between objects on one path, so tests of the file itself sync
 * first and let the writer go. Each slot with a _data twin runs once per row, and the row's tag is
 * part of the folder name, which keeps rows from meeting each other's files.
 */
#include "platform/userdefaults.h"

#include "unreadablefile.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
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
    void valuesReadAsQSettingsReadsThem_data();
    void valuesReadAsQSettingsReadsThem();
    void longRunsReadAsQSettingsReadsThem_data();
    void longRunsReadAsQSettingsReadsThem();
    void writtenValuesReadBack_data();
    void writtenValuesReadBack();
    void pendingChangesElsewhereAreSeen();
    void firstChangeKeepsTheFile();
    void fileUnreadableByTheFirstChange();

private:
    QString freshPath(const QString &name);
    // What QSettings reads from the file, as a process that never wrote it (one that did keeps
    // the values it wrote, with their types, instead of reading the file again).
    static QVariant readByQSettings(const QString &path, const QString &key);
    static bool foundByQSettings(const QString &path, const QString &key);
    static void writeFile(const QString &path, const QByteArray &contents);
};

// Deletes and recreates the folder for this name, so nothing from an earlier run is read. The file
// itself is not created: a test that needs one calls writeFile. A second call with the same name
// removes the first call's file, so a test that needs two files must use two names.
QString TestUserDefaults::freshPath(const QString &name)
{
    const QString dir = xdgFixture()->root() + QStringLiteral("/defaults-") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir + QStringLiteral("/schemora.conf");
}

namespace {
QString freshCopy(const QString &path)
{
    // The counter gives each copy a path not used before in this process, such as
    // schemora.conf.copy-1 and then .copy-2. QSettings shares parsed files by path, so a reused
    // path could answer from memory. QFile::copy also refuses a target that exists.
    static int copies = 0;
    const QString copy = path + QStringLiteral(".copy-%1").arg(++copies);
    // A failed copy ends the whole program, since a missing file would read as one without keys
    // and give a false yardstick.
    if (!QFile::copy(path, copy))
        qFatal("cannot copy %s", qPrintable(path));
    return copy;
}
} // namespace

QVariant TestUserDefaults::readByQSettings(const QString &path, const QString &key)
{
    return QSettings(freshCopy(path), QSettings::IniFormat).value(key);
}

// Asked separately from the value, because an absent key and a line holding @Invalid() both read
// as an invalid QVariant.
bool TestUserDefaults::foundByQSettings(const QString &path, const QString &key)
{
    return QSettings(freshCopy(path), QSettings::IniFormat).contains(key);
}

void TestUserDefaults::writeFile(const QString &path, const QByteArray &contents)
{
    // WriteOnly truncates, so the contents replace the whole file. The QFile closes when the
    // helper returns, which puts all bytes in place before the caller opens the path.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

void TestUserDefaults::standardFileIsInConfigHome()
{
    QCOMPARE(UserDefaults::standardFilePath(),
             xdgFixture()->configHome() + QStringLiteral("/schemora/schemora.conf"));
    // Without a path the object must choose the standard file by itself.
    UserDefaults defaults;
    QCOMPARE(defaults.filePath(), UserDefaults::standardFilePath());
    defaults.setBool(QStringLiteral("fetchBetaUpdates"), true);
    QVERIFY(defaults.sync());
    QVERIFY(QFile::exists(xdgFixture()->configHome() + QStringLiteral("/schemora/schemora.conf")));
}

void TestUserDefaults::dataValuesRoundTripThroughTheFile()
{
    const QString path = freshPath(QStringLiteral("roundtrip"));
    // The length is given by hand: 14 characters of JSON, a line feed, 0x01 and 0xff make 17. The
    // backslash, the quotes and the last three bytes cannot stand in the file as they are, so
    // escaping is tested along with the value.
    const QByteArray data("[{\"a\":\"b\\/c\"}]\n\x01\xff", 17);
    {
        UserDefaults defaults(path);
        QVERIFY(!defaults.dataForKey(QStringLiteral("URLHandler")));
        defaults.setData(QStringLiteral("URLHandler"), data);
        // Readable before any sync: a value that was set is answered from the pending changes.
        QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), data);
        QVERIFY(defaults.sync());
        QVERIFY(defaults.ok());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("URLHandler=@ByteArray("));

    // The first object has synced and is gone, so this value has to come through the file.
    UserDefaults again(path);
    QCOMPARE(again.dataForKey(QStringLiteral("URLHandler")), data);
}

void TestUserDefaults::onlyDataReadsAsData_data()
{
    QTest::addColumn<QByteArray>("fileContents");
    QTest::addColumn<bool>("isData");

    QTest::newRow("byteArray") << QByteArray("[General]\nURLHandler=@ByteArray([])\n") << true;
    // Empty data is still data: the optional must hold an empty array, which differs from having
    // no value.
    QTest::newRow("emptyByteArray") << QByteArray("[General]\nURLHandler=@ByteArray()\n") << true;
    QTest::newRow("text") << QByteArray("[General]\nURLHandler=[]\n") << false;
    // A doubled @ stands for a plain one, so this is the text "@ByteArray([])" and not data.
    QTest::newRow("escapedAt") << QByteArray("[General]\nURLHandler=@@ByteArray([])\n") << false;
    // An unquoted comma makes the value a list, even where every item is plain text.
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
    // The bytes spell "true", but tagged data is not taken for a Boolean.
    QTest::newRow("data") << QByteArray("[General]\nfetchBetaUpdates=@ByteArray(true)\n") << false;
    // QVariant's own toBool would call this true, as it does any text except an empty one, "0" and
    // "false". boolForKey accepts only the text "true".
    QTest::newRow("otherText") << QByteArray("[General]\nfetchBetaUpdates=yes\n") << false;
    // A line without a key before it (a damaged file) is skipped, as QSettings skips it.
    QTest::newRow("lineWithoutKeyBefore") << QByteArray("[General]\n=x\nfetchBetaUpdates=true\n") << true;
    QTest::newRow("equalsOnlyFirst") << QByteArray("=\nfetchBetaUpdates=true\n") << true;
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
        // Writing the opposite of the expected value lets the rows between them store both true
        // and false.
        QCOMPARE(defaults.boolForKey(QStringLiteral("written")), !expected);
        // A Boolean is stored as plain text, so it must not be offered as data.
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
    // The path leads through a plain file, so creating anything under it fails whatever the user's
    // permissions are. That is why this test needs no skip for privileged users.
    const QString path = blocker + QStringLiteral("/schemora.conf");

    UserDefaults defaults(path);
    defaults.setData(QStringLiteral("URLHandler"), QByteArray("[]"));
    // A failed sync must keep the change pending; step 3 relies on it.
    QVERIFY(!defaults.sync());
    QVERIFY(!defaults.ok());
    // The value stays readable for this run.
    QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), QByteArray("[]"));

    // 2. A second failure is a failure too, not an old status.
    defaults.setBool(QStringLiteral("fetchBetaUpdates"), true);
    QVERIFY(!defaults.sync());

    // 3. Once the path is free, the next sync succeeds and writes everything still pending.
    QVERIFY(QFile::remove(blocker));
    // Removing the blocker leaves no folder of that name, so sync has to create the folder as well
    // as the file.
    QVERIFY(defaults.sync());
    QVERIFY(defaults.ok());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // One value was set before the first failure and the other before the second. Finding both
    // shows that no failed sync dropped its changes.
    QVERIFY2(written.contains("URLHandler=@ByteArray([])"), written.constData());
    QVERIFY2(written.contains("fetchBetaUpdates=true"), written.constData());
}

void TestUserDefaults::unreadableFileIsNotReplaced()
{
    const QString path = freshPath(QStringLiteral("unreadable"));
    const QByteArray contents("[General]\nURLHandler=@ByteArray([1])\nfetchBetaUpdates=true\n");
    writeFile(path, contents);
    // The marker text keeps a file that cannot be opened apart from one that has been emptied, so
    // a comparison with the contents fails visibly in both cases.
    auto readBack = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };

    // 1. The file exists but cannot be read: its values are unknown, which is not "absent".
    auto blocked = std::make_unique<UnreadableFile>(path);
    // A privileged process may read a file whatever its mode says. Then the state under test
    // cannot be produced.
    if (!blocked->active())
        QSKIP("this process cannot make a file unreadable to itself");
    auto defaults = std::make_unique<UserDefaults>(path);
    QVERIFY(defaults->readFailed());
    QVERIFY(!defaults->ok());
    // The answer is the same as for an absent key, so a caller who needs to tell the two apart has
    // to ask readFailed.
    QVERIFY(!defaults->dataForKey(QStringLiteral("URLHandler")));

    // 2. A write cannot go through while the file is unreadable.
    defaults->setBool(QStringLiteral("written"), true);
    QVERIFY(!defaults->sync());
    QVERIFY(defaults->readFailed());
    // Restored before readBack, which would otherwise return its marker. The bytes must be exactly
    // the old ones: a file written from the pending change alone would have lost URLHandler and
    // fetchBetaUpdates.
    blocked->restore();
    QCOMPARE(readBack(), contents);

    // 3. Readable again: the next sync reads the file, keeps its values and adds the write.
    QVERIFY(defaults->sync());
    QVERIFY(!defaults->readFailed());
    // The same object that found nothing in step 1 now has the value, so sync has read the file
    // again and not just written to it.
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
    // A line without "=" makes QSettings report a format error although it reads the other lines.
    // A sync that went by that status alone would call a good write failed.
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
        // The second write starts from a file this object has already written, so an error left
        // over from the first read must not count against it either.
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
    // What matters here is whether a file can be created in the folder, so the probe tries exactly
    // that instead of asking active().
    if (QFile probe(folder + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly))
        QSKIP("this process cannot keep itself from writing a folder");
    defaults.setData(QStringLiteral("URLHandler"), QByteArray("[3]"));
    QVERIFY(!defaults.sync());
    QVERIFY(!defaults.ok());
    blocked.restore();
    // The value [3] was set before the failed sync and is not set again, so it must still have
    // been pending.
    QVERIFY(defaults.sync());
    QVERIFY(readBack().contains("URLHandler=@ByteArray([3])"));
}

void TestUserDefaults::valueTextInFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("text"); // "<none>" when the file holds no line for the key

    // The expected text is the raw text of the value: quotes and escapes stay as they are in the
    // file. Lines before any section count as belonging to [General].
    QTest::newRow("beforeAnySection") << QByteArray("k=[a, \"b\"]\n") << QByteArray("[a, \"b\"]");
    QTest::newRow("generalAnyCase") << QByteArray("[general]\nk=1\n") << QByteArray("1");
    QTest::newRow("otherSectionOnly") << QByteArray("[Other]\nk=1\n") << QByteArray("<none>");
    // The percent sign marks a real group that happens to be called General, so its key is
    // General/k and not k.
    QTest::newRow("escapedGeneralIsAGroup") << QByteArray("[%General]\nk=1\n") << QByteArray("<none>");
    // The k in [Other] is a different key. Of the two that belong to [General], 1 and 3, the later
    // one counts.
    QTest::newRow("lastLineWins") << QByteArray("k=1\n[Other]\nk=2\n[General]\nk=3\n") << QByteArray("3");
    QTest::newRow("commentLine") << QByteArray(";k=1\nk=2\n") << QByteArray("2");
    // A backslash at the end of a line joins the next one to it. The raw text keeps both the
    // backslash and the break, and decoding removes them later.
    QTest::newRow("continuedLine") << QByteArray("k=a\\\n b\nj=2\n") << QByteArray("a\\\n b");
    QTest::newRow("equalsInQuotedKeyIsNotTheKey") << QByteArray("\"k=x\"=1\nk=2\n") << QByteArray("2");
    QTest::newRow("crlf") << QByteArray("k=1\r\nj=2\r\n") << QByteArray("1");
    QTest::newRow("missing") << QByteArray("j=1\n") << QByteArray("<none>");
    QTest::newRow("byteOrderMark") << QByteArray("\xef\xbb\xbfk=1\n") << QByteArray("1");
    // Even a section with an empty name ends the part of the file where keys need no group.
    QTest::newRow("emptySectionIsAGroup") << QByteArray("[]\nk=1\n") << QByteArray("<none>");
    QTest::newRow("crlfContinuedLine") << QByteArray("k=a\\\r\n b\r\nj=2\r\n") << QByteArray("a\\\r\n b");
    // Inside quotes a line break belongs to the value, so the line ends only after the closing
    // quote.
    QTest::newRow("quotedLineBreak") << QByteArray("k=\"a\nb\"\nj=2\n") << QByteArray("\"a\nb\"");
    // The semicolon starts a comment, and the blank before it is trimmed too, which leaves just
    // "1".
    QTest::newRow("commentAfterValue") << QByteArray("k=1 ;c\nj=2\n") << QByteArray("1");
}

void TestUserDefaults::valueTextInFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, text);
    const QString path = freshPath(QStringLiteral("text-") + QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, contents);
    UserDefaults defaults(path);
    const std::optional<QByteArray> found = defaults.valueTextInFile(QStringLiteral("k"));
    // The marker stands in for an empty optional so that one comparison covers both cases; it
    // works because no row has that text as its value.
    QCOMPARE(found.value_or("<none>"), text);
    // QSettings sees a value exactly where a line is found, and so do the defaults.
    QCOMPARE(QSettings(path, QSettings::IniFormat).contains(QStringLiteral("k")), found.has_value());
    QCOMPARE(defaults.hasKey(QStringLiteral("k")), found.has_value());
}

void TestUserDefaults::valuesReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("text"); // after "k=", the file's last line
    QTest::addColumn<bool>("readHere");   // read without QSettings

    // A row with readHere false is one that iniValue declines to decode. rawValue must still
    // return for it what QSettings returns.
    const auto row = [](const char *name, const QByteArray &text, bool readHere = true) {
        QTest::newRow(name) << text << readHere;
    };
    row("plain", "true");
    row("empty", "");
    row("blanksAround", " \t padded text \t ");
    row("quotedBlanksKept", "\"  a  \"  ");
    row("blanksAfterClosingQuote", "\"a\"   b");
    row("quotesInside", "a\"b\"c");
    row("unterminatedQuote", "\"a, b");
    row("everyNamedEscape", "\\a\\b\\f\\n\\r\\t\\v\\\"\\?\\'\\\\");
    row("unknownEscapeDropped", "a\\qb");
    row("blankBeforeEscapeKept", "a \\t  ");
    row("hex", "\\x41\\x4a\\x7E");
    // A hex escape has no fixed length: \x0041 is one character, "A", and \x000000042 is "B".
    row("hexTakesEveryDigit", "\\x0041\\x000000042");
    // Only the low 16 bits count: 0x10041 becomes 0x0041, which is "A". In hexWrapsAboveLatin1,
    // 0x101041 becomes 0x1041, still above 0xff, so that text is declined.
    row("hexWrapsAt16Bits", "\\x10041");
    row("hexAboveLatin1", "\\x414", false);
    row("hexWrapsAboveLatin1", "\\x101041", false);
    row("hexWithoutDigit", "a\\xg");
    // Octal digits end at the first that is not one: \101 is "A", and \08 is a zero byte followed
    // by the character 8.
    row("octal", "\\101\\0\\08\\7");
    // Octal 400 is 256, the first value that no longer fits in one byte.
    row("octalAboveLatin1", "\\400", false);
    row("continuedLine", "a\\\n b");
    row("continuedCrLf", "a\\\r\n b");
    row("backslashAtEnd", "ab \\");
    row("hexEscapeAtEnd", "ab\\x20");
    row("hexMarkAtEnd", "ab \\x");
    row("octalAtEnd", "ab\\40");
    row("commentEndsValue", "a ;b");
    row("quotedSemicolon", "\"a;b\"");
    row("data", "@ByteArray(abc)");
    row("emptyData", "@ByteArray()");
    row("quotedData", "\"@ByteArray(a,b;c=d)\"");
    row("dataWithBlanks", "  @ByteArray( x )  ");
    row("dataEscapes", "@ByteArray(\\0\\x1\\x7f\\xff\\\"\\\\)");
    row("dataUnclosed", "@ByteArray(abc");
    row("dataEscapedAt", "@@ByteArray(abc)");
    row("taggedText", "@String(a\\0b)");
    row("unknownTag", "@foo(1)");
    row("atOnly", "@");
    row("invalid", "@Invalid()", false);
    row("variant", "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", false);
    row("rect", "@Rect(1 2 3 4)", false);
    row("size", "@Size(1 2)", false);
    row("point", "@Point(1 2)", false);
    row("list", "a, b", false);
    // The quotes take away the comma's meaning, so this stays one text, unlike the row before it.
    row("quotedComma", "\"a, b\"");
    row("utf8", "caf\xc3\xa9", false);
    // The length is given because the literal would otherwise end at its zero byte.
    row("nul", QByteArray("a\0b", 3));
    // The plain runs between these escapes are 2 and 10 bytes long, on either side of an
    // eight-byte word.
    row("shortRunsBetweenEscapes", "\\\"ab\\\"cd\\\\ef\\\"0123456789\\\"gh");
}

void TestUserDefaults::valuesReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readHere);

    // The value last in the file, and followed by other lines.
    const QByteArray tag = QTest::currentDataTag();
    // In the first file the text ends without a line break and k stands inside [General]. In the
    // second, k comes before any section, other lines follow, and the k=2 in [Other] must not be
    // picked up.
    const QList<std::pair<QString, QByteArray>> files{
        {freshPath(QStringLiteral("value-") + QString::fromLatin1(tag)), "[General]\nother=1\nk=" + text},
        {freshPath(QStringLiteral("value-then-") + QString::fromLatin1(tag)),
         "k=" + text + "\nafter=@ByteArray(x)\n[Other]\nk=2\n"}};
    for (const auto &[path, contents] : files) {
        writeFile(path, contents);
        UserDefaults defaults(path);
        // The neighbours are compared as well, because a text can run into them: after an
        // unterminated quote or a final backslash, the line for "after" becomes part of k. Keys
        // missing from one of the files also test hasKey on absent keys.
        for (const QString k : {"k", "after", "other"}) {
            const QVariant value = defaults.rawValue(k);
            const QVariant expected = readByQSettings(path, k);
            QCOMPARE(value.typeId(), expected.typeId());
            QCOMPARE(value, expected);
            // The type QSettings finds decides whether a key counts as data, and the text "true"
            // decides whether it is a true Boolean.
            QCOMPARE(defaults.dataForKey(k).has_value(), expected.typeId() == QMetaType::QByteArray);
            QCOMPARE(defaults.boolForKey(k), expected.toString() == QLatin1String("true"));
            QCOMPARE(defaults.hasKey(k), foundByQSettings(path, k));
        }
    }

    const std::optional<QVariant> read = platform::detail::iniValue(text);
    QCOMPARE(read.has_value(), readHere);
    if (read) {
        // The first file is the fitting yardstick, since nothing follows the text there, just as
        // nothing follows it in the argument of iniValue.
        const QVariant expected = readByQSettings(files.first().first, QStringLiteral("k"));
        QCOMPARE(read->typeId(), expected.typeId());
        QCOMPARE(*read, expected);
    }
}

void TestUserDefaults::longRunsReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("text"); // after "k=", the file's last line
    QTest::addColumn<bool>("readHere");   // read without QSettings

    // Long runs of plain bytes are read a word at a time: what ends a run, at each place around
    // the first two words of it, inside quotes and outside.
    const struct
    {
        const char *name;
        QByteArray text;
        bool readUnquoted;
    } enders[] = {{"escape", "\\t", true},          {"quote", "\"", true},
                  {"comma", ",", false},              {"semicolon", ";", true},
                  {"lineBreak", "\n", true},          {"continuedLine", "\\\n", true},
                  {"utf8", "\xc3\xa9", false},        {"tab", "\t", true}};
    for (const auto &ender : enders) {
        // Eight bytes make a word here, so these places fall at the start, in the middle and on
        // both sides of the boundaries at 8 and 16. With 8 enders, 9 places and both quotings
        // there are 144 rows.
        for (const int at : {0, 1, 2, 7, 8, 9, 15, 16, 17}) {
            // For "escape" at 2 this gives "pp", the two characters \t, 19 times "q" and a blank.
            // The long tail makes the reader take up whole words again after the interruption, and
            // the final blank is trimmed outside quotes but kept inside them.
            const QByteArray run = QByteArray(at, 'p') + ender.text + QByteArray(19, 'q') + " ";
            const QByteArray suffix = ender.name + QByteArray("-at-") + QByteArray::number(at);
            QTest::newRow(("unquoted-" + suffix).constData()) << run << ender.readUnquoted;
            // Within quotes a comma no longer makes a list, so only the UTF-8 bytes are still
            // declined.
            QTest::newRow(("quoted-" + suffix).constData()) << '"' + run + "\" " << !ender.text.startsWith('\xc3');
        }
    }
}

void TestUserDefaults::longRunsReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readHere);

    const QString path = freshPath(QStringLiteral("run-") + QString::fromLatin1(QTest::currentDataTag()));
    writeFile(path, "[General]\nk=" + text);
    // iniValue is given the whole text, even where an unquoted semicolon or line break ends the
    // value early. It has to stop where QSettings stops in the file.
    const std::optional<QVariant> read = platform::detail::iniValue(text);
    QCOMPARE(read.has_value(), readHere);
    if (read) {
        const QVariant expected = readByQSettings(path, QStringLiteral("k"));
        QCOMPARE(read->typeId(), expected.typeId());
        QCOMPARE(*read, expected);
    }
}

void TestUserDefaults::writtenValuesReadBack_data()
{
    QTest::addColumn<QVariant>("value");

    // All 256 byte values in rising and in falling order, so each byte meets both of its
    // neighbours before and after it.
    QByteArray every, reversed;
    for (int c = 0; c < 256; ++c) {
        every += char(c);
        reversed.prepend(char(c));
    }
    // QSettings escapes a byte after "\0" or "\x.." differently when it is a hexadecimal digit.
    QByteArray followed;
    // Six escaped bytes times nine followers give 54 pairs. If 0x1f followed by "a" were written
    // as \x1fa, it would read back as one character, so the follower needs an escape of its own;
    // "g" and the blank end the number by themselves.
    for (int c : {0, 1, 0x1f, 0x7f, 0x80, 0xff})
        for (char next : {'0', '7', '9', 'a', 'f', 'F', 'g', ' ', '\\'})
            followed += char(c) + QByteArray(1, next);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    QRandomGenerator random(20261219);
    QByteArray noise(4096, Qt::Uninitialized);
    for (char &c : noise)
        c = char(random.bounded(256));

    QTest::newRow("everyByte") << QVariant(every);
    QTest::newRow("everyByteReversed") << QVariant(reversed);
    QTest::newRow("escapesFollowedByDigits") << QVariant(followed);
    QTest::newRow("noise") << QVariant(noise);
    // 4096 * 64 bytes of noise and 16384 bytes of backslashes and quotes make 278528 bytes. In the
    // second part every byte needs an escape, so its text in the file is twice as long.
    QTest::newRow("large") << QVariant(noise.repeated(64) + QByteArray("\\\"", 2).repeated(8192));
    QTest::newRow("emptyData") << QVariant(QByteArray(""));
    QTest::newRow("blanksAround") << QVariant(QByteArray("  a  "));
    QTest::newRow("needsQuotes") << QVariant(QByteArray("a,b;c=d"));
    QTest::newRow("storedList") << QVariant(QByteArray(R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F","appUrl":"file:\/\/\/a b.desktop","urlScheme":"x"}])"));
    QTest::newRow("text") << QVariant(QStringLiteral("some text"));
    QTest::newRow("textWithEscapes") << QVariant(QStringLiteral("\"q\" back\\slash\ttab, comma; semi = eq"));
    QTest::newRow("textBlanksAround") << QVariant(QStringLiteral("  a  "));
    // This text looks like tagged data. The writer has to double the @, or it would come back as a
    // byte array.
    QTest::newRow("textAt") << QVariant(QStringLiteral("@ByteArray(no)"));
    QTest::newRow("textNul") << QVariant(QString(QChar(0)) + QStringLiteral("1"));
    QTest::newRow("emptyText") << QVariant(QString(""));
    QTest::newRow("boolean") << QVariant(true);
}

void TestUserDefaults::writtenValuesReadBack()
{
    QFETCH(QVariant, value);
    const QString path = freshPath(QStringLiteral("written-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString k = QStringLiteral("k");
    {
        UserDefaults writer(path);
        writer.setRawValue(k, value);
        // A second key shows whether a large or awkward value damages its neighbour; it is checked
        // at the end.
        writer.setBool(QStringLiteral("after"), true);
        QVERIFY(writer.sync());
    }
    UserDefaults reader(path);
    // The key must have a line in the file, or there is nothing to dereference. None of the values
    // written here may be one that iniValue declines.
    const std::optional<QVariant> read = platform::detail::iniValue(*reader.valueTextInFile(k));
    QVERIFY(read);
    // The yardstick is QSettings' reading and not the value itself, because the file does not keep
    // each type: the Boolean true comes back as the text "true".
    const QVariant expected = readByQSettings(path, k);
    QCOMPARE(read->typeId(), expected.typeId());
    QCOMPARE(*read, expected);
    QCOMPARE(reader.rawValue(k), expected);
    // Asked twice (a large value is not kept for the second time).
    if (value.typeId() == QMetaType::QByteArray) {
        QCOMPARE(reader.dataForKey(k), value.toByteArray());
        QCOMPARE(reader.dataForKey(k), value.toByteArray());
    }
    else
        QCOMPARE(reader.rawValue(k).toString(), value.toString());
    QVERIFY(reader.boolForKey(QStringLiteral("after")));
}

void TestUserDefaults::pendingChangesElsewhereAreSeen()
{
    // Objects on one file share what is not yet written, as QSettings objects do.
    const QString path = freshPath(QStringLiteral("pending"));
    writeFile(path, "[General]\nk=@ByteArray(old)\n");
    auto writer = std::make_unique<UserDefaults>(path);
    writer->setData(QStringLiteral("k"), QByteArray("new"));
    {
        UserDefaults reader(path);
        // The file still says "old" at this point, so the answer can only come from the writer's
        // unsynced change.
        QCOMPARE(reader.dataForKey(QStringLiteral("k")), QByteArray("new"));
    }
    QVERIFY(writer->sync());
    // The writer is synced and destroyed before the file is replaced, so no pending change is left
    // that could hide the new contents.
    writer.reset();
    writeFile(path, "[General]\nk=@ByteArray(later)\n");
    UserDefaults reader(path);
    QCOMPARE(reader.dataForKey(QStringLiteral("k")), QByteArray("later"));
}

void TestUserDefaults::firstChangeKeepsTheFile()
{
    const QString path = freshPath(QStringLiteral("firstchange"));
    writeFile(path, "[General]\nURLHandler=@ByteArray([1])\nfetchBetaUpdates=true\n[Other]\nx=1\n");
    UserDefaults defaults(path);
    QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), QByteArray("[1]"));
    QVERIFY(defaults.boolForKey(QStringLiteral("fetchBetaUpdates")));
    // x stands in [Other], so it is reachable only as Other/x.
    QVERIFY(!defaults.hasKey(QStringLiteral("x")));

    // Another program replaces the file before the first change: the change goes into its version.
    writeFile(path, "[General]\nURLHandler=@ByteArray([22])\nfetchBetaUpdates=true\n[Other]\nx=1\n");
    defaults.setBool(QStringLiteral("written"), true);
    // Setting one key must also refresh the others: URLHandler was read as [1] before and was not
    // set here, yet it now has the replaced file's value.
    QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), QByteArray("[22]"));
    QVERIFY(defaults.hasKey(QStringLiteral("Other/x")));
    QVERIFY(defaults.sync());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The line from [Other] is included because a write must also keep sections that this object
    // was never asked to change.
    for (const char *line : {"URLHandler=@ByteArray([22])", "fetchBetaUpdates=true", "written=true", "x=1"})
        QVERIFY2(written.contains(line), written.constData());
}

void TestUserDefaults::fileUnreadableByTheFirstChange()
{
    const QString path = freshPath(QStringLiteral("laterunreadable"));
    const QByteArray contents("[General]\nURLHandler=@ByteArray([1])\nfetchBetaUpdates=true\n");
    writeFile(path, contents);
    UserDefaults defaults(path);
    // Unlike in the test that starts with an unreadable file, this object has already read good
    // values. Writing those back would look harmless but could undo a change made since.
    QCOMPARE(defaults.dataForKey(QStringLiteral("URLHandler")), QByteArray("[1]"));
    QVERIFY(!defaults.readFailed());

    // What the file holds by the time of the first change is unknown: nothing replaces it.
    auto blocked = std::make_unique<UnreadableFile>(path);
    if (!blocked->active())
        QSKIP("this process cannot make a file unreadable to itself");
    defaults.setBool(QStringLiteral("written"), true);
    // The failure shows as soon as the change is made, before any sync, because the first change
    // reads the file again.
    QVERIFY(defaults.readFailed());
    QVERIFY(!defaults.sync());
    // Destroying the guard makes the file readable again, which the check of its contents needs.
    blocked.reset();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
    // Closed so that it can be opened anew after the sync: a QFile that is already open refuses a
    // second open, and the new one reads from the start of whatever file is then at the path.
    file.close();

    // Readable again: the next sync keeps the file's values and adds the change.
    QVERIFY(defaults.sync());
    QVERIFY(!defaults.readFailed());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains("URLHandler=@ByteArray([1])") && written.contains("written=true"), written.constData());
}

SCHEMORA_TEST_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"

/*
 * Checks the JSON text that platform::json produces, byte for byte. Single strings go through
 * appendString or appendUtf8String into a QByteArray the test owns, while nested structures go
 * through a Writer, whose calls are made in document order and from which the commas and colons
 * must follow. The escaping rows are also read back with QJsonDocument, so the output has to be
 * valid JSON as well as equal to the table.
 */
#include "platform/jsonwriter.h"

#include "xdgfixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using platform::json::Writer;

class TestJsonWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escapesStrings_data();
    void escapesStrings();
    void separatesMembersAndElements();
    void utf8AndUtf16InputsAgree();
};

void TestJsonWriter::escapesStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QStringLiteral("mailto") << QByteArray(R"("mailto")");
    // A null QString still has to give a pair of quotation marks, not nothing and not the word
    // null.
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
    // JSON lets a solidus stand unescaped, so reading the text back could not tell the two forms
    // apart; the byte comparison pins the escaped one.
    QTest::newRow("solidus") << QStringLiteral("file:///usr/share/a.desktop")
                             << QByteArray(R"("file:\/\/\/usr\/share\/a.desktop")");
    QTest::newRow("quotationMark") << QStringLiteral("say \"hi\"") << QByteArray(R"("say \"hi\"")");
    QTest::newRow("reverseSolidus") << QStringLiteral("a\\b") << QByteArray(R"("a\\b")");
    QTest::newRow("shortControls") << QStringLiteral("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
    QTest::newRow("otherControls") << QString(QChar(0x01)) + QChar(0x1f) << QByteArray(R"("\u0001\u001f")");
    QTest::newRow("nul") << QString(QChar(0)) << QByteArray(R"("\u0000")");
    // 0x7f lies above the control range that JSON requires to be escaped, hence the raw byte.
    QTest::newRow("deleteUnescaped") << QString(QChar(0x7f)) << QByteArray("\"\x7f\"");
    QTest::newRow("nonAsciiAsUtf8") << QStringLiteral("caf\u00e9 \U0001F600")
                                    << QByteArray("\"caf\xc3\xa9 \xf0\x9f\x98\x80\"");
}

void TestJsonWriter::escapesStrings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    QByteArray out;
    platform::json::appendString(out, text);
    QCOMPARE(out, expected);

    // Whatever is written reads back as the same text.
    const QJsonDocument document = QJsonDocument::fromJson("[" + out + "]");
    // The brackets make an array, which a QJsonDocument can hold; malformed output would give a
    // null document and fail here.
    QVERIFY(document.isArray());
    QCOMPARE(document.array().at(0).toString(), text);
}

void TestJsonWriter::separatesMembersAndElements()
{
    Writer writer;
    writer.beginArray();
    writer.beginObject();
    writer.key(u"a");
    writer.string(u"1");
    writer.key(u"b");
    writer.beginArray();
    writer.boolean(true);
    writer.null();
    writer.beginObject();
    writer.endObject();
    writer.endArray();
    writer.endObject();
    writer.beginArray();
    writer.endArray();
    writer.string(u"x");
    writer.endArray();

    QCOMPARE(writer.bytes(), QByteArray(R"([{"a":"1","b":[true,null,{}]},[],"x"])"));
    // bytes() is compared first because take() hands the text over and leaves the writer empty.
    QCOMPARE(writer.take(), QByteArray(R"([{"a":"1","b":[true,null,{}]},[],"x"])"));
    QVERIFY(writer.bytes().isEmpty());
}

void TestJsonWriter::utf8AndUtf16InputsAgree()
{
    const QString text = QStringLiteral("file:///x/caf\u00e9 \"q\"\t\U0001F600\\");
    QByteArray fromUtf16;
    platform::json::appendString(fromUtf16, text);
    QByteArray fromUtf8;
    platform::json::appendUtf8String(fromUtf8, text.toUtf8());
    QCOMPARE(fromUtf8, fromUtf16);

    // A lone surrogate cannot be written as UTF-8: it becomes U+FFFD, as in QString::toUtf8.
    QByteArray lone;
    platform::json::appendString(lone, QString(QChar(0xd800)) + u'a');
    // The literal is split before the a because a hex escape runs on over hex digits: \xbda would
    // be one escape.
    QCOMPARE(lone, QByteArray("\"\xef\xbf\xbd" "a\""));

    Writer writer;
    writer.beginArray();
    writer.utf8String("a/b");
    writer.string(u"c");
    writer.endArray();
    QCOMPARE(writer.bytes(), QByteArray(R"(["a\/b","c"])"));
}

SCHEMORA_TEST_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"

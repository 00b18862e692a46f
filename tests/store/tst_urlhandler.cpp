/*
 * Checks how lists of URLHandler entries are written to and read from their stored JSON, and how a
 * single entry behaves as a value. Two readers are compared: decodeAnyJson takes JSON in general,
 * while decodeStoredForm is a shortcut for the form the store writes and can split a long text
 * into stretches. Most decoding tests set one way of reading against another, with the serial
 * reading, the full reader or Qt's own JSON parser as the reference. The remaining tests cover URL
 * texts, sharing between copies, display names, equality and hashing. Random inputs come from
 * fixed seeds, so a failure can be repeated.
 */
#include "store/urlhandler.h"

#include "notjsontexts.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <QtConcurrent>

using store::URLHandler;

namespace {

// Contains hex letters, so that tests can tell the upper-case spelling that is written from a
// lower-case one that is read.
const QUuid kId1 = QUuid::fromString(QStringLiteral("6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F"));
const QUuid kId2 = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));

// An entry with each optional field present and a percent escape in one URL.
URLHandler mailEntry()
{
    return URLHandler(kId1, QUrl(QStringLiteral("file:///usr/share/applications/org.example.Mail.desktop")),
                      QUrl(QStringLiteral("file:///usr/share/applications/Old%20Mail.desktop")),
                      QStringLiteral("org.example.OldMail.desktop"), QStringLiteral("mailto"));
}

// The counterpart without either optional field; its URL ends in a slash, which has to survive
// encoding.
URLHandler bareEntry()
{
    return URLHandler(kId2, QUrl(QStringLiteral("file:///Applications/Example.app/")), std::nullopt,
                      std::nullopt, QStringLiteral("x-test"));
}

// Entries whose texts hold what a cut must not be fooled by: "},{", escaped quotes, brackets, a
// backslash at a text's end; `hugeAt` (if any) has a text of 800 KiB of them.
QList<URLHandler> trickyEntries(int count, int hugeAt = -1)
{
    const QString tricky[] = {QStringLiteral("a\"},{\"id\":\"b"), QStringLiteral("[[\\\"]]"), QStringLiteral("]},{["),
                              QStringLiteral("back\\"), QStringLiteral("\"},\n{")};
    QList<URLHandler> list;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // The number is padded to twelve decimal digits, so entry 7 ends in 000000000007: the ids
        // have equal length, are valid and differ from each other.
        const QUuid id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        const QUrl app(QStringLiteral("file:///usr/share/applications/org.example.App") + n + ".desktop");
        const QUrl previous(QStringLiteral("file:///usr/share/applications/Old%20") + n + ".desktop");
        const QString identifier =
            i == hugeAt ? tricky[0].repeated(800 * 1024 / 12) : tricky[i % 5].repeated(1 + i % 7) + n;
        // Every third entry, counted from 0, lacks the previous URL and every fourth lacks the
        // identifier. Entry 12 has neither, entry 1 has both, so the reader meets the possible
        // sets of members in turn.
        list.append(URLHandler(id, app, i % 3 ? std::optional(previous) : std::nullopt,
                               i % 4 ? std::optional(identifier) : std::nullopt,
                               QStringLiteral("x-") + tricky[(i + 2) % 5] + n));
    }
    return list;
}

// The stored form with `separator` between the elements (and as the space inside the brackets).
QByteArray joined(const QList<URLHandler> &list, const QByteArray &separator)
{
    QByteArrayList elements;
    for (const URLHandler &entry : list)
        elements.append(store::encodeHandlers({entry})->sliced(1).chopped(1));
    // Encoding one entry gives "[A]", and cutting off a byte at each end leaves A. With a space as
    // separator, two entries become "[ A, B ]".
    return "[" + separator + elements.join("," + separator) + separator + "]";
}

// The offset of the element that starts at or before `at`: its '{'.
qsizetype elementAt(const QByteArray &json, qsizetype at)
{
    // Can't match inside a text, even one that contains the same characters, because the stored
    // form puts a backslash before each quote of a text. Gives -1 if no element starts at or
    // before the offset.
    return json.lastIndexOf("{\"id\":\"", at);
}

} // namespace

class TestURLHandler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void codingKeys();
    void encodesTheStoredFormExactly();
    void encodingRefusesWhatWouldNotReadBack_data();
    void encodingRefusesWhatWouldNotReadBack();
    void decodes_data();
    void decodes();
    void notJsonFailsAsAWhole_data();
    void notJsonFailsAsAWhole();
    void mutatedTextsAreNoMoreLenientThanQt();
    void anyJsonWriterOutputIsRead();
    void bothReadersAgree_data();
    void bothReadersAgree();
    void decodingInStretchesGivesTheSerialResult_data();
    void decodingInStretchesGivesTheSerialResult();
    void cutsFallBetweenElements_data();
    void cutsFallBetweenElements();
    void anyCutsGiveTheSerialResult_data();
    void anyCutsGiveTheSerialResult();
    void decodedEntriesEncodeCanonically();
    void urlTextsAreKeptAsStored_data();
    void urlTextsAreKeptAsStored();
    void storedUrlsParseAsQUrlParsesThem();
    void copiesShareTheParsedUrl();
    void decodedTextsAreStringsOfTheirOwn();
    void appName_data();
    void appName();
    void equalityAndHashing_data();
    void equalityAndHashing();
};

void TestURLHandler::codingKeys()
{
    using K = URLHandler::CodingKeys;
    const QList<std::pair<K, QString>> keys{{K::id, "id"},
                                            {K::appUrl, "appUrl"},
                                            {K::previousAppUrl, "previousAppUrl"},
                                            {K::previousAppIdentifier, "previousAppIdentifier"},
                                            {K::urlScheme, "urlScheme"}};
    for (const auto &[key, name] : keys) {
        QCOMPARE(URLHandler::stringValue(key), name);
        QCOMPARE(URLHandler::codingKeyFromString(name), key);
        // The keys are strings only: neither direction knows an integer for them.
        QCOMPARE(URLHandler::intValue(key), std::nullopt);
    }
    // The match is exact. Other case, a trailing space, an empty string or an extra letter finds
    // no key.
    for (const QString text : {"ID", "Id", "appurl", "id ", "", "urlSchemes"})
        QVERIFY2(!URLHandler::codingKeyFromString(text), qPrintable(text));
    for (int i : {0, 1, 4, -1})
        QVERIFY(!URLHandler::codingKeyFromInt(i));
}

void TestURLHandler::encodesTheStoredFormExactly()
{
    QCOMPARE(store::encodeHandlers({}), QByteArray("[]"));

    // These are raw strings, so each "\/" is a backslash and a solidus in the stored bytes. The id
    // is in upper case, the members have a fixed order, and absent optionals are left out instead
    // of being written as null.
    const QByteArray expected =
        R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F",)"
        R"("appUrl":"file:\/\/\/usr\/share\/applications\/org.example.Mail.desktop",)"
        R"("previousAppUrl":"file:\/\/\/usr\/share\/applications\/Old%20Mail.desktop",)"
        R"("previousAppIdentifier":"org.example.OldMail.desktop","urlScheme":"mailto"},)"
        R"({"id":"00000000-0000-0000-0000-000000000001",)"
        R"("appUrl":"file:\/\/\/Applications\/Example.app\/","urlScheme":"x-test"}])";
    QCOMPARE(store::encodeHandlers({mailEntry(), bareEntry()}), expected);
}

void TestURLHandler::encodingRefusesWhatWouldNotReadBack_data()
{
    QTest::addColumn<URLHandler>("entry");
    const QUrl app(QStringLiteral("file:///a.desktop"));
    // Reading demands a non-empty application URL, so writing one would give a list that fails to
    // decode as a whole.
    QTest::newRow("emptyAppUrl") << URLHandler(kId1, QUrl(), std::nullopt, std::nullopt, "s");
    // A previous URL that is present but empty is not the same as an absent one: the latter is
    // simply left out, as in bareEntry.
    QTest::newRow("emptyPreviousUrl") << URLHandler(kId1, app, QUrl(), std::nullopt, "s");
    // Half of a surrogate pair is no character and has no valid UTF-8 form.
    QTest::newRow("loneSurrogateScheme") << URLHandler(kId1, app, std::nullopt, std::nullopt, QString(QChar(0xd800)));
    QTest::newRow("loneSurrogateIdentifier")
        << URLHandler(kId1, app, std::nullopt, QString(QChar(0xdc00)), "s");
}

void TestURLHandler::encodingRefusesWhatWouldNotReadBack()
{
    QFETCH(URLHandler, entry);
    // The good entry in front shows that one bad entry refuses the whole list instead of being
    // dropped from it.
    QVERIFY(!store::encodeHandlers({bareEntry(), entry}));
}

void TestURLHandler::decodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<URLHandler>>("expected");

    // Members without braces, put together by the rows below. The solidus is not escaped here,
    // which JSON allows although the store writes it escaped.
    const QByteArray id = R"("id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F")";
    const QByteArray app = R"("appUrl":"file:///usr/share/applications/org.example.Mail.desktop")";
    const URLHandler bare(kId1, QUrl(QStringLiteral("file:///usr/share/applications/org.example.Mail.desktop")),
                          std::nullopt, std::nullopt, QStringLiteral("mailto"));
    const auto fails = [](const char *name, const QByteArray &json) {
        QTest::newRow(name) << json << false << QList<URLHandler>{};
    };

    QTest::newRow("emptyArray") << QByteArray("[]") << true << QList<URLHandler>{};
    QTest::newRow("emptyArrayWithSpace") << QByteArray(" [ \n ] ") << true << QList<URLHandler>{};
    QTest::newRow("storedForm") << *store::encodeHandlers({mailEntry(), bareEntry()}) << true
                                << QList<URLHandler>{mailEntry(), bareEntry()};
    // Texts far longer than an entry's usual few hundred bytes, escapes throughout.
    const URLHandler longTexts(kId2, QUrl(QStringLiteral("file:///") + QStringLiteral("a b/").repeated(700) + "c.desktop"),
                               QUrl(QStringLiteral("file:///p/") + QStringLiteral("q").repeated(5000)),
                               QStringLiteral("id \"quoted\" back\\slash/").repeated(300), QStringLiteral("s").repeated(999));
    QTest::newRow("storedFormLongTexts") << *store::encodeHandlers({mailEntry(), longTexts, bareEntry()}) << true
                                         << QList<URLHandler>{mailEntry(), longTexts, bareEntry()};
    QTest::newRow("whitespaceOrderAndEscapes")
        << QByteArray(R"( [ { "urlScheme" : "mail\u0074o" , )" + app + " , " + id + " } ] ") << true
        << QList<URLHandler>{bare};
    // Hex digits count the same in either case, so the result equals the entry with the upper-case
    // id.
    QTest::newRow("lowerCaseId")
        << QByteArray(R"([{"id":"6f1c2b1e-3a44-4d2b-9c1e-0a1b2c3d4e5f",)" + app + R"(,"urlScheme":"mailto"}])")
        << true << QList<URLHandler>{bare};
    // Null means absent for the two optional members. For a required one it is an error, as
    // nullScheme below shows.
    QTest::newRow("nullOptionals")
        << QByteArray("[{" + id + "," + app + R"(,"previousAppUrl":null,"previousAppIdentifier":null,"urlScheme":"mailto"}])")
        << true << QList<URLHandler>{bare};
    QTest::newRow("otherMemberIgnored")
        << QByteArray("[{" + id + "," + app + R"(,"extra":[1,{}],"urlScheme":"mailto"}])") << true
        << QList<URLHandler>{bare};
    // A member with an unknown name is passed over, but its value still has to be walked correctly
    // to find where it ends: numbers with exponents, nested arrays and each kind of escape.
    QTest::newRow("ignoredMemberOfEveryKind")
        << QByteArray("[{" + id + "," + app
                      + R"(,"extra":[-0.5e+10,0,1E3,true,false,null,{"a":[[]]},"\\/\"\b\f\n\r\t\u00e9\ud83d\ude00"],)"
                      + R"("urlScheme":"mailto"}])")
        << true << QList<URLHandler>{bare};
    QTest::newRow("byteOrderMarkFirst") << QByteArray("\xef\xbb\xbf[{" + id + "," + app + R"(,"urlScheme":"mailto"}])")
                                   << true << QList<URLHandler>{bare};
    // An empty identifier is a value and stays distinct from an absent one.
    QTest::newRow("emptyIdentifierKept")
        << QByteArray("[{" + id + "," + app + R"(,"previousAppIdentifier":"","urlScheme":"mailto"}])") << true
        << QList<URLHandler>{URLHandler(kId1, bare.appUrl(), std::nullopt, QString(), "mailto")};

    fails("notJson", "[{");
    fails("trailingGarbage", "[] x");
    fails("empty", "");
    // The members are fine in themselves; it is the array around them that is missing.
    fails("topLevelObject", "{" + id + "," + app + R"(,"urlScheme":"mailto"})");
    fails("topLevelString", R"("[]")");
    fails("elementNotObject", "[{" + id + "," + app + R"(,"urlScheme":"mailto"},"x"])");
    fails("missingScheme", "[{" + id + "," + app + "}]");
    fails("nullScheme", "[{" + id + "," + app + R"(,"urlScheme":null}])");
    fails("numberScheme", "[{" + id + "," + app + R"(,"urlScheme":7}])");
    fails("missingId", "[{" + app + R"(,"urlScheme":"mailto"}])");
    // The id has to be the bare form of 36 characters. Braces, or dashes left out as in the next
    // row, are refused even though the digits are right.
    fails("idWithBraces", R"([{"id":"{6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F}",)" + app + R"(,"urlScheme":"s"}])");
    fails("idWithoutDashes", R"([{"id":"6F1C2B1E3A444D2B9C1E0A1B2C3D4E5F",)" + app + R"(,"urlScheme":"s"}])");
    // The last digit is G, so this id goes wrong only at its very end.
    fails("idNotHex", R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5G",)" + app + R"(,"urlScheme":"s"}])");
    fails("idNumber", R"([{"id":1,)" + app + R"(,"urlScheme":"s"}])");
    fails("missingAppUrl", "[{" + id + R"(,"urlScheme":"mailto"}])");
    fails("emptyAppUrl", "[{" + id + R"(,"appUrl":"","urlScheme":"mailto"}])");
    // A raw space is not allowed in a URL parsed strictly; it would have to be written as %20.
    fails("appUrlDoesNotParse", "[{" + id + R"(,"appUrl":"file:///a b","urlScheme":"mailto"}])");
    fails("previousUrlNumber", "[{" + id + "," + app + R"(,"previousAppUrl":3,"urlScheme":"s"}])");
    fails("previousUrlDoesNotParse", "[{" + id + "," + app + R"(,"previousAppUrl":"ht tp://x","urlScheme":"s"}])");
    fails("identifierNotText", "[{" + id + "," + app + R"(,"previousAppIdentifier":false,"urlScheme":"s"}])");
    QTest::newRow("escapedKey") << QByteArray(R"([{"\u0069d":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F",)" + app
                                              + R"(,"urlScheme":"mailto"}])")
                                << true << QList<URLHandler>{bare};
    // The two escapes are one surrogate pair and together give the single character U+1F600.
    QTest::newRow("surrogatePairEscape")
        << QByteArray("[{" + id + "," + app + R"(,"urlScheme":"\ud83d\ude00"}])") << true
        << QList<URLHandler>{URLHandler(kId1, bare.appUrl(), std::nullopt, std::nullopt, QStringLiteral("\U0001F600"))};
    // The same letter comes once as an escape and once as the raw bytes C3 A9, and both have to
    // give U+00E9.
    QTest::newRow("rawUtf8")
        << QByteArray("[{" + id + "," + app + "," + R"("previousAppIdentifier":"caf\u00e9","urlScheme":"caf)" + "\xc3\xa9\"}]")
        << true
        << QList<URLHandler>{URLHandler(kId1, bare.appUrl(), std::nullopt, QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9"))};
    // The byte FF occurs nowhere in valid UTF-8.
    fails("invalidUtf8", "[{" + id + "," + app + R"(,"urlScheme":")" + "\xff\"}]");
    // Only two hex digits follow the u before the quote; the escape must not swallow the quote to
    // make up four.
    fails("shortUnicodeEscape", "[{" + id + "," + app + R"(,"urlScheme":"\u00"}])");
    fails("trailingCommaInArray", "[{" + id + "," + app + R"(,"urlScheme":"mailto"},])");
    fails("trailingCommaInObject", "[{" + id + "," + app + R"(,"urlScheme":"mailto",}])");
    fails("unterminatedString", "[{" + id + "," + app + R"(,"urlScheme":"mailto}])");
    fails("emptyObject", "[{}]");
    // One bad element spoils the whole list: there is no partial list.
    fails("secondElementBad", "[{" + id + "," + app + R"(,"urlScheme":"mailto"},{)" + id + "}]");
}

void TestURLHandler::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QList<URLHandler>, expected);

    const auto decoded = store::decodeHandlers(json);
    // Whether decoding succeeds is compared first, so the dereference below is reached only with a
    // value present.
    QCOMPARE(decoded.has_value(), ok);
    if (ok)
        QCOMPARE(*decoded, expected);
}

void TestURLHandler::notJsonFailsAsAWhole_data()
{
    addNotJsonRows();
}

void TestURLHandler::notJsonFailsAsAWhole()
{
    QFETCH(QByteArray, json);
    // Each way into decoding has to refuse the text by itself, the forced split into four
    // stretches included, whatever its length.
    QVERIFY(!store::decodeHandlers(json));
    QVERIFY(!store::detail::decodeStoredForm(json));
    QVERIFY(!store::detail::decodeStoredFormInStretches(json, 4));
    QVERIFY(!store::detail::decodeAnyJson(json));
}

// Byte mutations of a stored list: whatever the store decodes, Qt's JSON reader reads too, into
// the same list.
void TestURLHandler::mutatedTextsAreNoMoreLenientThanQt()
{
    // Starting from a valid list keeps many of the mutated texts close enough to valid to get deep
    // into the reader.
    const QByteArray stored = *store::encodeHandlers({mailEntry(), bareEntry()});
    const quint32 seed = 20261219;
    QRandomGenerator random(seed);
    // Holds control characters, pieces of JSON syntax and escapes, and single bytes of multi-byte
    // sequences: ED A0 begins an encoded surrogate, and C3 alone is an unfinished character.
    const char inserts[] = {'\t', '\n', '\\', '"', 'u', 'q', '0', '.', ',', ']', '}', '\x7f', '\xed', '\xa0', '\xc3'};
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = stored;
        // One to three edits, each replacing, inserting or removing one byte. The stored text is
        // far longer than that, so it never runs empty.
        for (int edits = 1 + int(random.bounded(3)); edits > 0; --edits) {
            const qsizetype at = random.bounded(int(text.size()));
            switch (random.bounded(3)) {
            case 0: text[at] = inserts[random.bounded(int(sizeof inserts))]; break;
            case 1: text.insert(at, inserts[random.bounded(int(sizeof inserts))]); break;
            default: text.remove(at, 1); break;
            }
        }
        const auto decoded = store::decodeHandlers(text);
        // A refusal is not examined: this test asks for no more leniency than Qt's, not for equal
        // leniency.
        if (!decoded)
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        // The text is printed percent-encoded because it may hold bytes that are no valid UTF-8;
        // seed and round lead back to it.
        QVERIFY2(error.error == QJsonParseError::NoError,
                 qPrintable(QStringLiteral("seed %1 round %2: %3").arg(seed).arg(round).arg(QString::fromLatin1(text.toPercentEncoding()))));
        QCOMPARE(*decoded, *store::detail::decodeAnyJson(text));
    }
}

// What a standard writer makes of any texts (control characters, astral characters, quotes) reads
// back, compact or indented.
void TestURLHandler::anyJsonWriterOutputIsRead()
{
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        QString text;
        // Up to eleven characters, and sometimes none, so empty texts are covered as well.
        for (int n = int(random.bounded(12)); n > 0; --n) {
            // Draws from the whole Unicode range. Values in the surrogate range are no characters
            // of their own and become a quote, which adds to the texts that need escaping.
            char32_t c = random.bounded(0x110000);
            if (c >= 0xd800 && c < 0xe000)
                c = U'"';
            text += QString::fromUcs4(&c, 1);
        }
        const URLHandler entry(kId1, QUrl(QStringLiteral("file:///a.desktop")), std::nullopt, text, text);
        // QJsonObject keeps its keys sorted, so appUrl comes before id in the output, unlike in
        // the store's own order.
        QJsonObject object{{"id", kId1.toString(QUuid::WithoutBraces)}, {"appUrl", "file:///a.desktop"},
                           {"previousAppIdentifier", text}, {"urlScheme", text}};
        for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            const QByteArray json = QJsonDocument(QJsonArray{object}).toJson(format);
            const auto decoded = store::decodeHandlers(json);
            QVERIFY2(decoded, json.constData());
            QCOMPARE(*decoded, QList<URLHandler>{entry});
        }
    }
}

void TestURLHandler::bothReadersAgree_data()
{
    // Takes over the rows of the decoding test, columns included. This test fetches the JSON
    // alone, so the false and the empty list in the rows added below are mere fillers.
    decodes_data();
    const QByteArray id = R"("id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F")";
    const QByteArray app = R"("appUrl":"file:///a.desktop")";
    // Whatever QJsonDocument makes of a repeated member, the shortcut must not decide otherwise.
    QTest::newRow("repeatedMember") << QByteArray("[{" + id + "," + app + R"(,"urlScheme":"a","urlScheme":"b"}])")
                                    << false << QList<URLHandler>{};
    QTest::newRow("byteOrderMark") << QByteArray("\xef\xbb\xbf[]") << false << QList<URLHandler>{};
    // Not JSON: neither reader may take them.
    QTest::newRow("rawControlCharacter") << QByteArray("[{" + id + "," + app + R"(,"urlScheme":")" + "a\tb\"}]")
                                         << false << QList<URLHandler>{};
    QTest::newRow("unknownEscape") << QByteArray("[{" + id + "," + app + R"(,"urlScheme":"a\qb"}])") << false
                                   << QList<URLHandler>{};
    QTest::newRow("loneSurrogateEscape") << QByteArray("[{" + id + "," + app + R"(,"urlScheme":"\ud800"}])")
                                         << false << QList<URLHandler>{};
    // "\u" escapes in each text, up to U+00FF (the shortcut reads them) and beyond (it leaves them).
    for (const QByteArray escape : {"\\u0000", "\\u001f", "\\u0041", "\\u00e9", "\\u00FF", "\\u0100", "\\u4e2d"}) {
        const QByteArray texts = R"(,"previousAppUrl":"file:///a/)" + escape + R"(.desktop","previousAppIdentifier":"a)"
                                 + escape + R"(b","urlScheme":")" + escape + "\"";
        // Drops the leading backslash for the tag, giving names like escapeu0041.
        QTest::newRow(("escape" + escape.sliced(1)).constData())
            << QByteArray("[{" + id + "," + app + texts + "}]") << false << QList<URLHandler>{};
    }
}

void TestURLHandler::bothReadersAgree()
{
    QFETCH(QByteArray, json);

    const auto full = store::detail::decodeAnyJson(json);
    // No value here means only that the shortcut does not settle the text, which is allowed even
    // where the full reader succeeds. For the store's own output it is not allowed, hence the
    // check by row name below.
    const auto shortcut = store::detail::decodeStoredForm(json);
    // The shortcut decides only what the full reader accepts, and decides it the same way.
    if (shortcut) {
        QVERIFY(full);
        QCOMPARE(*shortcut, *full);
    }
    // What the store writes always takes the shortcut.
    if (QByteArray(QTest::currentDataTag()).startsWith("storedForm"))
        QVERIFY(shortcut);
    // Cut into stretches however short the text, the shortcut decides the same.
    for (const qsizetype stretches : {2, 4}) {
        const auto inStretches = store::detail::decodeStoredFormInStretches(json, stretches);
        // Splitting may not change even the decision to decline: a text that the shortcut leaves
        // alone as a whole has to be left alone in pieces too.
        QCOMPARE(inStretches.has_value(), shortcut.has_value());
        if (shortcut)
            QCOMPARE(*inStretches, *shortcut);
    }
}

// Texts long enough to be read in stretches, each decoded serially and in stretches of every
// count: the same entries, or the same refusal, whichever stretch holds the fault.
void TestURLHandler::decodingInStretchesGivesTheSerialResult_data()
{
    QTest::addColumn<QByteArray>("json");
    // Says whether the shortcut gives a result, not whether the text is JSON. The rows with a
    // nested value or a byte order mark, for instance, are valid JSON and still expect false.
    QTest::addColumn<bool>("ok");

    const QByteArray stored = *store::encodeHandlers(trickyEntries(3400));
    QVERIFY(stored.size() > 768 * 1024); // the store reads it in stretches
    // Offsets just behind the comma between two elements, so each points at the '{' of the element
    // that follows. Four stretches need at most three of them.
    const std::vector<qsizetype> cuts = store::detail::elementCuts(stored, 4); // checked below
    // Edits a copy of the stored text: a size of 0 inserts, an empty replacement removes, and
    // equal lengths overwrite without moving the cuts.
    const auto changed = [&](qsizetype at, qsizetype size, const QByteArray &by) {
        return QByteArray(stored).replace(at, size, by);
    };
    const auto fails = [](const QByteArray &name, const QByteArray &json) {
        QTest::newRow(name.constData()) << json << false;
    };

    QTest::newRow("storedForm") << stored << true;
    QTest::newRow("spaceAround") << " \n\t" + stored + "\r\n " << true;
    QTest::newRow("spaceBetweenElements") << joined(trickyEntries(3400), " \n ") << true;
    QTest::newRow("oneHugeElement") << *store::encodeHandlers(trickyEntries(1, 0)) << true;
    QTest::newRow("hugeElementAmongSmall") << *store::encodeHandlers(trickyEntries(600, 300)) << true;
    // Long enough to be split by length, yet without a single comma to cut at.
    QTest::newRow("emptyArray") << "[" + QByteArray(800 * 1024, ' ') + "]" << true;

    // A bad id in the first element, the last, and on either side of each cut.
    const QByteArray badId = "{\"id\":\"G";
    // The first call changes nothing and only supplies the copy; offset 1 is the first element,
    // right behind the bracket.
    fails("faultInFirstElement", changed(0, 0, "").replace(1, badId.size(), badId));
    fails("faultInLastElement", changed(elementAt(stored, stored.size()), badId.size(), badId));
    for (size_t k = 0; k < cuts.size(); ++k) {
        const QByteArray n = QByteArray::number(k + 1);
        // Counting back from the cut, 1 is the comma, 2 the closing brace and 3 the quote that
        // ends the last text. Searching from the brace finds the start of the element that ends
        // there.
        fails("faultBeforeCut" + n, changed(elementAt(stored, cuts[k] - 2), badId.size(), badId));
        fails("faultAfterCut" + n, changed(cuts[k], badId.size(), badId));
        // A string left open: it runs on past the cut, into the next element.
        fails("unterminatedStringBeforeCut" + n, changed(cuts[k] - 3, 1, ""));
        // Not the stored form: a nested value with commas of its own.
        fails("nestedValueAfterCut" + n, changed(cuts[k] + 1, 0, R"("extra":[{"a":"b"},{"c":["d","e"]}],)"));
        // The inserted string becomes an element in its own right, in front of the object at the
        // cut.
        fails("notAnObjectAfterCut" + n, changed(cuts[k], 0, R"("x",)"));
        fails("nonAsciiAfterCut" + n, changed(cuts[k] + 1, 0, "\"previousAppIdentifier\":\"caf\xc3\xa9\","));
        // The comma turns into a space, so two objects stand side by side with nothing between
        // them.
        fails("spaceLeftOfCommaOnly" + n + "MissingComma", changed(cuts[k] - 1, 1, " "));
    }
    // Offset 0 is the bracket, 1 the brace and 2 the quote that opens the first member name.
    fails("firstQuoteDropped", changed(1 + 1, 1, ""));
    // The last byte is the closing bracket, so the comma lands right in front of it.
    fails("trailingComma", changed(stored.size() - 1, 0, ","));
    fails("trailingGarbage", stored + " x");
    fails("noClosingBracket", stored.chopped(1));
    fails("cutShort", stored.left(stored.size() / 2));
    fails("byteOrderMark", "\xef\xbb\xbf" + stored);
    fails("arrayOfArrays", "[" + stored + "," + stored + "]");
    fails("topLevelObject", R"({"a":)" + stored + "}");
    // Brackets nested 409600 deep. A reader that called itself once per level could run out of
    // stack here; expected is an ordinary refusal.
    fails("deepNesting", QByteArray(400 * 1024, '[') + QByteArray(400 * 1024, ']'));
}

void TestURLHandler::decodingInStretchesGivesTheSerialResult()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);

    // One stretch means reading from front to back without cuts, and this is the reference for the
    // split readings below.
    const auto serial = store::detail::decodeStoredFormInStretches(json, 1);
    QCOMPARE(serial.has_value(), ok);
    if (ok) // what the full reader makes of it too
        QCOMPARE(*serial, *store::detail::decodeAnyJson(json));
    for (const qsizetype stretches : {2, 3, 4, 7, 0}) {
        // 0: as the store itself reads it
        const auto decoded = stretches ? store::detail::decodeStoredFormInStretches(json, stretches)
                                       : store::detail::decodeStoredForm(json);
        QCOMPARE(decoded.has_value(), ok);
        if (ok)
            QCOMPARE(*decoded, *serial);
    }
}

void TestURLHandler::cutsFallBetweenElements_data()
{
    QTest::addColumn<QByteArray>("json");
    // Where this is false, fewer cuts than asked for are accepted.
    QTest::addColumn<bool>("even"); // elements small enough for every cut asked for

    QTest::newRow("storedForm") << *store::encodeHandlers(trickyEntries(2000)) << true;
    QTest::newRow("spaceBetweenElements") << joined(trickyEntries(2000), "\r\n\t ") << true;
    QTest::newRow("hugeElementAmongSmall") << *store::encodeHandlers(trickyEntries(600, 300)) << false;
    QTest::newRow("oneElement") << *store::encodeHandlers(trickyEntries(1, 0)) << false;
}

// Each cut ends the elements before it and starts those after: the two halves are lists of their
// own that together are the whole.
void TestURLHandler::cutsFallBetweenElements()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, even);

    const auto whole = store::detail::decodeStoredFormInStretches(json, 1);
    QVERIFY(whole);
    for (const qsizetype stretches : {2, 3, 4, 8, 16}) {
        const std::vector<qsizetype> cuts = store::detail::elementCuts(json, stretches);
        // Splitting into n stretches takes n - 1 cuts at the most; the exact number is demanded
        // only in the rows marked even.
        QVERIFY(cuts.size() < size_t(stretches));
        if (even)
            QCOMPARE(cuts.size(), size_t(stretches - 1));
        for (const qsizetype cut : cuts) {
            // The cut lies directly behind the comma, so any space between the elements goes to
            // the right half, where it follows the added bracket.
            QCOMPARE(json.at(cut - 1), ',');
            // The comma is dropped and a bracket closes the left half; the right half gets an
            // opening one. In "[A,B]" the cut is 3, which gives "[A]" and "[B]".
            const auto before = store::detail::decodeStoredFormInStretches(json.left(cut - 1) + "]", 1);
            const auto after = store::detail::decodeStoredFormInStretches("[" + json.sliced(cut), 1);
            QVERIFY2(before && after, qPrintable(QStringLiteral("cut at %1 of %2").arg(cut).arg(stretches)));
            // Adding the halves in order shows that no element was lost, doubled or moved by the
            // cut.
            QCOMPARE(*before + *after, *whole);
        }
    }
}

void TestURLHandler::anyCutsGiveTheSerialResult_data()
{
    QTest::addColumn<QByteArray>("json");

    const QByteArray stored = *store::encodeHandlers(trickyEntries(40));
    // The start of the element that covers the middle of the text, for faults far from both ends.
    const qsizetype middle = elementAt(stored, stored.size() / 2);
    QTest::newRow("storedForm") << stored;
    QTest::newRow("spaceBetweenElements") << joined(trickyEntries(40), " ");
    QTest::newRow("faultInFirstElement") << QByteArray(stored).replace(1, 8, "{\"id\":\"G");
    QTest::newRow("faultInMiddleElement") << QByteArray(stored).replace(middle, 8, "{\"id\":\"G");
    QTest::newRow("faultInLastElement")
        << QByteArray(stored).replace(elementAt(stored, stored.size()), 8, "{\"id\":\"G");
    // Three bytes before an element is the quote that ends the last text of the one before it, as
    // a brace and a comma lie between.
    QTest::newRow("quoteDroppedInMiddle") << QByteArray(stored).remove(middle - 3, 1);
    QTest::newRow("trailingComma") << QByteArray(stored).insert(stored.size() - 1, ',');
    // Has no comma at all, so each of its cuts is drawn from the whole length.
    QTest::newRow("emptyArray") << QByteArray("[ ]");
}

// Cuts anywhere, most just after a comma (inside a string too): a cut that is not between
// elements never changes the result.
void TestURLHandler::anyCutsGiveTheSerialResult()
{
    QFETCH(QByteArray, json);

    // May hold no value, in the rows with a fault; then each set of cuts has to lead to a refusal
    // as well.
    const auto serial = store::detail::decodeStoredFormInStretches(json, 1);
    // Offsets behind each comma, whether it separates elements or members or belongs to a text.
    // The texts of trickyEntries contain "},{" so that some of these places look just like a
    // border between elements.
    std::vector<qsizetype> commas;
    for (qsizetype i = 0; i < json.size(); ++i)
        if (json[i] == ',')
            commas.push_back(i + 1);
    QRandomGenerator random(20261219);
    for (int round = 0; round < 300; ++round) {
        std::vector<qsizetype> cuts;
        // One to four cuts. About three in four come from the comma list, the others from 1 up to
        // the end of the text, and the same place can be drawn twice.
        for (int n = 1 + int(random.bounded(4)); n > 0; --n)
            cuts.push_back(!commas.empty() && random.bounded(4) ? commas[random.bounded(quint32(commas.size()))]
                                                                : 1 + qsizetype(random.bounded(quint32(json.size()))));
        // The cuts are handed over in ascending order; equal ones are left in on purpose of the
        // test, giving a stretch of no length.
        std::sort(cuts.begin(), cuts.end());
        const auto decoded = store::detail::decodeStoredFormAtCuts(json, cuts);
        QCOMPARE(decoded.has_value(), serial.has_value());
        if (serial)
            QCOMPARE(*decoded, *serial);
    }
}

void TestURLHandler::decodedEntriesEncodeCanonically()
{
    // Differs from the written form in four ways: a lower-case id, a null member, another order of
    // members and solidi without a backslash.
    const auto decoded = store::decodeHandlers(
        R"([{"id":"6f1c2b1e-3a44-4d2b-9c1e-0a1b2c3d4e5f","previousAppUrl":null,"appUrl":"file:///a/B.desktop","urlScheme":"Mailto"}])");
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), 1);
    QVERIFY(!decoded->at(0).previousAppUrl());
    QVERIFY(!decoded->at(0).previousAppIdentifier());
    QCOMPARE(decoded->at(0).urlScheme(), QStringLiteral("Mailto")); // kept as stored
    // Writing brings the id to upper case, leaves the null member out, restores the order and
    // escapes each solidus. The scheme keeps its capital M, as text is not normalised.
    QCOMPARE(store::encodeHandlers(*decoded),
             QByteArray(R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F","appUrl":"file:\/\/\/a\/B.desktop","urlScheme":"Mailto"}])"));
}

void TestURLHandler::urlTextsAreKeptAsStored_data()
{
    // Texts that QUrl can hold but may write differently, such as an upper-case scheme or
    // lower-case hex digits, next to one it writes back unchanged.
    QTest::addColumn<QString>("text");
    QTest::newRow("lowerCasePercentEscapes") << QStringLiteral("file:///a/caf%c3%a9%7e.desktop");
    QTest::newRow("upperCaseScheme") << QStringLiteral("FILE:///a/B.desktop");
    QTest::newRow("escapedTilde") << QStringLiteral("file:///a/%7E.desktop");
    QTest::newRow("escapedSolidus") << QStringLiteral("file:///a/b%2f.desktop");
    QTest::newRow("rawNonAscii") << QStringLiteral("file:///a/caf\u00e9.desktop");
    QTest::newRow("canonical") << QStringLiteral("file:///a/caf%C3%A9~.desktop");
}

void TestURLHandler::urlTextsAreKeptAsStored()
{
    QFETCH(QString, text);

    // The stored form as the store writes it: every solidus escaped, UTF-8 as it is.
    QString escaped = text;
    escaped.replace(u'/', QStringLiteral("\\/"));
    const QByteArray stored = R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F","appUrl":")" + escaped.toUtf8()
                              + R"(","previousAppUrl":")" + escaped.toUtf8() + R"(","urlScheme":"x-one"}])";
    const auto decoded = store::decodeHandlers(stored);
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), 1);
    const URLHandler &entry = decoded->first();
    // The text comes back as it was stored, not as the URL parsed from it would be written.
    QCOMPARE(entry.appUrlText(), text);
    QCOMPARE(entry.previousAppUrlText(), text);
    // Saved back byte for byte.
    QCOMPARE(store::encodeHandlers(*decoded), stored);

    // Equality is the text's: the same URL written otherwise is another entry, unless the
    // text is the one QUrl would give.
    const URLHandler made(entry.id(), entry.appUrl(), entry.previousAppUrl(), std::nullopt, QStringLiteral("x-one"));
    const bool canonical = QString::fromLatin1(entry.appUrl().toEncoded()) == text;
    QCOMPARE(made == entry, canonical);
    // Equal entries must have equal hashes. Unequal ones may collide by chance, so a difference
    // under one of two seeds is enough.
    if (canonical)
        QCOMPARE(qHash(made, 3), qHash(entry, 3));
    else
        QVERIFY(qHash(made, 3) != qHash(entry, 3) || qHash(made, 4) != qHash(entry, 4));
}

// Whatever text a stored entry holds, it decodes exactly when QUrl takes it in strict mode, and
// its URL is QUrl's, whether read from the text on the spot or only when asked for.
void TestURLHandler::storedUrlsParseAsQUrlParsesThem()
{
    QStringList texts{"file:///", "file:///a", "file:////a", "file://host/a", "file:/a", "file:a", "FILE:///a",
                      "file:///a%2", "file:///a%2g", "file:///a%20b%7E%c3%a9", "file:///a?b", "file:///a#b",
                      "file:///a b", "file:///a//b/./../c", "file:///caf\u00e9", "file:///a%", "x-app:///a",
                      "http://example.org/a"};
    // Puts each ASCII character except NUL into a path. Among them are '?' and '#', which end the
    // path, and '%', which is invalid here because "b." is not a pair of hex digits.
    for (char16_t c = 1; c < 0x80; ++c)
        texts << QStringLiteral("file:///a") + QChar(c) + QStringLiteral("b.desktop");
    for (const QString &text : std::as_const(texts)) {
        QJsonObject object{{"id", kId1.toString(QUuid::WithoutBraces)}, {"appUrl", text}, {"previousAppUrl", text},
                           {"urlScheme", "s"}};
        const QByteArray json = QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
        const QUrl expected(text, QUrl::StrictMode);
        // QUrl alone does not settle it: an empty URL has to be refused as well.
        const bool valid = expected.isValid() && !expected.isEmpty();
        // Both the usual way in and the full reader are asked, so the rule for URLs can't differ
        // between them.
        for (const auto &decoded : {store::decodeHandlers(json), store::detail::decodeAnyJson(json)}) {
            QVERIFY2(decoded.has_value() == valid, qPrintable(text));
            if (!decoded)
                continue;
            const URLHandler &entry = decoded->first();
            QCOMPARE(entry.appUrl(), expected);
            // Compares the encoded bytes too, so that equal URLs are also written the same way.
            QCOMPARE(entry.appUrl().toEncoded(), expected.toEncoded());
            QCOMPARE(entry.previousAppUrl(), std::optional<QUrl>(expected));
            QCOMPARE(entry.appUrlText(), text);
        }
    }
}

void TestURLHandler::copiesShareTheParsedUrl()
{
    const QByteArray json = *store::encodeHandlers({mailEntry(), bareEntry()});
    const auto decoded = store::decodeHandlers(json);
    QVERIFY(decoded);
    // Many threads ask copies of the same entries for their URLs at once.
    const QList<URLHandler> copies(64, decoded->first());
    // Runs the function for the 64 copies on pool threads and returns when the last one is done,
    // with the results in order. A race in parsing on demand would show as a wrong URL or a crash.
    const QList<QByteArray> urls = QtConcurrent::blockingMapped(copies, [](const URLHandler &entry) {
        return entry.appUrl().toEncoded() + ' ' + entry.previousAppUrl()->toEncoded();
    });
    const QByteArray expected = mailEntry().appUrl().toEncoded() + ' ' + mailEntry().previousAppUrl()->toEncoded();
    for (const QByteArray &url : urls)
        QCOMPARE(url, expected);
    // Compares addresses and not values: the first and the last copy have to refer to the very
    // same QUrl object.
    QCOMPARE(&copies.first().appUrl(), &copies.last().appUrl());
    // An entry without a previous application answers with no URL and with an empty text.
    QVERIFY(!decoded->at(1).previousAppUrl());
    QCOMPARE(decoded->at(1).previousAppUrlText(), QString());
}

// The texts of a decoded entry are strings of their own: ended by a NUL as Qt's strings are,
// alive as long as a copy of them is, and changed only in a copy.
void TestURLHandler::decodedTextsAreStringsOfTheirOwn()
{
    // Declared outside the block, so that these two copies outlast the decoded list.
    QString scheme;
    QString identifier;
    {
        const auto decoded = store::decodeHandlers(*store::encodeHandlers({mailEntry(), bareEntry()}));
        QVERIFY(decoded);
        const URLHandler &entry = decoded->first();
        // Looks at the strings inside the entry through pointers, as a copy might not share the
        // memory under test.
        for (const QString *text : {&entry.appUrlText(), &entry.previousAppUrlText(), &*entry.previousAppIdentifier(),
                                    &entry.urlScheme()})
            QCOMPARE(text->utf16()[text->size()], u'\0');
        scheme = entry.urlScheme();
        identifier = *entry.previousAppIdentifier();
        // Changing a copy has to detach it from the entry. Growing at the end, overwriting the
        // first character and growing at the front are three different ways of writing to it.
        QString changed = entry.appUrlText();
        changed.append(QStringLiteral("-more"));
        changed[0] = u'F';
        QString grown = entry.urlScheme();
        grown.prepend(QStringLiteral("x-"));
        // The entry still equals a freshly made one, so none of the changes above reached its
        // texts.
        QCOMPARE(entry, mailEntry());
        QCOMPARE(entry.appUrlText(), mailEntry().appUrlText());
        QCOMPARE(changed, QStringLiteral("File:///usr/share/applications/org.example.Mail.desktop-more"));
        QCOMPARE(grown, QStringLiteral("x-mailto"));
    }
    // The list and its entries are gone; the copies live on, and may grow in place.
    QCOMPARE(scheme, QStringLiteral("mailto"));
    QCOMPARE(identifier, QStringLiteral("org.example.OldMail.desktop"));
    scheme.append(QStringLiteral(" and more"));
    identifier.squeeze();
    QCOMPARE(scheme, QStringLiteral("mailto and more"));
    QCOMPARE(identifier, QStringLiteral("org.example.OldMail.desktop"));
}

void TestURLHandler::appName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("bundle") << "file:///Applications/Example.app" << "Example";
    // The slash at the end is ignored and %20 is shown as a space.
    QTest::newRow("trailingSlashAndEscape") << "file:///Applications/Example%20App.app/" << "Example App";
    // Each ".app" is taken out, not just the one at the end: Web.apple.app loses it twice and
    // leaves Web and le.
    QTest::newRow("everyOccurrence") << "file:///Applications/Web.apple.app/" << "Weble";
    QTest::newRow("caseSensitive") << "file:///Applications/Example.APP" << "Example.APP";
    // A name can come out empty, so whoever shows it has to be ready for that.
    QTest::newRow("onlySuffix") << "file:///Applications/.app/" << "";
    QTest::newRow("desktopEntry") << "file:///usr/share/applications/org.example.Mail.desktop"
                                  << "org.example.Mail.desktop";
    // The ".app" inside ".application" goes as well, which leaves my and lication.desktop joined
    // together.
    QTest::newRow("applicationInside") << "file:///x/my.application.desktop" << "mylication.desktop";
}

void TestURLHandler::appName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    const URLHandler entry(kId1, QUrl(url), std::nullopt, std::nullopt, "s");
    QCOMPARE(entry.appName(), name);
    // The free function, which needs only a URL, has to give the same name as the entry does.
    QCOMPARE(store::displayName(QUrl(url)), name);
}

void TestURLHandler::equalityAndHashing_data()
{
    QTest::addColumn<URLHandler>("a");
    QTest::addColumn<URLHandler>("b");
    QTest::addColumn<bool>("equal");

    const URLHandler base = mailEntry();
    // Copies the base entry with some fields replaced. The doubled optionals tell two cases apart:
    // an empty outer one keeps the base's value, while an empty inner one sets the field to
    // absent.
    const auto with = [&](std::optional<QUuid> id, std::optional<QUrl> app, std::optional<std::optional<QUrl>> prev,
                          std::optional<std::optional<QString>> ident, std::optional<QString> scheme) {
        return URLHandler(id.value_or(base.id()), app.value_or(base.appUrl()), prev.value_or(base.previousAppUrl()),
                          ident.value_or(base.previousAppIdentifier()), scheme.value_or(base.urlScheme()));
    };
    const std::nullopt_t keep = std::nullopt;
    // One character here, and a plain e with a combining accent in the next string: the same text
    // to a reader but different code units.
    const QString nfc = QStringLiteral("caf\u00e9");
    const QString nfd = QStringLiteral("cafe\u0301");

    QTest::newRow("copy") << base << URLHandler(base) << true;
    QTest::newRow("onlyIdDiffers") << base << with(kId2, keep, keep, keep, keep) << false;
    QTest::newRow("sameIdOtherScheme") << base << with(keep, keep, keep, keep, QStringLiteral("news")) << false;
    // Schemes are compared with their case, so mailto and Mailto make different entries.
    QTest::newRow("schemeCase") << base << with(keep, keep, keep, keep, QStringLiteral("Mailto")) << false;
    // The two URLs would give the same display name, yet as texts they differ and so do the
    // entries.
    QTest::newRow("trailingSlash") << with(keep, QUrl("file:///a/B.app"), keep, keep, keep)
                                   << with(keep, QUrl("file:///a/B.app/"), keep, keep, keep) << false;
    QTest::newRow("previousUrlAbsent") << base << with(keep, keep, std::optional<QUrl>(), keep, keep) << false;
    QTest::newRow("bothPreviousAbsent") << with(keep, keep, std::optional<QUrl>(), std::optional<QString>(), keep)
                                        << with(keep, keep, std::optional<QUrl>(), std::optional<QString>(), keep)
                                        << true;
    QTest::newRow("identifierAbsentVsEmpty") << with(keep, keep, keep, std::optional<QString>(), keep)
                                             << with(keep, keep, keep, QString(), keep) << false;
    // Scheme and identifier are compared by canonical equivalence, so the two spellings of café
    // are equal, and the hashes have to agree as well.
    QTest::newRow("canonicallyEquivalentScheme") << with(keep, keep, keep, keep, nfc) << with(keep, keep, keep, keep, nfd)
                                                 << true;
    QTest::newRow("canonicallyEquivalentIdentifier") << with(keep, keep, keep, nfc, keep)
                                                     << with(keep, keep, keep, nfd, keep) << true;
}

void TestURLHandler::equalityAndHashing()
{
    QFETCH(URLHandler, a);
    QFETCH(URLHandler, b);
    QFETCH(bool, equal);

    // Compared in both directions and with !=, so that the operators can't contradict each other.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
    if (equal) {
        // Without this a hash container could hold two equal entries or fail to find one that is
        // there.
        QCOMPARE(qHash(a, 7), qHash(b, 7));
    } else {
        // Different fields feed different input; a collision on every seed would be a fault.
        bool differs = false;
        for (size_t seed : {0u, 1u, 12345u})
            differs |= qHash(a, seed) != qHash(b, seed);
        QVERIFY(differs);
    }
}

SCHEMORA_TEST_MAIN(TestURLHandler)
#include "tst_urlhandler.moc"

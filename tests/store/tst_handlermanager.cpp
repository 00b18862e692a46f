/*
 * Runs HandlerManager against real settings files and desktop entries in a fixture tree, and
 * checks what it loads, records, saves, prints and notifies. Most tests follow one path: put a
 * value in a fresh settings file, build a store on it (the constructor loads the list), change the
 * list or the default application, then read the outcome back through the settings, the file or
 * GIO. The tests share the XDG fixture and one registry, so init() puts the x-alpha default back
 * before each row. Changes made with setDefaultApp are answered later through the event loop, so
 * tests must wait for them before checking results.
 */
#include "store/handlermanager.h"

#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "notjsontexts.h"
#include "stdoutcapture.h"
#include "unreadablefile.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QThreadPool>

using platform::UserDefaults;
using store::HandlerManager;
using store::SetDefaultAppRefusal;
using store::URLHandler;

namespace {

// Compared as a whole printed line, so it has to match the store's message to the last character.
const QByteArray kLoadFailure = "Failed to retrieve or decode URLHandler data from UserDefaults.";

const QByteArray kOneEntry =
    R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F","appUrl":"file:\/\/\/a\/B.desktop","urlScheme":"x-one"}])";

// The text after "URLHandler=" in a file that the settings wrote (one line per value).
QByteArray storedValueText(const QString &path)
{
    // Reads the file itself rather than asking the settings, so the result still has the quotes,
    // escapes and type marker that a decoded value has lost.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The first matching line wins and group headers are not looked at, so this suits files that
    // hold the key once.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("URLHandler="))
            return line.mid(int(qstrlen("URLHandler=")));
    // A file that cannot be opened and a file without the key both give an empty result; a caller
    // that needs the text has to check for that.
    return {};
}

} // namespace

// Qt Test runs each private slot as a test in the order of declaration. A slot named like a test
// with _data added runs first and supplies its rows, and init() runs again before each row.
class TestHandlerManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void loadsTheStoredList_data();
    void loadsTheStoredList();
    void eachWriteNotifiesItsPropertyOnly_data();
    void eachWriteNotifiesItsPropertyOnly();
    void readsAreTracked();
    void savesTheStoredForm();
    void keepsAnUnreadableListAside_data();
    void keepsAnUnreadableListAside();
    void notJsonIsSetAsideAndLaterSavesSucceed_data();
    void notJsonIsSetAsideAndLaterSavesSucceed();
    void unencodableListIsNotSaved();
    void failedWriteIsNotSuccess();
    void neverReplacesAListItCouldNotRead();
    void failedSaveIsToldAndTheNextSaveWritesIt();
    void unparsableLineInTheFileIsNoSaveFailure();

    void appUrlsForScheme_data();
    void appUrlsForScheme();
    void allUrlSchemesAreSorted();
    void sortSchemes_data();
    void sortSchemes();

    void setDefaultAppRefusals_data();
    void setDefaultAppRefusals();
    void setDefaultAppRecordsTheChange();
    void setDefaultAppSystemRefusal();
    void pendingChangesEachAppendTheirEntry();
    void completionAfterTheStoreIsGone();
    // Keep this one last: it removes the user folder's mimeinfo.cache and adds entries there, and
    // does not undo either.
    void changeWhereTheSystemNamesNoDefault();

private:
    QString freshDefaultsPath();
    // An invalid QVariant leaves the key out altogether. The caller owns the object and can reset
    // it, which several tests do before they open the same file anew.
    std::unique_ptr<UserDefaults> defaultsWith(const QVariant &stored);
    QString appUrl(const char *id) const { return xdgFixture()->entryUrl(QString::fromLatin1(id)); }

    // Built once, after the fixture's entries are in place, and handed to each store the tests
    // create.
    std::unique_ptr<platform::URLSchemeRegistry> m_registry;
    int m_counter = 0;
};

// Alpha, Beta and Gamma all handle x-alpha, which gives the tests a default and two others to
// switch to. Solo is the single application for x-solo.
void TestHandlerManager::initTestCase()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.addEntry({"org.example.Alpha", "Alpha", {"x-scheme-handler/x-alpha"}, {}});
    fixture.addEntry({"org.example.Beta", "Beta", {"x-scheme-handler/x-alpha"}, {}});
    fixture.addEntry({"org.example.Gamma", "Gamma", {"x-scheme-handler/x-alpha", "x-scheme-handler/x-gamma"}, {}});
    fixture.addEntry({"org.example.Solo", "Solo", {"x-scheme-handler/x-solo"}, {}});
    // Has to follow the entries it lists: GIO finds no default for applications in a folder
    // without this cache.
    fixture.writeMimeinfoCache();
    m_registry = std::make_unique<platform::URLSchemeRegistry>();
}

void TestHandlerManager::init()
{
    // A test can end with the user's mimeapps still blocked, as setDefaultAppRefusals does, so the
    // block is lifted before anything else.
    xdgFixture()->unblockUserMimeapps();
    // Undoes the default a previous row may have set. Tests count on Alpha being current, both for
    // the alreadyCurrent refusal and as the previous application in a recorded entry.
    xdgFixture()->writeMimeapps(QStringLiteral("[Default Applications]\n"
                                               "x-scheme-handler/x-alpha=org.example.Alpha.desktop\n"));
}

QString TestHandlerManager::freshDefaultsPath()
{
    // The counter is raised before use, so the folders are store-1, store-2 and so on. No path
    // repeats within a run, which keeps a test from getting values that Qt still remembers for
    // another test's file.
    const QString dir = xdgFixture()->root() + QStringLiteral("/store-%1").arg(++m_counter);
    // Only the folder is made. The file appears when something is written, so a test can start
    // with no settings file at all.
    QDir().mkpath(dir);
    return dir + QStringLiteral("/schemora.conf");
}

std::unique_ptr<UserDefaults> TestHandlerManager::defaultsWith(const QVariant &stored)
{
    auto defaults = std::make_unique<UserDefaults>(freshDefaultsPath());
    // Nothing stored and an empty list are different cases: the first makes the store print a load
    // failure, the second does not.
    if (stored.isValid()) {
        defaults->setRawValue(QStringLiteral("URLHandler"), stored);
        // Puts the value into the file now, since some tests read or compare the file before any
        // store has saved.
        defaults->sync();
    }
    return defaults;
}

void TestHandlerManager::loadsTheStoredList_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("printsFailure");

    QTest::newRow("nothingStored") << QVariant() << 0 << true;
    QTest::newRow("emptyArray") << QVariant(QByteArray("[]")) << 0 << false;
    QTest::newRow("oneEntry") << QVariant(kOneEntry) << 1 << false;
    // Has the same characters as oneEntry but is stored as text instead of a byte array, so the
    // type alone makes it fail.
    QTest::newRow("textNotData") << QVariant(QString::fromUtf8(kOneEntry)) << 0 << true;
    QTest::newRow("booleanNotData") << QVariant(true) << 0 << true;
    QTest::newRow("notJson") << QVariant(QByteArray("[{")) << 0 << true;
    // This is valid JSON, but its element has an id that is no UUID and lacks the other members,
    // so decoding fails after parsing has succeeded.
    QTest::newRow("elementDoesNotDecode") << QVariant(QByteArray(R"([{"id":"x"}])")) << 0 << true;
}

void TestHandlerManager::loadsTheStoredList()
{
    QFETCH(QVariant, stored);
    QFETCH(int, count);
    QFETCH(bool, printsFailure);

    auto defaults = defaultsWith(stored);
    const QVariant before = defaults->rawValue(QStringLiteral("URLHandler"));
    // The capture has to start before the store is built, because the constructor loads the list
    // and prints there.
    StdoutCapture out;
    HandlerManager store(*defaults, *m_registry);
    // Compares the complete output: exactly one line on failure, and no line at all otherwise,
    // even for an empty list.
    QCOMPARE(out.lines(), printsFailure ? QList<QByteArray>{kLoadFailure} : QList<QByteArray>{});
    QCOMPARE(store.handlers().size(), count);
    QCOMPARE(store.selectedNewHandler(), std::nullopt);
    QVERIFY(!store.showingNewHandlerSheet());
    QVERIFY(!store.showingRestoreConfirmation());
    // Loading never touches what is stored.
    QCOMPARE(defaults->rawValue(QStringLiteral("URLHandler")), before);
}

void TestHandlerManager::eachWriteNotifiesItsPropertyOnly_data()
{
    QTest::addColumn<int>("property");
    QTest::addColumn<bool>("equalValue");
    // Relies on the four enumerators being consecutive. The test also uses them as indexes into
    // arrays of four, so they have to run from 0 to 3.
    for (int p = HandlerManager::HandlersProperty; p <= HandlerManager::ShowingRestoreConfirmationProperty; ++p) {
        QTest::addRow("property%d-new", p) << p << false;
        QTest::addRow("property%d-equal", p) << p << true;
    }
}

void TestHandlerManager::eachWriteNotifiesItsPropertyOnly()
{
    QFETCH(int, property);
    QFETCH(bool, equalValue);

    auto defaults = defaultsWith(QByteArray(kOneEntry));
    HandlerManager store(*defaults, *m_registry);
    // Construction notified nobody, so all counters start at zero.
    int will[4] = {};
    int did[4] = {};
    std::vector<std::shared_ptr<void>> tokens;
    // The loop variable is captured by value so that each observer keeps its own index; the
    // counters are captured by reference. With p captured by reference, the callbacks would refer
    // to a variable that is gone after the loop.
    for (int p = 0; p < 4; ++p)
        tokens.push_back(store.observationRegistrar().observe(&store, p, {[&, p] { ++will[p]; }, [&, p] { ++did[p]; }}));

    // The equal rows write what a newly built store already holds: its own list, no selection, or
    // false. They still expect one notification, because a write counts as a change even when the
    // value is the same.
    switch (property) {
    case HandlerManager::HandlersProperty:
        // The stored list has one entry, so the empty list is a real change here.
        store.setHandlers(equalValue ? store.handlers() : QList<URLHandler>{});
        break;
    case HandlerManager::SelectedNewHandlerProperty:
        store.setSelectedNewHandler(equalValue ? std::nullopt : std::optional<QString>(QStringLiteral("vnc")));
        break;
    case HandlerManager::ShowingNewHandlerSheetProperty:
        // The flag starts as false, so the equal row writes false and the new row writes true.
        store.setShowingNewHandlerSheet(!equalValue);
        break;
    case HandlerManager::ShowingRestoreConfirmationProperty:
        store.setShowingRestoreConfirmation(!equalValue);
        break;
    }
    // Checks all four observers, so a write that also notified another property shows up as a 1
    // where 0 is expected.
    for (int p = 0; p < 4; ++p) {
        QCOMPARE(will[p], p == property ? 1 : 0);
        QCOMPARE(did[p], p == property ? 1 : 0);
    }
}

void TestHandlerManager::readsAreTracked()
{
    auto defaults = defaultsWith(QByteArray("[]"));
    HandlerManager store(*defaults, *m_registry);
    int fired = 0;
    // The tracked function reads a single property, so writes to the other three must leave the
    // counter at 0.
    auto token = platform::withObservationTracking([&] { (void)store.showingNewHandlerSheet(); }, [&] { ++fired; });
    store.setShowingRestoreConfirmation(true);
    store.setHandlers({});
    store.setSelectedNewHandler(QStringLiteral("x"));
    QCOMPARE(fired, 0);
    store.setShowingNewHandlerSheet(false); // equal value: still a change
    QCOMPARE(fired, 1);

    // saveHandlers reads the list through its property.
    int saveRead = 0;
    // Here the save itself is the tracked function. If it took the list from the member directly,
    // no read would be recorded and the write below would not fire.
    auto saveToken = platform::withObservationTracking([&] { store.saveHandlers(); }, [&] { ++saveRead; });
    store.setHandlers({});
    QCOMPARE(saveRead, 1);
}

void TestHandlerManager::savesTheStoredForm()
{
    auto defaults = defaultsWith(QVariant());
    const QString path = defaults->filePath();
    {
        HandlerManager store(*defaults, *m_registry);
        // An empty list is written as [] instead of leaving the key out, so the next start loads
        // it without a failure message.
        QVERIFY(store.saveHandlers());
        QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), QByteArray("[]"));
    }

    // A sorted list, saved, loads again in the sorted order (from the file, in a new object).
    const URLHandler b(QUuid::createUuid(), QUrl("file:///b.desktop"), QUrl("file:///p.desktop"), "p.desktop", "b");
    // This entry leaves both optional members out while b has them, so one round trip covers both
    // shapes.
    const URLHandler a(QUuid::createUuid(), QUrl("file:///a.desktop"), std::nullopt, std::nullopt, "a");
    {
        HandlerManager store(*defaults, *m_registry);
        // The list is set unsorted and then sorted, as two writes. The store saves the order it
        // was last given and does no sorting of its own.
        store.setHandlers({b, a});
        store.setHandlers({a, b});
        QVERIFY(store.saveHandlers());
    }
    // Gives up the first settings object so that the reload below works from a new one on the same
    // path.
    defaults.reset();
    UserDefaults again(path);
    QCOMPARE(again.dataForKey(QStringLiteral("URLHandler")), store::encodeHandlers({a, b}));
    StdoutCapture out;
    HandlerManager reloaded(again, *m_registry);
    QCOMPARE(reloaded.handlers(), (QList<URLHandler>{a, b}));
    QVERIFY(out.lines().isEmpty());
}

void TestHandlerManager::keepsAnUnreadableListAside_data()
{
    // A line of the file as written, and the value's text that must be kept.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("text");

    const QByteArray json = R"([{"id":"6F1C2B1E-3A44-4D2B-9C1E-0A1B2C3D4E5F","appUrl":"file:///x","urlScheme":"a"}])";
    // Written by hand: the settings would read it as a list of texts, quotes gone.
    QTest::newRow("handWrittenJson") << "URLHandler=" + json << json;
    // The byte E9 stands alone here and is not valid UTF-8. The text has to be kept byte for byte,
    // so a detour through QString would damage it.
    QTest::newRow("notUtf8") << QByteArray("URLHandler=[{\"id\":\"caf\xe9\"}]") << QByteArray("[{\"id\":\"caf\xe9\"}]");
    // Blanks and tabs around the value are not part of the kept text; the spaces inside it are.
    QTest::newRow("blanksAround") << QByteArray("URLHandler = \t[written by hand]  ") << QByteArray("[written by hand]");
    // The quotes belong to the kept text, while the comment after the closing quote is dropped.
    QTest::newRow("commentAfter") << QByteArray("URLHandler=\"[1, 2]\" ; by hand") << QByteArray("\"[1, 2]\"");
    // Inside quotes the line break belongs to the value, so reading just one line of the file
    // would cut this text short.
    QTest::newRow("quotedOverTwoLines") << QByteArray("URLHandler=\"[1,\n2]\"") << QByteArray("\"[1,\n2]\"");
    // In a key, %48 is the escape for H, so this line names URLHandler too. A plain search for the
    // key's letters would miss it.
    QTest::newRow("escapedKey") << QByteArray("URL%48andler=[x]") << QByteArray("[x]");
    // A data value that does not decode: its text as the settings wrote it.
    QTest::newRow("damagedData") << QByteArray(R"x(URLHandler="@ByteArray([{\"id\":\"not a uuid\",\"appUrl\":\"file:///x\"}])")x")
                                 << QByteArray(R"x("@ByteArray([{\"id\":\"not a uuid\",\"appUrl\":\"file:///x\"}])")x");
    // The doubled backslashes put the escapes themselves into the file, so the kept text contains
    // \0 and \x1 as characters and not as the bytes they stand for.
    QTest::newRow("binary") << QByteArray("URLHandler=@ByteArray(\\0\\x1\\xff[)") << QByteArray("@ByteArray(\\0\\x1\\xff[)");
}

void TestHandlerManager::keepsAnUnreadableListAside()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, text);

    const QString path = freshDefaultsPath();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Another group's key of the same name is not the list.
        file.write("[General]\nfetchBetaUpdates=true\n" + line + "\n[Other]\nURLHandler=[other]\n");
    }
    auto defaults = std::make_unique<UserDefaults>(path);
    // Makes sure the key is seen although its value is unusable. Otherwise the failure line below
    // could just mean that nothing was stored.
    QVERIFY(defaults->hasKey(QStringLiteral("URLHandler")));
    const URLHandler entry(QUuid::createUuid(), QUrl("file:///a.desktop"), std::nullopt, std::nullopt, "a");
    {
        StdoutCapture out;
        HandlerManager store(*defaults, *m_registry);
        QCOMPARE(out.count(kLoadFailure), 1);
        store.setHandlers({entry});
        QVERIFY(store.saveHandlers());
        // Set aside once; later saves leave the kept value alone and add nothing.
        QVERIFY(store.saveHandlers());
    }
    defaults.reset();

    // Reads the result from a copy under a new path, so the values come from the file and not from
    // what Qt remembers for the old path.
    const QString copy = freshDefaultsPath();
    QVERIFY(QFile::copy(path, copy));
    UserDefaults file(copy);
    QCOMPARE(file.dataForKey(QStringLiteral("URLHandler")), store::encodeHandlers({entry}));
    const QString group = QString::fromLatin1(HandlerManager::setAsideGroup);
    // The test takes whatever key it finds in the group, since only the number of kept values and
    // their text matter.
    const QStringList kept = file.childKeys(group);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(file.dataForKey(group + u'/' + kept.first()), text);
    // An unrelated key of the same file has to survive both the setting aside and the saves.
    QVERIFY(file.boolForKey(QStringLiteral("fetchBetaUpdates")));

    // A list that decodes is never set aside.
    {
        // The copy now holds a list that decodes, so saving it must add no second key to the
        // group.
        HandlerManager store(file, *m_registry);
        QVERIFY(store.saveHandlers());
    }
    QCOMPARE(file.childKeys(group).size(), 1);
}

void TestHandlerManager::notJsonIsSetAsideAndLaterSavesSucceed_data()
{
    addNotJsonRows();
}

void TestHandlerManager::notJsonIsSetAsideAndLaterSavesSucceed()
{
    QFETCH(QByteArray, json);

    auto defaults = defaultsWith(json);
    const QString path = defaults->filePath();
    // Taken before the store exists. What is set aside later is this escaped form from the file,
    // not the decoded bytes of the json column.
    const QByteArray asWritten = storedValueText(path);
    QVERIFY(!asWritten.isEmpty());
    {
        StdoutCapture out;
        HandlerManager store(*defaults, *m_registry);
        QCOMPARE(out.takeLines(), QList<QByteArray>{kLoadFailure});
        QVERIFY(store.handlers().isEmpty());

        // An entry added in this run is saved, and so is the next change.
        QVERIFY(store.setDefaultApp(QUrl(appUrl("org.example.Beta")), QStringLiteral("x-alpha")).started);
        // The entry is added only after a worker has answered, so the check has to keep the event
        // loop running until then.
        QTRY_COMPARE(store.handlers().size(), 1);
        QVERIFY(store.saveHandlers());
    }
    defaults.reset();

    UserDefaults again(path);
    StdoutCapture out;
    HandlerManager reloaded(again, *m_registry);
    QVERIFY(out.takeLines().isEmpty());
    QCOMPARE(reloaded.handlers().size(), 1);
    QCOMPARE(reloaded.handlers().first().appUrl(), QUrl(appUrl("org.example.Beta")));
    const QStringList kept = again.childKeys(QString::fromLatin1(HandlerManager::setAsideGroup));
    QCOMPARE(kept.size(), 1);
    // Two changes to the list's stored value have happened since, yet the one kept text is still
    // the original.
    QCOMPARE(again.dataForKey(QString::fromLatin1(HandlerManager::setAsideGroup) + u'/' + kept.first()), asWritten);
}

void TestHandlerManager::unencodableListIsNotSaved()
{
    auto defaults = defaultsWith(QByteArray(kOneEntry));
    HandlerManager store(*defaults, *m_registry);
    // The empty application URL is what makes this entry impossible to encode.
    store.setHandlers({URLHandler(QUuid::createUuid(), QUrl(), std::nullopt, std::nullopt, "x")});
    StdoutCapture out;
    QVERIFY(!store.saveHandlers());
    // Unlike a failed write, a list that cannot be encoded prints nothing; the return value is the
    // only sign.
    QVERIFY(out.lines().isEmpty());
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), kOneEntry);
    QCOMPARE(store.handlers().size(), 1); // the list in memory stays as it is
}

void TestHandlerManager::failedWriteIsNotSuccess()
{
    const QString dir = xdgFixture()->root() + QStringLiteral("/unwritable");
    QDir().mkpath(dir);
    // A plain file stands where the settings path needs a folder, so schemora/schemora.conf cannot
    // be created. This also works for a process that file permissions do not stop, such as one run
    // by root.
    QFile blocker(dir + QStringLiteral("/schemora"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults defaults(blocker.fileName() + QStringLiteral("/schemora.conf"));

    StdoutCapture out;
    HandlerManager store(defaults, *m_registry);
    QVERIFY(!store.saveHandlers());
    const QList<QByteArray> lines = out.lines();
    // The first line comes from loading, as there is nothing to read, and the second from the
    // save.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), kLoadFailure);
    // Only the start is compared, because the rest of the line depends on the file's path.
    QVERIFY2(lines.at(1).startsWith("Failed to write URLHandler data to UserDefaults"), lines.at(1).constData());

    // With the obstacle gone, the same store and settings objects must succeed, so an earlier
    // failure may not stick to either of them.
    QVERIFY(blocker.remove());
    QVERIFY(store.saveHandlers());
}

void TestHandlerManager::neverReplacesAListItCouldNotRead()
{
    // Written elsewhere and copied in: Qt would otherwise answer from the file it just wrote,
    // without opening it, as a new process does.
    const QString written = freshDefaultsPath();
    {
        UserDefaults writer(written);
        writer.setData(QStringLiteral("URLHandler"), kOneEntry);
        writer.setBool(QStringLiteral("fetchBetaUpdates"), true);
        QVERIFY(writer.sync());
    }
    const QString path = freshDefaultsPath();
    QVERIFY(QFile::copy(written, path));
    const URLHandler added(QUuid::createUuid(), QUrl("file:///a.desktop"), QUrl("file:///p.desktop"), std::nullopt, "a");

    // 1. The settings file cannot be read at start: the store starts empty, as on a first launch.
    UnreadableFile blocked(path);
    // Permissions do not bind every process; root, for one, can read the file anyway, and then
    // there is nothing to test.
    if (!blocked.active())
        QSKIP("this process cannot make a file unreadable to itself");
    // Opened only after the file has been blocked, so that its first read is the one that fails.
    auto defaults = std::make_unique<UserDefaults>(path);
    StdoutCapture out;
    auto store = std::make_unique<HandlerManager>(*defaults, *m_registry);
    QVERIFY(store->handlers().isEmpty());

    // 2. A save while it is unreadable fails, says so, and leaves nothing pending that a later
    //    write could carry over the stored list.
    store->setHandlers({added});
    QVERIFY(!store->saveHandlers());
    const QList<QByteArray> lines = out.lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), kLoadFailure);
    QVERIFY2(lines.at(1).startsWith("Failed to write URLHandler data to UserDefaults"), lines.at(1).constData());
    out.stop();
    blocked.restore();
    // Writing another key brings the settings to the file again. Had the failed save left its list
    // pending, this sync would put it there, and the comparison below would no longer find
    // kOneEntry.
    defaults->setBool(QStringLiteral("other"), true);
    QVERIFY(defaults->sync());
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), kOneEntry);

    // 3. Readable again, the next save keeps the list it never read aside before replacing it.
    QVERIFY(store->saveHandlers());
    // The store was given the settings object, so it has to go before the settings do.
    store.reset();
    defaults.reset();
    UserDefaults after(path);
    QCOMPARE(after.dataForKey(QStringLiteral("URLHandler")), store::encodeHandlers({added}));
    const QStringList kept = after.childKeys(QString::fromLatin1(HandlerManager::setAsideGroup));
    QCOMPARE(kept.size(), 1);
    // The expected text comes from the first file, which nothing has changed since the writer
    // finished.
    QCOMPARE(after.dataForKey(QString::fromLatin1(HandlerManager::setAsideGroup) + u'/' + kept.first()),
             storedValueText(written));
    QVERIFY(after.boolForKey(QStringLiteral("fetchBetaUpdates")));
}

void TestHandlerManager::failedSaveIsToldAndTheNextSaveWritesIt()
{
    auto defaults = defaultsWith(QByteArray("[]"));
    const QString path = defaults->filePath();
    const QString folder = QFileInfo(path).absolutePath();
    HandlerManager store(*defaults, *m_registry);
    QCOMPARE(store.lastSaveFailure(), std::nullopt);
    int told = 0;
    // Only the second callback is given, so the counter rises once per change, after the new value
    // is in place.
    auto token = store.observationRegistrar().observe(&store, HandlerManager::LastSaveFailureProperty,
                                                      {{}, [&] { ++told; }});

    // 1. The settings folder cannot be written: the change is made, the entry stays in memory,
    //    and the failure is told (which file, which change), besides the printed line.
    UnreadableFile blocked(folder);
    // Tries a real write, since a folder's permissions may not hold this process back. If the
    // probe opens, the save could not fail either and the test is skipped.
    if (QFile probe(folder + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly))
        QSKIP("this process cannot keep itself from writing a folder");
    StdoutCapture out;
    QVERIFY(store.setDefaultApp(QUrl(appUrl("org.example.Beta")), QStringLiteral("X-Alpha")).started);
    // The failure is reported only after the system has answered and the save has been tried, so
    // this waits through the event loop.
    QTRY_COMPARE(told, 1);
    QCOMPARE(out.takeLines(),
             QList<QByteArray>{"Failed to write URLHandler data to UserDefaults (" + path.toUtf8() + ")."});
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Beta.desktop"));
    QCOMPARE(store.handlers().size(), 1);
    std::optional<store::SaveFailure> failure = store.lastSaveFailure();
    QVERIFY(failure);
    QCOMPARE(failure->filePath, path);
    // The change was asked for as X-Alpha, but the scheme is reported in lower case, as it is in
    // the entry.
    QCOMPARE(failure->unsavedSchemes, QStringList{QStringLiteral("x-alpha")});

    // 2. Another failed save is a new failure.
    const QList<URLHandler> beforeRetry = store.handlers();
    QVERIFY(!store.saveHandlers());
    QCOMPARE(told, 2);
    // The file and the schemes are the same as in the first failure, so the attempt number is what
    // tells the two apart.
    QVERIFY(store.lastSaveFailure()->attempt > failure->attempt);
    // The scheme is still listed once: a repeated failure does not add it again.
    QCOMPARE(store.lastSaveFailure()->unsavedSchemes, QStringList{QStringLiteral("x-alpha")});

    // 3. Writable again: the next save writes the entry, and the failure is over.
    blocked.restore();
    QVERIFY(store.saveHandlers());
    // The end of a failure is a change too: two failures and one recovery make three
    // notifications.
    QCOMPARE(told, 3);
    QCOMPARE(store.lastSaveFailure(), std::nullopt);
    QVERIFY(store.saveHandlers());
    QCOMPARE(told, 3); // nothing more to tell
    const QString copy = freshDefaultsPath();
    QVERIFY(QFile::copy(path, copy));
    UserDefaults again(copy);
    QCOMPARE(store::decodeHandlers(again.dataForKey(QStringLiteral("URLHandler")).value_or("x")), beforeRetry);
}

void TestHandlerManager::unparsableLineInTheFileIsNoSaveFailure()
{
    const QString path = freshDefaultsPath();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first line has no equals sign, which Qt's INI reader reports as a format error. The
        // saves below must not take that state of the file for a failed write.
        file.write("just some words\nfetchBetaUpdates=true\n");
    }
    UserDefaults defaults(path);
    StdoutCapture out;
    HandlerManager store(defaults, *m_registry);
    const URLHandler entry(QUuid::createUuid(), QUrl("file:///a.desktop"), std::nullopt, std::nullopt, "a");
    store.setHandlers({entry});
    QVERIFY(store.saveHandlers());
    // The second list differs from the first, so this save has something new to write. It also
    // shows that entries with the same id are not merged.
    store.setHandlers({entry, entry});
    QVERIFY(store.saveHandlers());
    // The single line is from loading, since the file holds no list; neither save prints anything.
    QCOMPARE(out.takeLines(), QList<QByteArray>{kLoadFailure});
    QCOMPARE(store.lastSaveFailure(), std::nullopt);

    const QString copy = freshDefaultsPath();
    QVERIFY(QFile::copy(path, copy));
    UserDefaults written(copy);
    QCOMPARE(written.dataForKey(QStringLiteral("URLHandler")), store::encodeHandlers({entry, entry}));
    QVERIFY(written.boolForKey(QStringLiteral("fetchBetaUpdates")));
}

void TestHandlerManager::appUrlsForScheme_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("ids");

    // Alpha leads because init() made it the default; the others follow it.
    const QStringList alpha{"org.example.Alpha", "org.example.Beta", "org.example.Gamma"};
    QTest::newRow("defaultFirst") << "x-alpha" << alpha;
    QTest::newRow("upperCaseAsked") << "X-Alpha" << alpha;
    QTest::newRow("single") << "x-solo" << QStringList{"org.example.Solo"};
    QTest::newRow("noApplication") << "x-nobody" << QStringList{};
    QTest::newRow("emptySchemeFormsNoUrl") << "" << QStringList{};
    QTest::newRow("spaceFormsNoUrl") << "x alpha" << QStringList{};
    // A URL scheme has to start with a letter, so no URL can be formed to ask about, and the
    // result is empty rather than an error.
    QTest::newRow("digitFirstFormsNoUrl") << "1alpha" << QStringList{};
}

void TestHandlerManager::appUrlsForScheme()
{
    QFETCH(QString, scheme);
    QFETCH(QStringList, ids);

    auto defaults = defaultsWith(QByteArray("[]"));
    HandlerManager store(*defaults, *m_registry);
    QList<QUrl> expected;
    for (const QString &id : ids)
        expected.append(QUrl(xdgFixture()->entryUrl(id)));
    QCOMPARE(store.appUrlsForScheme(scheme), expected);
}

void TestHandlerManager::allUrlSchemesAreSorted()
{
    auto defaults = defaultsWith(QByteArray("[]"));
    HandlerManager store(*defaults, *m_registry);
    const QStringList schemes = store.allUrlSchemes();
    // Tests for membership only, so further schemes in the list do not matter.
    for (const QString scheme : {"x-alpha", "x-gamma", "x-solo"})
        QVERIFY2(schemes.contains(scheme), qPrintable(schemes.join(u' ')));
    // Sorting the returned list again must change nothing, which holds only if it was already in
    // order.
    QCOMPARE(HandlerManager::sortSchemes(schemes), schemes);
}

void TestHandlerManager::sortSchemes_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("empty") << QStringList{} << QStringList{};
    QTest::newRow("digitsBeforeLetters") << QStringList{"b", "a", "9p", "1"} << QStringList{"1", "9p", "a", "b"};
    // Letters compare by code: Z (5A) comes before a (61), and in the second place B (42) comes
    // before b (62), so aB precedes ab.
    QTest::newRow("upperBeforeLower") << QStringList{"ab", "aB", "Zz", "a"} << QStringList{"Zz", "a", "aB", "ab"};
    QTest::newRow("prefixFirst") << QStringList{"mailto", "mail"} << QStringList{"mail", "mailto"};
    // Sorting does not remove duplicates.
    QTest::newRow("repeatsKept") << QStringList{"b", "a", "b"} << QStringList{"a", "b", "b"};
    // é (U+00E9) sorts after every ASCII letter, whether written composed or decomposed.
    QTest::newRow("byScalarsAfterNfc") << QStringList{"cafe\u0301", "cafz", "caf"} << QStringList{"caf", "cafz", "cafe\u0301"};
    // Canonically equivalent texts compare equal: the registry's order stays (stable).
    QTest::newRow("stableForEquivalents") << QStringList{"caf\u00e9", "a", "cafe\u0301"}
                                          << QStringList{"a", "caf\u00e9", "cafe\u0301"};
    // The same two texts as in the row above, in the opposite order. Passing both rows requires
    // that the input order decides, not the spelling.
    QTest::newRow("stableForEquivalentsReversed") << QStringList{"cafe\u0301", "caf\u00e9"}
                                                  << QStringList{"cafe\u0301", "caf\u00e9"};
    // Above the BMP: scalar order, not UTF-16 unit order (U+FF5E sorts before U+1F600).
    QTest::newRow("scalarNotUtf16Order") << QStringList{"\U0001F600", "\uFF5E"} << QStringList{"\uFF5E", "\U0001F600"};
}

void TestHandlerManager::sortSchemes()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, sorted);
    QCOMPARE(HandlerManager::sortSchemes(input), sorted);
}

void TestHandlerManager::setDefaultAppRefusals_data()
{
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<SetDefaultAppRefusal>("reason");

    // Alpha is the x-alpha default that init() wrote, so asking for it again is refused.
    QTest::newRow("alreadyCurrent") << "org.example.Alpha" << "x-alpha" << SetDefaultAppRefusal::appAlreadyCurrent;
    QTest::newRow("noApplication") << "org.example.Alpha" << "x-nobody" << SetDefaultAppRefusal::noAppForScheme;
    QTest::newRow("emptyScheme") << "org.example.Alpha" << "" << SetDefaultAppRefusal::noAppForScheme;
    QTest::newRow("schemeFormsNoUrl") << "org.example.Alpha" << "x alpha" << SetDefaultAppRefusal::noAppForScheme;
}

void TestHandlerManager::setDefaultAppRefusals()
{
    QFETCH(QString, app);
    QFETCH(QString, scheme);
    QFETCH(SetDefaultAppRefusal, reason);

    // The system would refuse any change now: a refusal must not have asked it.
    QVERIFY(xdgFixture()->blockUserMimeapps());
    auto defaults = defaultsWith(QByteArray(kOneEntry));
    HandlerManager store(*defaults, *m_registry);
    StdoutCapture out;
    const store::SetDefaultAppResult result = store.setDefaultApp(QUrl(xdgFixture()->entryUrl(app)), scheme);
    QVERIFY(!result.started);
    QCOMPARE(result.reason, reason);
    // Without this wait, a change started by mistake could still be running, and the checks below
    // would pass too early.
    QThreadPool::globalInstance()->waitForDone(); // every change handed to a worker has ended,
    QCoreApplication::sendPostedEvents();         // and its answer has reached this thread
    QVERIFY(out.lines().isEmpty());
    QCOMPARE(store.handlers().size(), 1);
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), kOneEntry);
}

void TestHandlerManager::setDefaultAppRecordsTheChange()
{
    auto defaults = defaultsWith(QByteArray(kOneEntry));
    HandlerManager store(*defaults, *m_registry);
    const QList<URLHandler> before = store.handlers();
    int writes = 0;
    QThread *writeThread = nullptr;
    auto token = store.observationRegistrar().observe(&store, HandlerManager::HandlersProperty, {{}, [&] {
        ++writes;
        writeThread = QThread::currentThread();
    }});

    // 1. Ask with upper-case letters: the system is asked with the scheme as given.
    const store::SetDefaultAppResult result = store.setDefaultApp(QUrl(appUrl("org.example.Beta")), QStringLiteral("X-Alpha"));
    QVERIFY(result.started);
    QVERIFY(!result.reason);
    // The answer is delivered on this thread and no event has been processed since the call, so
    // the count cannot have moved yet, however fast the worker is.
    QCOMPARE(writes, 0); // nothing before the system answers

    // 2. The answer, given on a worker thread, appends one entry in one write on the main
    //    thread, then saves.
    QTRY_COMPARE(writes, 1);
    QCOMPARE(writeThread, qApp->thread());
    const QList<URLHandler> after = store.handlers();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.first(), before.first());
    const URLHandler &entry = after.last();
    QVERIFY(!entry.id().isNull());
    QVERIFY(entry.id() != before.first().id());
    QCOMPARE(entry.appUrl(), QUrl(appUrl("org.example.Beta")));
    // The previous application is the default from before the change, not the one GIO would name
    // now.
    QCOMPARE(entry.previousAppUrl(), QUrl(appUrl("org.example.Alpha")));
    QCOMPARE(entry.previousAppIdentifier(), QStringLiteral("org.example.Alpha.desktop"));
    // The request said X-Alpha, but the entry records the scheme in lower case.
    QCOMPARE(entry.urlScheme(), QStringLiteral("x-alpha"));
    // Needs no further wait: by the time the new entry is seen here, the save that goes with it is
    // done.
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), store::encodeHandlers(after));

    // 3. Another program sees the change.
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Beta.desktop"));
    // And the store's own question now names Beta first.
    QCOMPARE(store.appUrlsForScheme(QStringLiteral("x-alpha")).value(0), QUrl(appUrl("org.example.Beta")));
}

void TestHandlerManager::setDefaultAppSystemRefusal()
{
    auto defaults = defaultsWith(QByteArray(kOneEntry));
    // Taken before the store exists, so the comparison at the end covers loading as well as the
    // refused change.
    const QByteArray fileBefore = [&] {
        QFile f(defaults->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    HandlerManager store(*defaults, *m_registry);
    const QList<URLHandler> before = store.handlers();

    QVERIFY(xdgFixture()->blockUserMimeapps());
    StdoutCapture out;
    const store::SetDefaultAppResult result = store.setDefaultApp(QUrl(appUrl("org.example.Gamma")), QStringLiteral("x-alpha"));
    // The request passes the store's own checks and counts as started. The system's refusal comes
    // later and shows only as a printed line.
    QVERIFY(result.started);
    QTRY_COMPARE(out.lines().size(), 1);
    QVERIFY(!out.lines().first().trimmed().isEmpty());
    QThreadPool::globalInstance()->waitForDone(); // every change handed to a worker has ended,
    QCoreApplication::sendPostedEvents();         // and its answer has reached this thread
    // Asked again once the queue is empty, to rule out a second message for the same refusal.
    QCOMPARE(out.lines().size(), 1);
    out.stop();

    QCOMPARE(store.handlers(), before);
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), kOneEntry);
    QFile f(defaults->filePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), fileBefore);
    xdgFixture()->unblockUserMimeapps();
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Alpha.desktop"));
}

void TestHandlerManager::pendingChangesEachAppendTheirEntry()
{
    auto defaults = defaultsWith(QByteArray("[]"));
    HandlerManager store(*defaults, *m_registry);
    QVERIFY(store.setDefaultApp(QUrl(appUrl("org.example.Gamma")), QStringLiteral("x-alpha")).started);
    // Asked before the first change has been answered, as no events are processed between the two
    // calls. Neither request may replace or cancel the other.
    QVERIFY(store.setDefaultApp(QUrl(appUrl("org.example.Beta")), QStringLiteral("x-alpha")).started);
    QTRY_COMPARE(store.handlers().size(), 2);
    // The two answers may arrive in either order, so the applications are compared as a set. With
    // the size of 2 checked above, that still proves one entry for each.
    QSet<QUrl> apps;
    for (const URLHandler &entry : store.handlers()) {
        QCOMPARE(entry.urlScheme(), QStringLiteral("x-alpha"));
        apps.insert(entry.appUrl());
    }
    QCOMPARE(apps, (QSet<QUrl>{QUrl(appUrl("org.example.Gamma")), QUrl(appUrl("org.example.Beta"))}));
    QCOMPARE(store::decodeHandlers(*defaults->dataForKey(QStringLiteral("URLHandler"))), store.handlers());
}

void TestHandlerManager::completionAfterTheStoreIsGone()
{
    auto defaults = defaultsWith(QByteArray("[]"));
    // Declared outside the block so that it outlives the store and catches anything printed when
    // the late answer arrives.
    StdoutCapture out;
    {
        HandlerManager store(*defaults, *m_registry);
        QVERIFY(store.setDefaultApp(QUrl(appUrl("org.example.Beta")), QStringLiteral("x-alpha")).started);
    }
    // The change is made, but no store records it (and nothing touches the dead store).
    QTRY_COMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Beta.desktop"));
    QThreadPool::globalInstance()->waitForDone(); // every change handed to a worker has ended,
    QCoreApplication::sendPostedEvents();         // and its answer has reached this thread
    // The list in the file is as it was before, although the system's default has changed.
    QCOMPARE(defaults->dataForKey(QStringLiteral("URLHandler")), QByteArray("[]"));
    QVERIFY(out.lines().isEmpty());
}

// Applications only in a folder without mimeinfo.cache: listed, yet GIO names no default.
void TestHandlerManager::changeWhereTheSystemNamesNoDefault()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.removeMimeinfoCache(XdgFixture::Location::User);
    fixture.addEntry({"org.example.LocalA", "LocalA", {"x-scheme-handler/x-nodefault"}, {}}, XdgFixture::Location::User);
    fixture.addEntry({"org.example.LocalB", "LocalB", {"x-scheme-handler/x-nodefault"}, {}}, XdgFixture::Location::User);
    auto defaults = defaultsWith(QByteArray("[]"));
    HandlerManager store(*defaults, *m_registry);
    // The test takes both applications from this list instead of assuming which of them comes
    // first.
    const QList<QUrl> apps = store.appUrlsForScheme(QStringLiteral("x-nodefault"));
    QCOMPARE(apps.size(), 2);
    // Picks the second application, since the first one listed is treated as the current one even
    // though GIO names no default.
    QVERIFY(store.setDefaultApp(apps.at(1), QStringLiteral("x-nodefault")).started);
    QTRY_COMPARE(store.handlers().size(), 1);
    QCOMPARE(store.handlers().first().previousAppUrl(), apps.at(0));
    // The previous application's URL comes from the list, but no default was named, so there is no
    // identifier to record.
    QCOMPARE(store.handlers().first().previousAppIdentifier(), std::nullopt);
    // The missing identifier is left out of the JSON altogether, not written as null.
    QVERIFY(!defaults->dataForKey(QStringLiteral("URLHandler"))->contains("previousAppIdentifier"));
}

SCHEMORA_TEST_MAIN(TestHandlerManager)
#include "tst_handlermanager.moc"

/*
 * Runs HandlerManager's restore calls against a real settings file and scheme registry in an XDG
 * fixture tree, and checks separately the list in memory, the bytes stored under the URLHandler
 * key and the default that GIO names. Before each test both schemes point at Beta, while the
 * entries record Alpha as the previous application, so a successful restore shows as a move to
 * Alpha. Each test stores its list first and constructs the HandlerManager on it afterwards.
 * Refusals are provoked by blocking the user's mimeapps file, and two tests occupy the global
 * thread pool to keep a restore suspended for as long as they need.
 */
#include "store/handlermanager.h"

#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "stdoutcapture.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDir>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

using platform::UserDefaults;
using store::HandlerManager;
using store::URLHandler;

class TestRestore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void givesTheSchemeBack();
    void unknownIdChangesNothing();
    void entryWithoutPreviousAppAsksNothing();
    void systemRefusalRemovesTheEntry();
    void batchGoesOnAndSavesOnce();
    void emptyBatchSaves();
    void duplicateIdsRemoveTheFirstOnly();
    void mainThreadServesEventsWhileWaiting();
    void storeGoneWhileWaiting();

private:
    QUrl app(const char *id) const { return QUrl(xdgFixture()->entryUrl(QString::fromLatin1(id))); }
    // The previous identifier is Alpha's even when withPrevious is false, so such an entry differs
    // from a full one by its missing URL alone. Passing the same id twice gives entries that share
    // it, which a test of duplicates needs.
    URLHandler entry(const char *scheme, bool withPrevious, QUuid id = QUuid::createUuid()) const
    {
        return URLHandler(id, app("org.example.Beta"),
                          withPrevious ? std::optional<QUrl>(app("org.example.Alpha")) : std::nullopt,
                          QStringLiteral("org.example.Alpha.desktop"), QString::fromLatin1(scheme));
    }
    std::unique_ptr<UserDefaults> defaultsWith(const QList<URLHandler> &list);
    QByteArray stored(UserDefaults &defaults) const
    {
        return defaults.dataForKey(QStringLiteral("URLHandler")).value_or(QByteArray("<none>"));
    }

    // Shared by the tests of the class; created in initTestCase once the desktop entries and the
    // cache are on disk.
    std::unique_ptr<platform::URLSchemeRegistry> m_registry;
    // Numbers the settings directories, so that no test reads what another one stored.
    int m_counter = 0;
};

void TestRestore::initTestCase()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.addEntry({"org.example.Alpha", "Alpha", {"x-scheme-handler/x-alpha", "x-scheme-handler/x-beta"}, {}});
    fixture.addEntry({"org.example.Beta", "Beta", {"x-scheme-handler/x-alpha", "x-scheme-handler/x-beta"}, {}});
    fixture.writeMimeinfoCache();
    m_registry = std::make_unique<platform::URLSchemeRegistry>();
}

void TestRestore::init()
{
    // The test before may have left the file blocked, so it is opened up again before the defaults
    // are written.
    xdgFixture()->unblockUserMimeapps();
    // Schemora made Beta the default of both schemes.
    xdgFixture()->writeMimeapps(QStringLiteral("[Default Applications]\n"
                                               "x-scheme-handler/x-alpha=org.example.Beta.desktop\n"
                                               "x-scheme-handler/x-beta=org.example.Beta.desktop\n"));
}

// Stores the list in a settings file of its own, the first call under restore-1, the second under
// restore-2. The encoded list is dereferenced unchecked, so it must be one that encodeHandlers
// accepts.
std::unique_ptr<UserDefaults> TestRestore::defaultsWith(const QList<URLHandler> &list)
{
    const QString dir = xdgFixture()->root() + QStringLiteral("/restore-%1").arg(++m_counter);
    QDir().mkpath(dir);
    auto defaults = std::make_unique<UserDefaults>(dir + QStringLiteral("/schemora.conf"));
    defaults->setData(QStringLiteral("URLHandler"), *store::encodeHandlers(list));
    defaults->sync();
    return defaults;
}

void TestRestore::givesTheSchemeBack()
{
    const URLHandler e = entry("x-alpha", true);
    // Declared before the store, which holds on to it by reference, and therefore destroyed after
    // it.
    auto defaults = defaultsWith({e});
    HandlerManager store(*defaults, *m_registry);
    // Checks the starting point, as otherwise a scheme that pointed at Alpha from the outset would
    // pass for restored.
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Beta.desktop"));

    StdoutCapture out;
    QVERIFY(QCoro::waitFor(store.restoreHandler(e.id())));
    QVERIFY(store.handlers().isEmpty());
    QVERIFY(out.lines().isEmpty());
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Alpha.desktop"));
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-beta")), QStringLiteral("org.example.Beta.desktop"));
    // One restore does not save; the batch does.
    QCOMPARE(stored(*defaults), *store::encodeHandlers({e}));
}

void TestRestore::unknownIdChangesNothing()
{
    const URLHandler e = entry("x-alpha", true);
    auto defaults = defaultsWith({e});
    HandlerManager store(*defaults, *m_registry);
    int writes = 0;
    // Counts changes of the list through the second callback, the first being left empty. The
    // token stays in a variable so that the observation lasts to the end of the test.
    auto token = store.observationRegistrar().observe(&store, HandlerManager::HandlersProperty, {{}, [&] { ++writes; }});
    QVERIFY(!QCoro::waitFor(store.restoreHandler(QUuid::createUuid())));
    QCOMPARE(writes, 0);
    QCOMPARE(store.handlers(), QList<URLHandler>{e});
}

void TestRestore::entryWithoutPreviousAppAsksNothing()
{
    const URLHandler e = entry("x-alpha", false);
    auto defaults = defaultsWith({e});
    HandlerManager store(*defaults, *m_registry);
    // Any question to the system would now fail and print.
    QVERIFY(xdgFixture()->blockUserMimeapps());
    StdoutCapture out;
    QVERIFY(QCoro::waitFor(store.restoreHandler(e.id())));
    QVERIFY(store.handlers().isEmpty());
    // Runs the event loop for 50 ms, so that a question asked late would still have time to print
    // its failure.
    QTest::qWait(50);
    QVERIFY(out.lines().isEmpty());
}

void TestRestore::systemRefusalRemovesTheEntry()
{
    const URLHandler e = entry("x-alpha", true);
    const URLHandler other = entry("x-beta", true);
    auto defaults = defaultsWith({e, other});
    HandlerManager store(*defaults, *m_registry);
    int writes = 0;
    auto token = store.observationRegistrar().observe(&store, HandlerManager::HandlersProperty, {{}, [&] { ++writes; }});
    QVERIFY(xdgFixture()->blockUserMimeapps());

    StdoutCapture out;
    // The result reports the system's answer and not the removal: it is false here although the
    // entry has left the list.
    QVERIFY(!QCoro::waitFor(store.restoreHandler(e.id())));
    QCOMPARE(writes, 1); // one removal, not put back
    QCOMPARE(store.handlers(), QList<URLHandler>{other});
    const QList<QByteArray> lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("mimeapps.list"), lines.first().constData());
}

void TestRestore::batchGoesOnAndSavesOnce()
{
    const URLHandler refusedA = entry("x-alpha", true);
    const URLHandler refusedB = entry("x-beta", true);
    const URLHandler bare = entry("x-beta", false);
    const URLHandler kept = entry("x-alpha", true);
    // The entry to be kept stands between those to be removed, so removing by a stale position
    // would hit it.
    auto defaults = defaultsWith({refusedA, bare, kept, refusedB});
    HandlerManager store(*defaults, *m_registry);
    QVERIFY(xdgFixture()->blockUserMimeapps());

    StdoutCapture out;
    // Four ids: two that the system refuses, one unknown and one without a previous application.
    // The unknown one and the bare one print nothing, which leaves the two lines expected below.
    QCoro::waitFor(store.restoreHandlers({refusedA.id(), QUuid::createUuid(), bare.id(), refusedB.id()}));
    QCOMPARE(store.handlers(), QList<URLHandler>{kept});
    QCOMPARE(out.lines().size(), 2); // one line per refusal
    QCOMPARE(stored(*defaults), *store::encodeHandlers({kept}));
}

void TestRestore::emptyBatchSaves()
{
    const URLHandler e = entry("x-alpha", true);
    auto defaults = defaultsWith({e});
    HandlerManager store(*defaults, *m_registry);
    store.setHandlers({}); // not saved yet
    QCOMPARE(stored(*defaults), *store::encodeHandlers({e}));

    StdoutCapture out;
    // An empty batch still saves the list as it stands in memory, so the stored bytes go from the
    // one entry to "[]".
    auto task = store.restoreHandlers({});
    QVERIFY(task.isReady()); // nothing to wait for
    QCOMPARE(stored(*defaults), QByteArray("[]"));
    QVERIFY(out.lines().isEmpty());
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Beta.desktop"));
}

void TestRestore::duplicateIdsRemoveTheFirstOnly()
{
    const QUuid id = QUuid::createUuid();
    const URLHandler first = entry("x-alpha", false, id);
    const URLHandler second = entry("x-beta", false, id);
    auto defaults = defaultsWith({first, second});
    HandlerManager store(*defaults, *m_registry);

    // One id matches two entries; a single request for it takes out the one that comes first in
    // the list.
    QCoro::waitFor(store.restoreHandlers({id}));
    QCOMPARE(store.handlers(), QList<URLHandler>{second});
    QCOMPARE(stored(*defaults), *store::encodeHandlers({second}));
}

void TestRestore::mainThreadServesEventsWhileWaiting()
{
    const URLHandler e = entry("x-alpha", true);
    auto defaults = defaultsWith({e});
    HandlerManager store(*defaults, *m_registry);

    // Hold up the system's answer until a timer of the main thread has run: if restoring blocked
    // the main thread, the timer could not fire and the answer would come only after the timeout.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With one thread in the pool, taken by the blocker, the registry's work has to queue behind
    // it.
    pool->setMaxThreadCount(1);
    QSemaphore release;
    QFuture<bool> blocker = QtConcurrent::run([&release] { return release.tryAcquire(1, 10000); });

    auto task = store.restoreHandlers({e.id()});
    QVERIFY(!task.isReady()); // suspended, control is back here

    bool firedWhileWaiting = false;
    QByteArray storedWhileWaiting;
    // A timer of 0 ms fires as soon as the event loop runs, which first happens inside the QTRY
    // macro below. It samples the state while the restore is pending and then lets the pool go on.
    QTimer::singleShot(0, [&] {
        firedWhileWaiting = !task.isReady();
        storedWhileWaiting = stored(*defaults);
        release.release();
    });
    // The limit of 20 s exceeds the blocker's 10 s, so a blocked main thread shows up as a failed
    // tryAcquire and not as a hung test.
    QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 20000);
    pool->setMaxThreadCount(threads);
    QVERIFY(blocker.result()); // the timer, not the timeout, released the answer

    QVERIFY(firedWhileWaiting);
    // Meanwhile the list in memory lacked the entry and the stored list still held it.
    QCOMPARE(storedWhileWaiting, *store::encodeHandlers({e}));
    QCOMPARE(stored(*defaults), QByteArray("[]"));
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("x-alpha")), QStringLiteral("org.example.Alpha.desktop"));
}

void TestRestore::storeGoneWhileWaiting()
{
    const URLHandler a = entry("x-alpha", true);
    const URLHandler b = entry("x-beta", true);
    auto defaults = defaultsWith({a, b});
    auto store = std::make_unique<HandlerManager>(*defaults, *m_registry);

    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore release;
    QFuture<bool> blocker = QtConcurrent::run([&release] { return release.tryAcquire(1, 10000); });

    auto task = store->restoreHandlers({a.id(), b.id()});
    QVERIFY(!task.isReady());
    // The store is destroyed before the blocker is released, so the system's answer is certain to
    // arrive after the store has gone. The settings must outlive it, as they are read again below.
    store.reset();
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 20000);
    pool->setMaxThreadCount(threads);
    QVERIFY(blocker.result());
    // The batch stopped with the store: nothing saved, the other scheme not asked about.
    QCOMPARE(stored(*defaults), *store::encodeHandlers({a, b}));
    // Counts the restored schemes instead of naming one, so the test does not depend on the order
    // in which the batch takes its ids.
    int restored = 0;
    for (const QString scheme : {"x-alpha", "x-beta"})
        restored += XdgFixture::gioDefaultFor(scheme) == QStringLiteral("org.example.Alpha.desktop");
    QCOMPARE(restored, 1); // the one under way when the store went
}

SCHEMORA_TEST_MAIN(TestRestore)
#include "tst_restore.moc"

/*
 * Runs URLSchemeRegistry against a folder tree of desktop entries, mimeinfo caches and association
 * lists that the fixture writes, and compares its answers with what GIO says about the same files.
 * A typical test adds entries, regenerates the cache, writes a list, asks the registry and then
 * asks gio. One registry serves the whole class, so the tests also show that it notices files
 * changing under it; where that history matters, its answers are compared with those of a newly
 * made registry. Changes of default finish on another thread, and a probe brings their result back
 * to the test. The files are shared too, so tests use scheme names of their own and put back lists
 * that could disturb others.
 */
#include "platform/urlschemeregistry.h"
#include "xdgfixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using platform::URLSchemeRegistry;
using Location = XdgFixture::Location;
using Kind = platform::SetDefaultFailure::Kind;
// Needed for the data column of expected failure kinds in the refusal test.
Q_DECLARE_METATYPE(Kind)

namespace {

// The ID is given without its .desktop suffix, as in fixture.addEntry().
QUrl entryUrl(const QString &id, Location location = Location::System)
{
    return QUrl(xdgFixture()->entryUrl(id, location));
}

// Wraps the scheme in a URL because that is what the registry is asked with. QUrl lowers the
// scheme on the way, so the tests on the case of the asked scheme call
// defaultHandlerForUrlScheme() instead.
QList<QUrl> appsFor(const URLSchemeRegistry &registry, const QString &scheme)
{
    return registry.urlsForApplicationsToOpenUrl(QUrl(scheme + QStringLiteral("://test")));
}

// Uses the ID as the display name and turns each scheme into a type, so alpha becomes
// x-scheme-handler/alpha. The command is left at its default; tests that need another one spell
// the whole entry out. Without schemes the entry declares no type.
XdgFixture::Entry entry(const QString &id, const QStringList &schemes, const QString &icon = {})
{
    QStringList types;
    for (const QString &scheme : schemes)
        types << QStringLiteral("x-scheme-handler/") + scheme;
    return {id, id, types, icon};
}

// What a separate `gio mime` process lists under "Registered applications" for the scheme.
QStringList gioRegistered(const QString &scheme)
{
    QProcess gio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The output is parsed by an English heading below, so the language must not depend on who
    // runs the test.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    gio.setProcessEnvironment(env);
    gio.start(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/") + scheme});
    // Returns a text that equals no expected list. An empty list would read as "no applications
    // registered" and could let a check pass.
    if (!gio.waitForFinished(30000))
        return {QStringLiteral("<gio did not finish>")};
    QStringList ids;
    bool inList = false;
    // Headings start at the margin and IDs are indented by a tab. Each unindented line decides
    // anew whether the following IDs count, so the next heading ends the list.
    for (const QString &line : QString::fromUtf8(gio.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('\t'))) {
            if (inList)
                ids << line.mid(1);
        } else {
            inList = line.startsWith(QStringLiteral("Registered applications"));
        }
    }
    return ids;
}

// The desktop file IDs of application URLs, by their file names.
QStringList idsOf(const QList<QUrl> &urls)
{
    // The file name equals the ID just for entries directly in an applications folder. For
    // vendor/tool.desktop it gives tool.desktop while the ID is vendor-tool.desktop, so tests with
    // subfolders compare URLs or IDs instead.
    QStringList ids;
    for (const QUrl &url : urls)
        ids << url.fileName();
    return ids;
}

void setModified(const QString &path, qint64 seconds)
{
    // Access and modification time, in that order, both in whole seconds, so that two files given
    // the same number really have equal stamps.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

} // namespace

// Hands a completion from the worker thread to the test's thread, noting where it ran.
class CompletionProbe : public QObject
{
    Q_OBJECT
public:
    // The callback runs on the thread that finished the change. Which thread that is must be noted
    // before the queued call, because the inner function runs on the probe's thread. The failure
    // is split into plain values there, which a QSignalSpy can record: kind is -1 when there was
    // none.
    URLSchemeRegistry::Completion completion()
    {
        return [this](std::optional<platform::SetDefaultFailure> failure) {
            const bool onMainThread = QThread::currentThread() == qApp->thread();
            QMetaObject::invokeMethod(this, [this, failure, onMainThread] {
                Q_EMIT done(failure ? failure->message : QString(), failure.has_value(),
                            failure ? int(failure->kind) : -1, onMainThread);
            }, Qt::QueuedConnection);
        };
    }
Q_SIGNALS:
    // setDefaultWith() reads these arguments by position, so their order has to match the indices
    // used there.
    void done(const QString &error, bool failed, int kind, bool onMainThread);
};

// Holds the tests together with the registry and the fixture they share. Test functions run in the
// order they are declared, and what one leaves in the folders is there for the next.
class TestRegistry : public QObject
{
    Q_OBJECT

private:
    XdgFixture &fixture = *xdgFixture();
    // Lives across the test functions, with whatever it remembers from earlier answers. Tests that
    // need one without a past make their own, named fresh.
    URLSchemeRegistry registry;

    // Callers unpack this by structured binding as error, failed and kind, so the order of the
    // members matters. kind is empty on success.
    struct Answer
    {
        QString first; // the message, empty on success
        bool second = false; // failed
        std::optional<Kind> kind;
    };
    // Sets the default and waits for the completion, or none when no completion came, which no
    // caller may take for a refusal.
    std::optional<Answer> setDefault(const QUrl &app, const QString &scheme, bool *onMainThread = nullptr)
    {
        return setDefaultWith(registry, app, scheme, onMainThread);
    }
    // Takes the registry as an argument, so that the same request can go to the shared one and to
    // a new one. The result is empty when no completion came in time.
    static std::optional<Answer> setDefaultWith(const URLSchemeRegistry &on, const QUrl &app, const QString &scheme,
                                                bool *onMainThread = nullptr)
    {
        CompletionProbe probe;
        // The spy is connected before the request. The signal reaches this thread through its
        // event loop, which runs inside wait(), so a quick completion is not missed.
        QSignalSpy spy(&probe, &CompletionProbe::done);
        on.setDefaultApplication(app, scheme, probe.completion());
        if (!spy.wait(20000))
            return std::nullopt;
        if (onMainThread)
            *onMainThread = spy.at(0).at(3).toBool();
        // The probe's -1 turns back into an empty optional; other values are the enumerator's
        // number.
        const int kind = spy.at(0).at(2).toInt();
        return Answer{spy.at(0).at(0).toString(), spy.at(0).at(1).toBool(),
                      kind < 0 ? std::nullopt : std::optional<Kind>(Kind(kind))};
    }

private Q_SLOTS:
    void listsDefaultFirst()
    {
        fixture.addEntry(entry(QStringLiteral("list.A"), {QStringLiteral("alpha")}));
        fixture.addEntry(entry(QStringLiteral("list.B"), {QStringLiteral("alpha")}));
        fixture.addEntry(entry(QStringLiteral("list.C"), {QStringLiteral("alpha")}));
        fixture.writeMimeinfoCache();
        // The cache gives list.A, list.B and list.C. The default is named third there on purpose,
        // so putting it first moves it while the other two keep their order.
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/alpha=list.C.desktop;\n"));

        QCOMPARE(appsFor(registry, QStringLiteral("alpha")),
                 (QList<QUrl>{entryUrl(QStringLiteral("list.C")), entryUrl(QStringLiteral("list.A")),
                              entryUrl(QStringLiteral("list.B"))}));
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("alpha")), QStringLiteral("list.C.desktop"));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("alpha")), QStringLiteral("list.C.desktop"));

        // A default that is not installed gives way to the next one, as GIO does.
        fixture.writeMimeapps(QStringLiteral(
            "[Default Applications]\nx-scheme-handler/alpha=gone.desktop;list.B.desktop;\n"));
        QCOMPARE(appsFor(registry, QStringLiteral("alpha")).value(0), entryUrl(QStringLiteral("list.B")));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("alpha")), QStringLiteral("list.B.desktop"));

        QVERIFY(appsFor(registry, QStringLiteral("nobodyopensthis")).isEmpty());
        // No default is an empty optional, not an empty string.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("nobodyopensthis")), std::nullopt);
    }

    // Both rows end with an entry in the user's folder that no cache names: once because there is
    // no cache, once because the cache was written before the entry came.
    void findsEntriesTheCacheMisses_data()
    {
        QTest::addColumn<bool>("writeCacheFirst");
        QTest::newRow("noCache") << false;
        QTest::newRow("staleCache") << true;
    }
    void findsEntriesTheCacheMisses()
    {
        QFETCH(bool, writeCacheFirst);
        // The row's flag goes into the names, giving cachemiss0 and cachemiss1. The registry and
        // the folders are shared by the rows, so one scheme name for both would let the first
        // row's entries show up in the second.
        const QString scheme = QStringLiteral("cachemiss") + QString::number(writeCacheFirst);
        const QString id = QStringLiteral("local.App") + QString::number(writeCacheFirst);
        const QString cached = QStringLiteral("system.Mail") + QString::number(writeCacheFirst);
        // Removed first in both rows, so that the row without a cache does not find one left by an
        // earlier test.
        fixture.removeMimeinfoCache(Location::User);
        if (writeCacheFirst)
            fixture.writeMimeinfoCache(Location::User); // then the entry arrives after it
        fixture.addEntry(entry(id, {scheme}), Location::User);

        // 1. Alone, the entry GIO cannot see is listed but is no default: GIO has none.
        QCOMPARE(appsFor(registry, scheme), QList<QUrl>{entryUrl(id, Location::User)});
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), std::nullopt);
        // The fixture reports "no default" as an empty string, where the registry returns an empty
        // optional.
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QString());
        QVERIFY(registry.copySchemes().schemes->contains(scheme));

        // 2. Beside an application GIO sees, it follows GIO's list, and GIO's stays the default.
        fixture.addEntry(entry(cached, {scheme}));
        // Regenerates the system folder's cache and leaves the user's as it is, so the user's
        // entry stays unknown to GIO.
        fixture.writeMimeinfoCache();
        QCOMPARE(appsFor(registry, scheme), (QList<QUrl>{entryUrl(cached), entryUrl(id, Location::User)}));
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), cached + QStringLiteral(".desktop"));
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), cached + QStringLiteral(".desktop"));
        // gio names just the cached entry. The registry's longer list above is therefore an
        // intended difference, while the default must agree.
        QCOMPARE(gioRegistered(scheme), QStringList{cached + QStringLiteral(".desktop")});
        // The second row would otherwise leave its stale cache in the user's folder for later
        // tests.
        fixture.removeMimeinfoCache(Location::User);
    }

    // An entry changed in the same time stamp tick as its folder's cache, or after it, may be
    // missing from the cache: a registry made afterwards reads it (and keeps it no default).
    void firstScanReadsEntriesNewerThanTheCache_data()
    {
        QTest::addColumn<bool>("sameTick");
        QTest::newRow("sameTickAsCache") << true;
        QTest::newRow("rewrittenInPlaceAfterCache") << false;
    }
    void firstScanReadsEntriesNewerThanTheCache()
    {
        QFETCH(bool, sameTick);
        const QString scheme = QStringLiteral("firstscan") + QString::number(sameTick);
        const QString id = QStringLiteral("first.Scan") + QString::number(sameTick);
        const QString folder = fixture.applicationsDir(Location::User);
        // First written without a scheme and then cached, so the cache covers the entry but knows
        // nothing of the scheme it declares later.
        const QString path = fixture.addEntry(entry(id, {}), Location::User);
        fixture.writeMimeinfoCache(Location::User);
        const QString cache = folder + QStringLiteral("/mimeinfo.cache");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        {
            // 1. In place: the folder keeps its stamp; the entry now declares the scheme.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(XdgFixture::entryText(entry(id, {scheme})));
        }
        // 2. The folder is older than the cache, so the cache seems to cover it.
        setModified(folder, now - 100);
        // With the same tick, folder, cache and entry stand at -100, +100 and +100 seconds from
        // now; otherwise at -100, -50 and +100. In both, the folder is older than the cache, so
        // comparing those two would miss the change. The entry's own stamp tells, and an equal one
        // has to count as possibly newer.
        if (sameTick) {
            setModified(cache, now + 100);
            setModified(path, now + 100);
        } else {
            setModified(cache, now - 50);
            setModified(path, now + 100);
        }
        // Made after the stamps are set, because its first scan is what is under test; the shared
        // registry has scanned this folder before.
        const URLSchemeRegistry fresh;
        QCOMPARE(appsFor(fresh, scheme), QList<QUrl>{entryUrl(id, Location::User)});
        QCOMPARE(fresh.defaultHandlerForUrlScheme(scheme), std::nullopt);
        // GIO goes by the cache and sees no application, which is why the entry may be listed but
        // not named as default.
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QString());
        fixture.removeEntry(id, Location::User);
        fixture.removeMimeinfoCache(Location::User);
    }

    // Entries rewritten in place (same folder stamp, same cache) are seen at the next answer,
    // as GIO sees them.
    void entriesEditedInPlace()
    {
        const QString scheme = QStringLiteral("inplace");
        const QString path = fixture.addEntry(entry(QStringLiteral("place.A"), {scheme}));
        fixture.addEntry(entry(QStringLiteral("place.B"), {scheme}));
        fixture.writeMimeinfoCache();
        QCOMPARE(idsOf(appsFor(registry, scheme)), (QStringList{"place.A.desktop", "place.B.desktop"}));
        // Truncating and writing the same file changes neither the folder's contents nor its time
        // stamp. Replacing the file by another would touch the folder, and the test would no
        // longer show that entries are looked at themselves.
        auto rewrite = [&](const QByteArray &text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        // 1. Its program goes missing: GIO no longer loads it.
        rewrite("[Desktop Entry]\nType=Application\nName=A\nExec=/nonexistent/a %u\nMimeType=x-scheme-handler/inplace;\n");
        QCOMPARE(idsOf(appsFor(registry, scheme)), QStringList{"place.B.desktop"});
        // With place.A not loadable, the next one in the cache becomes the default. The cache
        // still names both.
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("place.B.desktop"));
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QStringLiteral("place.B.desktop"));
        // 2. Back again, and declaring a scheme the cache does not know.
        rewrite(XdgFixture::entryText(entry(QStringLiteral("place.A"), {scheme, QStringLiteral("inplacenew")})));
        QCOMPARE(idsOf(appsFor(registry, scheme)), (QStringList{"place.A.desktop", "place.B.desktop"}));
        QCOMPARE(idsOf(appsFor(registry, QStringLiteral("inplacenew"))), QStringList{"place.A.desktop"});
        // Known from the entry alone and not from the cache, so it is listed without being a
        // default.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("inplacenew")), std::nullopt);
        QVERIFY(registry.copySchemes().schemes->contains(QStringLiteral("inplacenew")));
        // The entries and their cache lines go together, so that no later answer is made from a
        // cache naming files that are gone.
        fixture.removeEntry(QStringLiteral("place.A"));
        fixture.removeEntry(QStringLiteral("place.B"));
        fixture.writeMimeinfoCache();
    }

    // Hidden=true: GIO lists no hidden entry, yet takes one that a default names, and makes
    // one the default when asked.
    void hiddenEntriesAsGioTreatsThem()
    {
        const QString scheme = QStringLiteral("hiddenrule");
        const QByteArray hiddenText = "[Desktop Entry]\nType=Application\nName=Hidden\nExec=true %u\nHidden=true\n"
                                      "MimeType=x-scheme-handler/hiddenrule;\n";
        // Written as raw text because the fixture's entry description has no field for Hidden as
        // used here.
        fixture.writeEntryFile(QStringLiteral("hide.Z.Hidden.desktop"), hiddenText);
        fixture.addEntry(entry(QStringLiteral("hide.A.Shown"), {scheme}));
        fixture.writeMimeinfoCache();

        // 1. List: never the hidden one; the default is the one that is shown.
        QCOMPARE(idsOf(appsFor(registry, scheme)), QStringList{"hide.A.Shown.desktop"});
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("hide.A.Shown.desktop"));
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QStringLiteral("hide.A.Shown.desktop"));
        QCOMPARE(gioRegistered(scheme), QStringList{"hide.A.Shown.desktop"});

        // 2. Default: a hidden entry named in [Default Applications], or first in the cache, is
        // GIO's default, so it is the current one (first), though GIO's list leaves it out.
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/hiddenrule=hide.Z.Hidden.desktop;\n"));
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QStringLiteral("hide.Z.Hidden.desktop"));
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("hide.Z.Hidden.desktop"));
        QCOMPARE(idsOf(appsFor(registry, scheme)), (QStringList{"hide.Z.Hidden.desktop", "hide.A.Shown.desktop"}));
        // gio's list still leaves the hidden entry out, so the registry's list is longer by just
        // the current default.
        QCOMPARE(gioRegistered(scheme), QStringList{"hide.A.Shown.desktop"});
        // The list is emptied first, so that the order in the cache alone decides the default in
        // the next checks.
        fixture.writeMimeapps({});
        // Written by hand because the order counts: the hidden entry must be first in the cache to
        // become the default without a list naming it.
        fixture.writeFile(QStringLiteral("system/applications/mimeinfo.cache"),
                          "[MIME Cache]\nx-scheme-handler/hiddenrule=hide.Z.Hidden.desktop;hide.A.Shown.desktop;\n");
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QStringLiteral("hide.Z.Hidden.desktop"));
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("hide.Z.Hidden.desktop"));
        QCOMPARE(idsOf(appsFor(registry, scheme)), (QStringList{"hide.Z.Hidden.desktop", "hide.A.Shown.desktop"}));
        // Puts the generated cache back before the change of default, which is then made from the
        // usual state of the folder.
        fixture.writeMimeinfoCache();

        // 3. Making it the default again (a Restore to it) works, as GIO's own change does.
        const auto answer = setDefault(entryUrl(QStringLiteral("hide.Z.Hidden")), scheme);
        // A missing completion is checked apart from a failed one, since the failure message can
        // be read only when there is an answer.
        QVERIFY2(answer, "no completion");
        QVERIFY2(!answer->second, qPrintable(answer->first));
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QStringLiteral("hide.Z.Hidden.desktop"));
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("hide.Z.Hidden.desktop"));
        fixture.writeMimeapps({});
    }

    // An entry without Exec still loads for GIO (launched by D-Bus or not at all).
    void entryWithoutExecLoads()
    {
        const QString scheme = QStringLiteral("noexec");
        // No program can be looked up for this entry, and that must not count as a program that is
        // missing, which would make it unloadable.
        fixture.writeEntryFile(QStringLiteral("exec.None.desktop"),
                               "[Desktop Entry]\nType=Application\nName=None\nMimeType=x-scheme-handler/noexec;\n");
        fixture.writeMimeinfoCache();
        QCOMPARE(XdgFixture::gioDefaultFor(scheme), QStringLiteral("exec.None.desktop"));
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("exec.None.desktop"));
        QCOMPARE(idsOf(appsFor(registry, scheme)), QStringList{"exec.None.desktop"});
        fixture.removeEntry(QStringLiteral("exec.None"));
        fixture.writeMimeinfoCache();
    }

    void associationsInMimeapps()
    {
        fixture.addEntry(entry(QStringLiteral("assoc.Declares"), {QStringLiteral("beta")}));
        fixture.addEntry(entry(QStringLiteral("assoc.Other"), {QStringLiteral("beta")}));
        // Declares no type at all, so it can reach the scheme just through the added association.
        fixture.addEntry(entry(QStringLiteral("assoc.Silent"), {}));
        fixture.writeMimeinfoCache();
        // The cache gives Declares and Other; the list adds Silent and takes Declares away. What
        // is left is Silent, then Other, and the first of them is also GIO's default although no
        // default is named.
        fixture.writeMimeapps(QStringLiteral("[Added Associations]\n"
                                             "x-scheme-handler/beta=assoc.Silent.desktop;\n"
                                             "[Removed Associations]\n"
                                             "x-scheme-handler/beta=assoc.Declares.desktop;\n"));

        // Added associations come before the folder's; removed ones are gone.
        QCOMPARE(appsFor(registry, QStringLiteral("beta")),
                 (QList<QUrl>{entryUrl(QStringLiteral("assoc.Silent")), entryUrl(QStringLiteral("assoc.Other"))}));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("beta")), QStringLiteral("assoc.Silent.desktop"));

        // Removing the only one leaves the scheme without applications.
        fixture.writeMimeapps(QStringLiteral("[Removed Associations]\n"
                                             "x-scheme-handler/beta=assoc.Declares.desktop;assoc.Other.desktop;\n"));
        // Here the removal names both cached entries, and the earlier addition is gone because the
        // whole file was rewritten.
        QVERIFY(appsFor(registry, QStringLiteral("beta")).isEmpty());
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("beta")), QString());
        fixture.writeMimeapps({});
    }

    void desktopIdsAndPrecedence()
    {
        // 1. An entry in a subfolder has the folder in its ID.
        const QString sub = fixture.writeEntryFile(
            QStringLiteral("vendor/tool.desktop"),
            XdgFixture::entryText(entry(QStringLiteral("tool"), {QStringLiteral("gamma")})));
        fixture.writeMimeinfoCache();
        QCOMPARE(appsFor(registry, QStringLiteral("gamma")), QList<QUrl>{QUrl::fromLocalFile(sub)});
        // The path below the applications folder becomes the ID with a hyphen for the separator:
        // vendor/tool.desktop gives vendor-tool.desktop. The URL still points at the real file.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("gamma")), QStringLiteral("vendor-tool.desktop"));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("gamma")), QStringLiteral("vendor-tool.desktop"));

        // 2. The user's entry with the same ID shadows the system's.
        fixture.addEntry(entry(QStringLiteral("shadow.App"), {QStringLiteral("gamma2")}));
        fixture.writeMimeinfoCache();
        // Added after the system cache was made and left out of a cache of its own, so the
        // shadowing must come from the entry itself. Exactly one URL is expected, the user's, not
        // one for each folder.
        fixture.addEntry(entry(QStringLiteral("shadow.App"), {QStringLiteral("gamma2")}), Location::User);
        QCOMPARE(appsFor(registry, QStringLiteral("gamma2")),
                 QList<QUrl>{entryUrl(QStringLiteral("shadow.App"), Location::User)});

        // 3. ... and one that no longer declares the scheme takes the system's association away.
        fixture.addEntry(entry(QStringLiteral("shadow.App"), {}), Location::User);
        QVERIFY(appsFor(registry, QStringLiteral("gamma2")).isEmpty());

        // 4. Hidden=true deletes the entry for the user, also for the system's same ID.
        fixture.writeEntryFile(QStringLiteral("shadow.App.desktop"),
                               "[Desktop Entry]\nType=Application\nName=x\nExec=true\nHidden=true\n"
                               "MimeType=x-scheme-handler/gamma2;\n",
                               Location::User);
        // The system's file still declares the scheme and is still in its cache. The hidden entry
        // in the user's folder must win over both.
        QVERIFY(appsFor(registry, QStringLiteral("gamma2")).isEmpty());

        // 5. An entry whose program does not exist is not an application, as for GIO.
        fixture.addEntry({QStringLiteral("broken.App"), QStringLiteral("x"),
                          {QStringLiteral("x-scheme-handler/gamma3")}, {},
                          QStringLiteral("/nonexistent/program %u")});
        // The cache names the entry although its program is missing, so the registry has to look
        // at the command itself.
        fixture.writeMimeinfoCache();
        QVERIFY(appsFor(registry, QStringLiteral("gamma3")).isEmpty());
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("gamma3")), QString());
        // The user's hidden entry goes. The system's own file with that ID stays, under a scheme
        // that no other test uses.
        fixture.removeEntry(QStringLiteral("shadow.App"), Location::User);
    }

    void setDefaultIsConfirmedByGio()
    {
        fixture.addEntry(entry(QStringLiteral("set.First"), {QStringLiteral("epsilon")}));
        fixture.addEntry(entry(QStringLiteral("set.Second"), {QStringLiteral("epsilon")}));
        fixture.writeMimeinfoCache();
        // Without a default in a list, the first entry in the cache is the default. That makes
        // set.Second a real change in the request below.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("epsilon")), QStringLiteral("set.First.desktop"));

        // Starts as true, so the check further down holds only if the completion really reported
        // another thread.
        bool onMainThread = true;
        const auto answer = setDefault(entryUrl(QStringLiteral("set.Second")),
                                       QStringLiteral("epsilon"), &onMainThread);
        QVERIFY2(answer, "no completion");
        // These names follow the order of Answer's members.
        const auto &[error, failed, kind] = *answer;
        QVERIFY2(!failed, qPrintable(error));
        QVERIFY(!onMainThread);
        // GIO reads the files, so its answer shows that the change has been written and not merely
        // remembered by the registry.
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("epsilon")), QStringLiteral("set.Second.desktop"));
        QCOMPARE(appsFor(registry, QStringLiteral("epsilon")).value(0), entryUrl(QStringLiteral("set.Second")));
    }

    void setDefaultLowersTheScheme()
    {
        fixture.addEntry(entry(QStringLiteral("case.One"), {QStringLiteral("zeta")}));
        fixture.addEntry(entry(QStringLiteral("case.Two"), {QStringLiteral("zeta")}));
        // Declares the type with a capital letter, which must keep it out of the answers for zeta
        // although the word is the same.
        fixture.addEntry(entry(QStringLiteral("case.Upper"), {QStringLiteral("Zeta")}));
        fixture.writeMimeinfoCache();
        // A type is matched as written, as GIO matches it; the asked scheme is lowered, as
        // GIO lowers a URL's scheme.
        QCOMPARE(idsOf(appsFor(registry, QStringLiteral("zeta"))), (QStringList{"case.One.desktop", "case.Two.desktop"}));
        QCOMPARE(gioRegistered(QStringLiteral("zeta")), (QStringList{"case.One.desktop", "case.Two.desktop"}));
        // The asked scheme is lowered before it is looked up, so ZETA finds what zeta finds. The
        // declared types are not lowered in the same way.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("ZETA")), QStringLiteral("case.One.desktop"));

        // The type written must be the lowered one. A key for ZeTa would name another type, and
        // GIO would go on answering case.One for zeta.
        const auto answer = setDefault(entryUrl(QStringLiteral("case.Two")), QStringLiteral("ZeTa"));
        QVERIFY2(answer, "no completion");
        const auto &[error, failed, kind] = *answer;
        QVERIFY2(!failed, qPrintable(error));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("zeta")), QStringLiteral("case.Two.desktop"));
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("Zeta")), QStringLiteral("case.Two.desktop"));
        // Shown to the user lower case, once.
        QCOMPARE(registry.copySchemes().schemes->count(QStringLiteral("zeta")), 1);
        // The capitalised spelling is folded into the lower-case one for display and not listed
        // beside it.
        QVERIFY(!registry.copySchemes().schemes->contains(QStringLiteral("Zeta")));
    }

    // Keys and MimeType values are matched exactly as written, as GIO matches them.
    void schemeCaseAsWritten()
    {
        // 1. An upper-case key names another type: a real change is no override.
        fixture.addEntry(entry(QStringLiteral("upper.Old"), {QStringLiteral("upperkey")}));
        fixture.addEntry(entry(QStringLiteral("upper.New"), {QStringLiteral("upperkey")}));
        fixture.writeMimeinfoCache();
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/UPPERKEY=upper.Old.desktop;\n"));
        // upper.New comes first in the cache. Had the upper-case key been taken for this scheme,
        // the answer would be upper.Old.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("upperkey")), QStringLiteral("upper.New.desktop"));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("upperkey")), QStringLiteral("upper.New.desktop"));
        const auto answer = setDefault(entryUrl(QStringLiteral("upper.Old")), QStringLiteral("upperkey"));
        QVERIFY2(answer, "no completion");
        // The upper-case key stays in the file during the change, so success here shows that it is
        // not taken for a list overriding the new default.
        QVERIFY2(!answer->second, qPrintable(answer->first));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("upperkey")), QStringLiteral("upper.Old.desktop"));

        // 2. An entry declaring a mixed-case type does not open the lower-case scheme.
        fixture.addEntry(entry(QStringLiteral("mixed.Only"), {QStringLiteral("MixedCase")}));
        fixture.writeMimeinfoCache();
        // Asking for applications and for a default both give nothing, although the cache holds
        // the mixed-case type.
        QVERIFY(appsFor(registry, QStringLiteral("mixedcase")).isEmpty());
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("mixedcase")), std::nullopt);
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mixedcase")), QString());
        // ... and the scheme list still shows it lower case, once.
        QCOMPARE(registry.copySchemes().schemes->count(QStringLiteral("mixedcase")), 1);
        QVERIFY(!registry.copySchemes().schemes->contains(QStringLiteral("MixedCase")));
        // Drops the default written above, together with the upper-case key.
        fixture.writeMimeapps({});
    }

    // A desktop ID holding a character that the key-file format escapes: GIO writes it
    // escaped, and reads it back unescaped.
    void desktopIdsWithKeyFileEscapes()
    {
        // Holds real line feeds, which are allowed in a file name. Unescaped in a list, they would
        // end the line and break the file.
        const QString id = QStringLiteral("file\nwith\nnewlines.desktop");
        fixture.addEntry(entry(QStringLiteral("escape.Before"), {QStringLiteral("escapes")}));
        fixture.writeMimeinfoCache();
        // Written after the cache on purpose. The cache stays without this ID, so the change of
        // default has to work for an entry known from the folder alone.
        fixture.writeEntryFile(id, XdgFixture::entryText(entry(QStringLiteral("escape"), {QStringLiteral("escapes")})));
        const QUrl url = QUrl::fromLocalFile(fixture.applicationsDir(Location::System) + QLatin1Char('/') + id);

        const auto answer = setDefault(url, QStringLiteral("escapes"));
        QVERIFY2(answer, "no completion");
        QVERIFY2(!answer->second, qPrintable(answer->first));
        QFile written(fixture.userMimeappsPath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The doubled backslashes stand for one in the file, so this looks for a backslash and an
        // n where the ID has a line feed.
        QVERIFY(written.readAll().contains("x-scheme-handler/escapes=file\\nwith\\nnewlines.desktop"));
        // The same ID with its line feeds back, which closes the circle from the URL through the
        // file to the answer.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("escapes")), id);
        QCOMPARE(appsFor(registry, QStringLiteral("escapes")).value(0), url);
        fixture.writeMimeapps({});
        // Removed by its path, as the ID with its suffix is already part of the URL.
        QFile::remove(url.toLocalFile());
    }

    // The same folder spelled with repeated, "." or trailing separators is the same folder.
    void folderPathsComparedAsPaths_data()
    {
        // Each spelling ends in a separator and is put between the fixture's root and the file
        // name. All three lead to the folder of the system's entries.
        QTest::addColumn<QString>("spelling");
        QTest::newRow("doubleSlash") << QStringLiteral("/system//applications/");
        QTest::newRow("dotSegment") << QStringLiteral("/system/./applications/");
        QTest::newRow("trailingSlashes") << QStringLiteral("/system/applications//");
    }
    void folderPathsComparedAsPaths()
    {
        QFETCH(QString, spelling);
        fixture.addEntry(entry(QStringLiteral("spell.Old"), {QStringLiteral("spelling")}));
        fixture.addEntry(entry(QStringLiteral("spell.New"), {QStringLiteral("spelling")}));
        fixture.writeMimeinfoCache();
        const QUrl url = QUrl::fromLocalFile(fixture.root() + spelling + QStringLiteral("spell.New.desktop"));
        // The registry has to find the folder that holds the entry to know its ID. Comparing the
        // path as plain text would fail and report the entry as not installed.
        const auto answer = setDefault(url, QStringLiteral("spelling"));
        QVERIFY2(answer, "no completion");
        QVERIFY2(!answer->second, qPrintable(answer->first));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("spelling")), QStringLiteral("spell.New.desktop"));
        // Answers name entries by one spelling.
        QCOMPARE(appsFor(registry, QStringLiteral("spelling")).value(0), entryUrl(QStringLiteral("spell.New")));
        fixture.writeMimeapps({});
    }

    void desktopSpecificListOverridesTheChange()
    {
        fixture.addEntry(entry(QStringLiteral("ovr.Kept"), {QStringLiteral("eta")}));
        fixture.addEntry(entry(QStringLiteral("ovr.Wanted"), {QStringLiteral("eta")}));
        fixture.writeMimeinfoCache();
        // Lists whose name starts with the desktop's come before the plain mimeapps.list in the
        // same folder, so a default named here wins over one written there.
        const QString overriding = fixture.configHome() + QStringLiteral("/test-mimeapps.list");
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/eta=ovr.Kept.desktop;\n"),
                              overriding);

        const auto answer = setDefault(entryUrl(QStringLiteral("ovr.Wanted")), QStringLiteral("eta"));
        QVERIFY2(answer, "no completion");
        const auto &[error, failed, kind] = *answer;
        QVERIFY(failed);
        // GIO may well accept the change, so success has to be judged by the default that is in
        // force afterwards and not by the call's result.
        QCOMPARE(kind, Kind::Overridden);
        // The message has to name the list in the way, so that the user can find the file to
        // change.
        QVERIFY2(error.contains(overriding), qPrintable(error));
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("eta")), QStringLiteral("ovr.Kept.desktop"));
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("eta")), QStringLiteral("ovr.Kept.desktop"));
        // Later tests write to the same path, and a list left here would override their changes.
        QFile::remove(overriding);
    }

    void setDefaultRefusals_data()
    {
        QTest::addColumn<QUrl>("app");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<Kind>("expected");
        const QString theta = QStringLiteral("theta");
        QTest::newRow("notAFileUrl") << QUrl(QStringLiteral("https://example.org/app.desktop")) << theta
                                     << Kind::NotInstalled;
        QTest::newRow("outsideApplicationsFolders") << QUrl::fromLocalFile(QStringLiteral("/etc/passwd")) << theta
                                                    << Kind::NotInstalled;
        QTest::newRow("missingEntry") << entryUrl(QStringLiteral("does.not.Exist")) << theta << Kind::NotInstalled;
        // The entry is created while the table is built, which happens before the first row runs.
        // It is therefore also there for the row after it.
        QTest::newRow("programMissing")
            << QUrl::fromLocalFile(fixture.addEntry({QStringLiteral("refusal.NoProgram"), QStringLiteral("x"),
                                                     {QStringLiteral("x-scheme-handler/theta")}, {},
                                                     QStringLiteral("/nonexistent/program %u")}))
            << theta << Kind::NotLoadable;
        // The entry used here cannot be loaded either, so expecting NoScheme also fixes the order:
        // the scheme is checked before the entry is loaded.
        QTest::newRow("noScheme") << entryUrl(QStringLiteral("refusal.NoProgram")) << QString() << Kind::NoScheme;
    }
    void setDefaultRefusals()
    {
        QFETCH(QUrl, app);
        QFETCH(QString, scheme);
        QFETCH(Kind, expected);
        const auto answer = setDefault(app, scheme);
        QVERIFY2(answer, "no completion");
        const auto &[error, failed, kind] = *answer;
        QVERIFY(failed);
        QCOMPARE(kind, expected);
        QVERIFY(!error.isEmpty());
        QFile written(fixture.userMimeappsPath());
        // A refused request must leave no line for the scheme behind. A list that does not exist
        // meets this as well.
        QVERIFY(!written.open(QIODevice::ReadOnly) || !written.readAll().contains("theta"));
    }

    // A registry that changed a default before answers a later change as a new one does, also
    // when the entry or its programs changed in between.
    void setDefaultAgainAfterTheEntryChanged_data()
    {
        QTest::addColumn<QString>("change");
        // What a new registry is expected to answer in this row; the shared one is then compared
        // with it.
        QTest::addColumn<bool>("fails");
        QTest::newRow("unchanged") << QStringLiteral("none") << false;
        QTest::newRow("program removed") << QStringLiteral("program") << true;
        QTest::newRow("TryExec program removed") << QStringLiteral("tryexec") << true;
        // Hiding an entry does not stop it from being made the default, just as in the test on
        // hidden entries.
        QTest::newRow("made hidden") << QStringLiteral("hidden") << false;
    }
    void setDefaultAgainAfterTheEntryChanged()
    {
        QFETCH(QString, change);
        QFETCH(bool, fails);
        // Spaces are taken out because the tag becomes part of file names and IDs: "made hidden"
        // gives madehidden. It is lowered for the scheme, since types are matched as written and
        // asked schemes are lowered.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '));
        const QString scheme = QStringLiteral("again") + tag.toLower();
        const QString program = fixture.writeFile(QStringLiteral("bin/again-") + tag, "#!/bin/sh\nexit 0\n");
        // A program counts as present only if it can be executed, and a newly written file has no
        // such permission.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        auto text = [&](bool hidden) {
            QByteArray t = "[Desktop Entry]\nType=Application\nName=Again\nMimeType=x-scheme-handler/" + scheme.toUtf8() + ";\n";
            // In the TryExec row the command itself is one that exists, so the removed TryExec
            // program is the sole reason for a refusal. In the other rows the script is the
            // command.
            t += change == QLatin1String("tryexec") ? "Exec=true %u\nTryExec=" + program.toUtf8() + "\n"
                                                    : "Exec=" + program.toUtf8() + " %u\n";
            return hidden ? t + "Hidden=true\n" : t;
        };
        const QString a = QStringLiteral("again.") + tag + QStringLiteral("A.desktop");
        fixture.writeEntryFile(a, text(false));
        fixture.addEntry(entry(QStringLiteral("again.") + tag + QStringLiteral("B"), {scheme}));
        fixture.writeMimeinfoCache();
        // Takes off .desktop, eight characters, because entryUrl() wants the ID without it.
        const QUrl appA = entryUrl(a.chopped(8));
        const QUrl appB = entryUrl(QStringLiteral("again.") + tag + QStringLiteral("B"));

        // Gives the shared registry a past with both entries before anything changes. B comes last
        // and stays the default, so asking for A afterwards is a real change again.
        for (const QUrl &app : {appA, appB}) {
            const auto answer = setDefault(app, scheme);
            QVERIFY2(answer && !answer->second, answer ? qPrintable(answer->first) : "no completion");
        }
        if (change == QLatin1String("program") || change == QLatin1String("tryexec"))
            QVERIFY(QFile::remove(program));
        else if (change == QLatin1String("hidden"))
            fixture.writeEntryFile(a, text(true));

        // Has not seen the entry before its change, so its answer is the measure for the shared
        // registry.
        const URLSchemeRegistry fresh;
        const auto expected = setDefaultWith(fresh, appA, scheme);
        QVERIFY2(expected, "no completion");
        // The two branches differ because a success has changed the files. After a refusal they
        // are as before, and the shared registry can be asked right away.
        if (expected->second) {
            // Nothing was written: both start from the same files.
            const auto answer = setDefault(appA, scheme);
            QVERIFY2(answer, "no completion");
            QCOMPARE(answer->second, true);
            QCOMPARE(answer->kind, expected->kind);
        } else {
            // The new registry has just made A the default. Going to B first makes the shared
            // registry's step to A a change once more, not a repetition.
            QVERIFY(setDefault(appB, scheme).has_value());
            const auto answer = setDefault(appA, scheme);
            QVERIFY2(answer, "no completion");
            QCOMPARE(answer->second, false);
        }
        // Compared last, so that a difference between the two registries shows before a mistaken
        // expectation in the table.
        QCOMPARE(expected->second, fails);
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), fresh.defaultHandlerForUrlScheme(scheme));
    }

    void setDefaultReportsGioRefusal()
    {
        fixture.addEntry(entry(QStringLiteral("refuse.App"), {QStringLiteral("iota")}));
        fixture.addEntry(entry(QStringLiteral("refuse.Other"), {QStringLiteral("iota")}));
        fixture.writeMimeinfoCache();
        // The user's list cannot be written from here on, so the request passes the registry's own
        // checks and fails in GIO.
        QVERIFY(fixture.blockUserMimeapps());

        const auto answer = setDefault(entryUrl(QStringLiteral("refuse.Other")), QStringLiteral("iota"));
        QVERIFY2(answer, "no completion");
        const auto &[error, failed, kind] = *answer;
        QVERIFY(failed);
        QCOMPARE(kind, Kind::RefusedBySystem);
        // The system's message has to come through with the name of the file that could not be
        // written.
        QVERIFY2(error.contains(QStringLiteral("mimeapps.list")), qPrintable(error));
        // After the refusal the first entry in the cache is still the default; the wanted one must
        // not be remembered as if it had been set.
        QCOMPARE(registry.defaultHandlerForUrlScheme(QStringLiteral("iota")), QStringLiteral("refuse.App.desktop"));
        // Later tests write this list again and need it unblocked.
        fixture.unblockUserMimeapps();
    }

    void changesByOtherProcessesShowAtOnce()
    {
        const QString scheme = QStringLiteral("kappa");
        fixture.addEntry(entry(QStringLiteral("live.A"), {scheme}));
        fixture.writeMimeinfoCache();
        QCOMPARE(appsFor(registry, scheme), QList<QUrl>{entryUrl(QStringLiteral("live.A"))});

        // 1. An entry is added and the cache regenerated.
        fixture.addEntry(entry(QStringLiteral("live.B"), {scheme}));
        fixture.writeMimeinfoCache();
        QCOMPARE(appsFor(registry, scheme),
                 (QList<QUrl>{entryUrl(QStringLiteral("live.A")), entryUrl(QStringLiteral("live.B"))}));

        // 2. An entry is added without regenerating the cache.
        fixture.addEntry(entry(QStringLiteral("live.C"), {scheme}));
        // live.C is in no cache, yet it counts beside the two cached ones.
        QCOMPARE(appsFor(registry, scheme).size(), 3);

        // 3. mimeapps.list is rewritten.
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/kappa=live.C.desktop;\n"));
        QCOMPARE(appsFor(registry, scheme).value(0), entryUrl(QStringLiteral("live.C")));

        // 4. Another program changes the default.
        QProcess gio;
        // A real gio process changes the files, so nothing inside this one can tell the registry
        // about it.
        gio.start(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/kappa"),
                                          QStringLiteral("live.B.desktop")});
        QVERIFY(gio.waitForFinished(20000));
        // A failed gio would leave live.C as the default, and the next check would then blame the
        // registry.
        QCOMPARE(gio.exitCode(), 0);
        QCOMPARE(registry.defaultHandlerForUrlScheme(scheme), QStringLiteral("live.B.desktop"));
        QCOMPARE(appsFor(registry, scheme).value(0), entryUrl(QStringLiteral("live.B")));

        // 5. An entry is removed.
        fixture.removeEntry(QStringLiteral("live.A"));
        // The cache has not been regenerated and still names live.A, so the missing file itself
        // must take it off the list.
        QVERIFY(!appsFor(registry, scheme).contains(entryUrl(QStringLiteral("live.A"))));

        // 6. An entry drops the scheme and the cache is regenerated: the scheme is gone with it.
        fixture.addEntry(entry(QStringLiteral("live.B"), {}));
        fixture.addEntry(entry(QStringLiteral("live.C"), {}));
        fixture.writeMimeinfoCache();
        // The list from steps 3 and 4 still names the scheme, which alone would keep it in the
        // answers. It is emptied before the registry is asked.
        fixture.writeMimeapps({});
        QVERIFY(appsFor(registry, scheme).isEmpty());
        QVERIFY(!registry.copySchemes().schemes->contains(scheme));
    }

    // A registry that answered before a list changed answers what a new one answers: only the
    // schemes whose lines changed are asked again, so every other answer must still hold.
    void listChangesAnswerAsANewRegistry()
    {
        // lcnew is declared by no entry, and lcmixed only as LcMixed, which is another type.
        // Answers for these two come from the lists, so they appear and vanish as the steps go on.
        const QStringList schemes{QStringLiteral("lca"), QStringLiteral("lcb"), QStringLiteral("lcu"),
                                  QStringLiteral("lcnew"), QStringLiteral("lcmixed")};
        fixture.addEntry(entry(QStringLiteral("lc.A"), {QStringLiteral("lca"), QStringLiteral("lcb")}));
        fixture.addEntry(entry(QStringLiteral("lc.B"), {QStringLiteral("lca")}));
        fixture.addEntry(entry(QStringLiteral("lc.C"), {QStringLiteral("lcb"), QStringLiteral("LcMixed")}));
        fixture.writeMimeinfoCache();
        // Added after the system's cache was made and in the other folder, so one entry in the
        // mixture is known from its file alone.
        fixture.addEntry(entry(QStringLiteral("lc.U"), {QStringLiteral("lcu"), QStringLiteral("lca")}), Location::User);
        // Four further places that are read for associations, besides the user's own list. The
        // steps change them in turn.
        const QString desktopList = fixture.configHome() + QStringLiteral("/test-mimeapps.list");
        const QString systemList = fixture.systemConfigDir() + QStringLiteral("/mimeapps.list");
        const QString dataList = fixture.applicationsDir(Location::User) + QStringLiteral("/mimeapps.list");
        const QString dataDefaults = fixture.applicationsDir(Location::System) + QStringLiteral("/defaults.list");

        // text replaces the whole file at path; an empty path stands for the user's mimeapps.list.
        // what is the label shown on failure.
        struct Step { const char *what; QString path; const char *text; };
        // The steps build on each other, because a file keeps its text until a later step writes
        // it again. The system list, for example, counts from its own step until the last one
        // empties it. The refused list starts with a key before any group, so the whole file
        // counts for nothing and the user's previous lines are gone too. Reordering steps changes
        // what they cover.
        const std::vector<Step> steps = {
            {"a default", {}, "[Default Applications]\nx-scheme-handler/lca=lc.B.desktop;\n"},
            {"another default, a scheme only a list names",
             {}, "[Default Applications]\nx-scheme-handler/lca=lc.U.desktop;\n"
                 "[Added Associations]\nx-scheme-handler/lca=lc.C.desktop;\nx-scheme-handler/lcnew=lc.A.desktop;\n"},
            {"a removal; the list-only scheme gone",
             {}, "[Default Applications]\nx-scheme-handler/lca=lc.U.desktop;\n"
                 "[Removed Associations]\nx-scheme-handler/lca=lc.A.desktop;\nx-scheme-handler/lcb=lc.C.desktop;\n"},
            {"a scheme named in two cases", {}, "[Default Applications]\nx-scheme-handler/LcMixed=lc.A.desktop;\n"
                                                "x-scheme-handler/lcmixed=lc.C.desktop;\nx-scheme-handler/LCNEW=lc.A.desktop;\n"},
            {"one case dropped", {}, "[Default Applications]\nx-scheme-handler/lcmixed=lc.C.desktop;\n"},
            {"a system list", systemList, "[Default Applications]\nx-scheme-handler/lcb=lc.C.desktop;\n"
                                          "[Added Associations]\nx-scheme-handler/lcnew=lc.B.desktop;\n"},
            {"a desktop-specific list overrides", desktopList,
             "[Default Applications]\nx-scheme-handler/lca=lc.A.desktop;\nx-scheme-handler/lcnew=lc.C.desktop;\n"},
            {"a data folder's list", dataList, "[Added Associations]\nx-scheme-handler/lcb=lc.U.desktop;\n"
                                               "[Removed Associations]\nx-scheme-handler/lca=lc.B.desktop;lc.U.desktop;\n"},
            {"a data folder's defaults.list", dataDefaults, "[Default Applications]\nx-scheme-handler/lcu=lc.A.desktop;\n"},
            {"the data folder's list changed", dataList, "[Added Associations]\nx-scheme-handler/lca=lc.A.desktop;\n"},
            {"a default that does not load", {}, "[Default Applications]\nx-scheme-handler/lcb=missing.desktop;\n"},
            {"a list the key-file reader refuses", {}, "x-scheme-handler/lca=lc.B.desktop;\n[broken\n"},
            {"the desktop-specific list emptied", desktopList, ""},
            {"the user's list emptied", {}, ""},
            {"the system list emptied", systemList, ""},
        };
        for (const Step &step : steps) {
            // Every answer asked first, so that each is kept when the list changes.
            for (const QString &scheme : schemes) {
                (void)appsFor(registry, scheme);
                (void)registry.defaultHandlerForUrlScheme(scheme);
            }
            (void)registry.copySchemes();
            // One file changes between the answers above and those below. The shared registry must
            // drop the answers it affects and keep the others.
            fixture.writeMimeapps(QString::fromUtf8(step.text), step.path);

            // Made after the write, so it has read the current files and holds nothing older.
            const URLSchemeRegistry fresh;
            QCOMPARE(registry.copySchemes().schemes, fresh.copySchemes().schemes);
            // Schemes that the step does not touch are compared as well, since a wrongly kept
            // answer would show there.
            for (const QString &scheme : schemes) {
                const QByteArray where = QByteArray(step.what) + ": " + scheme.toUtf8();
                QVERIFY2(appsFor(registry, scheme) == appsFor(fresh, scheme), where.constData());
                QVERIFY2(registry.defaultHandlerForUrlScheme(scheme) == fresh.defaultHandlerForUrlScheme(scheme),
                         where.constData());
            }
        }
        // These four lists lie outside the user's plain one and would go on influencing later
        // tests.
        QFile::remove(desktopList);
        QFile::remove(systemList);
        QFile::remove(dataList);
        QFile::remove(dataDefaults);
        // The system's entries go before its cache is made again. The user's lc.U was in no cache
        // and needs no such step.
        for (const char *id : {"lc.A", "lc.B", "lc.C"})
            fixture.removeEntry(QLatin1String(id));
        fixture.writeMimeinfoCache();
        fixture.removeEntry(QStringLiteral("lc.U"), Location::User);
    }

    // A scheme that many entries declare: after a change of default its next answer is made in
    // the list of the answer it replaces (its URLs moved, not copied one by one) once nobody
    // holds that list, and answers what a new registry and GIO answer.
    void answerAfterAChangeOfDefaultReusesTheListItReplaces()
    {
        // Digits are padded to two places, as in reuse.App07, so that the order by ID and the
        // order by number are the same.
        const QString scheme = QStringLiteral("manyreuse");
        for (int i = 0; i < 90; ++i)
            fixture.addEntry(entry(QStringLiteral("reuse.App%1").arg(i, 2, 10, QLatin1Char('0')), {scheme}));
        fixture.writeMimeinfoCache();
        // Taken before a default is set. The targets in the steps are positions in this list,
        // which stays as it is while later answers change their order.
        const QList<QUrl> initial = appsFor(registry, scheme);
        QCOMPARE(initial.size(), 90);

        // reused tells whether the answer after this step must occupy the same memory as the one
        // before it.
        struct Step { int target; bool reused; const char *what; };
        // Each step starts from the default and the user's associations that the earlier ones
        // left, so whether a list can be reused depends on the whole sequence. The targets 70, 10
        // and 40 come back for this reason: the second time they are already associated.
        const std::vector<Step> steps = {
            {40, false, "a first change: the default is first in the user's associations"},
            {70, false, "a second one, behind the first: a list of its own, made anew"},
            {10, true, "a third: the associations changed too"},
            {70, true, "back to one already associated: only the order of the first few changes"},
            {40, false, "the first of the associations: the answer is their list itself"},
            {10, false, "the list the answer replaced was its associations' own"},
            {70, true, "and again in place"},
        };
        QList<QUrl> held = appsFor(registry, scheme);
        for (const Step &step : steps) {
            const QUrl app = initial.at(step.target);
            const auto answer = setDefault(app, scheme);
            QVERIFY2(answer && !answer->second, step.what);
            /* 1. The caller lets go of the answer it held; the memory such a list took is taken
                  at once, so only a list kept aside can be the next one's. */
            const void *before = held.constData();
            // Read while the list is still held; after it is let go, its size can no longer be
            // asked.
            const qsizetype capacity = held.capacity();
            // QList shares its data between copies. As long as this copy exists, the registry
            // could not change the list in place without the test seeing it.
            held = {};
            QList<QUrl> filler;
            // Asks for a block of the same size, so that freed memory does not come back by chance
            // at the same address and pass for a reused list.
            filler.reserve(capacity);
            /* 2. The next answer. */
            held = appsFor(registry, scheme);
            // The old address is compared and not read through, as the memory may have been freed.
            // Both outcomes are checked: reuse where it is expected, and a new list where it is
            // not.
            QCOMPARE(held.constData() == before, step.reused);
            /* 3. It is a new registry's answer, and GIO takes the change. */
            const URLSchemeRegistry fresh;
            // Reuse must not show in the contents: the order has to be that of a registry which
            // built the list from nothing.
            QVERIFY2(held == appsFor(fresh, scheme), step.what);
            QCOMPARE(held.value(0), app);
            // The file name serves as the ID, because these entries lie directly in the
            // applications folder.
            QCOMPARE(XdgFixture::gioDefaultFor(scheme), app.fileName());
        }
        /* 4. An answer still held is not changed under its holder. */
        const QList<QUrl> kept = held;
        // kept and held share the same list here, so the registry is not its sole owner and must
        // make the next answer elsewhere.
        const auto answer = setDefault(initial.at(10), scheme);
        QVERIFY(answer && !answer->second);
        // The last step made number 70 the default. The kept list must still begin with it, while
        // the new answer begins with number 10.
        QCOMPARE(kept.value(0), initial.at(70));
        QCOMPARE(appsFor(registry, scheme).value(0), initial.at(10));

        fixture.writeMimeapps({});
        // Ninety entries would weigh on each later scan, and their scheme contains "many", which a
        // later test counts by.
        for (int i = 0; i < 90; ++i)
            fixture.removeEntry(QStringLiteral("reuse.App%1").arg(i, 2, 10, QLatin1Char('0')));
        fixture.writeMimeinfoCache();
    }

    // Long answers made again from the ones they replace, as their lines change: each answers
    // what a new registry answers (GIO's rules, which the oracle tests hold it to).
    void longAnswersAfterListChanges()
    {
        const QString scheme = QStringLiteral("manylists");
        // Gives the full ID: 7 becomes lists.App007.desktop. addEntry() and removeEntry() take it
        // without the suffix, hence the chopped(8) where they are called.
        auto id = [](int i) { return QStringLiteral("lists.App%1.desktop").arg(i, 3, 10, QLatin1Char('0')); };
        for (int i = 0; i < 120; ++i)
            fixture.addEntry(entry(id(i).chopped(8), {scheme}));
        // Written as a file of its own because it has to be hidden. It stays out of the answers
        // until a step names it as the default.
        fixture.writeFile(QStringLiteral("system/applications/lists.Hidden.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Hidden\nExec=true %u\nHidden=true\n"
                          "MimeType=x-scheme-handler/manylists;\n");
        fixture.writeMimeinfoCache();
        // Builds one group with one key. Added Associations with 7 and 100 gives the group header
        // and then x-scheme-handler/manylists=lists.App007.desktop;lists.App100.desktop; on the
        // next line. The results are joined to make a file with several groups.
        auto line = [&](const char *group, const QList<int> &apps) {
            QString ids;
            for (int i : apps)
                ids += id(i) + u';';
            return QStringLiteral("[%1]\nx-scheme-handler/manylists=%2\n").arg(QLatin1String(group), ids);
        };
        struct Step { const char *what; QString text; };
        // Each text is the whole list, so a group that a step does not mention is gone. The
        // numbers cover the ends and the middle of the 120 entries: the removals take out 6
        // scattered ones in one step and 26 near the front in the next, with 7 spared. After that
        // they all come back with the last entry as the default.
        const std::vector<Step> steps = {
            {"a default far down the list", line("Default Applications", {100})},
            {"another, with associations", line("Default Applications", {7}) + line("Added Associations", {7, 100})},
            {"the default among them moves", line("Default Applications", {100}) + line("Added Associations", {7, 100})},
            {"a few left out", line("Default Applications", {100}) + line("Added Associations", {7, 100})
                                   + line("Removed Associations", {3, 50, 51, 52, 90, 119})},
            {"many left out", line("Default Applications", {60})
                                  + line("Removed Associations", {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15,
                                                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26})},
            {"all back, the default last", line("Default Applications", {119})},
            {"a hidden default", QStringLiteral("[Default Applications]\nx-scheme-handler/manylists=lists.Hidden.desktop;\n")},
            {"a default that does not load, then one that does",
             QStringLiteral("[Default Applications]\nx-scheme-handler/manylists=missing.desktop;%1;\n").arg(id(30))},
            {"the first again", line("Default Applications", {0})},
            {"no default", QString()},
        };
        (void)appsFor(registry, scheme);
        for (const Step &step : steps) {
            fixture.writeMimeapps(step.text);
            // Asked before the new registry exists. The answer is made from the one that the
            // previous step left, which is what this test is about.
            const QList<QUrl> answer = appsFor(registry, scheme);
            const URLSchemeRegistry fresh;
            QVERIFY2(answer == appsFor(fresh, scheme), step.what);
            // The default is asked as well, since it is a separate answer and could lag behind the
            // list.
            QVERIFY2(registry.defaultHandlerForUrlScheme(scheme) == fresh.defaultHandlerForUrlScheme(scheme), step.what);
        }
        fixture.writeMimeapps({});
        // Removed by path, as it was written by path and not through addEntry().
        QFile::remove(fixture.applicationsDir(Location::System) + QStringLiteral("/lists.Hidden.desktop"));
        for (int i = 0; i < 120; ++i)
            fixture.removeEntry(id(i).chopped(8));
        fixture.writeMimeinfoCache();
    }

    void copySchemesNamesEverySource()
    {
        // The cache gets the scheme in two spellings, which are two types but one scheme to show.
        fixture.addEntry(entry(QStringLiteral("src.Cache"), {QStringLiteral("fromcache"), QStringLiteral("FromCache")}));
        fixture.writeMimeinfoCache();
        // Added to the user's folder after the cache, so this scheme can come only from the entry.
        fixture.addEntry(entry(QStringLiteral("src.Entry"), {QStringLiteral("fromentry")}), Location::User);
        // fromlist is declared by no entry; the list alone names it. text/html is there to show
        // that types without the scheme prefix are passed over.
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/fromlist=src.Cache.desktop;\n"
                                             "text/html=src.Cache.desktop;\n"));
        const URLSchemeRegistry::SchemesAnswer answer = registry.copySchemes();
        // Status 0 means success, and the list must then be present.
        QCOMPARE(answer.status, 0);
        QVERIFY(answer.schemes);
        for (const char *scheme : {"fromcache", "fromentry", "fromlist"})
            QVERIFY2(answer.schemes->contains(QLatin1String(scheme)), scheme);
        QCOMPARE(answer.schemes->count(QStringLiteral("fromcache")), 1);
        QVERIFY(!answer.schemes->contains(QStringLiteral("FromCache")));
        // Would appear if the part after the slash were taken from any type.
        QVERIFY(!answer.schemes->contains(QStringLiteral("html")));
        fixture.writeMimeapps({});
        fixture.removeEntry(QStringLiteral("src.Entry"), Location::User);
    }

    // The list says when it is in the order of its NFC forms already, so that the store need
    // not sort it; a decomposed or undecodable scheme takes that away while a list names it.
    void copySchemesSaysWhenItIsInNormalisedOrder_data()
    {
        // Raw bytes, because the last row is not valid UTF-8 and would be altered by a QString.
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<bool>("inOrder");
        QTest::newRow("ASCII") << QByteArray("ordascii") << true;
        QTest::newRow("composed") << QByteArray("ord\xc3\xa9") << true;      // U+00E9
        // The e and its combining accent compose to U+00E9, so the written form and the normalised
        // one have different bytes.
        QTest::newRow("decomposed") << QByteArray("orde\xcc\x81") << false;  // e, U+0301
        QTest::newRow("not UTF-8") << QByteArray("ord\xff") << false;
    }
    void copySchemesSaysWhenItIsInNormalisedOrder()
    {
        QFETCH(QByteArray, scheme);
        QFETCH(bool, inOrder);
        // Compares the UTF-8 bytes of each neighbouring pair after normalisation. The order must
        // be strict, so two schemes that normalise to the same text count as out of order.
        auto inNfcOrder = [](const QStringList &schemes) {
            for (qsizetype i = 1; i < schemes.size(); ++i) {
                if (!(schemes[i - 1].normalized(QString::NormalizationForm_C).toUtf8()
                      < schemes[i].normalized(QString::NormalizationForm_C).toUtf8()))
                    return false;
            }
            return true;
        };
        // Once by a registry that knew the list before it changed, once by a new one.
        for (const bool running : {true, false}) {
            // The shared registry answers once without the scheme, so that the next answer has to
            // update its earlier flag. The new one is made after the file and reads it at its
            // first scan.
            fixture.writeMimeapps({});
            (void)registry.copySchemes();
            const QByteArray text = "[Default Applications]\nx-scheme-handler/" + scheme + "=none.desktop;\n";
            // Goes through writeFile() to keep the bytes as they are, since writeMimeapps() takes
            // a QString. That function wants a path relative to the fixture's root.
            fixture.writeFile(QDir(fixture.root()).relativeFilePath(fixture.userMimeappsPath()), text);
            const URLSchemeRegistry fresh;
            const URLSchemeRegistry::SchemesAnswer answer = (running ? registry : fresh).copySchemes();
            QVERIFY(answer.schemes);
            QCOMPARE(answer.inNormalisedOrder, inOrder);
            // Checked one way: a list that claims the order must have it. One that does not claim
            // it may still happen to be in order.
            if (answer.inNormalisedOrder)
                QVERIFY(inNfcOrder(*answer.schemes));
        }
        fixture.writeMimeapps({});
        // The flag must come back once no list names the scheme any more, and not stay false from
        // an earlier answer.
        QVERIFY(registry.copySchemes().inNormalisedOrder);
    }

    void copySchemesFailsWithoutApplicationsFolders()
    {
        const QString system = fixture.applicationsDir(Location::System);
        const QString user = fixture.applicationsDir(Location::User);
        QVERIFY(QDir().rename(system, system + QStringLiteral(".away")));
        QVERIFY(QDir().rename(user, user + QStringLiteral(".away")));
        const URLSchemeRegistry::SchemesAnswer answer = registry.copySchemes();
        // The folders are put back before the answer is checked. A failing check leaves the
        // function at once, and later tests would then run without any applications folder.
        QVERIFY(QDir().rename(system + QStringLiteral(".away"), system));
        QVERIFY(QDir().rename(user + QStringLiteral(".away"), user));
        // A failure has a status other than 0 and no list. That differs from a system without
        // schemes, which would give an empty list.
        QVERIFY(answer.status != 0);
        QVERIFY(!answer.schemes);
        // The failure must not stick: the same registry answers again once the folders are back.
        QCOMPARE(registry.copySchemes().status, 0);
    }

    void invalidUrlsHaveNoApplications_data()
    {
        QTest::addColumn<QUrl>("url");
        // None of the three rows has a scheme to look up; they differ in what else the URL holds.
        QTest::newRow("empty") << QUrl();
        QTest::newRow("noScheme") << QUrl(QStringLiteral("://test"));
        QTest::newRow("relative") << QUrl(QStringLiteral("test"));
    }
    void invalidUrlsHaveNoApplications()
    {
        QFETCH(QUrl, url);
        QVERIFY(registry.urlsForApplicationsToOpenUrl(url).isEmpty());
    }

    void answersFromManyThreads()
    {
        fixture.addEntry(entry(QStringLiteral("threads.A"), {QStringLiteral("lambda")}));
        fixture.writeMimeinfoCache();
        QList<QFuture<bool>> readers;
        // Four readers ask 200 times each while this thread rewrites the list 50 times, so that
        // questions and changes overlap.
        for (int t = 0; t < 4; ++t) {
            // The readers only collect a result. The check itself is made on the test's thread,
            // where a failure can end the test function.
            readers << QtConcurrent::run([this] {
                bool ok = true;
                for (int i = 0; i < 200; ++i) {
                    // Uses &= and not &&, so the call is made in each round even after an earlier
                    // one went wrong.
                    ok &= !appsFor(registry, QStringLiteral("lambda")).isEmpty();
                    ok &= registry.copySchemes().status == 0;
                    ok &= !registry.iconForFile(QStringLiteral("/nonexistent")).isNull();
                }
                return ok;
            });
        }
        // Names lambda0 to lambda49 and not lambda itself. Each write changes the lists, yet the
        // answer for lambda must stay present throughout.
        for (int i = 0; i < 50; ++i)
            fixture.writeMimeapps(QStringLiteral("[Added Associations]\nx-scheme-handler/lambda%1=threads.A.desktop;\n").arg(i));
        // result() blocks until that reader has finished, so the list is emptied after the last
        // question.
        for (QFuture<bool> &reader : readers)
            QVERIFY(reader.result());
        fixture.writeMimeapps({});
    }

    void iconsAreNeverNull_data()
    {
        QTest::addColumn<QString>("path");
        // qRgb() sets full opacity, so even blue is not 0 and no real colour can be mistaken for
        // the mark.
        QTest::addColumn<QRgb>("expectedCentre"); // 0: any picture will do

        // Given to the entry by its absolute path, which needs no icon theme.
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(qRgb(255, 0, 0));
        const QString png = fixture.root() + QStringLiteral("/red.png");
        QVERIFY(red.save(png));
        QTest::newRow("iconFile") << fixture.addEntry(entry(QStringLiteral("icon.File"), {}, png)) << qRgb(255, 0, 0);

        QImage blue(16, 16, QImage::Format_ARGB32);
        blue.fill(qRgb(0, 0, 255));
        QDir().mkpath(fixture.root() + QStringLiteral("/system/icons/hicolor/16x16/apps"));
        QVERIFY(blue.save(fixture.root() + QStringLiteral("/system/icons/hicolor/16x16/apps/schemora-test-blue.png")));
        // Qt recognises a theme folder by its index.theme, and the icon above is found only in a
        // directory listed there.
        fixture.writeFile(QStringLiteral("system/icons/hicolor/index.theme"),
                          "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n"
                          "[16x16/apps]\nSize=16\nContext=Applications\nType=Fixed\n");
        // Offscreen Qt has no icon theme; a desktop session names one.
        QIcon::setThemeSearchPaths({fixture.root() + QStringLiteral("/system/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        QTest::newRow("themedIcon") << fixture.addEntry(entry(QStringLiteral("icon.Themed"), {},
                                                              QStringLiteral("schemora-test-blue")))
                                    << qRgb(0, 0, 255);
        QImage yellow(16, 16, QImage::Format_ARGB32);
        yellow.fill(qRgb(255, 255, 0));
        // Icons here belong to no theme, so this row needs a lookup beside the theme's.
        QDir().mkpath(fixture.root() + QStringLiteral("/system/pixmaps"));
        QVERIFY(yellow.save(fixture.root() + QStringLiteral("/system/pixmaps/schemora-test-yellow.png")));
        QTest::newRow("pixmapsIcon") << fixture.addEntry(entry(QStringLiteral("icon.Pixmaps"), {},
                                                               QStringLiteral("schemora-test-yellow.png")))
                                     << qRgb(255, 255, 0);
        // From here on no particular icon can be found: an unknown name, none at all, or a path
        // that is no desktop entry. Each still has to give a picture.
        QTest::newRow("unknownIconName") << fixture.addEntry(entry(QStringLiteral("icon.Unknown"), {},
                                                                   QStringLiteral("no-such-icon-anywhere")))
                                         << QRgb(0);
        QTest::newRow("noIcon") << fixture.addEntry(entry(QStringLiteral("icon.None"), {})) << QRgb(0);
        QTest::newRow("missingPath") << fixture.root() + QStringLiteral("/nothing/here.desktop") << QRgb(0);
        QTest::newRow("directory") << fixture.root() << QRgb(0);
        QTest::newRow("plainFile") << png << QRgb(0);
        QTest::newRow("emptyPath") << QString() << QRgb(0);
    }
    void iconsAreNeverNull()
    {
        QFETCH(QString, path);
        QFETCH(QRgb, expectedCentre);
        const QIcon icon = registry.iconForFile(path);
        // An icon can be non-null and still give an empty or fully transparent picture, so its
        // pixels are looked at as well.
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(16, 16).toImage();
        QVERIFY(!image.isNull());
        // Looks for one pixel that is not fully transparent and stops at the first.
        const bool drawn = [&] {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) != 0)
                        return true;
            return false;
        }();
        QVERIFY2(drawn, "the icon draws nothing");
        // The test images are of one colour, so a pixel from the middle of the 16 by 16 picture
        // tells which of them was drawn.
        if (expectedCentre != 0)
            QCOMPARE(QColor(image.pixel(8, 8)), QColor(expectedCentre));
    }

    void iconFollowsTheEntry()
    {
        QImage green(16, 16, QImage::Format_ARGB32);
        green.fill(qRgb(0, 255, 0));
        const QString png = fixture.root() + QStringLiteral("/green.png");
        QVERIFY(green.save(png));
        const QString path = fixture.addEntry(entry(QStringLiteral("icon.Changing"), {}));
        QVERIFY(QColor(registry.iconForFile(path).pixmap(16, 16).toImage().pixel(8, 8)) != QColor(Qt::green));
        // Writes the same entry again, so the path stays and its contents alone say that the icon
        // is another one.
        fixture.addEntry(entry(QStringLiteral("icon.Changing"), {}, png));
        QCOMPARE(QColor(registry.iconForFile(path).pixmap(16, 16).toImage().pixel(8, 8)), QColor(Qt::green));
    }

    // Hostile folders: links that loop, and desktop entries that are FIFOs.
    void symlinkLoopsInAnApplicationsFolder_data()
    {
        QTest::addColumn<QStringList>("links"); // "path>target", paths inside the user's folder
        QTest::newRow("selfLink") << QStringList{"loop>."};
        QTest::newRow("twoSelfLinks") << QStringList{"a>.", "b>."};
        QTest::newRow("linkToParentFromSubfolder") << QStringList{"sub/up>.."};
        QTest::newRow("linkOutAndBack") << QStringList{"out>" + fixture.root() + "/data"};
    }
    void symlinkLoopsInAnApplicationsFolder()
    {
        QFETCH(QStringList, links);
        const QString folder = fixture.applicationsDir(Location::User);
        // Without a cache the registry must read the folder itself and so meet the links.
        fixture.removeMimeinfoCache(Location::User);
        fixture.addEntry(entry(QStringLiteral("loop.A"), {QStringLiteral("loopy")}), Location::User);
        fixture.addEntry(entry(QStringLiteral("loop.B"), {QStringLiteral("loopy")}), Location::User);
        for (const QString &link : std::as_const(links)) {
            // The text before the > is the link's place and the text after it the target:
            // sub/up>.. puts a link named up into sub that leads back to the applications folder.
            const QString path = folder + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0);
            // Makes the subfolder for the one row that needs it; for the others the folder exists
            // already.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::link(link.section(QLatin1Char('>'), 1), path));
        }
        // Each real folder is read once: the entries keep their own IDs, and only those.
        QStringList ids = idsOf(appsFor(registry, QStringLiteral("loopy")));
        // The order is not the point here, just which IDs there are and how often. An entry read
        // again through a link would add one such as loop-loop.A.desktop.
        ids.sort();
        // The links go before the comparison, because a failing check returns at once and would
        // leave them for the tests that follow.
        for (const QString &link : std::as_const(links))
            QFile::remove(folder + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0));
        QDir(folder + QStringLiteral("/sub")).removeRecursively();
        fixture.removeEntry(QStringLiteral("loop.A"), Location::User);
        fixture.removeEntry(QStringLiteral("loop.B"), Location::User);
        QCOMPARE(ids, (QStringList{"loop.A.desktop", "loop.B.desktop"}));
    }

    // IDs that a cache or a list names through a folder link the scan entered once already
    // resolve as GIO resolves them.
    void idsThroughFolderLinksAsGioGivesThem()
    {
        const QString folder = fixture.applicationsDir(Location::System);
        const QString link = folder + QStringLiteral("/linkloop");
        fixture.addEntry(entry(QStringLiteral("through.A"), {QStringLiteral("through")}));
        fixture.addEntry(entry(QStringLiteral("through.B"), {QStringLiteral("through")}));
        fixture.writeMimeinfoCache();
        // The link leads to its own folder, so linkloop/through.B.desktop and
        // linkloop/linkloop/through.B.desktop are the same file under further IDs.
        QVERIFY(QFile::link(QStringLiteral("."), link));
        // Each linkloop- in the ID is one step through the link. A scan that enters each real
        // folder once does not meet this ID, so it has to be resolved from the name.
        fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/through=linkloop-linkloop-through.B.desktop;\n"));
        // The three answers are collected while the link exists and compared after it is gone, so
        // a failure leaves no loop behind.
        const QString gio = XdgFixture::gioDefaultFor(QStringLiteral("through"));
        const auto ours = registry.defaultHandlerForUrlScheme(QStringLiteral("through"));
        const QUrl first = appsFor(registry, QStringLiteral("through")).value(0);
        QFile::remove(link);
        fixture.writeMimeapps({});
        QCOMPARE(gio, QStringLiteral("linkloop-linkloop-through.B.desktop"));
        QCOMPARE(ours, gio);
        // The URL keeps the path that the ID spells out, with both steps through the link, and is
        // not shortened to the real file.
        QCOMPARE(first, QUrl::fromLocalFile(folder + QStringLiteral("/linkloop/linkloop/through.B.desktop")));
    }

    void fifoEntriesNeverBlock()
    {
        const QString folder = fixture.applicationsDir(Location::User);
        fixture.removeMimeinfoCache(Location::User);
        const QString fifo = folder + QStringLiteral("/fifo.Direct.desktop");
        const QString outside = fixture.root() + QStringLiteral("/a-fifo");
        const QString link = folder + QStringLiteral("/fifo.Linked.desktop");
        // Opening a FIFO for reading normally waits until someone opens it for writing, which
        // nobody does here. A registry that simply opened each entry would hang.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(::mkfifo(QFile::encodeName(outside).constData(), 0600) == 0);
        // The second case is reached through a link, so looking at the link itself would not show
        // that a FIFO is behind it.
        QVERIFY(QFile::link(outside, link));
        fixture.addEntry(entry(QStringLiteral("fifo.Real"), {QStringLiteral("fifo")}), Location::User);
        // Answers come (nothing waits for a writer), and name only the real entry.
        const QStringList ids = idsOf(appsFor(registry, QStringLiteral("fifo")));
        const auto direct = registry.installedEntry(QStringLiteral("fifo.Direct.desktop"));
        // Asking for an icon reads the entry too, by its path and not by a scan, so it needs the
        // same care.
        const QIcon icon = registry.iconForFile(link);
        QFile::remove(fifo);
        QFile::remove(link);
        QFile::remove(outside);
        fixture.removeEntry(QStringLiteral("fifo.Real"), Location::User);
        QCOMPARE(ids, QStringList{"fifo.Real.desktop"});
        // The FIFO has an entry's name and place, so it is reported as installed, but as one that
        // cannot be loaded.
        QVERIFY(direct);
        QVERIFY(!direct->loadable);
        QVERIFY(!icon.isNull());
    }

    // One entry declaring 50,000 schemes, each twice: every scheme listed once.
    void entryWithManySchemes()
    {
        // A large input that makes it costly to search the schemes found so far for each new one.
        // The second round repeats them all, 100,000 types in total.
        QByteArray text = "[Desktop Entry]\nType=Application\nName=Many\nExec=true %u\nMimeType=";
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 50000; ++i)
                text += "x-scheme-handler/many" + QByteArray::number(i) + ';';
        }
        text += '\n';
        fixture.removeMimeinfoCache(Location::User);
        fixture.writeEntryFile(QStringLiteral("many.Schemes.desktop"), text, Location::User);
        // A missing list becomes an empty one, which the next check reports as a count of 0.
        const QStringList schemes = registry.copySchemes().schemes.value_or(QStringList());
        QCOMPARE(schemes.count(QStringLiteral("many49999")), 1);
        // The filter matches anywhere in a name. The exact number therefore also depends on
        // manyreuse and manylists being gone, which their tests see to.
        QCOMPARE(schemes.filter(QStringLiteral("many")).size(), 50000);
        QCOMPARE(idsOf(appsFor(registry, QStringLiteral("many12345"))), QStringList{"many.Schemes.desktop"});
        fixture.removeEntry(QStringLiteral("many.Schemes"), Location::User);
    }

    void installedEntriesStartingAProgram()
    {
        // 1. A program, a link to it, and entries naming it by either path or not at all.
        const QString bin = fixture.root() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        const QString program = bin + QStringLiteral("/schemora-under-test");
        QFile::remove(program);
        // A copy gives the program a path of its own. A link to /bin/true would lead to a file
        // that other entries may start as well.
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString link = bin + QStringLiteral("/schemora-link");
        QFile::remove(link);
        QVERIFY(QFile::link(program, link));
        // The command gets a %u as a real entry has it, so the program must be picked out of the
        // line and not compared with the whole of it.
        auto text = [](const QString &exec, const QByteArray &extra = {}) {
            return "[Desktop Entry]\nType=Application\nName=Own\nExec=" + exec.toUtf8() + " %u\n" + extra;
        };
        const QString own = fixture.writeEntryFile(QStringLiteral("own.Direct.desktop"), text(program), Location::User);
        const QString viaLink = fixture.writeEntryFile(QStringLiteral("own/Linked.desktop"), text(link));
        const QString hidden = fixture.writeEntryFile(QStringLiteral("own.Hidden.desktop"),
                                                      text(program, "Hidden=true\n"), Location::User);
        // Names a path that does not exist, as an entry left from a moved program would.
        fixture.writeEntryFile(QStringLiteral("own.Stale.desktop"), text(QStringLiteral("/nonexistent/old/schemora")),
                               Location::User);
        // The user's entry with this ID hides the system's, which would start the program.
        fixture.writeEntryFile(QStringLiteral("own.Shadowed.desktop"), text(program));
        fixture.writeEntryFile(QStringLiteral("own.Shadowed.desktop"), text(QStringLiteral("true")), Location::User);

        // 2. Folder order (user first), by ID within a folder; hidden ones marked.
        using Installed = URLSchemeRegistry::InstalledEntry;
        // The fields are path, ID, program, hidden and loadable. The program is expected as the
        // entry writes it, so the linked entry shows the link and not the file behind it.
        // own-Linked comes last because it is in the system's folder, although its ID would sort
        // in front.
        const QList<Installed> expected{
            {own, QStringLiteral("own.Direct.desktop"), program, false, true},
            {hidden, QStringLiteral("own.Hidden.desktop"), program, true, true},
            {viaLink, QStringLiteral("own-Linked.desktop"), link, false, true},
        };
        const QList<Installed> found = registry.installedEntriesStarting(program);
        QCOMPARE(found.size(), expected.size());
        // Compared field by field, so that a failure names the value that differs. The sizes were
        // compared first, which keeps the index within both lists.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(found[i].path, expected[i].path);
            QCOMPARE(found[i].desktopId, expected[i].desktopId);
            QCOMPARE(found[i].program, expected[i].program);
            QCOMPARE(found[i].hidden, expected[i].hidden);
            QCOMPARE(found[i].loadable, expected[i].loadable);
        }
        // Asking by the link gives the same three entries, so programs are matched by the file
        // they lead to.
        QCOMPARE(registry.installedEntriesStarting(link).size(), 3);
        // own.Stale names exactly this path, yet a program that does not exist is started by
        // nobody.
        QVERIFY(registry.installedEntriesStarting(QStringLiteral("/nonexistent/old/schemora")).isEmpty());

        // 3. One entry by its ID: the stale one starts nothing GIO could find.
        const std::optional<Installed> stale = registry.installedEntry(QStringLiteral("own.Stale.desktop"));
        QVERIFY(stale);
        // The entry is found by its ID, but with an empty program, as its command leads to no
        // file.
        QVERIFY(stale->program.isEmpty());
        QVERIFY(!stale->loadable);
        // Both folders have this ID; the user's must be the one returned, as for the answers
        // above.
        QCOMPARE(registry.installedEntry(QStringLiteral("own.Shadowed.desktop"))->path,
                 fixture.applicationsDir(Location::User) + QStringLiteral("/own.Shadowed.desktop"));
        // An unknown ID gives an empty optional, unlike an entry that is there but cannot be
        // loaded.
        QVERIFY(!registry.installedEntry(QStringLiteral("own.Missing.desktop")));

        // 4. An entry edited to start another program no longer counts.
        fixture.writeEntryFile(QStringLiteral("own.Direct.desktop"), text(QStringLiteral("true")), Location::User);
        // The hidden entry and the linked one remain of the three.
        QCOMPARE(registry.installedEntriesStarting(program).size(), 2);
        for (const QString &id : {QStringLiteral("own.Direct"), QStringLiteral("own.Hidden"),
                                  QStringLiteral("own.Stale"), QStringLiteral("own.Shadowed")})
            fixture.removeEntry(id, Location::User);
        fixture.removeEntry(QStringLiteral("own.Shadowed"));
        // Removed by its path because it lies in the subfolder own, where its ID and its file name
        // differ.
        QFile::remove(viaLink);
    }

    void urlHelpers_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("desktopId");
        QTest::newRow("entry") << QUrl(QStringLiteral("file:///usr/share/applications/org.example.Mail.desktop"))
                               << QStringLiteral("/usr/share/applications/org.example.Mail.desktop")
                               << QStringLiteral("org.example.Mail.desktop");
        // %20 and %23 must come out decoded. The number sign has to be escaped in the URL, as it
        // would otherwise begin a fragment and cut the path short.
        QTest::newRow("escaped") << QUrl(QStringLiteral("file:///opt/My%20Apps/mail%23.desktop"))
                                 << QStringLiteral("/opt/My Apps/mail#.desktop") << QStringLiteral("mail#.desktop");
        // The separator at the end is dropped from the path, and a folder has no desktop ID.
        QTest::newRow("trailingSlash") << QUrl(QStringLiteral("file:///opt/apps/"))
                                       << QStringLiteral("/opt/apps") << QString();
        QTest::newRow("notAnEntry") << QUrl(QStringLiteral("file:///usr/bin/true")) << QStringLiteral("/usr/bin/true")
                                    << QString();
        // The path is given for any URL, but an ID only for a local file, although this path ends
        // in .desktop.
        QTest::newRow("web") << QUrl(QStringLiteral("https://example.org/a.desktop")) << QStringLiteral("/a.desktop")
                             << QString();
    }
    void urlHelpers()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QFETCH(QString, desktopId);
        QCOMPARE(URLSchemeRegistry::pathText(url), path);
        // An absent ID is written as an empty string in the table, which works because no row
        // expects an ID that is present and empty.
        QCOMPARE(URLSchemeRegistry::desktopIdForUrl(url).value_or(QString()), desktopId);
    }
};

SCHEMORA_TEST_MAIN(TestRegistry)
#include "tst_registry.moc"

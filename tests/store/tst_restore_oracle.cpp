// End to end, with GIO as the judge: on trees where the registry once disagreed with GIO, a
// scheme's default is changed through the store and then restored, each step in a process of its
// own (GIO and the registry read the XDG variables once), and separate `gio mime` and `xdg-mime`
// processes confirm the change and that Restore gives the scheme back to the application that
// had it before.
#include "oracletree.h"

#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThreadPool>

#include <cstdio>
#include <functional>

using store::HandlerManager;

namespace {

// The MIME type under which GIO and xdg-mime know the scheme; the store itself is given the bare
// "mailto".
const QString kMailto = QStringLiteral("x-scheme-handler/mailto");

// A desktop entry that declares mailto. The extra text goes in as raw key-file lines, for example
// "Hidden=true\n".
QByteArray mail(const QByteArray &extra = {})
{
    return OracleTree::entry({kMailto}, extra);
}

// A and B open mailto, cached; A is GIO's default (the cache's first).
void systemApps(const OracleTree &t)
{
    t.write(QStringLiteral("sys/applications/A.desktop"), mail());
    t.write(QStringLiteral("sys/applications/B.desktop"), mail());
    // D is neither the chosen nor the previous application of any case. It gives the upper-case
    // key in fault2_mimeappsKeyUpperCase an installed application to point at, so following that
    // key by mistake would show as D instead of A.
    t.write(QStringLiteral("sys/applications/D.desktop"), mail());
    // The cache is built from the entries present at this moment. A case that writes another entry
    // later has to run this again or leave that entry uncached on purpose.
    t.updateDesktopDatabase(QStringLiteral("sys/applications"));
}

// One tree and what must hold on it. The test builds the tree, checks that GIO names the previous
// application, changes the default to the target, applies beforeRestore if there is one, and
// restores. Both paths are relative to the root, so that they can be turned into a full path as
// well as a desktop ID.
struct Case
{
    const char *name;
    std::function<void(OracleTree &)> build;
    QString target;   // the application chosen, relative to the root
    QString previous; // the one GIO names before the change, relative to the root
    // Left empty when both steps run in the same environment; the test checks it before calling.
    std::function<void(OracleTree &)> beforeRestore = {}; // the environment of the restore, if other
};

// xdg-mime reads mimeapps.list values as they stand (no key-file unescaping), so it cannot name
// an ID that GIO writes escaped.
bool xdgMimeCanName(const QString &id)
{
    // Of the IDs in the table, "line\nbreak.desktop" and "back\\slash.desktop" are turned away
    // here, and for those the checks rest on GIO alone.
    return !id.contains(QLatin1Char('\\')) && !id.contains(QLatin1Char('\n')) && !id.startsWith(QLatin1Char(' '));
}

// Takes what follows "/applications/" and joins subdirectories with dashes, as the desktop entry
// specification forms IDs: "data/applications/U.desktop" gives "U.desktop". A path without that
// part gives an empty ID, which matches no application.
QString idOf(const QString &relative)
{
    // sys/applications/vendor/x.desktop → vendor-x.desktop
    return relative.section(QStringLiteral("/applications/"), 1).replace(QLatin1Char('/'), QLatin1Char('-'));
}

const std::vector<Case> &cases()
{
    // Built on the first call and kept for the life of the process, so the references that the
    // test takes into it stay valid.
    static const std::vector<Case> table = {
        // Where the registry always agreed with GIO: the steps themselves work.
        {"plainTree", [](OracleTree &t) { systemApps(t); },
         QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault1_uncachedUserEntry", [](OracleTree &t) {
             systemApps(t);
             // No cache is written for the user's directory, so U stands there unlisted; GIO goes
             // on naming A.
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
         }, QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault2_mimeappsKeyUpperCase", [](OracleTree &t) {
             systemApps(t);
             // A is the expected default although this file names D, because the key differs from
             // the type in case.
             t.write(QStringLiteral("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/MAILTO=D.desktop\n");
         }, QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault2_mimeTypeMixedCase", [](OracleTree &t) {
             systemApps(t);
             // M joins the cache under a type in mixed case, and the default expected before the
             // change is still A.
             t.write(QStringLiteral("sys/applications/M.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/MailTo")}));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
         }, QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault3_dataDirsEndInSlash", [](OracleTree &t) {
             systemApps(t);
             // The first data directory ends in a slash during the change and the checks after it.
             // beforeRestore then drops the slash, so the entry recorded under one spelling is
             // restored under the other.
             t.dataDirs = {t.path(QStringLiteral("sys/")), t.path(QStringLiteral("sys2"))};
         }, QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/A.desktop"),
         [](OracleTree &t) { t.dataDirs = {t.path(QStringLiteral("sys")), t.path(QStringLiteral("sys2"))}; }},
        {"fault4_entryInTheCachesTick", [](OracleTree &t) {
             systemApps(t);
             // Gives the cache below an application to list under another scheme, so that it is a
             // valid cache which merely lacks U.
             t.write(QStringLiteral("data/applications/V.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news")}));
             const QString cache = QStringLiteral("data/applications/mimeinfo.cache");
             const QString entry = QStringLiteral("data/applications/U.desktop");
             // File times depend on when the writes happen to fall, so the three steps are
             // repeated until the times come out as wanted, up to 1000 attempts. Removing the
             // entry first makes each attempt create it anew.
             for (int attempt = 0; attempt < 1000; ++attempt) {
                 t.remove(entry);
                 t.writeRaw(cache, "[MIME Cache]\nx-scheme-handler/news=V.desktop;\n");
                 t.writeRaw(entry, mail());
                 // Wanted are a cache and an entry with the same time, and a directory no newer
                 // than the cache: then no time stamp tells that U came after the cache was
                 // written.
                 if (t.changed(cache) == t.changed(entry) && t.changed(QStringLiteral("data/applications")) <= t.changed(cache))
                     break;
             }
         }, QStringLiteral("data/applications/U.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault5_defaultHidden", [](OracleTree &t) {
             systemApps(t);
             // The hidden entry is the previous application here: GIO names H before the change
             // and has to name it again after the restore.
             t.write(QStringLiteral("sys/applications/H.desktop"), mail("Hidden=true\n"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=H.desktop\n");
         }, QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/H.desktop")},
        {"fault6_entryEditedInPlace", [](OracleTree &t) {
             systemApps(t);
             // U first declares only news and is cached that way. It gains mailto afterwards, so
             // the cache goes on listing it under news alone, yet U is the application to be
             // chosen.
             t.write(QStringLiteral("data/applications/U.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news")}));
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             // Waits so that the rewritten entry gets a later time than the cache; within the same
             // tick the edit could not be told from the state that was cached.
             t.waitForNextTick(QStringLiteral("data/applications/mimeinfo.cache"));
             t.rewriteInPlace(QStringLiteral("data/applications/U.desktop"),
                              OracleTree::entry({QStringLiteral("x-scheme-handler/news"), kMailto}));
         }, QStringLiteral("data/applications/U.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault8_chosenIdWithLineFeed", [](OracleTree &t) {
             systemApps(t);
             // The file name holds a real line feed. The cache is written by hand, with the line
             // feed in its escaped form, a backslash and an n, as a raw one would end the line.
             t.write(QStringLiteral("sys/applications/line\nbreak.desktop"), mail());
             t.write(QStringLiteral("sys/applications/mimeinfo.cache"),
                     "[MIME Cache]\nx-scheme-handler/mailto=A.desktop;B.desktop;D.desktop;line\\nbreak.desktop;\n");
         }, QStringLiteral("sys/applications/line\nbreak.desktop"), QStringLiteral("sys/applications/A.desktop")},
        {"fault8_previousIdWithBackslash", [](OracleTree &t) {
             systemApps(t);
             // The file name holds one backslash. The mimeapps.list below holds two, because key
             // files escape a backslash by doubling it.
             t.write(QStringLiteral("sys/applications/back\\slash.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"),
                     "[Default Applications]\nx-scheme-handler/mailto=back\\\\slash.desktop\n");
         }, QStringLiteral("sys/applications/B.desktop"), QStringLiteral("sys/applications/back\\slash.desktop")},
    };
    return table;
}

// Differences still open in the registry, by case: expected to fail until fixed.
const char *knownDifference(const QByteArray &name)
{
    // Maps a case name to the reason it is expected to fail. With no rows the lookup gives null
    // for each name, so a difference counts as a plain failure.
    static const QHash<QByteArray, const char *> known = {
    };
    // SCHEMORA_ORACLE_STRICT=1 shows every difference as a plain failure.
    if (qEnvironmentVariableIntValue("SCHEMORA_ORACLE_STRICT"))
        return nullptr;
    return known.value(name, nullptr);
}

// --- The steps, each run in a child process of this executable --------------------------------

QJsonObject entries(const HandlerManager &store)
{
    // Absent optionals become JSON null, which the parent process reads back as an empty string.
    QJsonArray list;
    for (const store::URLHandler &h : store.handlers()) {
        QJsonObject e;
        e.insert(QStringLiteral("appPath"), h.appUrl().toLocalFile());
        e.insert(QStringLiteral("previousPath"), h.previousAppUrl() ? QJsonValue(h.previousAppUrl()->toLocalFile()) : QJsonValue());
        e.insert(QStringLiteral("previousIdentifier"),
                 h.previousAppIdentifier() ? QJsonValue(*h.previousAppIdentifier()) : QJsonValue());
        e.insert(QStringLiteral("urlScheme"), h.urlScheme());
        list.append(e);
    }
    return {{QStringLiteral("handlers"), list}};
}

// Runs one step and leaves. Its input comes in environment variables and its result goes to a JSON
// file, which leaves standard output to whatever the store prints. The exit code is 2 if the
// result could not be written.
int runStep(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString step = qEnvironmentVariable("SCHEMORA_ORACLE_STEP");
    // The same file serves both steps, and it is how the restoring process learns of the entry
    // that the changing process made.
    platform::UserDefaults defaults(qEnvironmentVariable("SCHEMORA_ORACLE_CONF"));
    platform::URLSchemeRegistry registry;
    HandlerManager store(defaults, registry);
    const QString scheme = qEnvironmentVariable("SCHEMORA_ORACLE_SCHEME");
    QJsonObject out;
    if (step == QLatin1String("change")) {
        // The application as the add dialog hands it: the URL the store lists for it.
        const QString wanted = qEnvironmentVariable("SCHEMORA_ORACLE_APP");
        // Stays the plain file URL if the store lists no match; setDefaultApp then answers for it,
        // and the parent sees the refusal and the list.
        QUrl chosen = QUrl::fromLocalFile(wanted);
        QJsonArray apps;
        for (const QUrl &url : store.appUrlsForScheme(scheme)) {
            apps.append(url.toLocalFile());
            // Compared as cleaned paths, since a data directory that ends in a slash can put a
            // double slash into the listed path. The URL handed on is the listed one, unchanged.
            if (QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(wanted))
                chosen = url;
        }
        out.insert(QStringLiteral("apps"), apps);
        const auto result = store.setDefaultApp(chosen, scheme);
        out.insert(QStringLiteral("started"), result.started);
        out.insert(QStringLiteral("refusal"), !result.reason ? QStringLiteral("none")
                       : *result.reason == store::SetDefaultAppRefusal::noAppForScheme ? QStringLiteral("noAppForScheme")
                                                                                       : QStringLiteral("appAlreadyCurrent"));
        // The registry answers on a pool thread and hands the entry to this thread: wait for
        // the pool, then deliver what it posted.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
    } else {
        // The ids are gathered before the call, because restoring takes entries out of the list
        // being walked here.
        QSet<QUuid> ids;
        for (const store::URLHandler &h : store.handlers())
            ids.insert(h.id());
        QCoro::waitFor(store.restoreHandlers(ids));
    }
    // Read after the step is over: one entry is expected after a change and none after a restore.
    const QJsonObject list = entries(store);
    out.insert(QStringLiteral("handlers"), list.value(QStringLiteral("handlers")));
    QFile file(qEnvironmentVariable("SCHEMORA_ORACLE_OUT"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(out).toJson()) < 0)
        return 2;
    return 0;
}

} // namespace

class TestRestoreOracle : public QObject
{
    Q_OBJECT

    struct StepResult
    {
        QJsonObject out;
        // Standard output of the child, which the restore is expected to leave empty.
        QString printed;
    };
    // Starts this same executable again with SCHEMORA_ORACLE_STEP set, which makes main run the
    // step instead of the tests. Returns nothing if the child takes over 120 s, exits with another
    // code than 0, or leaves no readable result. Both steps write to step.json; exit code 0 means
    // that this child has replaced it.
    std::optional<StepResult> step(const OracleTree &tree, const QString &step, const QString &scheme,
                                   const QString &app = {})
    {
        QProcess child;
        QProcessEnvironment env = tree.environment();
        env.insert(QStringLiteral("SCHEMORA_ORACLE_STEP"), step);
        env.insert(QStringLiteral("SCHEMORA_ORACLE_SCHEME"), scheme);
        env.insert(QStringLiteral("SCHEMORA_ORACLE_APP"), app);
        env.insert(QStringLiteral("SCHEMORA_ORACLE_CONF"), tree.path(QStringLiteral("schemora.conf")));
        env.insert(QStringLiteral("SCHEMORA_ORACLE_OUT"), tree.path(QStringLiteral("step.json")));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            return std::nullopt;
        QFile file(tree.path(QStringLiteral("step.json")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return StepResult{QJsonDocument::fromJson(file.readAll()).object(),
                          QString::fromUtf8(child.readAllStandardOutput())};
    }

private Q_SLOTS:
    void restoreReachesThePreviousApplication_data()
    {
        QTest::addColumn<int>("index");
        // Rows carry an index because a case holds functions; the test looks the case up again in
        // the same table.
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[size_t(i)].name) << i;
    }
    void restoreReachesThePreviousApplication()
    {
        QFETCH(int, index);
        const Case &c = cases()[size_t(index)];
        OracleTree tree;
        c.build(tree);
        const QString type = kMailto;
        const QString targetId = idOf(c.target), previousId = idOf(c.previous);
        const QString target = tree.path(c.target), previous = tree.path(c.previous);
        QCOMPARE(tree.gioMimeDefault(type), previousId); // the tree is what the case says

        const auto changed = step(tree, QStringLiteral("change"), QStringLiteral("mailto"), target);
        // Only a step that did not run to its end stops the test here. Wrong results are collected
        // further down.
        QVERIFY(changed);
        const QJsonObject out = changed->out;
        const QJsonArray handlers = out.value(QStringLiteral("handlers")).toArray();
        const QJsonObject entry = handlers.at(0).toObject();
        QStringList listed;
        for (const QJsonValue &v : out.value(QStringLiteral("apps")).toArray())
            listed << QDir::cleanPath(v.toString());
        // The store saw what GIO sees: the previous application current, the chosen one offered,
        // the change made and recorded with the previous application.
        const bool sound = listed.value(0) == previous && listed.contains(target)
            && out.value(QStringLiteral("refusal")).toString() == QLatin1String("none") && handlers.size() == 1
            && QDir::cleanPath(entry.value(QStringLiteral("previousPath")).toString()) == previous
            && entry.value(QStringLiteral("previousIdentifier")).toString() == previousId
            && QDir::cleanPath(entry.value(QStringLiteral("appPath")).toString()) == target;
        // Every check is noted, so one expected failure covers a case whatever step it hits.
        QStringList problems;
        auto expect = [&](bool ok, const QString &what) {
            if (!ok)
                problems << what;
        };
        expect(sound, QStringLiteral("change: listed [%1]; refusal %2; entries %3; printed: %4")
                          .arg(listed.join(QStringLiteral(", ")), out.value(QStringLiteral("refusal")).toString(),
                               QString::fromUtf8(QJsonDocument(handlers).toJson(QJsonDocument::Compact)),
                               changed->printed.trimmed()));
        const QString gioChanged = tree.gioMimeDefault(type);
        expect(gioChanged == targetId, QStringLiteral("after the change gio mime names \"%1\"").arg(gioChanged));
        if (xdgMimeCanName(targetId)) {
            const QString xdgChanged = tree.xdgMimeDefault(type);
            expect(xdgChanged == targetId, QStringLiteral("after the change xdg-mime names \"%1\"").arg(xdgChanged));
        }
        // The restore is tried only with exactly one recorded entry. Any other number has already
        // made the change unsound and stands among the problems.
        if (handlers.size() == 1) {
            if (c.beforeRestore)
                c.beforeRestore(tree);
            const auto restored = step(tree, QStringLiteral("restore"), QStringLiteral("mailto"));
            QVERIFY(restored);
            expect(restored->out.value(QStringLiteral("handlers")).toArray().isEmpty(), QStringLiteral("an entry stayed"));
            expect(restored->printed.isEmpty(), QStringLiteral("restore printed: %1").arg(restored->printed.trimmed()));
            const QString gioRestored = tree.gioMimeDefault(type);
            expect(gioRestored == previousId, QStringLiteral("after the restore gio mime names \"%1\"").arg(gioRestored));
            if (xdgMimeCanName(previousId)) {
                const QString xdgRestored = tree.xdgMimeDefault(type);
                expect(xdgRestored == previousId, QStringLiteral("after the restore xdg-mime names \"%1\"").arg(xdgRestored));
            }
        }
        // Written before the verdict, so the tree is described for an expected failure too, and
        // while the tree still exists.
        if (!problems.isEmpty())
            std::fputs(qPrintable(problems.join(QLatin1Char('\n')) + QLatin1Char('\n') + tree.describe()), stderr);
        // Has to come before the check it applies to. Should a case listed as known pass after
        // all, QTest reports an unexpected pass, which shows that its row can go.
        if (const char *why = knownDifference(c.name))
            QEXPECT_FAIL("", why, Continue);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

// One executable plays both parts, so the test needs a main of its own: the step variable decides
// before any application object exists.
int main(int argc, char **argv)
{
    // Set before the branch, because Qt picks its platform plugin when the QApplication is
    // constructed, and the step process constructs one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsSet("SCHEMORA_ORACLE_STEP"))
        return runStep(argc, argv);
    QCoreApplication app(argc, argv);
    TestRestoreOracle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_restore_oracle.moc"

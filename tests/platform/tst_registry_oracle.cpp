// GIO is the oracle of Schemora's registry: on each tree, a fresh process asking plain GIO and a
// fresh process asking platform::URLSchemeRegistry must agree (default ID, the applications in
// order, the scheme set). The one allowed difference: applications GIO cannot see because their
// folder's mimeinfo.cache misses them follow GIO's list, and are never the default.
#include "oracletree.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QtConcurrent/QtConcurrentMap>
#include <QThreadPool>

#include <cstdio>
#include <functional>

namespace {

const QString kMailto = QStringLiteral("x-scheme-handler/mailto");

// `extra` is pasted in as whole key lines, so each line in it has to end with a line feed, as
// "Hidden=true\n" does.
QByteArray mail(const QByteArray &extra = {})
{
    return OracleTree::entry({kMailto}, extra);
}

// The text opens its own group and `lines` supplies complete lines, each ended by a line feed.
// That lets the result stand behind other list text, as randomTree does when it appends a second
// [Default Applications] group to a file that may already have one.
QByteArray defaults(const QByteArray &lines)
{
    return "[Default Applications]\n" + lines;
}

// A, B and C in the first system folder, A and B for mailto, C for irc, cached by the real tool.
void systemApps(const OracleTree &t, const QByteArray &extra = {})
{
    t.write(QStringLiteral("sys/applications/A.desktop"), mail(extra));
    t.write(QStringLiteral("sys/applications/B.desktop"), mail(extra));
    // C is installed and launchable but does not declare mailto. Rows can thus name it in an
    // association or a stray cache and see whether it turns up for a type it never claimed.
    t.write(QStringLiteral("sys/applications/C.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/irc")}, extra));
    // The tool lists what the folder holds at this moment, so it has to run after the three
    // writes. A row that adds a further entry to this folder and wants it cached runs the tool
    // again; a row that leaves this out is testing an uncached entry.
    t.updateDesktopDatabase(QStringLiteral("sys/applications"));
}

// %k passes the desktop file's own location and %u the opened address, so the recorder learns
// which entry was launched and not merely that something ran. sameAnswers compares that path with
// the first application of each answer.
QByteArray recorder(const OracleTree &t)
{
    return "Exec=" + QFile::encodeName(t.recorderProgram()) + " %k %u\n";
}

// The data folder's cache (naming V for news) and U, declaring mailto, written in one tick: their
// stamps are equal and the folder's is no newer. Retried until the clock allows it.
void writeInOneTick(const OracleTree &t)
{
    const QString cache = QStringLiteral("data/applications/mimeinfo.cache");
    const QString entry = QStringLiteral("data/applications/U.desktop");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // U is created anew on each attempt. Creating a file also stamps its folder, which is why
        // the folder's stamp is part of the check below.
        t.remove(entry);
        t.writeRaw(cache, "[MIME Cache]\nx-scheme-handler/news=V.desktop;\n");
        t.writeRaw(entry, mail());
        // Cache, U and folder all stamped in tick 7 pass. If the clock moves on before U is
        // written, U and the folder carry 8 against the cache's 7, both comparisons fail and the
        // three steps start over.
        if (t.changed(cache) == t.changed(entry) && t.changed(QStringLiteral("data/applications")) <= t.changed(cache))
            return;
    }
}

// One tree and what to ask on it. `name` is the QtTest row tag and also the key knownDifference
// looks up, so renaming a row that is listed there means renaming it in both places. `build` may
// set the tree's folder and desktop variables as well as write files.
struct Row
{
    const char *name;
    std::function<void(OracleTree &)> build;
    // Bare scheme names without "x-scheme-handler/", spelled exactly as they are to be asked:
    // "MAILTO" and "mailto" are two queries.
    QStringList queries = {}; // asked besides the schemes the tree names
    QString launch = {};      // a scheme for `gio open`; its entries' Exec records the launch
};

// The table is built on the first call and kept, so the index that sameAnswers_data stores still
// means the same row when sameAnswers looks it up. The builders run only there, each on a new
// OracleTree, so rows cannot influence one another and their order carries no meaning.
const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        // Precedence of the folders.
        {"configHomeBeatsAll", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/D.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             // Each list names a different application, so the default alone tells which folder
             // won: B for the config home, D for the config folder, A for the data folder. Reusse
             // of one ID in two lists would make the row blind to that mistake.
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("xdg/mimeapps.list"), defaults("x-scheme-handler/mailto=D.desktop\n"));
             t.write(QStringLiteral("data/applications/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }},
        {"configDirsBeatDataFolders", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("xdg/mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("data/applications/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }},
        {"dataHomeListBeatsSystemList", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("sys/applications/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }},
        {"defaultsListAfterMimeapps", [](OracleTree &t) {
             systemApps(t);
             // The two files sit in different system folders. B as default means that the folder
             // order decides before the kind of file does; A means that a mimeapps.list further
             // down outranks a defaults.list higher up.
             t.write(QStringLiteral("sys/applications/defaults.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("sys2/applications/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }},
        {"dataDirsMaskInOrder", [](OracleTree &t) {
             // X exists in both folders, but the first folder's copy declares irc alone. The
             // second folder's cache still names X for mailto, so a reader that trusts that cache
             // without looking at the higher copy would list X beside Y.
             t.write(QStringLiteral("sys/applications/X.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/irc")}));
             t.write(QStringLiteral("sys2/applications/X.desktop"), mail());
             t.write(QStringLiteral("sys2/applications/Y.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.updateDesktopDatabase(QStringLiteral("sys2/applications"));
         }},
        {"userEntryMasksSystemEntry", [](OracleTree &t) {
             systemApps(t);
             // The user's A declares irc only, while the system cache goes on naming A for mailto.
             // The row asks whether that cached claim survives the masking.
             t.write(QStringLiteral("data/applications/A.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/irc")}));
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
         }},
        {"unloadableEntryDoesNotHideLowerOne", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/vendor/F.desktop"), mail("Exec=schemora-no-such-program %u\n"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             // Both files have the ID vendor-F.desktop. The higher one names a program that does
             // not exist, the lower one can be loaded, and the default for news names the shared
             // ID, so the answer shows whether the lookup goes on past a copy it cannot load.
             t.write(QStringLiteral("sys2/applications/vendor/F.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/irc")}));
             t.updateDesktopDatabase(QStringLiteral("sys2/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/news=vendor-F.desktop\n"));
         }},
        // How the XDG variables list the folders.
        {"configDirsInOrder", [](OracleTree &t) {
             systemApps(t);
             t.configDirs = {t.path(QStringLiteral("xdg")), t.path(QStringLiteral("xdg2"))};
             // The first folder's list speaks only of irc, so the default for mailto can come from
             // nowhere but the second folder. A reader that stops at the first list it finds would
             // miss it.
             t.write(QStringLiteral("xdg2/mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("xdg/mimeapps.list"), defaults("x-scheme-handler/irc=A.desktop\n"));
         }},
        {"dataDirListedTwiceAndEmpty", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys2/applications/D.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys2/applications"));
             // sys2 comes first, an empty item follows, and sys2 is repeated at the end. The order
             // of D against A and B shows which of the two mentions counts, and D listed twice
             // would show that both do.
             t.dataDirs = {t.path(QStringLiteral("sys2")), QString(), t.path(QStringLiteral("sys")), t.path(QStringLiteral("sys2"))};
         }},
        {"dataHomeAlsoInDataDirs", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             // The same folder is now both the data home and the last data folder, so U is
             // reachable by two routes while it is one application.
             t.dataDirs = {t.path(QStringLiteral("sys")), t.path(QStringLiteral("data"))};
         }},
        {"relativeDataDir", [](OracleTree &t) {
             systemApps(t);
             t.dataDirs = {QStringLiteral("schemora-relative-dir"), t.path(QStringLiteral("sys"))};
         }},
        // Desktop entries as GIO's key-file reader reads them.
        {"entryIsLinkToAFileElsewhere", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("elsewhere/L.desktop"), mail());
             // The first argument is the link's target, here an absolute path, and the second is
             // the place of the link inside the tree. The tool runs afterwards so that the linked
             // entry has its chance to be cached.
             t.symlink(t.path(QStringLiteral("elsewhere/L.desktop")), QStringLiteral("sys/applications/L.desktop"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=L.desktop\n"));
         }},
        {"mimeTypeListWithSpaces", [](OracleTree &t) {
             systemApps(t);
             // Split at the semicolons, the items are "x-scheme-handler/news " and "
             // x-scheme-handler/mailto", each with a space that a reader may keep or trim. The
             // folder has no cache, so nothing but this text can connect S with either scheme.
             t.write(QStringLiteral("data/applications/S.desktop"),
                     "[Desktop Entry]\nType=Application\nName=S\nExec=true %u\n"
                     "MimeType=x-scheme-handler/news ; x-scheme-handler/mailto;\n");
         }},
        {"entryWithAnotherFirstGroup", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/G.desktop"),
                     "[Other Group]\nKey=value\n[Desktop Entry]\nType=Application\nName=G\nExec=true %u\n"
                     "MimeType=x-scheme-handler/mailto;\n");
             // B stands second as a witness: if G is refused because of its first group, the
             // default becomes B and not simply nothing.
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=G.desktop;B.desktop\n"));
         }},
        {"entryWithRepeatedMimeTypeKey", [](OracleTree &t) {
             systemApps(t);
             // The two lines give different schemes, so the answers tell the readings apart:
             // mailto alone if the first line counts, news alone if the last does, both if they
             // are joined.
             t.write(QStringLiteral("data/applications/R.desktop"),
                     "[Desktop Entry]\nType=Application\nName=R\nExec=true %u\n"
                     "MimeType=x-scheme-handler/mailto;\nMimeType=x-scheme-handler/news;\n");
         }},
        {"upperCaseDesktopSuffix", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/X.DESKTOP"), mail());
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=X.DESKTOP;B.desktop\n"));
         }},
        // Defaults naming entries GIO cannot use.
        {"defaultMissingFallsThrough", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=gone.desktop;B.desktop;\n"));
         }},
        {"defaultOnlyMissing", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=gone.desktop\n"));
         }},
        {"defaultNotLaunchable", [](OracleTree &t) {
             // All launchable entries get the recorder, because the row cannot know in advance
             // which one `gio open` will choose once N proves unusable.
             systemApps(t, recorder(t));
             t.write(QStringLiteral("sys/applications/N.desktop"), mail("Exec=schemora-no-such-program %u\n"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=N.desktop\n"));
         }, {}, QStringLiteral("mailto")},
        {"defaultTryExecMissing", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/T.desktop"), mail("TryExec=schemora-no-such-program\n"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=T.desktop\n"));
         }},
        {"defaultNotAnApplication", [](OracleTree &t) {
             systemApps(t);
             // The tool is not run again after this write, so the cache does not know L. It is
             // reached through the default list alone, and a Type=Link entry has no program to
             // run.
             t.write(QStringLiteral("sys/applications/L.desktop"),
                     "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org/\nMimeType=x-scheme-handler/mailto;\n");
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=L.desktop\n"));
         }},
        {"defaultNoDisplay", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/D.desktop"), mail("NoDisplay=true\n"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=D.desktop\n"));
         }},
        {"defaultDBusActivatableWithoutExec", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/org.example.Bus.desktop"),
                     "[Desktop Entry]\nType=Application\nName=Bus\nDBusActivatable=true\nMimeType=x-scheme-handler/mailto;\n");
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=org.example.Bus.desktop\n"));
         }},
        // Fault 5: a hidden entry named as default is GIO's default, and what `gio open` runs.
        {"fault5_defaultHidden", [](OracleTree &t) {
             systemApps(t, recorder(t));
             t.write(QStringLiteral("sys/applications/H.desktop"), mail(recorder(t) + "Hidden=true\n"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=H.desktop\n"));
         }, {}, QStringLiteral("mailto")},
        {"hiddenUserEntryMasksSystemEntry", [](OracleTree &t) {
             systemApps(t);
             // The system cache was made before this file and still names A for mailto. The hidden
             // copy stands in a higher folder under the same ID, so the row asks whether it takes
             // the system's A out of the list too.
             t.write(QStringLiteral("data/applications/A.desktop"), mail("Hidden=true\n"));
         }},
        {"hiddenUserEntryNamedAsDefault", [](OracleTree &t) {
             systemApps(t, recorder(t));
             t.write(QStringLiteral("data/applications/A.desktop"), mail(recorder(t) + "Hidden=true\n"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }, {}, QStringLiteral("mailto")},
        // [Added Associations] and [Removed Associations].
        {"addedAssociations", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"),
                     "[Added Associations]\nx-scheme-handler/mailto=C.desktop;B.desktop;\n");
         }},
        {"addedAssociationsAcrossFolders", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("xdg/mimeapps.list"), "[Added Associations]\nx-scheme-handler/mailto=B.desktop;\n");
             t.write(QStringLiteral("config/mimeapps.list"), "[Added Associations]\nx-scheme-handler/mailto=C.desktop;\n");
         }},
        {"removedAssociations", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), "[Removed Associations]\nx-scheme-handler/mailto=A.desktop;\n");
         }},
        {"removedBlocksLowerAdded", [](OracleTree &t) {
             systemApps(t);
             // C is not a mailto handler by itself, so it can be listed only through the lower
             // folder's addition. Its absence then shows that the higher removal held.
             t.write(QStringLiteral("config/mimeapps.list"), "[Removed Associations]\nx-scheme-handler/mailto=C.desktop;\n");
             t.write(QStringLiteral("data/applications/mimeapps.list"), "[Added Associations]\nx-scheme-handler/mailto=C.desktop;\n");
         }},
        {"addedBeatsLowerRemoved", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), "[Added Associations]\nx-scheme-handler/mailto=A.desktop;\n");
             t.write(QStringLiteral("xdg/mimeapps.list"), "[Removed Associations]\nx-scheme-handler/mailto=A.desktop;\n");
         }},
        {"removedDefaultIsStillDefault", [](OracleTree &t) {
             systemApps(t);
             // One file names A as default and also removes it, so no folder order can settle the
             // conflict. Only the rule between the two groups can.
             t.write(QStringLiteral("config/mimeapps.list"),
                     "[Default Applications]\nx-scheme-handler/mailto=A.desktop\n"
                     "[Removed Associations]\nx-scheme-handler/mailto=A.desktop;\n");
         }},
        {"uncachedEntryRemovedOnlyBelowItsFolder", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
             // The removal stands in a system folder, below the data folder that holds U. The next
             // row makes the same removal from the config home, which lies above it; together they
             // show that a removal acts downwards only.
             t.write(QStringLiteral("sys/applications/mimeapps.list"), "[Removed Associations]\nx-scheme-handler/mailto=U.desktop;\n");
         }},
        {"removedUncachedEntry", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
             t.write(QStringLiteral("config/mimeapps.list"), "[Removed Associations]\nx-scheme-handler/mailto=U.desktop;\n");
         }},
        {"removalDoesNotBlockItsOwnFoldersCache", [](OracleTree &t) {
             systemApps(t);
             // The list with the removal and the cache that names A lie in the same folder, which
             // is the boundary case between the two rows above.
             t.write(QStringLiteral("sys/applications/mimeapps.list"), "[Removed Associations]\nx-scheme-handler/mailto=A.desktop;\n");
         }},
        // Desktop-specific lists.
        {"desktopSpecificList", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/test-mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }},
        {"desktopSpecificListsInOrder", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/D.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             // Each desktop gives a file prefix in lower case, One becoming "one-mimeapps.list".
             // The three lists name different defaults: B means that the folder order decides
             // before the desktop order, D the reverse, and A that the plain list outranks both.
             t.desktops = QStringLiteral("One:Two");
             t.write(QStringLiteral("config/two-mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
             t.write(QStringLiteral("xdg/one-mimeapps.list"), defaults("x-scheme-handler/mailto=D.desktop\n"));
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
         }},
        {"desktopSpecificListUpperCaseDesktop", [](OracleTree &t) {
             systemApps(t);
             t.desktops = QStringLiteral("TEST");
             t.write(QStringLiteral("config/test-mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
         }},
        {"desktopSpecificListCannotAddOrRemove", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/test-mimeapps.list"),
                     "[Added Associations]\nx-scheme-handler/mailto=C.desktop;\n"
                     "[Removed Associations]\nx-scheme-handler/mailto=A.desktop;\n");
         }},
        // Caches missing or stale (fault 1: such entries are listed after GIO's, never default).
        {"fault1_uncachedUserEntry", [](OracleTree &t) {
             systemApps(t, recorder(t));
             t.write(QStringLiteral("data/applications/U.desktop"), mail(recorder(t)));
         }, {}, QStringLiteral("mailto")},
        {"fault1_onlyUncachedEntry", [](OracleTree &t) {
             systemApps(t, recorder(t));
             // No other entry declares this scheme, so GIO has no default for it and `gio open`
             // launches nothing. The registry may list U but must not name a default, or the
             // launch check in sameAnswers fails.
             t.write(QStringLiteral("data/applications/U.desktop"),
                     OracleTree::entry({QStringLiteral("x-scheme-handler/x-only")}, recorder(t)));
         }, {}, QStringLiteral("x-only")},
        {"staleCacheMissesNewEntry", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/V.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             // Without the wait U could carry the cache's own stamp, which is the separate case of
             // fault 4. Here the entry has to be plainly newer than the cache.
             t.waitForNextTick(QStringLiteral("data/applications/mimeinfo.cache"));
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
         }},
        {"staleCacheNamesRemovedEntry", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/G.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             t.remove(QStringLiteral("data/applications/G.desktop"));
         }},
        {"cacheNamesEntryOfAnotherFolder", [](OracleTree &t) {
             systemApps(t);
             // C is installed in the first system folder and not in this one. The row asks whether
             // a cache may speak for an ID that its own folder does not hold.
             t.write(QStringLiteral("sys2/applications/mimeinfo.cache"), "[MIME Cache]\nx-scheme-handler/mailto=C.desktop;\n");
         }},
        {"cacheNamesEntryThatNoLongerDeclares", [](OracleTree &t) {
             systemApps(t);
             t.waitForNextTick(QStringLiteral("sys/applications/mimeinfo.cache"));
             // B now declares nothing while the cache still names it for mailto, so the answer
             // shows which of the two is believed for an installed entry.
             t.write(QStringLiteral("sys/applications/B.desktop"), OracleTree::entry({}));
         }},
        // Fault 4: an entry written in the cache's own timestamp tick.
        {"fault4_entryInTheCachesTick", [](OracleTree &t) {
             systemApps(t);
             // V is really installed, so the line that writeInOneTick puts in the cache is true.
             // The one thing that cache misses is U.
             t.write(QStringLiteral("data/applications/V.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news")}));
             writeInOneTick(t);
         }},
        // Fault 6: an entry rewritten in place after its folder's cache.
        {"fault6_entryEditedInPlace", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news")}));
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             t.waitForNextTick(QStringLiteral("data/applications/mimeinfo.cache"));
             // Rewriting a file's contents changes the file's stamp but not its folder's. A
             // registry that compared only the folder with the cache would take the cache for
             // current and miss the new mailto.
             t.rewriteInPlace(QStringLiteral("data/applications/U.desktop"),
                              OracleTree::entry({QStringLiteral("x-scheme-handler/news"), kMailto}));
         }},
        {"entryEditedInPlaceDropsScheme", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news"), kMailto}));
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             t.waitForNextTick(QStringLiteral("data/applications/mimeinfo.cache"));
             t.rewriteInPlace(QStringLiteral("data/applications/U.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news")}));
         }},
        // Fault 2: case variants are matched as written.
        {"fault2_mimeappsKeyUpperCase", [](OracleTree &t) {
             systemApps(t, recorder(t));
             // The default is given for MAILTO only, and both spellings are asked. If case were
             // folded anywhere, B would become the default for mailto too, and the launch check
             // would notice it.
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/MAILTO=B.desktop\n"));
         }, {QStringLiteral("MAILTO")}, QStringLiteral("mailto")},
        {"fault2_mimeTypeMixedCase", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/M.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/MailTo")}));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
         }, {QStringLiteral("MailTo")}},
        {"mimeTypeMixedCaseUncached", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/M.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/MailTo")}));
         }},
        {"cacheKeyUpperCase", [](OracleTree &t) {
             t.write(QStringLiteral("sys/applications/A.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/MAILTO")}));
             t.write(QStringLiteral("sys/applications/mimeinfo.cache"), "[MIME Cache]\nx-scheme-handler/MAILTO=A.desktop;\n");
         }},
        {"addedKeyMixedCase", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), "[Added Associations]\nx-scheme-handler/Mailto=C.desktop;\n");
         }},
        // Fault 3: folders spelled with a trailing "/" or "//".
        {"fault3_dataDirsWithSlashes", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys2/applications/D.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys2/applications"));
             // One folder gets a single slash at its end and the other two, so joined paths differ
             // in spelling from the plain form. sameAnswers cleans paths before it compares
             // launches for the same reason.
             t.dataDirs = {t.path(QStringLiteral("sys/")), t.path(QStringLiteral("sys2//"))};
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=D.desktop\n"));
         }},
        {"homesWithSlashes", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("data/applications"));
             t.dataHome = t.path(QStringLiteral("data/"));
             t.configHome = t.path(QStringLiteral("config//"));
             t.configDirs = {t.path(QStringLiteral("xdg/"))};
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=U.desktop\n"));
         }},
        // Subfolders: vendor/foo.desktop is vendor-foo.desktop.
        {"subfolderIds", [](OracleTree &t) {
             systemApps(t, recorder(t));
             t.write(QStringLiteral("sys/applications/vendor/foo.desktop"), mail(recorder(t)));
             t.write(QStringLiteral("sys/applications/vendor/sub/bar.desktop"), mail(recorder(t)));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             // Each "/" below the applications folder becomes "-" in the ID, at any depth:
             // vendor/sub/bar.desktop is asked for as vendor-sub-bar.desktop.
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=vendor-sub-bar.desktop\n"));
         }, {}, QStringLiteral("mailto")},
        {"subfolderUncached", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/vendor/u.desktop"), mail());
         }},
        // Symlink loops: `ln -s . a` inside an applications folder.
        {"symlinkLoop", [](OracleTree &t) {
             systemApps(t);
             t.symlink(QStringLiteral("."), QStringLiteral("sys/applications/a"));
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
             // The link leads back to its own folder, so B.desktop can also be reached as
             // a/B.desktop, a/a/B.desktop and so on. The default names the copy found after two
             // rounds, a-a-B.desktop.
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=a-a-B.desktop\n"));
         }},
        {"symlinkLoopUncached", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("data/applications/U.desktop"), mail());
             t.symlink(QStringLiteral("."), QStringLiteral("data/applications/a"));
         }},
        // Fault 8: key-file escapes in list values (\n, \s, \\).
        {"fault8_escapesInDefaults", [](OracleTree &t) {
             const QStringList types{kMailto, QStringLiteral("x-scheme-handler/irc"), QStringLiteral("x-scheme-handler/news")};
             systemApps(t, recorder(t));
             // These are the names as they are on disk, with a real line feed, a leading space and
             // a real backslash. The lists below have to write them escaped.
             t.write(QStringLiteral("sys/applications/line\nbreak.desktop"), OracleTree::entry(types, recorder(t)));
             t.write(QStringLiteral("sys/applications/ lead.desktop"), OracleTree::entry(types, recorder(t)));
             t.write(QStringLiteral("sys/applications/back\\slash.desktop"), OracleTree::entry(types, recorder(t)));
             // Written by hand so that the IDs are escaped. The C++ text has one more layer of
             // escapes: "back\\\\slash" here is back\\slash in the file and back\slash once a
             // key-file reader has decoded it.
             t.write(QStringLiteral("sys/applications/mimeinfo.cache"),
                     "[MIME Cache]\nx-scheme-handler/irc=C.desktop;line\\nbreak.desktop;\\slead.desktop;back\\\\slash.desktop;\n"
                     "x-scheme-handler/mailto=A.desktop;B.desktop;line\\nbreak.desktop;\\slead.desktop;back\\\\slash.desktop;\n"
                     "x-scheme-handler/news=line\\nbreak.desktop;\\slead.desktop;back\\\\slash.desktop;\n");
             t.write(QStringLiteral("config/mimeapps.list"),
                     defaults("x-scheme-handler/mailto=line\\nbreak.desktop\nx-scheme-handler/irc=\\slead.desktop\n"
                              "x-scheme-handler/news=back\\\\slash.desktop\n"));
         }, {}, QStringLiteral("mailto")},
        {"escapedSemicolonInList", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/semi;colon.desktop"), mail());
             // Read with the escape, the value has two items, "semi;colon.desktop" and
             // "B.desktop". Split at every semicolon it has three, of which only the last is
             // installed, so B as default betrays the wrong split.
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=semi\\;colon.desktop;B.desktop\n"));
         }},
        {"cacheWithRawLineFeedInId", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("sys/applications/line\nbreak.desktop"), mail());
             t.updateDesktopDatabase(QStringLiteral("sys/applications"));
         }},
        // Files read the way GIO's key-file reader reads them.
        {"unparsableMimeappsIsIgnored", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"),
                     defaults("x-scheme-handler/mailto=B.desktop\nthis line has no equals sign\n"));
         }},
        {"duplicateKeyLastWins", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"),
                     defaults("x-scheme-handler/mailto=B.desktop\nx-scheme-handler/mailto=A.desktop\n"));
         }},
        {"duplicateGroupsMerge", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"),
                     "[Default Applications]\nx-scheme-handler/irc=A.desktop\n"
                     "[Added Associations]\nx-scheme-handler/mailto=C.desktop;\n"
                     "[Default Applications]\nx-scheme-handler/mailto=B.desktop\n");
         }},
        {"spacesAndComments", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"),
                     "# a comment\n\n[Default Applications]\n  x-scheme-handler/mailto = B.desktop ; A.desktop \n");
         }},
        {"localisedKeyIsNoType", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto[de]=B.desktop\n"));
         }},
        {"groupNamesAreCaseSensitive", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), "[default applications]\nx-scheme-handler/mailto=B.desktop\n");
         }},
        {"emptyDefaultValue", [](OracleTree &t) {
             systemApps(t);
             t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=\n"));
         }},
    };
    return table;
}

// The differences, short, for the failure line; the whole tree goes to standard error, which
// QtTest does not cut short.
QString report(const OracleTree &tree, const QStringList &diffs)
{
    // QVERIFY2 may work out its message even when the check passes. The early return keeps such a
    // call from printing the whole tree for a row that agrees.
    if (diffs.isEmpty())
        return {};
    const QByteArray whole = (diffs.join(QLatin1Char('\n')) + QLatin1Char('\n') + tree.describe()).toUtf8();
    std::fwrite(whole.constData(), 1, size_t(whole.size()), stderr);
    return diffs.join(QLatin1Char('\n'));
}

// One random tree from `seed`: entries in three folders (some hidden, not launchable, in a
// subfolder, declaring case variants), caches missing, fresh or stale, entries edited in place,
// mimeapps.list files in every place GIO reads them, folders spelled with extra slashes.
void randomTree(OracleTree &t, quint32 seed)
{
    // Every choice is a draw from this one sequence, so the same seed gives the same tree. An
    // added, dropped or reordered draw shifts all that follow it, and seeds noted from earlier
    // failures then stand for other trees.
    QRandomGenerator rng(seed);
    // bounded(100) gives 0 to 99, so chance(8) holds for 0 to 7. Each call uses up one draw
    // whether it holds or not.
    auto chance = [&](int percent) { return int(rng.bounded(100)) < percent; };
    const QStringList schemes{QStringLiteral("mailto"), QStringLiteral("irc"), QStringLiteral("news"),
                              QStringLiteral("web+x")};
    auto type = [&] {
        QString scheme = schemes[int(rng.bounded(qsizetype(schemes.size())))];
        // The second draw happens only when the first fails, so about 8 in 100 types are all upper
        // case and about 4.6 in 100 (5% of the other 92) have just a capital first letter, as in
        // "Mailto".
        if (chance(8))
            scheme = scheme.toUpper();
        else if (chance(5))
            scheme[0] = scheme[0].toUpper();
        return QStringLiteral("x-scheme-handler/") + scheme;
    };
    const QStringList ids{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                          QStringLiteral("E"), QStringLiteral("vendor/F")};
    auto anyId = [&] {
        if (chance(8))
            return QStringLiteral("Z.desktop"); // installed nowhere
        // The list holds file paths below the applications folder, whereas mimeapps.list wants
        // IDs, so "vendor/F" is turned into "vendor-F.desktop".
        return QString(ids[int(rng.bounded(qsizetype(ids.size())))]).replace(QLatin1Char('/'), QLatin1Char('-'))
            + QStringLiteral(".desktop");
    };
    // An entry gets 0 to 3 types, possibly the same one twice. The three extras are drawn
    // independently, so one entry can be hidden and unlaunchable at once.
    auto entryText = [&] {
        QStringList types;
        for (int n = int(rng.bounded(4)); n > 0; --n)
            types << type();
        QByteArray extra;
        if (chance(8))
            extra += "Hidden=true\n";
        if (chance(8))
            extra += "NoDisplay=true\n";
        if (chance(8))
            extra += "Exec=schemora-no-such-program %u\n";
        return OracleTree::entry(types, extra);
    };
    auto writeEntries = [&](const QString &folder, int percent) {
        for (const QString &id : ids) {
            if (chance(percent))
                t.write(folder + QLatin1Char('/') + id + QStringLiteral(".desktop"), entryText());
        }
    };
    for (const QString &folder : {QStringLiteral("data/applications"), QStringLiteral("sys/applications"),
                                 QStringLiteral("sys2/applications")}) {
        writeEntries(folder, 35);
        // Of the ten values, 0 to 5 leave a fresh cache, 6 and 7 make one and then write entries
        // after it, and 8 and 9 leave the folder without a cache.
        const int cache = int(rng.bounded(10));
        if (cache < 6)
            t.updateDesktopDatabase(folder); // fresh, unless changed below
        if (cache >= 6 && cache < 8) {
            t.updateDesktopDatabase(folder);
            writeEntries(folder, 25); // stale: entries added or replaced after the cache
        }
        for (const QString &id : ids) {
            const QString rel = folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
            // Absent files are skipped before the draw. No tick is awaited here, so a rewritten
            // entry may share the cache's stamp or be newer; both cases occur among the trees.
            if (QFile::exists(t.path(rel)) && chance(8))
                t.rewriteInPlace(rel, entryText());
        }
    }
    // With `tweaks` false only [Default Applications] can appear, which is what the
    // desktop-specific list and defaults.list get. Each group is left out half of the time, so the
    // result may be empty, and the file is then written empty.
    auto list = [&](bool tweaks) {
        QByteArray text;
        for (const char *group : {"Default Applications", "Added Associations", "Removed Associations"}) {
            if (!tweaks && std::strcmp(group, "Default Applications") != 0)
                continue;
            if (!chance(50))
                continue;
            text += QByteArray("[") + group + "]\n";
            // One or two keys with one or two IDs each. Types are drawn anew for each key, so a
            // key can occur twice in a group, which exercises the same rule as the row
            // duplicateKeyLastWins.
            for (int n = 1 + int(rng.bounded(2)); n > 0; --n) {
                QStringList values;
                for (int v = 1 + int(rng.bounded(2)); v > 0; --v)
                    values << anyId();
                text += type().toUtf8() + '=' + values.join(QLatin1Char(';')).toUtf8() + ";\n";
            }
        }
        return text;
    };
    for (const QString &file : {QStringLiteral("config/mimeapps.list"), QStringLiteral("xdg/mimeapps.list"),
                               QStringLiteral("data/applications/mimeapps.list"),
                               QStringLiteral("sys/applications/mimeapps.list")}) {
        if (chance(45))
            t.write(file, list(true));
    }
    if (chance(20))
        t.write(QStringLiteral("config/test-mimeapps.list"), list(false));
    if (chance(15))
        t.write(QStringLiteral("sys/applications/defaults.list"), list(false));
    if (chance(15))
        t.dataDirs = {t.path(QStringLiteral("sys/")), t.path(QStringLiteral("sys2//"))};
    if (chance(10))
        t.dataHome = t.path(QStringLiteral("data/"));
    if (chance(10))
        t.configHome = t.path(QStringLiteral("config//"));

    // Drawn from a second generator, so the trees above stay as they were for each seed: other
    // desktops, file names that need key-file escapes, desktop lists that try to add, link loops.
    QRandomGenerator more(seed ^ 0x9e3779b9u);
    auto maybe = [&](int percent) { return int(more.bounded(100)) < percent; };
    if (maybe(10))
        t.desktops = maybe(50) ? QStringLiteral("Other:Test") : QStringLiteral("TEST");
    if (maybe(10)) {
        const bool lead = maybe(50);
        t.write(lead ? QStringLiteral("sys/applications/ lead.desktop") : QStringLiteral("sys/applications/back\\slash.desktop"),
                mail());
        if (maybe(50))
            t.updateDesktopDatabase(QStringLiteral("sys/applications"));
        // The list is read before it is written again, because the new default is to be added to
        // what the first generator put there. If there is no such file, `before` is empty and the
        // default stands alone.
        QFile existing(t.path(QStringLiteral("config/mimeapps.list")));
        const QByteArray before = existing.open(QIODevice::ReadOnly) ? existing.readAll() : QByteArray();
        t.write(QStringLiteral("config/mimeapps.list"),
                before + defaults(lead ? "x-scheme-handler/mailto=\\slead.desktop\n" : "x-scheme-handler/mailto=back\\\\slash.desktop\n"));
    }
    if (maybe(5))
        t.write(QStringLiteral("config/test-mimeapps.list"), "[Added Associations]\n" + type().toUtf8() + '=' + anyId().toUtf8() + ";\n");
    // sameAnswersOnRandomTrees looks for a link at this very path to tell trees with a loop from
    // the others. The two paths have to stay the same.
    if (maybe(3))
        t.symlink(QStringLiteral("."), QStringLiteral("data/applications/a"));
}

// Differences the registry still has, by row; each row is expected to fail until it is fixed
// (an unexpected pass then says the mark can go).
const char *knownDifference(const QByteArray &row)
{
    // The keys are row tags, or in the last case a name that sameAnswersOnRandomTrees passes
    // itself. An entry here excuses its whole row, so any further difference in that row goes
    // unnoticed as well.
    static const QHash<QByteArray, const char *> known = {
        // Each real folder is read once (hostile loops would explode): uncached copies that
        // GIO reaches through the loop (a-U.desktop, a-a-U.desktop, ...) are not listed.
        {"symlinkLoopUncached", "each real folder is read once; loop IDs are not listed"},
        {"mimeTypeListWithSpaces", "MimeType items are trimmed: \" x-scheme-handler/mailto\" counts as mailto"},
        {"randomTreesWithLinkLoops", "each real folder is read once; loop IDs are not listed"},
    };
    // SCHEMORA_ORACLE_STRICT=1 shows every difference as a plain failure.
    if (qEnvironmentVariableIntValue("SCHEMORA_ORACLE_STRICT"))
        return nullptr;
    return known.value(row, nullptr);
}

// QEXPECT_FAIL applies to the next check that runs and is used up by it, so the macro stands
// directly before the check it is meant for and is repeated for a second one. Continue lets the
// test go on after the expected failure. For a row that is not listed nothing is marked.
#define EXPECT_KNOWN_DIFFERENCE(row)                                                             \
    if (const char *why = knownDifference(row))                                                  \
        QEXPECT_FAIL("", why, Continue);

} // namespace

// The class keeps no state: each test builds its own OracleTree, so the tests can run singly and
// in any order. The first compares fresh processes on fixed trees, the second one long-lived
// registry on a tree that changes, the third fresh processes on random trees.
class TestRegistryOracle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this before the tests and skips them all if it fails, so a missing tool shows up
    // as one clear failure and not as one for each row.
    void initTestCase()
    {
        // The registry's answers name entries by path; the tools must be there.
        QVERIFY(QFile::exists(QStringLiteral(SCHEMORA_ORACLE_GIO)));
    }

    void sameAnswers_data()
    {
        // The column carries the row's index, since an int needs no metatype registration as a Row
        // with its std::function would.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(rows().size()); ++i)
            QTest::newRow(rows()[size_t(i)].name) << i;
    }
    void sameAnswers()
    {
        QFETCH(int, row);
        const Row &r = rows()[size_t(row)];
        OracleTree tree;
        r.build(tree);
        const QStringList diffs = tree.compare(r.queries);
        EXPECT_KNOWN_DIFFERENCE(r.name);
        QVERIFY2(diffs.isEmpty(), qPrintable(report(tree, diffs)));

        if (!r.launch.isEmpty()) {
            // What `gio open` really runs is GIO's default, and must be the entry Schemora names
            // first while it names a default (nothing runs while it names none).
            auto first = [&](const std::optional<QJsonObject> &answer) {
                const QJsonObject a = answer->value(QStringLiteral("answers")).toObject().value(r.launch).toObject();
                // Only an explicit JSON null counts as "no default". With a default present the
                // first application is taken, so this check also relies on the default heading the
                // list.
                if (a.value(QStringLiteral("default")).isNull())
                    return QStringList{};
                return QStringList{QDir::cleanPath(a.value(QStringLiteral("apps")).toArray().at(0).toString())};
            };
            const auto gio = tree.askGio({r.launch});
            const auto schemora = tree.askSchemora({r.launch});
            // `first` dereferences the answers, so an empty optional has to end the test here.
            QVERIFY(gio && schemora);
            QStringList launched = tree.gioOpen(r.launch + QStringLiteral(":probe"));
            for (QString &path : launched)
                path = QDir::cleanPath(path);
            // GIO's own answer is checked against the launch first. If that fails, the recorder or
            // the tree is at odds with GIO, and the comparison with the registry below would say
            // nothing about the registry.
            QCOMPARE(launched, first(gio));
            EXPECT_KNOWN_DIFFERENCE(r.name);
            QCOMPARE(launched, first(schemora));
        }
    }

    // One registry in one process while the tree changes under it: each answer after a change
    // is a fresh GIO process's answer on the changed tree.
    void sameAnswersAfterChanges_data()
    {
        QTest::addColumn<int>("change");
        // The numbers are the case labels in sameAnswersAfterChanges; a new row needs its case
        // there, or the tree stays unchanged and the row passes without testing anything.
        QTest::newRow("fault6_entryEditedInPlaceWhileRunning") << 0;
        QTest::newRow("entryAddedWithoutCache") << 1;
        QTest::newRow("cacheRewritten") << 2;
        QTest::newRow("defaultRewrittenInPlace") << 3;
        QTest::newRow("entryHiddenInPlace") << 4;
        QTest::newRow("entryRemoved") << 5;
        QTest::newRow("cacheRemoved") << 6;
        QTest::newRow("desktopListAdded") << 7;
        QTest::newRow("subfolderAddedWithoutCache") << 8;
    }
    void sameAnswersAfterChanges()
    {
        QFETCH(int, change);
        OracleTree t;
        systemApps(t);
        t.write(QStringLiteral("data/applications/U.desktop"), OracleTree::entry({QStringLiteral("x-scheme-handler/news")}));
        t.updateDesktopDatabase(QStringLiteral("data/applications"));
        t.write(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=B.desktop\n"));
        const QStringList queries{QStringLiteral("mailto"), QStringLiteral("irc"), QStringLiteral("news")};

        QProcess schemora;
        // A process takes its environment when it starts, so the tree's folder variables have to
        // be set before start(). Later cases can change files but not these variables.
        schemora.setProcessEnvironment(t.environment());
        schemora.start(QStringLiteral(SCHEMORA_ORACLE_SCHEMORA), {QStringLiteral("--serve")});
        QVERIFY(schemora.waitForStarted());
        // Closing the channel ends the server's input so that it can finish by itself; kill() is
        // for one that does not. The guard also runs when a QVERIFY returns early, and because it
        // is declared after the process and the tree, it runs before either is destroyed.
        const auto stop = qScopeGuard([&] {
            schemora.closeWriteChannel();
            if (!schemora.waitForFinished())
                schemora.kill();
        });
        auto ask = [&]() -> QJsonObject {
            schemora.write(queries.join(QLatin1Char(' ')).toUtf8() + '\n');
            // Output may arrive in pieces, so the loop waits until a whole line is there. If
            // nothing comes for 60 seconds or the process ends, an empty object stands for the
            // missing answer.
            while (!schemora.canReadLine()) {
                if (!schemora.waitForReadyRead(60000))
                    return {};
            }
            return QJsonDocument::fromJson(schemora.readLine()).object();
        };
        // This first answer matters beyond its own check: it makes the registry read the tree
        // before the change. Without it the later answer would be a first reading and could not
        // show that something kept from before had gone stale.
        const QJsonObject before = ask();
        const auto gioBefore = t.askGio(queries);
        QVERIFY(gioBefore);
        QVERIFY2(OracleTree::differences(*gioBefore, before, queries).isEmpty(),
                 qPrintable(report(t, OracleTree::differences(*gioBefore, before, queries))));

        // A change told apart from the first answer by time, as any later edit is.
        t.waitForNextTick(QStringLiteral("data/applications/U.desktop"));
        switch (change) {
        case 0:
            // U gains mailto, yet the folder's stamp stays and the cache still names U for news
            // only. The entry's own stamp is the one sign of the change.
            t.rewriteInPlace(QStringLiteral("data/applications/U.desktop"),
                             OracleTree::entry({QStringLiteral("x-scheme-handler/news"), kMailto}));
            break;
        case 1:
            t.write(QStringLiteral("data/applications/W.desktop"), mail());
            break;
        case 2:
            // The entry and the cache both change, so GIO sees D at once and the registry has to
            // list it in GIO's order, not behind it as an uncached one.
            t.write(QStringLiteral("sys/applications/D.desktop"), mail());
            t.updateDesktopDatabase(QStringLiteral("sys/applications"));
            break;
        case 3:
            t.rewriteInPlace(QStringLiteral("config/mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
            break;
        case 4:
            // B is the default named in the config list as well as a cached handler, so hiding it
            // touches both the default and the list of applications.
            t.rewriteInPlace(QStringLiteral("sys/applications/B.desktop"), mail("Hidden=true\n"));
            break;
        case 5:
            // The system cache and the config list both go on naming B, so the answer depends on
            // noticing that the file itself is gone.
            t.remove(QStringLiteral("sys/applications/B.desktop"));
            break;
        case 6:
            t.rewriteInPlace(QStringLiteral("data/applications/U.desktop"),
                             OracleTree::entry({QStringLiteral("x-scheme-handler/news"), kMailto}));
            // With the cache gone GIO no longer sees U at all. For news, where U was the cached
            // handler before, the registry may still list it but must stop naming it as default.
            t.remove(QStringLiteral("data/applications/mimeinfo.cache"));
            break;
        case 7:
            // This file did not exist at the first answer, so the registry has to notice new lists
            // and not only changes to those it has read.
            t.write(QStringLiteral("config/test-mimeapps.list"), defaults("x-scheme-handler/mailto=A.desktop\n"));
            break;
        case 8:
            // The write also creates the vendor folder, which the registry has not seen before.
            // The new entry's ID is vendor-new.desktop.
            t.write(QStringLiteral("data/applications/vendor/new.desktop"), mail());
            break;
        }
        const QJsonObject after = ask();
        const auto gioAfter = t.askGio(queries);
        QVERIFY(gioAfter);
        const QStringList diffs = OracleTree::differences(*gioAfter, after, queries);
        // The tag of the current data row serves as the key, since this test has no Row to take a
        // name from.
        EXPECT_KNOWN_DIFFERENCE(QTest::currentDataTag());
        QVERIFY2(diffs.isEmpty(), qPrintable(report(t, diffs)));
    }

    // Random trees from a fixed seed (SCHEMORA_ORACLE_SEED and SCHEMORA_ORACLE_TREES change
    // it); a failure prints the seed of each tree that differs and the tree itself.
    void sameAnswersOnRandomTrees()
    {
        const quint32 seed = qEnvironmentVariableIsSet("SCHEMORA_ORACLE_SEED")
            ? quint32(qEnvironmentVariableIntValue("SCHEMORA_ORACLE_SEED")) : 20261219u;
        const int count = qEnvironmentVariableIsSet("SCHEMORA_ORACLE_TREES")
            ? qEnvironmentVariableIntValue("SCHEMORA_ORACLE_TREES") : 300;
        QList<quint32> seeds;
        // Tree i uses seed + i. A tree reported as "seed N" can therefore be run alone with
        // SCHEMORA_ORACLE_SEED=N and SCHEMORA_ORACLE_TREES=1.
        for (int i = 0; i < count; ++i)
            seeds << seed + quint32(i);
        QThreadPool pool;
        pool.setMaxThreadCount(4); // each tree runs a few processes; the machine is shared
        // QVERIFY returns from the function it stands in, so it is no use inside the mapped
        // lambda. Each worker hands back an Outcome, and the checks are made afterwards in the
        // test itself.
        struct Outcome
        {
            QString failure; // empty when both agree
            bool linkLoop = false;
        };
        // blockingMapped waits for all trees and gives the outcomes in the order of the seeds,
        // whichever thread finished first, so the report does not vary from run to run. Each tree
        // lives only inside its call, and whatever is needed later has to be copied out before the
        // return.
        const QList<Outcome> outcomes = QtConcurrent::blockingMapped(&pool, seeds, [](quint32 s) {
            OracleTree tree;
            randomTree(tree, s);
            const QStringList diffs = tree.compare();
            Outcome outcome;
            outcome.linkLoop = QFileInfo(tree.path(QStringLiteral("data/applications/a"))).isSymLink();
            // The differences and the tree go in through one arg() call, which replaces both
            // places at once. Chained calls would search the inserted text again and could take a
            // "%" followed by a digit in it for a place marker.
            if (!diffs.isEmpty())
                outcome.failure = QStringLiteral("seed %1:\n%2\n%3\n").arg(s).arg(diffs.join(QLatin1Char('\n')), tree.describe());
            return outcome;
        });
        QStringList failed, loopsFailed;
        for (const Outcome &o : outcomes) {
            // Trees with a link loop are kept apart because they may differ for a known reason. In
            // one common list that excuse would cover real failures of the other trees too.
            if (!o.failure.isEmpty())
                (o.linkLoop ? loopsFailed : failed) << o.failure;
        }
        // At most five trees are printed in full, those without a loop first, since they are the
        // unexpected ones.
        for (const QString &f : (failed + loopsFailed).mid(0, 5))
            std::fputs(qPrintable(f), stderr);
        auto summary = [&](const QStringList &list) {
            return QStringLiteral("%1 of %2 trees differ (first seed %3); the first:\n%4")
                .arg(list.size()).arg(count).arg(seed).arg(list.value(0).section(QLatin1Char('\n'), 0, 3));
        };
        QVERIFY2(failed.isEmpty(), qPrintable(summary(failed)));
        // The mark is set only when a loop tree differs. Set regardless, it would report an
        // unexpected pass whenever the random trees hold no loop, or none that matters.
        if (!loopsFailed.isEmpty()) {
            EXPECT_KNOWN_DIFFERENCE("randomTreesWithLinkLoops");
            QVERIFY2(loopsFailed.isEmpty(), qPrintable(summary(loopsFailed)));
        }
    }
};

// The guiless main creates a core application, so the test needs no display.
QTEST_GUILESS_MAIN(TestRegistryOracle)
#include "tst_registry_oracle.moc"

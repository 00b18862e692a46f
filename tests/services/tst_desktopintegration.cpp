/*
 * Drives the desktop integration check end to end on a fixture directory tree, then inspects the
 * files it leaves and lets gio and xdg-open start a small recording script through them. A test
 * makes such a script, asks the integrator for a check, which may be null, and follows the check's
 * signals with spies, by itself or through answerPrompt(). Integrator and window are new for each
 * test, while the registry and the tree outlive them, so init() deletes the files that would carry
 * state over. Spies have to be in place before the event loop runs, because the check reports its
 * progress from there.
 */
#include "xdgfixture.h"

#include "services/desktopintegration/desktopentry.h"
#include "services/desktopintegration/desktopintegration.h"

#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace services::desktopintegration;
using Result = DesktopIntegration::Result;

namespace {

// Names both the entry file and the icon, so the paths the tests look at and the Icon line they
// expect are all built from it.
constexpr char kAppId[] = "io.github.schemora.Test";

// A program that writes its arguments, one a line, next to itself.
QString makeRecordingProgram(const QString &directory)
{
    QDir().mkpath(directory);
    const QString path = directory + QStringLiteral("/app");
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv.txt\"\n");
    script.close();
    // Without the execute bit neither launcher could start the script.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QByteArray readAll(const QString &path)
{
    // A file that is missing or cannot be opened reads as empty, so callers that must tell the two
    // apart need a further check, as the icon test makes.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a launcher and answers what the recording program beside `recorder` was started with.
QByteArray openThrough(const QString &launcher, const QStringList &arguments, const QString &recorder,
                       const QProcessEnvironment &environment)
{
    // An argv.txt left by an earlier launch of the same program would end the wait below at once
    // and pass for the new result, so it goes first.
    const QString argvFile = QFileInfo(recorder).absolutePath() + QStringLiteral("/argv.txt");
    QFile::remove(argvFile);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(launcher, arguments);
    // A launcher that hangs, crashes or exits with an error yields an empty answer, which matches
    // none of the expected arguments; its error output goes to the log.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << launcher << "failed:" << process.readAllStandardError();
        return {};
    }
    // The launcher may return before the program it started has written.
    if (!QTest::qWaitFor([&] { return QFileInfo(argvFile).size() > 0; }, 10000))
        return {};
    // The wait above looks at the size and not at mere existence, because the shell creates
    // argv.txt empty before the loop prints into it.
    return readAll(argvFile);
}

// With SCHEMORA_SNAPSHOT_DIR set, keeps a picture of a dialog as it opens, for a look.
void snapshot(QWidget *dialog, const QString &name)
{
    // An unset or empty variable returns before any waiting, so ordinary runs lose no time here.
    const QString dir = qEnvironmentVariable("SCHEMORA_SNAPSHOT_DIR");
    if (dir.isEmpty() || !QTest::qWaitForWindowExposed(dialog))
        return;
    QDir().mkpath(dir);
    dialog->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Each slot without the _data suffix is a test, run between init() and cleanup(), once per row if
// a _data slot of the same name exists. A test that changes anything beyond the files init()
// deletes has to put it back itself, as the scope guards below do.
class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Lets the spies on messageShown keep the box in a QVariant, from which it is read back with
    // value<QMessageBox *>().
    void initTestCase() { qRegisterMetaType<QMessageBox *>(); }
    void init()
    {
        // A fresh integrator stands for a fresh run of the program: one that has already asked
        // answers a second call with null, so sharing it between tests would leave later ones
        // without a prompt.
        m_integrator = std::make_unique<DesktopIntegrator>();
        m_window = std::make_unique<QWidget>();
        m_window->show();
        // Entry, icon, settings and the user's default handlers are what a check reads or writes;
        // leftovers would turn an expected prompt into "already integrated" or "don't ask".
        QFile::remove(userEntryPath());
        QFile::remove(iconPath());
        QFile::remove(settingsPath());
        QFile::remove(xdgFixture()->userMimeappsPath());
    }
    void cleanup()
    {
        // Destroying the window also destroys the boxes still parented to it, so a prompt left
        // open by a failed test does not reach the next one.
        m_window.reset();
        m_integrator.reset();
    }

    // `quoted` tells whether the written argument must begin with a double quote. Paths that need
    // none have to stay bare, since xdg-open's generic road cannot start a quoted program.
    void execQuotingRoundTrips_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("quoted");
        QTest::newRow("plain") << "/opt/schemora/schemora" << false;
        QTest::newRow("blanks") << "/home/a b/My Apps/schemora" << true;
        QTest::newRow("doubleQuote") << "/tmp/say \"hi\"/app" << true;
        QTest::newRow("dollarAndBacktick") << "/tmp/$HOME/`id`/app" << true;
        // After C++ unescaping the path is /tmp/back\slash\\two/app: a single backslash and a
        // doubled one, which must come back as one and two.
        QTest::newRow("backslash") << "/tmp/back\\slash\\\\two/app" << true;
        // The blank is what calls for quotes here; the next row has the same %u without a blank
        // and stays unquoted.
        QTest::newRow("percentNotAFieldCode") << "/tmp/100%u done/%%/app" << true;
        QTest::newRow("percentUnquoted") << "/tmp/100%u/app" << false;
        QTest::newRow("singleQuoteAndSemicolon") << "/tmp/it's;here/app" << true;
        QTest::newRow("leadingSpaceSegment") << "/tmp/ lead/app" << true;
        QTest::newRow("tildeHashParens") << "/tmp/~a#b(c)/app" << true;
        QTest::newRow("unicode") << "/tmp/Ünïcødé名前/app" << false;
        QTest::newRow("dotsDashesPlus") << "/opt/a-b_c.d+e,f@g=h/app" << false;
    }
    void execQuotingRoundTrips()
    {
        QFETCH(QString, path);
        QFETCH(bool, quoted);
        // Two layers are put on and taken off in reverse: first the quoting of an Exec argument,
        // then the escaping of a desktop entry string; reading unescapes the string before it
        // splits the arguments. Swapping either pair would garble backslashes.
        const QString argument = entry::execArgument(path);
        QCOMPARE(argument.startsWith(QLatin1Char('"')), quoted);
        // The field code is appended after the path has been turned into an argument, so it stays
        // a code of its own. For /tmp/100%u/app the split must give two items, the path with its
        // literal %u and then "%u".
        const QString line = entry::escapeStringValue(argument + QStringLiteral(" %u"));
        const std::optional<QStringList> split = entry::splitExec(entry::unescapeStringValue(line));
        // splitExec() can come back without a value, so this has to hold before the result is
        // dereferenced.
        QVERIFY(split);
        QCOMPARE(*split, (QStringList{path, QStringLiteral("%u")}));
    }

    // The whole road on the fixture tree: asked once, the entry validates, and the desktop
    // starts the program through it, however odd its path, with an x-schemora URL.
    void installsAnEntryThatStartsTheProgram()
    {
        const QString program =
            makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/dir with \"quotes\" and $dollar `tick`"));
        platform::UserDefaults defaults(settingsPath());

        /* 1. no entry starts the program: the prompt opens, window-modal */
        DesktopIntegration *check =
            m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program));
        QVERIFY(check);
        // Both spies are set up before control returns to the event loop, so neither signal can
        // slip by between the call and the wait.
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        QSignalSpy finished(check, &DesktopIntegration::finished);
        // wait() counts signals that arrive while it runs, so this also requires that the check
        // opens its prompt from the event loop and not inside the call that created it.
        QVERIFY(shown.wait());
        QMessageBox *prompt = check->prompt();
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->parentWidget(), m_window.get());
        QCOMPARE(prompt->windowModality(), Qt::WindowModal);

        /* 2. a second check in the same run has nothing to ask: no check at all */
        QCOMPARE(m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program)), nullptr);

        /* 3. "Add to Applications" writes the entry */
        QTest::mouseClick(prompt->findChild<QPushButton *>(QStringLiteral("addToApplicationsButton")), Qt::LeftButton);
        // The click may finish the check before mouseClick() returns. A bare wait() would then sit
        // waiting for a second signal and time out, so the recorded ones are looked at first.
        QVERIFY(finished.size() || finished.wait());
        QCOMPARE(finished.front().front().value<Result>(), Result::Installed);
        QVERIFY(QFileInfo::exists(userEntryPath()));

        // An outside judge of the entry's syntax. The tool has to be installed: if it cannot be
        // started, waitForFinished() is false and the test fails.
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {userEntryPath()});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

        /* 4. the desktop starts it with the URL as its one argument */
        QCOMPARE(openThrough(QStringLiteral("gio"),
                             {QStringLiteral("launch"), userEntryPath(), QStringLiteral("x-schemora://mailto")}, program,
                             QProcessEnvironment::systemEnvironment()),
                 QByteArray("x-schemora://mailto\n"));

        /* 5. with nothing set before, it now opens x-schemora links */
        QTRY_COMPARE_WITH_TIMEOUT(XdgFixture::gioDefaultFor(QStringLiteral("x-schemora")),
                                  QString::fromLatin1(kAppId) + QStringLiteral(".desktop"), 15000);

        /* 6. the next launch finds the entry and asks nothing */
        DesktopIntegrator nextRun;
        DesktopIntegration *next = nextRun.moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program));
        // Unlike the repeated call within one run, a new run does get a check, which ends by
        // itself once it has found the entry.
        QVERIFY(next);
        QSignalSpy nextFinished(next, &DesktopIntegration::finished);
        QVERIFY(nextFinished.wait());
        QCOMPARE(nextFinished.front().front().value<Result>(), Result::AlreadyIntegrated);
    }

    void dontAskAgainHoldsAcrossRestart()
    {
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/declined"));
        {
            // The inner block ends the life of this settings object before the second one opens
            // the file, so the choice read back below has gone through the file and not through
            // shared memory.
            platform::UserDefaults defaults(settingsPath());
            Result result = Result::Failed;
            answerPrompt(m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program)),
                         "notNowButton", DontAskAgain::Tick, &result);
            QCOMPARE(result, Result::Declined);
            QVERIFY(!QFileInfo::exists(userEntryPath()));
        }

        /* a restart: new settings object on the same file, a new run's integrator */
        DesktopIntegrator nextRun;
        platform::UserDefaults defaults(settingsPath());
        // The key is checked on its own first, so a failure tells whether the choice was not
        // stored or was stored and then ignored.
        QVERIFY(defaults.boolForKey(QString::fromLatin1(kSkipPromptKey)));
        QCOMPARE(nextRun.moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program)), nullptr);
        QVERIFY(!nextRun.promptShown());
    }

    // An entry of Schemora's own that starts another path (an older copy, moved or deleted) does
    // not count: the prompt offers to update it, and once agreed the entry is replaced so that
    // it starts this copy.
    void outdatedOwnEntryIsUpdated_data()
    {
        // Each text is written at the very path the check would use for its own entry. One row has
        // the marker line, the others do not. "app" is also the file name of the recording
        // program, so the first and last rows show that an equal file name does not make an entry
        // start this copy.
        QTest::addColumn<QByteArray>("stale");
        QTest::newRow("olderPathSameName")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Schemora\nExec=\"/nonexistent/old/app\" %u\n"
                          "MimeType=x-scheme-handler/x-schemora;\n");
        QTest::newRow("markedOtherName")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Schemora\nExec=/opt/old/schemora-1.0 %u\n"
                          "X-Schemora-Launcher=true\n");
        QTest::newRow("bareName") << QByteArray("[Desktop Entry]\nType=Application\nName=Schemora\nExec=app %u\n");
    }
    void outdatedOwnEntryIsUpdated()
    {
        QFETCH(QByteArray, stale);
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/newer"));
        writeUserEntry(stale);
        // Confirms the starting point: were the stale entry taken as starting the program, no
        // prompt would come and the test would fail for a less obvious reason.
        QCOMPARE(DesktopIntegration::findEntryStarting(m_registry, program), QString());

        platform::UserDefaults defaults(settingsPath());
        DesktopIntegration *check =
            m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program));
        QVERIFY(check);
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        QSignalSpy finished(check, &DesktopIntegration::finished);
        QVERIFY2(shown.wait(), "no prompt for an entry that starts another path");
        // The wording has to tell an update from a first install, although the button to click is
        // the same one.
        QVERIFY(check->prompt()->text().contains(QStringLiteral("not this copy")));
        snapshot(check->prompt(), QStringLiteral("desktop-integration-update-") + QString::fromLatin1(QTest::currentDataTag()));
        QTest::mouseClick(check->prompt()->findChild<QPushButton *>(QStringLiteral("addToApplicationsButton")),
                          Qt::LeftButton);
        QVERIFY(finished.size() || finished.wait());
        // Updated, as opposed to Installed, shows that the check noticed the entry it replaced.
        QCOMPARE(finished.front().front().value<Result>(), Result::Updated);

        // The line breaks at both ends pin the whole line, so quotes around the path or anything
        // after %u would fail. This relies on the fixture's root needing no quotes either.
        QVERIFY(readAll(userEntryPath()).contains("\nExec=" + QFile::encodeName(program) + " %u\n"));
        QCOMPARE(DesktopIntegration::findEntryStarting(m_registry, program), userEntryPath());
        // Lists whatever in the folder begins with the app id, hidden files included. The entry
        // must be the sole match, so neither a backup nor a temporary may stay beside it.
        QCOMPARE(QDir(QFileInfo(userEntryPath()).absolutePath())
                     .entryList({QString::fromLatin1(kAppId) + QStringLiteral("*")}, QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(userEntryPath()).fileName()});
    }

    // When "Add" cannot add, nothing is written or replaced, and a window-modal message says
    // what happened and what to do.
    void addThatCannotAddSaysWhy_data()
    {
        QTest::addColumn<QString>("folder");   // that holds the program
        QTest::addColumn<QString>("existing"); // what stands at the entry's path
        QTest::addColumn<Result>("expected");
        QTest::addColumn<QString>("said"); // a piece of the message
        QTest::newRow("foreignEntry") << "other" << "foreign" << Result::EntryExists << "did not write it";
        QTest::newRow("symlink") << "linked" << "symlink" << Result::EntryExists << "did not write it";
        // Opening a FIFO to read blocks until a writer comes, so a check that simply opened what
        // it found at the entry's path would hang in this row.
        QTest::newRow("fifo") << "fifo" << "fifo" << Result::EntryExists << "did not write it";
        // The folder name alone causes the failure: `existing` is empty, so nothing stands in the
        // entry's way and the reason must be the percent sign in the program's path.
        QTest::newRow("percentInPath") << "100% sure" << "" << Result::Failed << "percent sign";
        QTest::newRow("folderCannotBeMade") << "blocked" << "fileForFolder" << Result::Failed << "could not write";
    }
    void addThatCannotAddSaysWhy()
    {
        QFETCH(QString, folder);
        QFETCH(QString, existing);
        QFETCH(Result, expected);
        QFETCH(QString, said);
        const QString program = makeRecordingProgram(xdgFixture()->root() + QLatin1Char('/') + folder);
        const QString applications = QFileInfo(userEntryPath()).absolutePath();
        const QString movedApplications = applications + QStringLiteral(".moved");
        const QByteArray theirs = "[Desktop Entry]\nType=Application\nName=Theirs\nExec=true %u\n";
        const QString linkTarget = xdgFixture()->root() + QStringLiteral("/elsewhere.desktop");
        QFile::remove(linkTarget);
        // Opening for writing leaves an empty file behind. Anything written through the symlink
        // would therefore show up when the target is read again at the end.
        QFile(linkTarget).open(QIODevice::WriteOnly);
        // The folder must be there before a file, link or FIFO can be put into it, and before it
        // can be moved away.
        QDir().mkpath(applications);
        if (existing == QLatin1String("foreign")) {
            writeUserEntry(theirs);
        } else if (existing == QLatin1String("symlink")) {
            QVERIFY(QFile::link(linkTarget, userEntryPath()));
        } else if (existing == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(userEntryPath()).constData(), 0600), 0);
        } else if (existing == QLatin1String("fileForFolder")) {
            // Moved and not deleted, so that the guard can bring the folder back with all it
            // holds.
            QVERIFY(QDir().rename(applications, movedApplications));
            QFile(applications).open(QIODevice::WriteOnly); // a file where the folder should be
        }
        // Runs on every way out from here on, a failed QVERIFY included. init() deletes the entry
        // but would not bring back a moved applications folder, so later tests would stumble over
        // the plain file in its place.
        const auto restore = qScopeGuard([&] {
            if (existing == QLatin1String("fileForFolder")) {
                QFile::remove(applications);
                QDir().rename(movedApplications, applications);
            }
            if (existing == QLatin1String("fifo")) {
                // Wakes any other reader that got stuck opening it, then takes it away.
                const int fd = ::open(QFile::encodeName(userEntryPath()).constData(), O_RDWR | O_NONBLOCK);
                // The name goes while the descriptor is still open, so no new reader can find the
                // FIFO; one that was already waiting has been let in by this descriptor and gets
                // end of file when it closes.
                QFile::remove(userEntryPath());
                ::close(fd);
            }
            QFile::remove(userEntryPath());
        });
        // exists() follows a link to its target, so isSymLink() is asked as well and the link
        // itself counts. With a plain file in place of the folder both are false.
        const bool existedBefore = QFileInfo(userEntryPath()).exists() || QFileInfo(userEntryPath()).isSymLink();

        platform::UserDefaults defaults(settingsPath());
        DesktopIntegration *check =
            m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program));
        QVERIFY(check);
        // The spy is needed before answerPrompt(), because the message appears while that helper
        // is still waiting for the check to finish.
        QSignalSpy message(check, &DesktopIntegration::messageShown);
        // No row expects Installed, so if the helper gives up early and leaves the variable alone,
        // the comparison below fails.
        Result result = Result::Installed;
        answerPrompt(check, "addToApplicationsButton", DontAskAgain::Leave, &result);
        QCOMPARE(result, expected);

        // Looked at without a further wait: the message must be up by the time the check reports
        // that it has finished, and there must be just one.
        QCOMPARE(message.size(), 1);
        auto *box = message.front().front().value<QMessageBox *>();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->parentWidget(), m_window.get());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        // The piece may stand in either part of the box, so both are searched as one text.
        QVERIFY2((box->text() + box->informativeText()).contains(said), qPrintable(box->text()));
        snapshot(box, QStringLiteral("desktop-integration-message-") + QString::fromLatin1(QTest::currentDataTag()));
        box->close();

        // nothing written, nothing replaced, no temporary left behind
        if (existing == QLatin1String("foreign"))
            QCOMPARE(readAll(userEntryPath()), theirs);
        if (existing == QLatin1String("symlink"))
            QVERIFY(QFileInfo(userEntryPath()).isSymLink());
        // The same question as before the click: the thing in the way is still there, or the place
        // is still empty.
        QCOMPARE(QFileInfo(userEntryPath()).exists() || QFileInfo(userEntryPath()).isSymLink(), existedBefore);
        QCOMPARE(readAll(linkTarget), QByteArray());
        // In the row where a file stands in for the folder there is nothing to list. QDir::System
        // makes the listing include the FIFO, so that row counts 1 like the foreign file and the
        // symlink; the percent row counts 0. A temporary named after the app id would raise either
        // number.
        if (QFileInfo(applications).isDir())
            QCOMPARE(QDir(applications)
                         .entryList({QString::fromLatin1(kAppId) + QStringLiteral(".*")},
                                    QDir::Files | QDir::Hidden | QDir::System)
                         .size(),
                     existedBefore ? 1 : 0);
    }

    // The entry names the program without quotes where none are needed, so both launchers that
    // read desktop entries start it: GIO, and xdg-utils' generic xdg-open, which cannot start a
    // quoted program.
    void writtenEntryOpensWithGioAndXdgOpen()
    {
        // The folder name is free of blanks and special characters on purpose, as the xdg-open
        // half of the test depends on an unquoted path.
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/plain"));
        platform::UserDefaults defaults(settingsPath());
        Result result = Result::Failed;
        answerPrompt(m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program)),
                     "addToApplicationsButton", DontAskAgain::Leave, &result);
        QCOMPARE(result, Result::Installed);
        QVERIFY(readAll(userEntryPath()).contains("\nExec=" + QFile::encodeName(program) + " %u\n"));
        // The default handler may be set a little after the check has finished. Both launches
        // below find the program through it, so the test waits for it here.
        QTRY_COMPARE_WITH_TIMEOUT(XdgFixture::gioDefaultFor(QStringLiteral("x-schemora")),
                                  QString::fromLatin1(kAppId) + QStringLiteral(".desktop"), 15000);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // "gio open" gets just the URL and has to find the entry by its scheme, where "gio launch"
        // in the first test was handed the entry file.
        QCOMPARE(openThrough(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("x-schemora://mailto")},
                             program, environment),
                 QByteArray("x-schemora://mailto\n"));

        // xdg-open's generic road: no desktop named; it only checks that some display is set
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
            environment.remove(QString::fromLatin1(name));
        // The recording script opens no window, so the display named here need not be running.
        if (!environment.contains(QStringLiteral("DISPLAY")))
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        QCOMPARE(openThrough(QStringLiteral("xdg-open"), {QStringLiteral("x-schemora://mailto")}, program, environment),
                 QByteArray("x-schemora://mailto\n"));
    }

    // The entry's Icon names an icon that exists: Schemora's own, installed in the user's hicolor
    // theme.
    void installsItsIcon()
    {
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/iconic"));
        platform::UserDefaults defaults(settingsPath());
        Result result = Result::Failed;
        answerPrompt(m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program)),
                     "addToApplicationsButton", DontAskAgain::Leave, &result);
        QCOMPARE(result, Result::Installed);
        QVERIFY(readAll(userEntryPath()).contains("\nIcon=" + QByteArray(kAppId) + "\n"));
        const QByteArray icon = readAll(iconPath());
        // A missing file reads as empty, and two empty results would compare equal on the next
        // line; this makes sure there is an image to compare.
        QVERIFY(icon.contains("<svg"));
        QCOMPARE(icon, readAll(QStringLiteral(":/icons/schemora.svg")));

        // an icon theme lookup finds it by that name
        QIcon::setThemeSearchPaths({xdgFixture()->root() + QStringLiteral("/data/icons"),
                                    QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        // Looks the icon up by the bare app id, the same text the Icon line carries, so the file's
        // folder and name must both fit the theme's layout.
        QVERIFY(QIcon::hasThemeIcon(QString::fromLatin1(kAppId)));
    }

    // Which installed entry starts the program is the registry's answer, as GIO reads entries:
    // one GIO hides or cannot load does not count, and the prompt comes.
    void findsEntriesThatStartTheProgram_data()
    {
        // @PROGRAM@ is replaced by the script's path when the row runs. The found rows and the
        // hidden ones share one Exec text, so the extra line alone makes the difference.
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("extra"); // more lines of the entry
        QTest::addColumn<bool>("found");
        QTest::newRow("absoluteQuoted") << "\"@PROGRAM@\" %u" << "" << true;
        QTest::newRow("otherProgram") << "true %u" << "" << false;
        // The opening quote has no partner, so the line cannot be split into arguments, even
        // though the program's path stands in it.
        QTest::newRow("unbalancedQuote") << "\"@PROGRAM@ %u" << "" << false;
        QTest::newRow("hiddenTrue") << "\"@PROGRAM@\" %u" << "Hidden=true\n" << false;
        QTest::newRow("hiddenOne") << "\"@PROGRAM@\" %u" << "Hidden=1\n" << false;
        QTest::newRow("tryExecMissing") << "\"@PROGRAM@\" %u" << "TryExec=/nonexistent/schemora\n" << false;
    }
    void findsEntriesThatStartTheProgram()
    {
        QFETCH(QString, exec);
        QFETCH(QString, extra);
        QFETCH(bool, found);
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/find me"));
        // The path is filled in before escaping, so that it goes through the same string escaping
        // as the rest of the value. Its folder, "find me", has a blank, which is why the rows put
        // quotes around it.
        const QByteArray text = "[Desktop Entry]\nType=Application\nName=Finder\nExec="
            + entry::escapeStringValue(QString(exec).replace(QStringLiteral("@PROGRAM@"), program)).toUtf8() + "\n"
            + extra.toUtf8();
        // The file name has nothing to do with the app id, so the entry can be found by what it
        // starts and not by what it is called.
        const QString path = xdgFixture()->writeEntryFile(QStringLiteral("org.example.Finder.desktop"), text);
        // init() does not know this file. Left behind, it would still be there for the next row
        // and the tests after it.
        const auto remove = qScopeGuard([&] { QFile::remove(path); });
        QCOMPARE(DesktopIntegration::findEntryStarting(m_registry, program), found ? path : QString());

        platform::UserDefaults defaults(settingsPath());
        DesktopIntegration *check =
            m_integrator->moveToApplicationsFolderIfNecessary(m_window.get(), defaults, m_registry, options(program));
        QVERIFY(check);
        // Both signals are watched because the rows end differently: with a match the check
        // finishes without a click, otherwise it stops at the prompt, which is closed unanswered.
        QSignalSpy finished(check, &DesktopIntegration::finished);
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        if (found) {
            QVERIFY(finished.wait());
            QCOMPARE(finished.front().front().value<Result>(), Result::AlreadyIntegrated);
        } else {
            QVERIFY(shown.wait());
            check->prompt()->close();
        }
    }

private:
    enum class DontAskAgain { Leave, Tick };

    // Waits for the prompt of `check`, ticks "Don't ask again" if told, clicks the button named
    // `button` and waits until the check has finished with `result`.
    static void answerPrompt(DesktopIntegration *check, const char *button, DontAskAgain dontAsk, Result *result)
    {
        // A failed QVERIFY leaves this helper but not the test that called it, and `result` then
        // keeps its old value. Callers therefore start it with a value they do not expect, such as
        // Failed where Installed should come.
        QVERIFY(check);
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        QSignalSpy finished(check, &DesktopIntegration::finished);
        QVERIFY(shown.wait());
        if (dontAsk == DontAskAgain::Tick)
            check->prompt()->findChild<QCheckBox *>(QStringLiteral("dontAskAgainCheckBox"))->setChecked(true);
        auto *clicked = check->prompt()->findChild<QPushButton *>(QLatin1String(button));
        // A misspelt or renamed button would come back as null, which mouseClick() could not use.
        QVERIFY(clicked);
        QTest::mouseClick(clicked, Qt::LeftButton);
        QVERIFY(finished.size() || finished.wait());
        *result = finished.front().front().value<Result>();
    }

    static Options options(const QString &program)
    {
        // The id and the program path are what the tests vary or look for; the other fields keep
        // their defaults.
        Options o;
        o.appId = QString::fromLatin1(kAppId);
        o.executablePath = program;
        return o;
    }
    static QString userEntryPath()
    {
        // For this app id the file name is io.github.schemora.Test.desktop, the same name gio
        // reports as the default handler.
        return xdgFixture()->applicationsDir(XdgFixture::Location::User) + QLatin1Char('/') + QString::fromLatin1(kAppId)
            + QStringLiteral(".desktop");
    }
    static QString iconPath()
    {
        return xdgFixture()->root() + QStringLiteral("/data/icons/hicolor/scalable/apps/") + QString::fromLatin1(kAppId)
            + QStringLiteral(".svg");
    }
    static void writeUserEntry(const QByteArray &contents)
    {
        // The applications folder may not exist yet when a test plants its entry before the first
        // check has run.
        QDir().mkpath(QFileInfo(userEntryPath()).absolutePath());
        QFile file(userEntryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    // Kept inside the fixture's configuration folder, so the settings of whoever runs the tests
    // are not touched.
    static QString settingsPath() { return xdgFixture()->configHome() + QStringLiteral("/schemora/test.conf"); }

    platform::URLSchemeRegistry m_registry; // the application's one, for the whole run
    std::unique_ptr<DesktopIntegrator> m_integrator;
    std::unique_ptr<QWidget> m_window;
};

// The .moc include below belongs with it: the test class is declared in a source file, so its
// generated meta-object code has to be compiled here or the program would not link.
SCHEMORA_TEST_MAIN(TestDesktopIntegration)
#include "tst_desktopintegration.moc"

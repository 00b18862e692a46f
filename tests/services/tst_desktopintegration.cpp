#include "xdgfixture.h"

#include "services/desktopintegration/desktopentry.h"
#include "services/desktopintegration/desktopintegration.h"

#include "platform/userdefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace services::desktopintegration;
using Result = DesktopIntegration::Result;

namespace {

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
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<QMessageBox *>(); }
    void init()
    {
        resetPromptShownThisRun();
        m_window = std::make_unique<QWidget>();
        m_window->show();
        QFile::remove(userEntryPath());
        QFile::remove(settingsPath());
        QFile::remove(xdgFixture()->userMimeappsPath());
    }
    void cleanup() { m_window.reset(); }

    void execQuotingRoundTrips_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/opt/schemora/schemora";
        QTest::newRow("blanks") << "/home/a b/My Apps/schemora";
        QTest::newRow("doubleQuote") << "/tmp/say \"hi\"/app";
        QTest::newRow("dollarAndBacktick") << "/tmp/$HOME/`id`/app";
        QTest::newRow("backslash") << "/tmp/back\\slash\\\\two/app";
        QTest::newRow("percentNotAFieldCode") << "/tmp/100%u done/%%/app";
        QTest::newRow("singleQuoteAndSemicolon") << "/tmp/it's;here/app";
        QTest::newRow("leadingSpaceSegment") << "/tmp/ lead/app";
        QTest::newRow("unicode") << "/tmp/Ünïcødé 名前/app";
    }
    void execQuotingRoundTrips()
    {
        QFETCH(QString, path);
        const QString line = entry::escapeStringValue(entry::quoteExecArgument(path) + QStringLiteral(" %u"));
        const std::optional<QStringList> split = entry::splitExec(entry::unescapeStringValue(line));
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
        DesktopIntegration *check = moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program));
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        QSignalSpy finished(check, &DesktopIntegration::finished);
        QVERIFY(shown.wait());
        QMessageBox *prompt = check->prompt();
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->parentWidget(), m_window.get());
        QCOMPARE(prompt->windowModality(), Qt::WindowModal);

        /* 2. a second check in the same run does not ask again */
        DesktopIntegration *second = moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program));
        QSignalSpy secondFinished(second, &DesktopIntegration::finished);
        QVERIFY(secondFinished.wait());
        QCOMPARE(secondFinished.front().front().value<Result>(), Result::PromptSuppressed);

        /* 3. "Add to Applications" writes the entry */
        QTest::mouseClick(prompt->findChild<QPushButton *>(QStringLiteral("addToApplicationsButton")), Qt::LeftButton);
        QVERIFY(finished.size() || finished.wait());
        QCOMPARE(finished.front().front().value<Result>(), Result::Installed);
        QVERIFY(QFileInfo::exists(userEntryPath()));

        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {userEntryPath()});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

        /* 4. the desktop starts it with the URL as its one argument */
        const QString argvFile = QFileInfo(program).absolutePath() + QStringLiteral("/argv.txt");
        QProcess launch;
        launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), userEntryPath(), QStringLiteral("x-schemora://mailto")});
        QVERIFY(launch.waitForFinished(30000));
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(argvFile).size() > 0, 10000);
        QFile argv(argvFile);
        QVERIFY(argv.open(QIODevice::ReadOnly));
        QCOMPARE(argv.readAll(), QByteArray("x-schemora://mailto\n"));

        /* 5. with nothing set before, it now opens x-schemora links */
        QTRY_COMPARE_WITH_TIMEOUT(XdgFixture::gioDefaultFor(QStringLiteral("x-schemora")),
                                  QString::fromLatin1(kAppId) + QStringLiteral(".desktop"), 15000);

        /* 6. the next launch finds the entry and asks nothing */
        resetPromptShownThisRun();
        DesktopIntegration *next = moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program));
        QSignalSpy nextFinished(next, &DesktopIntegration::finished);
        QVERIFY(nextFinished.wait());
        QCOMPARE(nextFinished.front().front().value<Result>(), Result::AlreadyIntegrated);
    }

    void dontAskAgainHoldsAcrossRestart()
    {
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/declined"));
        {
            platform::UserDefaults defaults(settingsPath());
            Result result = Result::Failed;
            answerPrompt(moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program)),
                         "notNowButton", DontAskAgain::Tick, &result);
            QCOMPARE(result, Result::Declined);
            QVERIFY(!QFileInfo::exists(userEntryPath()));
        }

        /* a restart: new settings object on the same file, new process state */
        resetPromptShownThisRun();
        platform::UserDefaults defaults(settingsPath());
        QVERIFY(defaults.boolForKey(QString::fromLatin1(kSkipPromptKey)));
        DesktopIntegration *check = moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program));
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        QSignalSpy finished(check, &DesktopIntegration::finished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.front().front().value<Result>(), Result::PromptSuppressed);
        QCOMPARE(shown.size(), 0);
    }

    // An entry of that name that starts something else is the user's: never replaced, and the
    // scheme's handler the user chose stays.
    void neverReplacesAnExistingEntry()
    {
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/other"));
        QDir().mkpath(QFileInfo(userEntryPath()).absolutePath());
        const QByteArray theirs = "[Desktop Entry]\nType=Application\nName=Theirs\nExec=true %u\n";
        QFile file(userEntryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(theirs);
        file.close();

        platform::UserDefaults defaults(settingsPath());
        Result result = Result::Failed;
        answerPrompt(moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program)),
                     "addToApplicationsButton", DontAskAgain::Leave, &result);
        QCOMPARE(result, Result::EntryExists);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), theirs);
        // no temporary left behind
        QCOMPARE(QDir(QFileInfo(userEntryPath()).absolutePath())
                     .entryList({QString::fromLatin1(kAppId) + QStringLiteral("*")}, QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(userEntryPath()).fileName()});
    }

    // GLib cannot load an entry whose program path holds '%': nothing is written for one.
    void percentInPathWritesNothing()
    {
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/100% sure"));
        platform::UserDefaults defaults(settingsPath());
        Result result = Result::Installed;
        answerPrompt(moveToApplicationsFolderIfNecessary(m_window.get(), defaults, options(program)),
                     "addToApplicationsButton", DontAskAgain::Leave, &result);
        QCOMPARE(result, Result::Failed);
        QVERIFY(!QFileInfo::exists(userEntryPath()));
    }

    void findsEntriesThatStartTheProgram_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("found");
        QTest::newRow("absoluteQuoted") << "\"@PROGRAM@\" %u" << true;
        QTest::newRow("otherProgram") << "true %u" << false;
        QTest::newRow("unbalancedQuote") << "\"@PROGRAM@ %u" << false;
    }
    void findsEntriesThatStartTheProgram()
    {
        QFETCH(QString, exec);
        QFETCH(bool, found);
        const QString program = makeRecordingProgram(xdgFixture()->root() + QStringLiteral("/find me"));
        XdgFixture::Entry e;
        e.id = QStringLiteral("org.example.Finder");
        e.name = QStringLiteral("Finder");
        e.exec = entry::escapeStringValue(QString(exec).replace(QStringLiteral("@PROGRAM@"), program));
        xdgFixture()->addEntry(e, XdgFixture::Location::System);
        const QString path = DesktopIntegration::findEntryStarting(program, QString::fromLatin1(kAppId));
        xdgFixture()->removeEntry(e.id, XdgFixture::Location::System);
        QCOMPARE(!path.isEmpty(), found);
    }

private:
    enum class DontAskAgain { Leave, Tick };

    // Waits for the prompt of `check`, ticks "Don't ask again" if told, clicks the button named
    // `button` and waits until the check has finished with `result`.
    static void answerPrompt(DesktopIntegration *check, const char *button, DontAskAgain dontAsk, Result *result)
    {
        QSignalSpy shown(check, &DesktopIntegration::promptShown);
        QSignalSpy finished(check, &DesktopIntegration::finished);
        QVERIFY(shown.wait());
        if (dontAsk == DontAskAgain::Tick)
            check->prompt()->findChild<QCheckBox *>(QStringLiteral("dontAskAgainCheckBox"))->setChecked(true);
        auto *clicked = check->prompt()->findChild<QPushButton *>(QLatin1String(button));
        QVERIFY(clicked);
        QTest::mouseClick(clicked, Qt::LeftButton);
        QVERIFY(finished.size() || finished.wait());
        *result = finished.front().front().value<Result>();
    }

    static Options options(const QString &program)
    {
        Options o;
        o.appId = QString::fromLatin1(kAppId);
        o.executablePath = program;
        return o;
    }
    static QString userEntryPath()
    {
        return xdgFixture()->applicationsDir(XdgFixture::Location::User) + QLatin1Char('/') + QString::fromLatin1(kAppId)
            + QStringLiteral(".desktop");
    }
    static QString settingsPath() { return xdgFixture()->configHome() + QStringLiteral("/schemora/test.conf"); }

    std::unique_ptr<QWidget> m_window;
};

SCHEMORA_TEST_MAIN(TestDesktopIntegration)
#include "tst_desktopintegration.moc"

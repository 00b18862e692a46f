// A save that fails while the window is open: the window tells the user (which file, which
// change, that the change was made), keeps the entry, and writes it once a save succeeds.
#include "mainwindow/contentview.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindowtestsupport.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "unreadablefile.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>

using mainwindow::ContentView;

class TestSaveFailure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void failedSaveIsToldInTheWindow();
};

void TestSaveFailure::initTestCase()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"), {QStringLiteral("x-scheme-handler/mailto")}, {}});
    fixture.addEntry({QStringLiteral("org.example.Post"), QStringLiteral("Post"), {QStringLiteral("x-scheme-handler/mailto")}, {}});
    fixture.writeMimeinfoCache();
    fixture.writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop;\n"));
}

void TestSaveFailure::failedSaveIsToldInTheWindow()
{
    const QString folder = xdgFixture()->configHome() + QStringLiteral("/schemora-savefailure");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/schemora.conf");
    platform::UserDefaults defaults(path);
    platform::URLSchemeRegistry registry;
    store::HandlerManager manager(defaults, registry);
    ContentView view(manager);
    view.resize(760, 480);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle([&] { return view.renderPending(); });

    UnreadableFile blocked(folder);
    if (QFile probe(folder + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly))
        QSKIP("this process cannot keep itself from writing a folder");

    const QUrl post(xdgFixture()->entryUrl(QStringLiteral("org.example.Post")));
    StdoutCapture out;
    QVERIFY(manager.setDefaultApp(post, QStringLiteral("mailto")).started);
    QTRY_VERIFY(view.saveFailureAlert() && view.saveFailureAlert()->isVisible());
    QMessageBox *alert = view.saveFailureAlert();
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->parentWidget(), &view);
    const QString text = alert->informativeText();
    QVERIFY2(text.contains(QStringLiteral("\u201cmailto\u201d was made")), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    // The printed line stays, and the window shows the entry that is not stored yet.
    QCOMPARE(out.count("Failed to write URLHandler data to UserDefaults (" + path.toUtf8() + ")."), 1);
    out.stop();
    settle([&] { return view.renderPending(); });
    QCOMPARE(view.model()->rowCount(), 1);
    if (const QByteArray dir = qgetenv("SCHEMORA_SNAPSHOT_DIR"); !dir.isEmpty())
    {
        view.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/savefailure-window.png"));
        alert->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/savefailure-alert.png"));
    }

    // Try Again while the folder is still blocked: told again, in a fresh alert.
    auto *tryAgain = alert->findChild<QPushButton *>(QStringLiteral("saveFailureTryAgainButton"));
    QVERIFY(tryAgain);
    const quint64 firstAttempt = manager.lastSaveFailure()->attempt;
    tryAgain->click();
    QTRY_VERIFY(manager.lastSaveFailure() && manager.lastSaveFailure()->attempt > firstAttempt);
    QTRY_VERIFY(view.saveFailureAlert() && view.saveFailureAlert()->isVisible());

    // Writable again: Try Again writes the list, and nothing more is told.
    blocked.restore();
    view.saveFailureAlert()->findChild<QPushButton *>(QStringLiteral("saveFailureTryAgainButton"))->click();
    QTRY_VERIFY(!view.saveFailureAlert());
    QCOMPARE(manager.lastSaveFailure(), std::nullopt);
    // Read as a new process would (a copy, so that Qt cannot answer from what it just wrote).
    const QString copy = folder + QStringLiteral("/copy.conf");
    QVERIFY(QFile::copy(path, copy));
    platform::UserDefaults written(copy);
    QCOMPARE(store::decodeHandlers(written.dataForKey(QStringLiteral("URLHandler")).value_or("x")), manager.handlers());
}

SCHEMORA_TEST_MAIN(TestSaveFailure)
#include "tst_savefailure.moc"

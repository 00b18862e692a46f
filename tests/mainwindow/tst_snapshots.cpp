// Pictures of the main window and the add dialog. Always rendered and checked for size;
// written as PNG files when SCHEMORA_SNAPSHOT_DIR names a folder:
//   SCHEMORA_SNAPSHOT_DIR=/tmp/shots ctest -R tst_mainwindow_snapshots
#include "mainwindow/contentview.h"
#include "mainwindow/newhandlerview.h"
#include "mainwindowtestsupport.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDir>
#include <QTableView>
#include <QTest>

using store::URLHandler;

// The slots share one handler manager and run in the order declared here. initTestCase() builds
// the fixture once, so a slot that changes the handler list has to put it back for the next one.
class TestSnapshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void mainWindow();
    void inspectorWithLongTexts_data();
    void inspectorWithLongTexts();
    void addEntryDialog();

private:
    // A failing QVERIFY in here marks the test as failed but returns only from save(), so the
    // calling slot carries on with its next picture.
    void save(const QPixmap &picture, const QString &name);
    // Members are destroyed in reverse order, so the manager goes before the settings and the
    // registry it was built on. Keep it last.
    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<platform::URLSchemeRegistry> m_registry;
    std::unique_ptr<store::HandlerManager> m_manager;
};

// Installs eight desktop entries whose schemes the later slots count on: mailto, finger and ssh
// are each claimed by two of them, which is what the picker counts in addEntryDialog() rest on.
void TestSnapshots::initTestCase()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.addEntry({"org.example.Mail", "Mail", {"x-scheme-handler/mailto", "x-scheme-handler/news"}, "mail-client"});
    fixture.addEntry({"org.example.Post", "Post", {"x-scheme-handler/mailto"}, {}});
    fixture.addEntry({"org.example.a.long.vendor.name.AnApplicationWithAVeryLongName", "Long", {"x-scheme-handler/ssh"}, {}});
    // The only entry for gopher, with an id that extends the previous one by a further part.
    // inspectorWithLongTexts() uses it for its single handler.
    fixture.addEntry({"org.example.a.long.vendor.name.AnApplicationWithAVeryLongName.Indeed",
                      "AnApplicationWithAVeryLongNameIndeed", {"x-scheme-handler/gopher"}, {}});
    // An Icon= file that exists but holds no image.
    const QString broken = fixture.writeFile("icons/broken.png", "this is no picture\n");
    fixture.addEntry({"org.example.Broken", "Broken", {"x-scheme-handler/finger"}, broken});
    fixture.addEntry({"org.example.Finger", "Finger", {"x-scheme-handler/finger"}, {}});
    fixture.addEntry({"org.example.Browser", "Browser", {"x-scheme-handler/http", "x-scheme-handler/https"}, "web-browser"});
    fixture.addEntry({"org.example.Terminal", "Terminal", {"x-scheme-handler/ssh", "x-scheme-handler/telnet"}, {}});
    fixture.writeMimeinfoCache();
    fixture.writeMimeapps("[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop;\n");
    m_defaults = std::make_unique<platform::UserDefaults>(fixture.configHome() + "/snapshots.conf");
    m_registry = std::make_unique<platform::URLSchemeRegistry>();
    m_manager = std::make_unique<store::HandlerManager>(*m_defaults, *m_registry);
    const auto url = [&fixture](const char *id) { return QUrl(fixture.entryUrl(QString::fromLatin1(id))); };
    // The four handlers differ in what they leave out: mailto fills both optional fields, ssh only
    // the first, https and irc neither. The irc one points at a path that is none of the fixture's
    // entries, with its space written as %20.
    m_manager->setHandlers({
        URLHandler(QUuid::createUuid(), url("org.example.Post"), url("org.example.Mail"), "org.example.Mail.desktop", "mailto"),
        URLHandler(QUuid::createUuid(), url("org.example.Browser"), std::nullopt, std::nullopt, "https"),
        URLHandler(QUuid::createUuid(), url("org.example.Terminal"), url("org.example.Browser"), std::nullopt, "ssh"),
        URLHandler(QUuid::createUuid(), QUrl("file:///opt/Gone%20Away/Missing.app/"), std::nullopt, std::nullopt, "irc"),
    });
}

void TestSnapshots::save(const QPixmap &picture, const QString &name)
{
    // Checked before the folder is looked up, so a run that writes no files still fails on an
    // empty grab.
    QVERIFY(!picture.isNull());
    const QString dir = qEnvironmentVariable("SCHEMORA_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    // The result is not looked at: if the folder cannot be made, the save below fails and reports
    // it. QPixmap takes the format from the file name's suffix.
    QDir().mkpath(dir);
    QVERIFY(picture.save(dir + QLatin1Char('/') + name));
}

void TestSnapshots::mainWindow()
{
    mainwindow::ContentView window(*m_manager);
    window.setWindowTitle("Schemora");
    window.resize(720, 440);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lets the rendering begun by show() finish before a row is selected. The second settle does
    // the same for what the selection changes, so that the grab shows the final state.
    settle([&] { return window.renderPending(); });
    auto *table = window.findChild<QTableView *>("handlerTable");
    // Rows count from 0, so this is the third of the four handlers. With fewer than three rows
    // nothing would be selected and the size check below would fail.
    table->selectRow(2);
    settle([&] { return window.renderPending(); });
    QCOMPARE(window.selectedHandlers().size(), 1);
    const QPixmap picture = window.grab();
    // A lower bound, because grab() measures in device pixels: a window 720 wide gives 1440 at a
    // scale factor of 2.
    QVERIFY(picture.width() >= 600);
    save(picture, "mainwindow.png");
}

void TestSnapshots::inspectorWithLongTexts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("file");
    QTest::newRow("opening size") << QSize(820, 480) << "inspector-long-820x480.png";
    // A widget cannot be resized below its minimum size, so asking for 1 by 1 yields the smallest
    // window.
    QTest::newRow("smallest") << QSize(1, 1) << "inspector-long-minimum.png";
}

// A long name and a long path, at the size the window opens with and at its smallest.
void TestSnapshots::inspectorWithLongTexts()
{
    QFETCH(QSize, size);
    QFETCH(QString, file);
    // Put back by the last line, because the next data row and addEntryDialog() use the same
    // manager.
    const QList<URLHandler> kept = m_manager->handlers();
    const QUrl longUrl(xdgFixture()->entryUrl("org.example.a.long.vendor.name.AnApplicationWithAVeryLongName.Indeed"));
    // The same long URL goes into both URL fields.
    m_manager->setHandlers({URLHandler(QUuid::createUuid(), longUrl, longUrl, std::nullopt, "gopher")});
    {
        // The block ends the window's life before the kept list is set again, so no view is open
        // during that change.
        mainwindow::ContentView window(*m_manager);
        window.setWindowTitle("Schemora");
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle([&] { return window.renderPending(); });
        window.findChild<QTableView *>("handlerTable")->selectRow(0);
        settle([&] { return window.renderPending(); });
        QCOMPARE(window.selectedHandlers().size(), 1);
        save(window.grab(), file);
    }
    m_manager->setHandlers(kept);
}

// One dialog is taken through mailto, finger and ssh in turn. The scheme is set before the
// application each time, because the picker offers the applications of the current scheme: 3 items
// here, though eight entries are installed.
void TestSnapshots::addEntryDialog()
{
    mainwindow::NewHandlerView dialog(*m_manager);
    // open() returns at once, so the test can go on to fill in the dialog itself.
    dialog.open();
    settle([&] { return dialog.renderPending(); });
    dialog.setUrlScheme("mailto");
    settle([&] { return dialog.renderPending(); });
    dialog.setAppUrl(QUrl(xdgFixture()->entryUrl("org.example.Post")));
    settle([&] { return dialog.renderPending(); });
    settle();
    save(dialog.grab(), "newhandlerview.png");

    // The application list open: the empty choice, then each application with its icon.
    auto *apps = dialog.findChild<QComboBox *>("appPicker");
    // The empty choice plus Mail and Post, the two entries that claim mailto.
    QCOMPARE(apps->count(), 3);
    apps->showPopup();
    settle();
    // The popup list lives in a window of its own and would be missing from dialog.grab(), so that
    // window is grabbed instead.
    QWidget *popup = apps->view()->window();
    QVERIFY(popup->isVisible());
    save(popup->grab(), "newhandlerview-apps.png");
    apps->hidePopup();

    // A broken icon shows the generic application icon.
    dialog.setUrlScheme("finger");
    settle([&] { return dialog.renderPending(); });
    // The empty choice plus Broken and Finger: an unusable icon does not drop its entry from the
    // list. Which icon is drawn shows only in the picture.
    QCOMPARE(apps->count(), 3);
    apps->showPopup();
    settle();
    QVERIFY(apps->view()->window()->isVisible());
    save(apps->view()->window()->grab(), "newhandlerview-apps-broken-icon.png");
    apps->hidePopup();

    // A long path wraps and the dialog grows to show all of it.
    dialog.setUrlScheme("ssh");
    settle([&] { return dialog.renderPending(); });
    // The id without the final ".Indeed", which is the entry that claims ssh.
    dialog.setAppUrl(QUrl(xdgFixture()->entryUrl("org.example.a.long.vendor.name.AnApplicationWithAVeryLongName")));
    settle([&] { return dialog.renderPending(); });
    save(dialog.grab(), "newhandlerview-longpath.png");
}

SCHEMORA_TEST_MAIN(TestSnapshots)
#include "tst_snapshots.moc"

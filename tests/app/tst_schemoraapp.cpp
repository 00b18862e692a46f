// The application type: its own URL scheme, the order in which it is made, the windows it opens
// and the launch sequence of its delegate.
#include "apptestsupport.h"
#include "app/appdelegate.h"
#include "app/schemoraapp.h"
#include "mainwindow/contentview.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindow/newhandlerview.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace app;

namespace {

// Every write of the two properties that handleOpenURL touches, in order.
struct StoreWrites
{
    // Registers one observer per property, so both kinds of write land in one list and their
    // relative order can be compared. Only writes made after this constructor are recorded. The
    // callbacks capture this, so a recorder must stay where it was built and not be copied or
    // moved.
    explicit StoreWrites(store::HandlerManager &manager)
        : m_manager(manager)
    {
        auto &registrar = manager.observationRegistrar();
        // The callback gets no value and asks the manager instead. The expected texts hold the new
        // value, so this slot has to run once the write has taken effect.
        m_tokens.push_back(registrar.observe(&manager, store::HandlerManager::SelectedNewHandlerProperty,
                                             {{}, [this] {
                                                  writes << QStringLiteral("selected=%1").arg(
                                                      m_manager.selectedNewHandler().value_or(QStringLiteral("<none>")));
                                              }}));
        m_tokens.push_back(registrar.observe(&manager, store::HandlerManager::ShowingNewHandlerSheetProperty,
                                             {{}, [this] {
                                                  writes << QStringLiteral("sheet=%1").arg(
                                                      m_manager.showingNewHandlerSheet() ? "true" : "false");
                                              }}));
    }
    QStringList writes;

private:
    store::HandlerManager &m_manager;
    // Declared last, so the tokens are released before the list and the reference that their
    // callbacks use.
    std::vector<std::shared_ptr<void>> m_tokens;
};

// A Qt message handler is a plain function and can carry no state, so the list to fill is reached
// through this global. Null means that no capture is running and every message goes to the
// previous handler.
QStringList *g_trace = nullptr;
// There is one slot, so captures must not be nested: a second install would store traceHandler as
// its own predecessor, and the first message of another category would then recurse without end.
QtMessageHandler g_previousHandler = nullptr;

// Takes messages of exactly the category "schemora.app", whatever their severity, and keeps them
// out of the normal output. Everything else is passed on, so Qt's own warnings still reach the
// test log.
void traceHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_trace && qstrcmp(context.category, "schemora.app") == 0)
        g_trace->append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The application's debug lines, for the lifetime of the capture.
struct TraceCapture
{
    // The debug rule comes first, because a category with debug switched off produces no message
    // to catch. The list is set before the handler is installed, so the handler finds it from its
    // first call.
    TraceCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("schemora.app.debug=true"));
        g_trace = &lines;
        g_previousHandler = qInstallMessageHandler(traceHandler);
    }
    // Undoes the constructor and puts the earlier handler back before the list goes away, so no
    // later message is appended to a destroyed list.
    ~TraceCapture()
    {
        qInstallMessageHandler(g_previousHandler);
        g_trace = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    // The handler holds this member's address through g_trace, so a capture has to stay in place
    // for its whole life.
    QStringList lines;
};

// Keeps every window from being exposed.
struct NoExpose : QObject
{
    // Returning true ends the delivery of the event. Installed on the application object, the
    // filter covers every window; other events return false and go on as usual.
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Expose; }
};

} // namespace

// Each test builds its own registry and SchemoraApp as locals, the registry first, so the
// application is destroyed before the registry it refers to. Launch services are replaced by
// lambdas that record their calls.
class TestSchemoraApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and also before every data row, so each URL
    // row starts with its own settings object.
    void init()
    {
        m_defaults = std::make_unique<platform::UserDefaults>(apptest::freshDefaultsPath());
    }
    void cleanup()
    {
        // The application was given a reference to these settings. It is a local of the test
        // function and already gone when this runs.
        m_defaults.reset();
    }

    // The second column is the complete list of writes expected. An accepted URL gives two, the
    // selection and then the sheet flag, so the dialog finds its scheme already chosen when it is
    // asked for. An empty list means the URL is ignored and the store left untouched.
    void handleOpenURL_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("writes");

        QTest::newRow("plain host") << QStringList{"x-schemora://mailto"}
                                    << QStringList{"selected=mailto", "sheet=true"};
        // Exactly the lower-case host "false" is replaced by "vnc". The comparison is
        // case-sensitive, so the next row's "False" goes through unchanged.
        QTest::newRow("false means vnc") << QStringList{"x-schemora://false"}
                                         << QStringList{"selected=vnc", "sheet=true"};
        QTest::newRow("False kept as written") << QStringList{"x-schemora://False"}
                                               << QStringList{"selected=False", "sheet=true"};
        // QUrl turns a host into lower case, so the name cannot simply be taken from QUrl::host():
        // this row would then give "mailto".
        QTest::newRow("host case kept") << QStringList{"x-schemora://MailTo"}
                                        << QStringList{"selected=MailTo", "sheet=true"};
        QTest::newRow("only the host counts") << QStringList{"x-schemora://mailto/other?x=1#frag"}
                                              << QStringList{"selected=mailto", "sheet=true"};
        // The part up to the @ and the port after the colon are both cut off: "me@ftp:21" leaves
        // "ftp".
        QTest::newRow("user and port are not the host") << QStringList{"x-schemora://me@ftp:21/"}
                                                        << QStringList{"selected=ftp", "sheet=true"};
        QTest::newRow("no check that the scheme exists") << QStringList{"x-schemora://nosuchscheme"}
                                                         << QStringList{"selected=nosuchscheme", "sheet=true"};
        QTest::newRow("plus in the host") << QStringList{"x-schemora://svn+ssh"}
                                          << QStringList{"selected=svn+ssh", "sheet=true"};
        QTest::newRow("trailing dash") << QStringList{"x-schemora://ab-"} << QStringList{"selected=ab-", "sheet=true"};
        // One character more than a DNS label may have. The host stands for a scheme name here, so
        // the limits of host names must not be applied to it.
        QTest::newRow("64 characters")
            << QStringList{"x-schemora://" + QString(64, 'a')} << QStringList{"selected=" + QString(64, 'a'), "sheet=true"};
        QTest::newRow("leading digit") << QStringList{"x-schemora://9p"} << QStringList{"selected=9p", "sheet=true"};
        // %66 is "f", so the host decodes to "false" and becomes "vnc". Decoding therefore has to
        // come before the comparison; in the next row %46 is "F", which gives "False" and is kept.
        QTest::newRow("escaped false is false") << QStringList{"x-schemora://%66alse"}
                                                << QStringList{"selected=vnc", "sheet=true"};
        QTest::newRow("escaped False is False") << QStringList{"x-schemora://%46alse"}
                                                << QStringList{"selected=False", "sheet=true"};
        QTest::newRow("underscore and tilde") << QStringList{"x-schemora://a_b~c"}
                                              << QStringList{"selected=a_b~c", "sheet=true"};
        // The brackets are dropped, and the colons inside them must not be mistaken for the start
        // of a port; only ":80" after the closing bracket is one.
        QTest::newRow("bracketed host") << QStringList{"x-schemora://[::1]:80"} << QStringList{"selected=::1", "sheet=true"};
        // A percent sign needs two hex digits. With one, the whole URL is refused instead of the
        // text being passed on undecoded.
        QTest::newRow("bad escape is no URL") << QStringList{"x-schemora://%6"} << QStringList{};
        QTest::newRow("port not digits is no URL") << QStringList{"x-schemora://mailto:x"} << QStringList{};
        // The application's own scheme is matched by case, although QUrl would turn it into lower
        // case. A check on QUrl::scheme() alone would let this row and the next through.
        QTest::newRow("scheme in capitals") << QStringList{"X-SCHEMORA://mailto"} << QStringList{};
        QTest::newRow("scheme mixed case") << QStringList{"x-Schemora://mailto"} << QStringList{};
        QTest::newRow("other scheme") << QStringList{"https://mailto"} << QStringList{};
        // Without "//" the text after the colon is a path, so there is no host to read. In the
        // next row the host is there but empty, and "mailto" is again only a path.
        QTest::newRow("no host") << QStringList{"x-schemora:mailto"} << QStringList{};
        QTest::newRow("empty host") << QStringList{"x-schemora:///mailto"} << QStringList{};
        QTest::newRow("not a URL") << QStringList{"x-schemora://ma il"} << QStringList{};
        QTest::newRow("no scheme") << QStringList{"mailto"} << QStringList{};
        QTest::newRow("empty") << QStringList{""} << QStringList{};
        // The second URL writes the sheet flag again although it is already true, and that write
        // is observed too. Hence four entries, not three.
        QTest::newRow("two in a row, the second wins")
            << QStringList{"x-schemora://mailto", "x-schemora://ftp"}
            << QStringList{"selected=mailto", "sheet=true", "selected=ftp", "sheet=true"};
    }

    void handleOpenURL()
    {
        QFETCH(QStringList, urls);
        QFETCH(QStringList, writes);
        platform::URLSchemeRegistry registry;
        SchemoraApp schemora(*m_defaults, registry, apptest::quietServices());
        // Made after the application, so writes during construction are not counted, and destroyed
        // before it, so the manager reference stays valid.
        StoreWrites recorded(schemora.manager());
        for (const QString &url : urls)
            schemora.handleOpenURL(url);
        // Compared without running the event loop or calling start(): handleOpenURL has to write
        // to the store before it returns, even with no window there.
        QCOMPARE(recorded.writes, writes);
        if (writes.isEmpty()) {
            QCOMPARE(schemora.manager().selectedNewHandler(), std::nullopt);
            QVERIFY(!schemora.manager().showingNewHandlerSheet());
        }
    }

    // The store, the menu state and the delegate are made in this order, and the store has
    // loaded the stored entries before the window's content is first shown.
    void constructionOrder()
    {
        // The adjacent literals join into one JSON array with a single entry, which is what the
        // trace's "1 entries" and the row count of 1 below refer to.
        const QByteArray stored = R"([{"id":"5A4C2B8E-1F3D-4E6A-9B7C-0D1E2F3A4B5C",)"
                                  R"("appUrl":"file:///usr/share/applications/org.example.Mail.desktop",)"
                                  R"("urlScheme":"mailto"}])";
        m_defaults->setData(QStringLiteral("URLHandler"), stored);
        // Set to true because an absent setting reads as false; only a value really read during
        // construction can give "fetchBetaUpdates true" in the trace.
        m_defaults->setBool(QStringLiteral("fetchBetaUpdates"), true);

        QStringList trace;
        QLoggingCategory::setFilterRules(QStringLiteral("schemora.app.debug=true"));
        g_trace = &trace;
        g_previousHandler = qInstallMessageHandler(traceHandler);
        {
            platform::URLSchemeRegistry registry;
            SchemoraApp schemora(*m_defaults, registry, apptest::quietServices());
            // The capture ends straight after construction, so lines logged by start() cannot get
            // into the exact comparison below.
            qInstallMessageHandler(g_previousHandler);
            g_trace = nullptr;
            QLoggingCategory::setFilterRules(QString());

            QCOMPARE(trace, (QStringList{"app delegate created", "window-opening action created",
                                         "store created with 1 entries",
                                         "menu state created, fetchBetaUpdates true"}));
            QVERIFY(schemora.menuState().fetchBetaUpdates());
            QCOMPARE(schemora.appDelegate().updaterController(), nullptr);
            // Nothing is shown until the application starts.
            QCOMPARE(schemora.mainWindow(), nullptr);

            schemora.start();
            mainwindow::ContentView *window = schemora.mainWindow();
            QVERIFY(window);
            QVERIFY(window->isVisible());
            QCOMPARE(window->windowTitle(), QStringLiteral("Schemora"));
            QCOMPARE(window->property("windowId").toString(), QStringLiteral("main"));
            // Checked with no event loop run since start(), so the row must already be there when
            // the window is shown.
            QCOMPARE(window->model()->rowCount(), 1);
        }
        qInstallMessageHandler(nullptr);
    }

    // One main window: opening "main" again raises the same window; "about" opens the About
    // window once, and closing it lets a later request open a new one.
    void windowsById()
    {
        platform::URLSchemeRegistry registry;
        SchemoraApp schemora(*m_defaults, registry, apptest::quietServices());
        schemora.start();
        mainwindow::ContentView *first = schemora.mainWindow();
        schemora.openWindow()(QStringLiteral("main"));
        schemora.activate();
        QCOMPARE(schemora.mainWindow(), first);
        // Counts the real top-level widgets, since a stray second window would not show up in
        // mainWindow().
        int mainWindows = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            mainWindows += qobject_cast<mainwindow::ContentView *>(widget) ? 1 : 0;
        QCOMPARE(mainWindows, 1);
        // Another launch or the desktop asks for the window while it is minimised: it comes back.
        first->showMinimized();
        QVERIFY(first->isMinimized());
        schemora.activate();
        QVERIFY(!first->isMinimized());
        QVERIFY(first->isVisible());

        QCOMPARE(schemora.aboutWindow(), nullptr);
        schemora.openWindow()(QStringLiteral("about"));
        // Becomes null when the view is deleted, which lets the test wait for the deletion after
        // close() without touching a dangling pointer.
        QPointer<AboutView> about = schemora.aboutWindow();
        QVERIFY(about);
        QVERIFY(about->isVisible());
        // Its own title, so task lists tell it from the main window.
        QCOMPARE(about->windowTitle(), QStringLiteral("About Schemora"));
        schemora.openWindow()(QStringLiteral("about"));
        QCOMPARE(schemora.aboutWindow(), about.data());
        // Chosen again while minimised, it comes back.
        about->showMinimized();
        QVERIFY(about->isMinimized());
        schemora.openWindow()(QStringLiteral("about"));
        QCOMPARE(schemora.aboutWindow(), about.data());
        QVERIFY(!about->isMinimized());
        QVERIFY(about->isVisible());
        about->close();
        QTRY_VERIFY(!about);
        QCOMPARE(schemora.aboutWindow(), nullptr);
        schemora.openWindow()(QStringLiteral("about"));
        QVERIFY(schemora.aboutWindow());

        // Unknown ids open nothing.
        schemora.openWindow()(QStringLiteral("settings"));
    }

    // The three services start once the event loop runs with the main window shown, in order,
    // with the secret, exactly Analytics then Crashes, and the delegate as the updater's delegate.
    void launchSequence()
    {
        QStringList calls;
        bool windowVisibleAtFirstCall = false;
        services::updates::UpdaterDelegate *givenDelegate = nullptr;
        services::updates::UpdaterOptions givenOptions;
        // The lambdas need the application, but they are handed to its constructor. They go
        // through this pointer, which is set before start() and so before any of them runs.
        SchemoraApp *app = nullptr;

        TraceCapture trace;
        bool framePaintedAtFirstCall = false;

        LaunchServices services;
        services.moveToApplicationsFolderIfNecessary = [&](QWidget *window, platform::UserDefaults &defaults,
                                                           const platform::URLSchemeRegistry &,
                                                           const services::desktopintegration::Options &options) {
            windowVisibleAtFirstCall = window && window->isVisible()
                && window == static_cast<QWidget *>(app->mainWindow());
            // Nothing of the launch is in the first frame: it waits until that is painted.
            framePaintedAtFirstCall = trace.lines.contains(QStringLiteral("main window painted"));
            // A failing QCOMPARE returns only from the lambda. As it stands before the append, the
            // entry is then missing and the wait for three calls fails as well.
            QCOMPARE(&defaults, m_defaults.get());
            calls << QStringLiteral("desktopintegration %1").arg(options.appId);
        };
        services.startTelemetry = [&](const QString &secret, const QList<services::telemetry::Service> &list,
                                      const services::telemetry::Options &options) {
            const QRegularExpression guid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
            QVERIFY(guid.match(secret).hasMatch());
            QCOMPARE(list, (QList<services::telemetry::Service>{services::telemetry::Service::Analytics,
                                                                services::telemetry::Service::Crashes}));
            QVERIFY(!options.appVersion.isEmpty());
            QVERIFY(options.endpoint.isEmpty()); // the build's default sends nothing
            calls << QStringLiteral("telemetry");
        };
        // This lambda returns a value, so the check macros with their bare return would not
        // compile in it. It stores its arguments, and the test function checks them later.
        services.makeUpdaterController = [&](services::updates::UpdaterDelegate *updaterDelegate,
                                             const services::updates::UpdaterOptions &options) {
            givenDelegate = updaterDelegate;
            givenOptions = options;
            calls << QStringLiteral("updates");
            return std::make_unique<services::updates::UpdaterController>(updaterDelegate, options);
        };

        platform::URLSchemeRegistry registry;
        SchemoraApp schemora(*m_defaults, registry, services);
        app = &schemora;
        schemora.start({QStringLiteral("x-schemora://mailto")});
        QVERIFY(calls.isEmpty()); // not before the event loop runs
        // Runs the event loop until all three have been called; the next line then checks their
        // order.
        QTRY_COMPARE(calls.size(), 3);
        QCOMPARE(calls, (QStringList{"desktopintegration io.github.schemora.Schemora", "telemetry", "updates"}));
        QVERIFY(windowVisibleAtFirstCall);
        QVERIFY(framePaintedAtFirstCall);
        QCOMPARE(givenDelegate, static_cast<services::updates::UpdaterDelegate *>(&schemora.appDelegate()));
        QVERIFY(schemora.appDelegate().updaterController());
        QVERIFY(givenOptions.feedUrl.isValid());
        QVERIFY(!givenOptions.currentVersion.isEmpty());
        QVERIFY(givenOptions.window);
        // The option is a function, not a pointer, so the window is looked up when the updater
        // asks for it.
        QCOMPARE(givenOptions.window(), static_cast<QWidget *>(schemora.mainWindow()));
        // The command line's URL reached the window after its first render.
        QTRY_VERIFY(schemora.mainWindow()->newHandlerView());

        // Once only.
        schemora.appDelegate().applicationDidFinishLaunching();
        QCOMPARE(calls.size(), 3);
        QVERIFY(schemora.appDelegate().applicationSupportsSecureRestorableState());
    }

    // The dialogs of the launch, the integration prompt and the add-entry dialog for the command
    // line's URL, come once the main window is exposed where it was placed, centred on it.
    void launchDialogsCentredOnThePlacedWindow()
    {
        platform::URLSchemeRegistry registry;
        SchemoraApp *app = nullptr;
        QStringList order;
        QPointer<QMessageBox> prompt;
        LaunchServices services = apptest::quietServices();
        services::desktopintegration::DesktopIntegrator integrator;
        services.moveToApplicationsFolderIfNecessary = [&](QWidget *window, platform::UserDefaults &defaults,
                                                           const platform::URLSchemeRegistry &registry,
                                                           const services::desktopintegration::Options &options) {
            // Exposure is noted at the moment of the request. Checked at the end it would be true
            // in any case and prove nothing.
            order << QStringLiteral("prompt asked, window exposed %1").arg(exposed(window));
            // The real prompt: this fixture tree has no desktop entry for the test program.
            auto *check = integrator.moveToApplicationsFolderIfNecessary(window, defaults, registry, options);
            QVERIFY(check);
            // Connected only after the call has returned, so the prompt must be shown from a later
            // turn of the event loop; a signal sent during the call would be missed.
            connect(check, &services::desktopintegration::DesktopIntegration::promptShown, this,
                    [&prompt](QMessageBox *box) { prompt = box; });
        };
        SchemoraApp schemora(*m_defaults, registry, services);
        app = &schemora;
        store::HandlerManager &manager = schemora.manager();
        auto token = manager.observationRegistrar().observe(
            &manager, store::HandlerManager::ShowingNewHandlerSheetProperty, {{}, [&] {
                order << QStringLiteral("sheet asked, window exposed %1").arg(exposed(app->mainWindow()));
            }});
        schemora.start({QStringLiteral("x-schemora://mailto")});
        mainwindow::ContentView *window = schemora.mainWindow();
        // Moved after start() but before the event loop runs. A dialog placed during start() would
        // be centred on the old position and fail the check below.
        window->move(40, 30); // where the window manager puts it
        QTRY_VERIFY(schemora.mainWindow()->newHandlerView());
        QTRY_VERIFY(prompt && prompt->isVisible());
        QCOMPARE(order, (QStringList{"prompt asked, window exposed true", "sheet asked, window exposed true"}));

        const QPoint centre = window->geometry().center();
        QWidget *sheet = schemora.mainWindow()->newHandlerView();
        QTRY_VERIFY(sheet->isVisible());
        for (QWidget *dialog : {static_cast<QWidget *>(prompt.data()), sheet}) {
            const QPoint offset = dialog->geometry().center() - centre;
            // The allowance is the sum of both distances and leaves room for rounding in centre
            // points: an offset of 1,1 gives 2 and passes, 2,1 gives 3 and fails.
            QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1 off by %2,%3")
                                                                    .arg(dialog->objectName())
                                                                    .arg(offset.x())
                                                                    .arg(offset.y())));
        }
        prompt->close();
    }

    // A main window that is never exposed paints no frame; the launch sequence and the command
    // line's URL still come, a little later.
    void launchWithoutAFrame()
    {
        QStringList calls;
        LaunchServices services = apptest::quietServices();
        services.moveToApplicationsFolderIfNecessary = [&](QWidget *, platform::UserDefaults &,
                                                           const platform::URLSchemeRegistry &,
                                                           const services::desktopintegration::Options &) {
            calls << QStringLiteral("desktopintegration");
        };
        TraceCapture trace;
        platform::URLSchemeRegistry registry;
        SchemoraApp schemora(*m_defaults, registry, services);
        NoExpose noExpose;
        qApp->installEventFilter(&noExpose); // sees each event before the window's own filters
        schemora.start({QStringLiteral("x-schemora://mailto")});
        // The wait is 20 seconds instead of the macro's usual 5, because nothing but the passing
        // of time sets the sequence off here.
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 20000);
        // Proves that the launch came without a painted frame; if the filter let an expose
        // through, the test would otherwise pass by the normal path.
        QVERIFY(!trace.lines.contains(QStringLiteral("main window painted")));
        QTRY_VERIFY(schemora.mainWindow()->newHandlerView());
    }

private:
    // A widget has no window handle until its native window exists, so a null widget and a missing
    // handle both count as not exposed. The result is text because it goes straight into the
    // recorded lines.
    static QString exposed(QWidget *window)
    {
        return window && window->windowHandle() && window->windowHandle()->isExposed() ? QStringLiteral("true")
                                                                                       : QStringLiteral("false");
    }

    std::unique_ptr<platform::UserDefaults> m_defaults;
};

SCHEMORA_TEST_MAIN(TestSchemoraApp)
#include "tst_schemoraapp.moc"

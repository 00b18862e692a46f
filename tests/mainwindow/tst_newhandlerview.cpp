// The add dialog on a fixture registry: pickers, caption, the Add rule, every alert text,
// sanitising through the picker, preselection, and a real add that ends as a new row and a
// changed default in `gio mime`.
#include "mainwindow/contentview.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindow/iconrenderer.h"
#include "mainwindow/newhandlerview.h"
#include "mainwindowtestsupport.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using mainwindow::NewHandlerView;
using store::URLHandler;

class TestNewHandlerView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void opensEmpty();
    void pickersAndCaption();
    void longPathCaptionIsNeverCut();
    void copyPathOnlyWhereThereIsAPath();
    void choosingTheSameSchemeKeepsTheApp();
    void pickerSchemeIsSanitised();
    void addRule();
    void alerts_data();
    void alerts();
    void changeUnderWayCountsAsAnEntry();
    void preselection_data();
    void preselection();
    void preselectionWaitsForTheNextShowing();
    void realAddEndsAsANewRow();
    void brokenIconWritesOneLinePerShowing();

private:
    void openDialog();
    void choose(QComboBox *picker, const QString &text);
    void waitRendered() { settle([this] { return m_dialog && m_dialog->renderPending(); }); }
    [[nodiscard]] QComboBox *schemePicker() const { return m_dialog->findChild<QComboBox *>(QStringLiteral("schemePicker")); }
    [[nodiscard]] QComboBox *appPicker() const { return m_dialog->findChild<QComboBox *>(QStringLiteral("appPicker")); }
    [[nodiscard]] QLabel *caption() const { return m_dialog->findChild<QLabel *>(QStringLiteral("caption")); }
    [[nodiscard]] QPushButton *addButton() const { return m_dialog->findChild<QPushButton *>(QStringLiteral("addButton")); }
    [[nodiscard]] QStringList rows(QComboBox *picker) const
    {
        QStringList out;
        for (int i = 0; i < picker->count(); ++i)
            out << picker->itemText(i);
        return out;
    }

    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<platform::URLSchemeRegistry> m_registry;
    std::unique_ptr<store::HandlerManager> m_manager;
    std::unique_ptr<NewHandlerView> m_dialog;
    QUrl m_mail;
    QUrl m_post;
    QUrl m_browser;
    QUrl m_long;
};

void TestNewHandlerView::initTestCase()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"),
                      {QStringLiteral("x-scheme-handler/mailto"), QStringLiteral("x-scheme-handler/x-man-page")}, {}});
    fixture.addEntry({QStringLiteral("org.example.Post"), QStringLiteral("Post"), {QStringLiteral("x-scheme-handler/mailto")}, {}});
    fixture.addEntry({QStringLiteral("org.example.Browser"), QStringLiteral("Browser"),
                      {QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/ftp")}, {}});
    // A desktop file name far wider than the dialog, without a blank in it.
    fixture.addEntry({QStringLiteral("org.example.Reader"), QStringLiteral("Reader"), {QStringLiteral("x-scheme-handler/news")}, {}});
    fixture.addEntry({QStringLiteral("org.example.a.long.vendor.name.AnApplicationWithAVeryLongName.Indeed"),
                      QStringLiteral("Long"), {QStringLiteral("x-scheme-handler/news")}, {}});
    // An Icon= file that exists but holds no image.
    const QString broken = fixture.writeFile(QStringLiteral("icons/broken.png"), QByteArray("this is no picture\n"));
    fixture.addEntry({QStringLiteral("org.example.Broken"), QStringLiteral("Broken"), {QStringLiteral("x-scheme-handler/finger")},
                      broken});
    fixture.addEntry({QStringLiteral("org.example.Gopher"), QStringLiteral("Gopher"), {QStringLiteral("x-scheme-handler/finger")},
                      {}});
    fixture.writeMimeinfoCache();
    m_long = QUrl(fixture.entryUrl(QStringLiteral("org.example.a.long.vendor.name.AnApplicationWithAVeryLongName.Indeed")));
    m_mail = QUrl(fixture.entryUrl(QStringLiteral("org.example.Mail")));
    m_post = QUrl(fixture.entryUrl(QStringLiteral("org.example.Post")));
    m_browser = QUrl(fixture.entryUrl(QStringLiteral("org.example.Browser")));
}

void TestNewHandlerView::init()
{
    xdgFixture()->writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop;\n"));
    const QString conf = xdgFixture()->configHome() + QStringLiteral("/schemora-test.conf");
    QFile::remove(conf);
    m_defaults = std::make_unique<platform::UserDefaults>(conf);
    m_registry = std::make_unique<platform::URLSchemeRegistry>();
    m_manager = std::make_unique<store::HandlerManager>(*m_defaults, *m_registry);
}

void TestNewHandlerView::cleanup()
{
    m_dialog.reset();
    m_manager.reset();
    m_registry.reset();
    m_defaults.reset();
}

void TestNewHandlerView::openDialog()
{
    m_dialog = std::make_unique<NewHandlerView>(*m_manager);
    QSignalSpy preselected(m_dialog.get(), &NewHandlerView::preselectionDone);
    m_dialog->open();
    QVERIFY(preselected.wait(30000));
    waitRendered();
}

// As the user does: the picker's activation with the row that shows `text`.
void TestNewHandlerView::choose(QComboBox *picker, const QString &text)
{
    const int index = picker->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    picker->setCurrentIndex(index);
    Q_EMIT picker->activated(index);
    waitRendered();
}

void TestNewHandlerView::opensEmpty()
{
    openDialog();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("New Schemora"));
    QCOMPARE(m_dialog->findChild<QLabel *>(QStringLiteral("schemeLabel"))->text(), QStringLiteral("URL Scheme:"));
    QCOMPARE(m_dialog->findChild<QLabel *>(QStringLiteral("appLabel"))->text(), QStringLiteral("App:"));
    QStringList expected{QString()};
    expected << m_manager->allUrlSchemes();
    QCOMPARE(rows(schemePicker()), expected);
    QVERIFY(expected.contains(QStringLiteral("mailto")));
    QCOMPARE(schemePicker()->currentIndex(), 0);
    QCOMPARE(appPicker()->currentIndex(), 0);
    QVERIFY(caption()->isHidden());
    QVERIFY(!addButton()->isEnabled());
    QCOMPARE(m_dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Cancel"));
    QCOMPARE(addButton()->text(), QStringLiteral("Add"));
    QVERIFY(m_dialog->minimumWidth() >= 320);
    QVERIFY(!m_manager->selectedNewHandler());
}

void TestNewHandlerView::pickersAndCaption()
{
    openDialog();
    choose(schemePicker(), QStringLiteral("mailto"));
    QCOMPARE(m_dialog->urlScheme(), QStringLiteral("mailto"));
    // The empty row, then the registry's applications in its order, the default first.
    QCOMPARE(rows(appPicker()), (QStringList{QString(), QStringLiteral("Mail"),
                                             QStringLiteral("Post")}));
    QCOMPARE(appPicker()->itemData(1).toUrl(), m_mail);
    QVERIFY(!appPicker()->itemIcon(1).isNull());
    QCOMPARE(appPicker()->itemIcon(1).availableSizes(), QList<QSize>{QSize(16, 16)});
    QVERIFY(caption()->isHidden());

    /* the current application: the caption says so, and Add stays disabled */
    choose(appPicker(), QStringLiteral("Mail"));
    QCOMPARE(m_dialog->appUrl(), std::optional<QUrl>(m_mail));
    QVERIFY(!caption()->isHidden());
    QCOMPARE(caption()->text(), QStringLiteral("This app already handles the mailto URL scheme."));
    QVERIFY(!addButton()->isEnabled());

    /* another application: its full path */
    choose(appPicker(), QStringLiteral("Post"));
    QCOMPARE(caption()->text().remove(QChar(0x200B)), platform::URLSchemeRegistry::pathText(m_post));
    QVERIFY(caption()->wordWrap());
    QVERIFY(addButton()->isEnabled());

    /* the empty row clears the choice and the caption */
    appPicker()->setCurrentIndex(0);
    Q_EMIT appPicker()->activated(0);
    waitRendered();
    QVERIFY(!m_dialog->appUrl());
    QVERIFY(caption()->isHidden());

    /* another scheme clears the application */
    choose(appPicker(), QStringLiteral("Post"));
    choose(schemePicker(), QStringLiteral("http"));
    QVERIFY(!m_dialog->appUrl());
    QCOMPARE(rows(appPicker()), (QStringList{QString(), QStringLiteral("Browser")}));
    QCOMPARE(appPicker()->currentIndex(), 0);
}

// The dialog opens at its small size; a long path then wraps inside its width and the dialog
// grows to show every line.
void TestNewHandlerView::longPathCaptionIsNeverCut()
{
    xdgFixture()->writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/news=org.example.Reader.desktop;\n"));
    openDialog();
    const QSize opened = m_dialog->size();
    choose(schemePicker(), QStringLiteral("news"));
    choose(appPicker(), QStringLiteral("Long"));
    settle();
    QCOMPARE(caption()->text().remove(QChar(0x200B)), platform::URLSchemeRegistry::pathText(m_long));
    QCOMPARE(m_dialog->width(), opened.width());
    // Every line fits the caption's width, and the caption has the height of all its lines.
    QVERIFY2(caption()->minimumSizeHint().width() <= caption()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(caption()->minimumSizeHint().width()).arg(caption()->width())));
    QVERIFY(caption()->height() >= caption()->heightForWidth(caption()->width()));
    QVERIFY(m_dialog->rect().contains(caption()->geometry()));
    QVERIFY(caption()->geometry().bottom() < addButton()->geometry().top());
}

// The caption's "Copy Path" is offered for a path only, and copies that path.
void TestNewHandlerView::copyPathOnlyWhereThereIsAPath()
{
    openDialog();
    choose(schemePicker(), QStringLiteral("mailto"));
    const auto offered = [this] {
        auto *copy = caption()->findChild<QAction *>(QStringLiteral("copyPathAction"));
        return caption()->contextMenuPolicy() == Qt::ActionsContextMenu && copy && copy->isVisible() && copy->isEnabled();
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    /* "This app already handles …": no path, nothing offered, the clipboard untouched */
    choose(appPicker(), QStringLiteral("Mail"));
    QCOMPARE(caption()->text(), QStringLiteral("This app already handles the mailto URL scheme."));
    QVERIFY(!offered());
    if (auto *copy = caption()->findChild<QAction *>(QStringLiteral("copyPathAction")))
        copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

    /* a path: offered, and copied whole */
    choose(appPicker(), QStringLiteral("Post"));
    QVERIFY(offered());
    caption()->findChild<QAction *>(QStringLiteral("copyPathAction"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), platform::URLSchemeRegistry::pathText(m_post));

    /* back to the current application: withdrawn again */
    choose(appPicker(), QStringLiteral("Mail"));
    QVERIFY(!offered());
}

void TestNewHandlerView::choosingTheSameSchemeKeepsTheApp()
{
    openDialog();
    choose(schemePicker(), QStringLiteral("mailto"));
    choose(appPicker(), QStringLiteral("Post"));
    choose(schemePicker(), QStringLiteral("mailto"));
    QCOMPARE(m_dialog->appUrl(), std::optional<QUrl>(m_post));
}

void TestNewHandlerView::pickerSchemeIsSanitised()
{
    openDialog();
    choose(schemePicker(), QStringLiteral("x-man-page"));
    QCOMPARE(m_dialog->urlScheme(), QStringLiteral("xmanpage"));
    QVERIFY(!m_dialog->appUrl());
    // No row carries the rewritten text; the picker shows it over no row.
    QCOMPARE(schemePicker()->currentIndex(), -1);
    QCOMPARE(schemePicker()->placeholderText(), QStringLiteral("xmanpage"));
    // The application list is asked for the rewritten text.
    QCOMPARE(rows(appPicker()), QStringList{QString()});
}

void TestNewHandlerView::addRule()
{
    openDialog();
    QVERIFY(!addButton()->isEnabled()); // no scheme
    m_dialog->setAppUrl(m_post);
    waitRendered();
    QVERIFY(!addButton()->isEnabled()); // still no scheme
    choose(schemePicker(), QStringLiteral("mailto"));
    QVERIFY(!addButton()->isEnabled()); // no application
    choose(appPicker(), QStringLiteral("Mail"));
    QVERIFY(!addButton()->isEnabled()); // the current one
    choose(appPicker(), QStringLiteral("Post"));
    QVERIFY(addButton()->isEnabled());

    // The rule follows the registry's present answer: once Post is the default, it is current.
    xdgFixture()->writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/mailto=org.example.Post.desktop;\n"));
    m_dialog->setAppUrl(m_post);
    waitRendered();
    QVERIFY(!addButton()->isEnabled());
    QCOMPARE(caption()->text(), QStringLiteral("This app already handles the mailto URL scheme."));
}

void TestNewHandlerView::alerts_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("stored"); // a scheme the store already holds, or empty
    QTest::addColumn<QString>("message");
    QTest::newRow("duplicate") << "mailto" << "post" << "mailto"
                               << "An entry already exist for URL scheme mailto. Please remote it before proceeding.";
    QTest::newRow("duplicate check is case-sensitive") << "mailto" << "mail" << "MAILTO"
                                                       << "The URL scheme is already handled by this app.";
    QTest::newRow("no application") << "nosuchscheme" << "post" << ""
                                    << "The URL scheme nosuchscheme is not already handled by another app.";
    QTest::newRow("already current") << "mailto" << "mail" << "" << "The URL scheme is already handled by this app.";
}

void TestNewHandlerView::alerts()
{
    QFETCH(QString, scheme);
    QFETCH(QString, app);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    if (!stored.isEmpty())
        m_manager->setHandlers({URLHandler(QUuid::createUuid(), m_browser, std::nullopt, std::nullopt, stored)});
    const QList<URLHandler> before = m_manager->handlers();
    openDialog();
    m_dialog->setUrlScheme(scheme);
    waitRendered();
    m_dialog->setAppUrl(app == QLatin1String("post") ? m_post : m_mail);
    waitRendered();

    for (int round = 0; round < 2; ++round) {
        m_dialog->addNewHandler();
        waitRendered();
        auto *alert = m_dialog->findChild<QMessageBox *>(QStringLiteral("errorAlert"));
        QVERIFY(alert);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->windowTitle(), QStringLiteral("Unable to add Item."));
        QCOMPARE(alert->informativeText(), message);
        QVERIFY(m_dialog->showingAlert());
        QCOMPARE(m_dialog->error(), std::optional<QString>(message));
        // The dialog stays open with its choices; nothing changed in the store or the registry.
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->urlScheme(), scheme);
        QCOMPARE(m_manager->handlers(), before);
        QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Mail.desktop"));
        /* dismissing the alert and pressing Add again shows the same text */
        alert->button(QMessageBox::Ok)->click();
        waitRendered();
        QTRY_VERIFY(!m_dialog->findChild<QMessageBox *>(QStringLiteral("errorAlert")));
        QVERIFY(!m_dialog->showingAlert());
        QCOMPARE(m_dialog->error(), std::optional<QString>(message));
    }
}

// Two adds of one scheme, the second before the system has answered the first: the second is a
// duplicate, and one entry results. No event is processed between the two adds, so the answer
// cannot arrive in between, however fast the system is.
void TestNewHandlerView::changeUnderWayCountsAsAnEntry()
{
    NewHandlerView first(*m_manager);
    first.setUrlScheme(QStringLiteral("mailto"));
    first.setAppUrl(m_post);
    first.addNewHandler();
    QCOMPARE(first.result(), int(QDialog::Accepted));
    QVERIFY(!first.showingAlert());
    QVERIFY(m_manager->handlers().isEmpty());

    NewHandlerView second(*m_manager);
    second.setUrlScheme(QStringLiteral("mailto"));
    second.setAppUrl(m_post);
    second.addNewHandler();
    QVERIFY(second.showingAlert());
    QCOMPARE(second.error(),
             std::optional<QString>(QStringLiteral("An entry already exist for URL scheme mailto. Please remote it before proceeding.")));

    // The answer makes the one entry, and the scheme counts through that entry from then on.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->handlers().size(), 1, 60000);
    QVERIFY(m_manager->pendingSchemes().isEmpty());
    QCOMPARE(m_manager->handlers().first().previousAppUrl(), std::optional<QUrl>(m_mail));
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Post.desktop"));
    NewHandlerView third(*m_manager);
    third.setUrlScheme(QStringLiteral("mailto"));
    third.setAppUrl(m_mail);
    third.addNewHandler();
    QVERIFY(third.showingAlert());
    QCOMPARE(m_manager->handlers().size(), 1);
}

void TestNewHandlerView::preselection_data()
{
    QTest::addColumn<std::optional<QString>>("wanted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("listed") << std::optional<QString>(QStringLiteral("mailto")) << "mailto";
    QTest::newRow("listed, sanitised") << std::optional<QString>(QStringLiteral("x-man-page")) << "xmanpage";
    QTest::newRow("not listed") << std::optional<QString>(QStringLiteral("gopher")) << "";
    QTest::newRow("compared case-sensitively") << std::optional<QString>(QStringLiteral("MAILTO")) << "";
    QTest::newRow("none") << std::optional<QString>() << "";
}

void TestNewHandlerView::preselection()
{
    QFETCH(std::optional<QString>, wanted);
    QFETCH(QString, expected);
    m_manager->setSelectedNewHandler(wanted);
    openDialog();
    QCOMPARE(m_dialog->urlScheme(), expected);
    QVERIFY(!m_dialog->appUrl());
    QVERIFY(!m_manager->selectedNewHandler());
    if (expected == QLatin1String("mailto")) {
        QCOMPARE(schemePicker()->currentText(), QStringLiteral("mailto"));
        QCOMPARE(appPicker()->count(), 3);
    }
}

void TestNewHandlerView::preselectionWaitsForTheNextShowing()
{
    openDialog();
    m_manager->setSelectedNewHandler(QStringLiteral("http"));
    settle();
    QCOMPARE(m_dialog->urlScheme(), QString());
    QCOMPARE(m_manager->selectedNewHandler(), std::optional<QString>(QStringLiteral("http")));
    m_dialog->hide();
    QSignalSpy preselected(m_dialog.get(), &NewHandlerView::preselectionDone);
    m_dialog->open();
    QVERIFY(preselected.wait(30000));
    QCOMPARE(m_dialog->urlScheme(), QStringLiteral("http"));
    QVERIFY(!m_manager->selectedNewHandler());
}

void TestNewHandlerView::realAddEndsAsANewRow()
{
    mainwindow::ContentView window(*m_manager);
    window.resize(760, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle([&] { return window.renderPending(); });

    /* 1. the toolbar's New opens the dialog */
    window.newAction()->trigger();
    settle([&] { return window.renderPending(); });
    NewHandlerView *dialog = window.newHandlerView();
    QVERIFY(dialog);
    settle([&] { return dialog->renderPending(); });

    /* 2. choose mailto and Post, which is not the default */
    auto *scheme = dialog->findChild<QComboBox *>(QStringLiteral("schemePicker"));
    const int schemeRow = scheme->findText(QStringLiteral("mailto"));
    scheme->setCurrentIndex(schemeRow);
    Q_EMIT scheme->activated(schemeRow);
    settle([&] { return dialog->renderPending(); });
    auto *app = dialog->findChild<QComboBox *>(QStringLiteral("appPicker"));
    const int appRow = app->findText(QStringLiteral("Post"));
    app->setCurrentIndex(appRow);
    Q_EMIT app->activated(appRow);
    settle([&] { return dialog->renderPending(); });
    auto *add = dialog->findChild<QPushButton *>(QStringLiteral("addButton"));
    QVERIFY(add->isEnabled());

    /* 3. Add closes the dialog at once; the entry arrives when the registry has answered */
    QPointer<NewHandlerView> closing(dialog);
    QTest::mouseClick(add, Qt::LeftButton);
    QTRY_VERIFY(!window.newHandlerView());
    QVERIFY(!m_manager->showingNewHandlerSheet());
    QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowCount(), 1, 60000);
    const URLHandler made = m_manager->handlers().first();
    QCOMPARE(made.appUrl(), m_post);
    QCOMPARE(made.previousAppUrl(), std::optional<QUrl>(m_mail));
    QCOMPARE(made.previousAppIdentifier(), std::optional<QString>(QStringLiteral("org.example.Mail.desktop")));
    QCOMPARE(made.urlScheme(), QStringLiteral("mailto"));
    QCOMPARE(window.model()->index(0, 1).data().toString(), QStringLiteral("mailto://"));
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Post.desktop"));
    QVERIFY(m_defaults->dataForKey(QStringLiteral("URLHandler")));
}

// A broken icon writes the renderer's line once in each showing of the list, however often the
// list is painted, and the row shows the generic application icon instead of nothing.
void TestNewHandlerView::brokenIconWritesOneLinePerShowing()
{
    openDialog();
    choose(schemePicker(), QStringLiteral("finger"));
    QComboBox *apps = appPicker();
    const int row = apps->findText(QStringLiteral("Broken"));
    QVERIFY(row > 0);
    const auto failures = [](StdoutCapture &out) {
        QList<QByteArray> lines;
        for (const QByteArray &line : out.takeLines())
            if (line.startsWith("Failed"))
                lines << line;
        return lines;
    };
    for (int showing = 0; showing < 2; ++showing) {
        StdoutCapture out;
        apps->showPopup();
        QWidget *popup = apps->view()->window();
        QTRY_VERIFY(popup->isVisible());
        // Painted again and again, as hovering over the rows does.
        for (int paint = 0; paint < 6; ++paint) {
            const QModelIndex index = apps->model()->index(paint % apps->count(), 0);
            QTest::mouseMove(apps->view()->viewport(), apps->view()->visualRect(index).center());
            QVERIFY(!popup->grab().isNull());
        }

        apps->hidePopup();
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(failures(out), QList<QByteArray>{"Failed to get CGImage from NSImage"});

        // The row's picture is the generic application icon, not a blank.
        const QImage icon = apps->itemIcon(row).pixmap(QSize(16, 16), 1.0).toImage();
        QCOMPARE(icon.size(), QSize(16, 16));
        const QImage generic = mainwindow::resizeImage(mainwindow::genericApplicationIcon(), QSizeF(16, 16))
                                   .pixmap(QSize(16, 16), 1.0).toImage();
        QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32), generic.convertToFormat(QImage::Format_ARGB32));
    }
}

SCHEMORA_TEST_MAIN(TestNewHandlerView)
#include "tst_newhandlerview.moc"

// The main window against a real store on a fixture registry: first sort, header clicks, rows,
// selection and inspector, the toolbar with its shortcuts, request mirroring, and a restore
// through the confirmation.
#include "mainwindow/contentview.h"
#include "mainwindow/handlertablemodel.h"
#include "mainwindow/newhandlerview.h"
#include "mainwindowtestsupport.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "xdgfixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <utility>

using mainwindow::ContentView;
using store::URLHandler;

namespace {

URLHandler entry(const QString &bundle, const QString &scheme, std::optional<QUrl> previous = std::nullopt)
{
    return URLHandler(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/opt/apps/") + bundle + QStringLiteral(".app/")),
                      std::move(previous), std::nullopt, scheme);
}

QStringList names(const QList<URLHandler> &handlers)
{
    QStringList out;
    for (const URLHandler &h : handlers)
        out << h.appName() + QLatin1Char('/') + h.urlScheme();
    return out;
}

// How long the system may take to answer a change on a loaded machine: a bound, not a pause.
constexpr int systemAnswerMs = 60000;

QString shownText(const QLabel *label)
{
    return label->text().remove(QChar(0x200B));
}

} // namespace

class TestContentView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void firstShowSorts();
    void emptyListIsWrittenBack();
    void orderedListIsWrittenBackAsItIs();
    void headerClickReordersTheStoresList();
    void aColumnChosenAgainStartsForward();
    void appendedEntryStaysLast();
    void selectionAndInspector();
    void inspectorShowsThePathVerbatim();
    void inspectorScalesTheIconToItsFrame();
    void inspectorShowsTheGenericIconForABrokenOne();
    void inspectorShowsLongTextsInFull_data();
    void inspectorShowsLongTextsInFull();
    void widerWindowWidensTheInspector();
    void restoreButtonFollowsTheSelection();
    void toolbarIconsFollowThePalette();
    void shortcuts();
    void menuOwnsShortcuts();
    void addDialogRequests();
    void restoreRequests();
    void toolbarLeavesTheStoreFlagsAlone();
    void pendingRequestIsTakenWhenShown();
    void restoreClearsTheSelectionAfterTheStore();
    void restoreTakesTheSelectionAtItsFirstStep();
    void windowDestroyedWhileTheRestoreRuns();
    void cancelRestoresNothing();

private:
    void makeWindow(const QList<URLHandler> &handlers);
    void showWindow();
    void select(const QList<int> &rows);
    void clickHeader(int section);
    [[nodiscard]] QTableView *table() const { return m_view->findChild<QTableView *>(QStringLiteral("handlerTable")); }
    void waitRendered() { settle([this] { return m_view->renderPending(); }); }

    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<platform::URLSchemeRegistry> m_registry;
    std::unique_ptr<store::HandlerManager> m_manager;
    std::unique_ptr<ContentView> m_view;
    QString m_mailUrl;
    QString m_postUrl;
    QString m_smallIconUrl;
    QString m_brokenIconUrl;
};

void TestContentView::initTestCase()
{
    XdgFixture &fixture = *xdgFixture();
    fixture.addEntry({QStringLiteral("org.example.Mail"), QStringLiteral("Mail"), {QStringLiteral("x-scheme-handler/mailto")}, {}});
    fixture.addEntry({QStringLiteral("org.example.Post"), QStringLiteral("Post"), {QStringLiteral("x-scheme-handler/mailto")}, {}});
    // An application whose only icon is a 16 px picture.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(small.save(&buffer, "PNG"));
    const QString iconPath = fixture.writeFile(QStringLiteral("icons/small.png"), png);
    fixture.addEntry({QStringLiteral("org.example.Small"), QStringLiteral("Small"), {QStringLiteral("x-scheme-handler/gopher")},
                      iconPath});
    fixture.writeMimeinfoCache();
    // An Icon= file that exists but holds no image.
    const QString broken = fixture.writeFile(QStringLiteral("icons/broken.png"), QByteArray("this is no picture\n"));
    fixture.addEntry({QStringLiteral("org.example.Broken"), QStringLiteral("Broken"), {QStringLiteral("x-scheme-handler/finger")},
                      broken});
    m_brokenIconUrl = fixture.entryUrl(QStringLiteral("org.example.Broken"));
    m_smallIconUrl = fixture.entryUrl(QStringLiteral("org.example.Small"));
    m_mailUrl = fixture.entryUrl(QStringLiteral("org.example.Mail"));
    m_postUrl = fixture.entryUrl(QStringLiteral("org.example.Post"));
}

void TestContentView::init()
{
    xdgFixture()->writeMimeapps(QStringLiteral("[Default Applications]\nx-scheme-handler/mailto=org.example.Mail.desktop;\n"));
    QFile::remove(xdgFixture()->configHome() + QStringLiteral("/schemora-test.conf"));
    m_defaults = std::make_unique<platform::UserDefaults>(xdgFixture()->configHome() + QStringLiteral("/schemora-test.conf"));
    m_registry = std::make_unique<platform::URLSchemeRegistry>();
}

void TestContentView::cleanup()
{
    m_view.reset();
    m_manager.reset();
    m_registry.reset();
    m_defaults.reset();
}

void TestContentView::makeWindow(const QList<URLHandler> &handlers)
{
    m_manager = std::make_unique<store::HandlerManager>(*m_defaults, *m_registry);
    m_manager->setHandlers(handlers);
    m_view = std::make_unique<ContentView>(*m_manager);
    m_view->resize(760, 480);
}

void TestContentView::showWindow()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    waitRendered();
}

void TestContentView::select(const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(table()->model()->index(row, 0), table()->model()->index(row, 1));
    table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    waitRendered();
}

void TestContentView::clickHeader(int section)
{
    QHeaderView *header = table()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    waitRendered();
}

void TestContentView::layout()
{
    makeWindow({entry("Mail", "mailto")});
    showWindow();
    QAbstractItemModelTester tester(m_view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(table()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QHeaderView *header = table()->horizontalHeader();
    QCOMPARE(header->sectionSize(1), 100);
    QCOMPARE(header->sectionResizeMode(1), QHeaderView::Fixed);
    QVERIFY(header->sectionSize(0) >= 180);
    // The smallest window still gives the App column its 180 px.
    m_view->resize(m_view->minimumSizeHint());
    m_view->resize(1, 1);
    settle();
    QVERIFY(m_view->centralWidget()->width() >= 600);
    QVERIFY(m_view->centralWidget()->height() >= 400);
    QVERIFY(header->sectionSize(0) >= 180);
    // The inspector cannot be collapsed away.
    auto *splitter = m_view->findChild<QSplitter *>(QStringLiteral("contentSplitter"));
    QVERIFY(splitter);
    QVERIFY(!splitter->isCollapsible(0));
    QVERIFY(!splitter->isCollapsible(1));
    splitter->setSizes({10000, 0});
    settle();
    QVERIFY(m_view->findChild<QWidget *>(QStringLiteral("inspector"))->width() > 0);
}

void TestContentView::firstShowSorts()
{
    makeWindow({entry("beta", "b"), entry("App 10", "a"), entry("Mail", "news"), entry("App 2", "z"),
                entry("Mail", "imap"), entry("alpha", "q")});
    const QStringList before = names(m_manager->handlers());
    QCOMPARE(names(m_view->model()->handlers()), QStringList());
    showWindow();
    const QStringList sorted{"alpha/q", "App 2/z", "App 10/a", "beta/b", "Mail/imap", "Mail/news"};
    QCOMPARE(names(m_manager->handlers()), sorted);
    QCOMPARE(names(m_view->model()->handlers()), sorted);
    QVERIFY(before != sorted);
    QCOMPARE(table()->model()->index(0, 1).data().toString(), QStringLiteral("q://"));
    // Sorting saves nothing.
    QVERIFY(!m_defaults->dataForKey(QStringLiteral("URLHandler")));
}

void TestContentView::emptyListIsWrittenBack()
{
    makeWindow({});
    int writes = 0;
    auto token = m_manager->observationRegistrar().observe(m_manager.get(), store::HandlerManager::HandlersProperty,
                                                           {{}, [&writes] { ++writes; }});
    showWindow();
    QCOMPARE(writes, 1);
    QCOMPARE(table()->model()->rowCount(), 0);
}

// A list that is in order already is written back once, as it is: the store and the table keep
// sharing the one list, so no render has to compare its entries to find nothing changed.
void TestContentView::orderedListIsWrittenBackAsItIs()
{
    makeWindow({entry("alpha", "q"), entry("App 2", "z"), entry("App 10", "a"), entry("Mail", "imap")});
    const QList<URLHandler> before = m_manager->handlers();
    int writes = 0;
    auto token = m_manager->observationRegistrar().observe(m_manager.get(), store::HandlerManager::HandlersProperty,
                                                           {{}, [&writes] { ++writes; }});
    showWindow();
    QCOMPARE(writes, 1);
    QVERIFY(m_manager->handlers().isSharedWith(before));
    QVERIFY(m_view->model()->handlers().isSharedWith(before));
    QCOMPARE(table()->model()->rowCount(), 4);
    QCOMPARE(table()->model()->index(3, 1).data().toString(), QStringLiteral("imap://"));

    // One entry out of place: the sort makes a new list, and the table follows it.
    m_manager->setHandlers({entry("Mail", "imap"), entry("alpha", "q")});
    waitRendered();
    m_view->setSortOrder(mainwindow::sortOrderForHeader(m_view->sortOrder(), mainwindow::SortComparator::Key::urlScheme,
                                                        Qt::AscendingOrder));
    waitRendered();
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Mail/imap", "alpha/q"}));
    m_view->setSortOrder(mainwindow::defaultSortOrder());
    waitRendered();
    QCOMPARE(names(m_manager->handlers()), (QStringList{"alpha/q", "Mail/imap"}));
    QCOMPARE(names(m_view->model()->handlers()), (QStringList{"alpha/q", "Mail/imap"}));
    QVERIFY(m_view->model()->handlers().isSharedWith(m_manager->handlers()));
}

void TestContentView::headerClickReordersTheStoresList()
{
    makeWindow({entry("Zed", "aaa"), entry("Able", "zzz"), entry("Mid", "mmm")});
    showWindow();
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Able/zzz", "Mid/mmm", "Zed/aaa"}));

    clickHeader(1);
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Zed/aaa", "Mid/mmm", "Able/zzz"}));
    QCOMPARE(names(m_view->model()->handlers()), names(m_manager->handlers()));
    QCOMPARE(m_view->sortOrder().first().key, mainwindow::SortComparator::Key::urlScheme);

    // A second click reverses that column.
    clickHeader(1);
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Able/zzz", "Mid/mmm", "Zed/aaa"}));
    QCOMPARE(m_view->sortOrder().first().order, Qt::DescendingOrder);
    QVERIFY(!m_defaults->dataForKey(QStringLiteral("URLHandler")));

    // The list keeps that order while nothing changes the sort order.
    m_manager->setHandlers(m_manager->handlers());
    waitRendered();
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Able/zzz", "Mid/mmm", "Zed/aaa"}));
}

// A column chosen anew sorts forward, also when it was reversed the last time it was chosen.
void TestContentView::aColumnChosenAgainStartsForward()
{
    makeWindow({entry("Zed", "aaa"), entry("Able", "zzz"), entry("Mid", "mmm")});
    showWindow();
    using mainwindow::SortComparator;
    clickHeader(1);
    clickHeader(1);
    QCOMPARE(m_view->sortOrder().first(), (SortComparator{SortComparator::Key::urlScheme, Qt::DescendingOrder}));
    clickHeader(0);
    QCOMPARE(m_view->sortOrder(), (mainwindow::SortOrder{{SortComparator::Key::appName, Qt::AscendingOrder},
                                                         {SortComparator::Key::urlScheme, Qt::DescendingOrder}}));
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Able/zzz", "Mid/mmm", "Zed/aaa"}));
    clickHeader(1);
    QCOMPARE(m_view->sortOrder().first(), (SortComparator{SortComparator::Key::urlScheme, Qt::AscendingOrder}));
    QCOMPARE(names(m_manager->handlers()), (QStringList{"Zed/aaa", "Mid/mmm", "Able/zzz"}));
}

void TestContentView::appendedEntryStaysLast()
{
    makeWindow({entry("Mid", "m"), entry("Zed", "z")});
    showWindow();
    QList<URLHandler> list = m_manager->handlers();
    list.append(entry("Aaa", "a"));
    m_manager->setHandlers(list);
    waitRendered();
    QCOMPARE(names(m_view->model()->handlers()), (QStringList{"Mid/m", "Zed/z", "Aaa/a"}));
    QCOMPARE(table()->model()->index(2, 0).data().toString(), QStringLiteral("Aaa"));

    // Removing entries keeps the remaining rows in their order.
    list = m_manager->handlers();
    list.removeAt(1);
    m_manager->setHandlers(list);
    waitRendered();
    QCOMPARE(names(m_view->model()->handlers()), (QStringList{"Mid/m", "Aaa/a"}));
}

void TestContentView::selectionAndInspector()
{
    const URLHandler withPrevious = entry("Beta", "mailto", QUrl(QStringLiteral("file:///opt/apps/Web.apple.app/")));
    const URLHandler without = entry("Alpha", "ftp");
    makeWindow({withPrevious, without});
    showWindow();
    auto *stack = m_view->findChild<QStackedWidget *>(QStringLiteral("inspectorStack"));
    auto *placeholder = m_view->findChild<QLabel *>(QStringLiteral("inspectorPlaceholder"));
    QCOMPARE(stack->currentWidget(), placeholder);
    QCOMPARE(placeholder->text(), QStringLiteral("Select an item."));

    // Rows are sorted: Alpha first.
    select({1});
    QCOMPARE(m_view->selectedHandlers(), QSet<QUuid>{withPrevious.id()});
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("inspectorForm"));
    QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("inspectorAppName"))->text(), QStringLiteral("Beta"));
    QCOMPARE(shownText(m_view->findChild<QLabel *>(QStringLiteral("inspectorAppPath"))), QStringLiteral("/opt/apps/Beta.app"));
    QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("inspectorOriginalName"))->text(), QStringLiteral("Weble"));
    QCOMPARE(shownText(m_view->findChild<QLabel *>(QStringLiteral("inspectorOriginalPath"))),
             QStringLiteral("/opt/apps/Web.apple.app"));
    QVERIFY(!m_view->findChild<QLabel *>(QStringLiteral("inspectorAppIcon"))->pixmap().isNull());
    QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("inspectorAppIcon"))->size(), QSize(24, 24));
    QVERIFY(m_view->findChild<QLabel *>(QStringLiteral("inspectorOriginalNone"))->isHidden());

    // Without a previous application the section holds "None", dimmed.
    select({0});
    auto *none = m_view->findChild<QLabel *>(QStringLiteral("inspectorOriginalNone"));
    QVERIFY(!none->isHidden());
    QCOMPARE(none->text(), QStringLiteral("None"));
    QCOMPARE(none->palette().color(QPalette::WindowText), none->palette().color(QPalette::PlaceholderText));
    QVERIFY(m_view->findChild<QLabel *>(QStringLiteral("inspectorOriginalPath"))->isHidden());

    // Several rows: the entry of the set's first id.
    select({0, 1});
    QCOMPARE(m_view->selectedHandlers().size(), 2);
    const QString expected = *m_view->selectedHandlers().begin() == without.id() ? "Alpha" : "Beta";
    QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("inspectorAppName"))->text(), expected);

    // A selected id whose entry is gone shows the placeholder, and the id stays selected.
    m_view->setSelectedHandlers({without.id()});
    waitRendered();
    m_manager->setHandlers({withPrevious});
    waitRendered();
    QCOMPARE(stack->currentWidget(), placeholder);
    QCOMPARE(m_view->selectedHandlers(), QSet<QUuid>{without.id()});
    QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
}

void TestContentView::inspectorShowsThePathVerbatim()
{
    const URLHandler odd(QUuid::createUuid(), QUrl(QStringLiteral("file:///opt/My%20Apps/Caf%C3%A9.app/")), std::nullopt,
                         std::nullopt, QStringLiteral("cafe"));
    makeWindow({odd});
    showWindow();
    select({0});
    QCOMPARE(shownText(m_view->findChild<QLabel *>(QStringLiteral("inspectorAppPath"))),
             QString::fromUtf8("/opt/My Apps/Café.app"));
    QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("inspectorAppName"))->text(), QString::fromUtf8("Café"));

    // Copying takes the path itself, without the invisible break points of the shown text.
    auto *path = m_view->findChild<QLabel *>(QStringLiteral("inspectorAppPath"));
    auto *copy = path->findChild<QAction *>(QStringLiteral("copyPathAction"));
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("/opt/My Apps/Café.app"));
}

// The pane's icons fill their 24 px frame, also when the application's only picture is smaller.
void TestContentView::inspectorScalesTheIconToItsFrame()
{
    const QString path = platform::URLSchemeRegistry::pathText(QUrl(m_smallIconUrl));
    QCOMPARE(m_registry->iconForFile(path).availableSizes(), QList<QSize>{QSize(16, 16)});
    const URLHandler small(QUuid::createUuid(), QUrl(m_smallIconUrl), QUrl(m_smallIconUrl), std::nullopt,
                           QStringLiteral("gopher"));
    makeWindow({small});
    showWindow();
    select({0});
    for (const char *name : {"inspectorAppIcon", "inspectorOriginalIcon"}) {
        auto *icon = m_view->findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(icon, name);
        QCOMPARE(icon->pixmap().deviceIndependentSize(), QSizeF(24, 24));
        // Scaled, not padded: the picture's colour reaches the frame's corner.
        QCOMPARE(icon->pixmap().toImage().pixelColor(0, 0), QColor(Qt::darkGreen));
    }
}

void TestContentView::inspectorShowsTheGenericIconForABrokenOne()
{
    const URLHandler broken(QUuid::createUuid(), QUrl(m_brokenIconUrl), std::nullopt, std::nullopt, QStringLiteral("finger"));
    makeWindow({broken});
    showWindow();
    select({0});
    const QPixmap shown = m_view->findChild<QLabel *>(QStringLiteral("inspectorAppIcon"))->pixmap();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.deviceIndependentSize(), QSizeF(24, 24));
    // Not a transparent square: something is drawn in its middle.
    QVERIFY(shown.toImage().pixelColor(12, 12).alpha() > 0);
}

void TestContentView::inspectorShowsLongTextsInFull_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("opening size") << QSize(820, 480);
    QTest::newRow("smallest") << QSize(1, 1);
    QTest::newRow("wide") << QSize(1600, 480);
}

// Every name and path is laid out whole: wrapped to the pane's width, never wider than what is
// in view, and never cut short in height (the pane scrolls instead).
void TestContentView::inspectorShowsLongTextsInFull()
{
    QFETCH(QSize, size);
    const QUrl longUrl = QUrl::fromLocalFile(
        QStringLiteral("/opt/a/rather/deep/folder/of/applications/installed/by/one/vendor/"
                       "org.example.a.long.vendor.name.AnApplicationWithAVeryLongName.Indeed.desktop"));
    const URLHandler handler(QUuid::createUuid(), longUrl, longUrl, std::nullopt, QStringLiteral("mailto"));
    makeWindow({handler});
    m_view->resize(size);
    showWindow();
    select({0});
    settle();

    // What the pane shows, scrolled when it is too short for it.
    auto *inspector = m_view->findChild<QWidget *>(QStringLiteral("inspector"));
    auto *scroll = inspector->findChild<QScrollArea *>();
    QWidget *content = scroll ? scroll->widget() : inspector;
    QVERIFY(content);
    const int viewWidth = scroll ? scroll->viewport()->width() : inspector->width();
    for (const char *name : {"inspectorAppName", "inspectorAppPath", "inspectorOriginalName", "inspectorOriginalPath"}) {
        auto *label = m_view->findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label && label->isVisible(), name);
        const QString text = shownText(label);
        QVERIFY2(text == handler.appName(*m_registry) || text == platform::URLSchemeRegistry::pathText(longUrl), name);
        const QRect box(label->mapTo(content, QPoint(0, 0)), label->size());
        // Inside the scrolled content and no wider than the view: nothing lies out of reach.
        QVERIFY2(content->rect().contains(box), name);
        QVERIFY2(box.right() < viewWidth, name);
        // Tall enough for the text wrapped to the label's width, however it breaks.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                                               Qt::TextWrapAnywhere, text);
        QVERIFY2(needed.width() <= label->contentsRect().width(), name);
        QVERIFY2(label->contentsRect().height() >= needed.height(),
                 qPrintable(QStringLiteral("%1: %2 px for %3 px of text").arg(QLatin1String(name))
                                .arg(label->contentsRect().height()).arg(needed.height())));
    }
    // Where the pane is too short for the form, it scrolls to its end.
    if (scroll && content->height() > scroll->viewport()->height())
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
}

void TestContentView::widerWindowWidensTheInspector()
{
    makeWindow({entry("Mail", "mailto")});
    m_view->resize(820, 480);
    showWindow();
    auto *inspector = m_view->findChild<QWidget *>(QStringLiteral("inspector"));
    const int before = inspector->width();
    m_view->resize(1420, 480);
    QTRY_VERIFY(m_view->width() == 1420);
    settle();
    QVERIFY2(inspector->width() >= before + 150, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(inspector->width())));
}

void TestContentView::restoreButtonFollowsTheSelection()
{
    makeWindow({entry("A", "a"), entry("B", "b")});
    showWindow();
    QAction *restore = m_view->restoreAction();
    QCOMPARE(restore->toolTip(), QStringLiteral("Restore Handler (Ctrl+Backspace)"));
    QCOMPARE(m_view->newAction()->toolTip(), QStringLiteral("New Handler (Ctrl+N)"));
    QVERIFY(!restore->isEnabled());
    QVERIFY(m_view->newAction()->isEnabled());
    select({1});
    QVERIFY(restore->isEnabled());
    select({});
    QVERIFY(!restore->isEnabled());
}

void TestContentView::toolbarIconsFollowThePalette()
{
    // The colour of the drawing's most opaque pixel.
    const auto ink = [](const QIcon &icon) {
        const QImage image = icon.pixmap(QSize(32, 32), 1.0).toImage();
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha())
                    best = image.pixelColor(x, y);
        return best.rgb();
    };
    makeWindow({});
    showWindow();
    for (const QColor &text : {QColor(Qt::red), QColor(Qt::white)}) {
        QPalette palette = m_view->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, text);
        m_view->setPalette(palette);
        QCOMPARE(ink(m_view->newAction()->icon()), text.rgb());
        QCOMPARE(ink(m_view->restoreAction()->icon()), text.rgb());
    }
}

void TestContentView::shortcuts()
{
    makeWindow({entry("A", "a")});
    showWindow();

    // Without a selection Ctrl+Backspace shows nothing.
    QTest::keyClick(m_view.get(), Qt::Key_Backspace, Qt::ControlModifier);
    waitRendered();
    QVERIFY(!m_view->restoreConfirmation());

    select({0});
    QTest::keyClick(m_view.get(), Qt::Key_Backspace, Qt::ControlModifier);
    waitRendered();
    QVERIFY(m_view->restoreConfirmation());
    QVERIFY(m_view->restoreConfirmation()->isVisible());
    QCOMPARE(m_view->restoreConfirmation()->windowTitle(), QStringLiteral("Restore Schemora"));
    QCOMPARE(m_view->restoreConfirmation()->informativeText(),
             QStringLiteral("Are you sure you wish to restore handling to the previous app?"));
    auto *restoreButton = m_view->restoreConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmRestoreButton"));
    QCOMPARE(restoreButton->text(), QStringLiteral("Restore"));
    QCOMPARE(m_view->restoreConfirmation()->buttonRole(restoreButton), QMessageBox::DestructiveRole);
    auto *cancelButton = m_view->restoreConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmCancelButton"));
    QCOMPARE(cancelButton->text(), QStringLiteral("Cancel"));
    QCOMPARE(m_view->restoreConfirmation()->buttonRole(cancelButton), QMessageBox::RejectRole);
    cancelButton->click();
    waitRendered();
    QVERIFY(!m_view->restoreConfirmation());
    QVERIFY(!m_view->showingConfirmation());
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));

    QTest::keyClick(m_view.get(), Qt::Key_N, Qt::ControlModifier);
    waitRendered();
    QVERIFY(m_view->newHandlerView());
    QCOMPARE(m_view->newHandlerView()->windowTitle(), QStringLiteral("New Schemora"));
    QCOMPARE(m_view->newHandlerView()->windowModality(), Qt::WindowModal);
    m_view->newHandlerView()->reject();
    waitRendered();
    QVERIFY(!m_view->newHandlerView());
    QVERIFY(!m_view->showingNewHandlerSheet());
}

void TestContentView::menuOwnsShortcuts()
{
    makeWindow({entry("A", "a")});
    // Menus in the same window with the same shortcuts, going through the store's flags.
    QMenu *file = m_view->menuBar()->addMenu(QStringLiteral("File"));
    QAction *menuNew = file->addAction(QStringLiteral("New Handler"));
    menuNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(menuNew, &QAction::triggered, this, [this] { m_manager->setShowingNewHandlerSheet(true); });
    QAction *menuRestore = file->addAction(QStringLiteral("Restore Handler"));
    menuRestore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    connect(menuRestore, &QAction::triggered, this, [this] { m_manager->setShowingRestoreConfirmation(true); });
    m_view->setMenuOwnsShortcuts(true);
    showWindow();
    QVERIFY(m_view->newAction()->shortcut().isEmpty());
    QVERIFY(m_view->restoreAction()->shortcut().isEmpty());
    QCOMPARE(m_view->newAction()->toolTip(), QStringLiteral("New Handler (Ctrl+N)"));

    // Each key reaches exactly one action, the menu's, whose route opens the same dialog.
    QSignalSpy menuNewTriggered(menuNew, &QAction::triggered);
    QTest::keyClick(m_view.get(), Qt::Key_N, Qt::ControlModifier);
    waitRendered();
    QCOMPARE(menuNewTriggered.size(), 1);
    QVERIFY(m_view->newHandlerView());
    m_view->newHandlerView()->reject();
    waitRendered();
    QVERIFY(!m_manager->showingNewHandlerSheet());
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));

    select({0});
    QTest::keyClick(m_view.get(), Qt::Key_Backspace, Qt::ControlModifier);
    waitRendered();
    QVERIFY(m_view->restoreConfirmation());
    m_view->restoreConfirmation()->reject();
    waitRendered();
    QVERIFY(!m_manager->showingRestoreConfirmation());

    m_view->setMenuOwnsShortcuts(false);
    QCOMPARE(m_view->newAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QCOMPARE(m_view->restoreAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
}

void TestContentView::addDialogRequests()
{
    makeWindow({});
    showWindow();
    for (int round = 0; round < 2; ++round) {
        /* 1. a request from outside opens the dialog, whatever the selection */
        m_manager->setShowingNewHandlerSheet(true);
        waitRendered();
        QVERIFY2(m_view->newHandlerView(), qPrintable(QStringLiteral("round %1").arg(round)));
        QPointer<mainwindow::NewHandlerView> dialog = m_view->newHandlerView();
        QVERIFY(m_view->showingNewHandlerSheet());

        /* 2. a request while one is pending changes nothing */
        m_manager->setShowingNewHandlerSheet(true);
        waitRendered();
        QCOMPARE(m_view->newHandlerView(), dialog.data());

        /* 3. closing it sets the store's flag back, ready for the next request */
        dialog->reject();
        waitRendered();
        QVERIFY(!m_view->newHandlerView());
        QVERIFY(!m_manager->showingNewHandlerSheet());
        QVERIFY(!m_view->showingNewHandlerSheet());
    }

    /* 4. the store's flag going false closes an open dialog */
    m_manager->setShowingNewHandlerSheet(true);
    waitRendered();
    QPointer<mainwindow::NewHandlerView> dialog = m_view->newHandlerView();
    QVERIFY(dialog);
    m_manager->setShowingNewHandlerSheet(false);
    waitRendered();
    QVERIFY(!m_view->newHandlerView());
    QTRY_VERIFY(!dialog);
}

void TestContentView::restoreRequests()
{
    makeWindow({entry("A", "a")});
    showWindow();

    /* 1. with no row selected: nothing shows and the store's flag is false again at once */
    m_manager->setShowingRestoreConfirmation(true);
    waitRendered();
    QVERIFY(!m_view->restoreConfirmation());
    QVERIFY(!m_manager->showingRestoreConfirmation());

    /* 2. two requests in a row with a selection, each closed before the next */
    select({0});
    for (int round = 0; round < 2; ++round) {
        m_manager->setShowingRestoreConfirmation(true);
        waitRendered();
        QVERIFY(m_view->restoreConfirmation());
        QVERIFY(m_view->showingConfirmation());
        QPointer<QMessageBox> box = m_view->restoreConfirmation();
        /* a second request while shown changes nothing */
        m_manager->setShowingRestoreConfirmation(true);
        waitRendered();
        QCOMPARE(m_view->restoreConfirmation(), box.data());
        box->findChild<QPushButton *>(QStringLiteral("confirmCancelButton"))->click();
        waitRendered();
        QVERIFY(!m_view->restoreConfirmation());
        QVERIFY(!m_manager->showingRestoreConfirmation());
        QVERIFY(!m_view->showingConfirmation());
    }
    QCOMPARE(m_view->selectedHandlers().size(), 1);
}

void TestContentView::toolbarLeavesTheStoreFlagsAlone()
{
    makeWindow({entry("A", "a")});
    showWindow();
    int sheetWrites = 0;
    auto token = m_manager->observationRegistrar().observe(
        m_manager.get(), store::HandlerManager::ShowingNewHandlerSheetProperty, {{}, [&sheetWrites] { ++sheetWrites; }});
    m_view->newAction()->trigger();
    waitRendered();
    QVERIFY(m_view->newHandlerView());
    QVERIFY(!m_manager->showingNewHandlerSheet());
    QCOMPARE(sheetWrites, 0);
    m_view->newHandlerView()->reject();
    waitRendered();
    // Closing sets the store's flag to false again, which is no change for the window.
    QCOMPARE(sheetWrites, 1);
    QVERIFY(!m_view->newHandlerView());
    QVERIFY(!m_view->showingNewHandlerSheet());

    select({0});
    m_view->restoreAction()->trigger();
    waitRendered();
    QVERIFY(m_view->restoreConfirmation());
    QVERIFY(!m_manager->showingRestoreConfirmation());
    m_view->restoreConfirmation()->reject();
    waitRendered();
    QVERIFY(!m_view->restoreConfirmation());
    QVERIFY(!m_manager->showingRestoreConfirmation());
}

void TestContentView::pendingRequestIsTakenWhenShown()
{
    // A menu command or an x-schemora URL before the window was shown.
    makeWindow({});
    m_manager->setShowingNewHandlerSheet(true);
    m_manager->setShowingRestoreConfirmation(true);
    showWindow();
    QVERIFY(m_view->newHandlerView());
    // Nothing is selected at start-up: the restore request is dropped and its flag reset.
    QVERIFY(!m_view->restoreConfirmation());
    QVERIFY(!m_manager->showingRestoreConfirmation());
    m_view->newHandlerView()->reject();
    waitRendered();
    QVERIFY(!m_manager->showingNewHandlerSheet());
    // The next request is a change again.
    m_manager->setShowingNewHandlerSheet(true);
    waitRendered();
    QVERIFY(m_view->newHandlerView());
}

void TestContentView::restoreClearsTheSelectionAfterTheStore()
{
    XdgFixture &fixture = *xdgFixture();
    // An entry made when Post was the scheme's application; Mail opens it now.
    const URLHandler made(QUuid::createUuid(), QUrl(m_mailUrl), QUrl(m_postUrl),
                          QStringLiteral("org.example.Post.desktop"), QStringLiteral("mailto"));
    const URLHandler other = entry("Other", "zzz");
    makeWindow({made, other});
    showWindow();
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Mail.desktop"));
    const int row = m_view->model()->rowOf(made.id());
    select({row});

    // What the selection was when the store removed the entry; the user then selects another
    // row while the restore runs.
    QList<int> selectionAtRemoval;
    auto token = m_manager->observationRegistrar().observe(
        m_manager.get(), store::HandlerManager::HandlersProperty, {{}, [&] {
            selectionAtRemoval << int(m_view->selectedHandlers().size());
            m_view->setSelectedHandlers({other.id()});
        }});
    QSignalSpy finished(m_view.get(), &ContentView::restoreSelectionFinished);

    m_view->restoreAction()->trigger();
    waitRendered();
    QVERIFY(m_view->restoreConfirmation());
    m_view->restoreConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmRestoreButton"))->click();
    // The task has started and returned: the selection is still there.
    QCOMPARE(m_view->selectedHandlers().size(), 1);
    QVERIFY(!m_view->restoreConfirmation());

    QVERIFY(finished.wait(systemAnswerMs));
    QVERIFY(!selectionAtRemoval.isEmpty());
    QVERIFY(selectionAtRemoval.first() > 0);
    // The row selected while the restore ran is deselected as well.
    QVERIFY(m_view->selectedHandlers().isEmpty());
    waitRendered();
    QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(names(m_manager->handlers()), QStringList{"Other/zzz"});
    // The store saved before the task went on, and the registry gives the scheme back.
    const auto saved = m_defaults->dataForKey(QStringLiteral("URLHandler"));
    QVERIFY(saved);
    QVERIFY(!saved->contains(made.id().toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Post.desktop"));
    Q_UNUSED(fixture);
}

// The task reads the selection when it starts, not when "Restore" was pressed: emptied in
// between, the store is handed the empty set, restores nothing, and saves the list as it is.
void TestContentView::restoreTakesTheSelectionAtItsFirstStep()
{
    const URLHandler made(QUuid::createUuid(), QUrl(m_mailUrl), QUrl(m_postUrl),
                          QStringLiteral("org.example.Post.desktop"), QStringLiteral("mailto"));
    makeWindow({made});
    showWindow();
    select({0});
    QSignalSpy finished(m_view.get(), &ContentView::restoreSelectionFinished);
    m_view->restoreAction()->trigger();
    waitRendered();
    QVERIFY(m_view->restoreConfirmation());
    m_view->restoreConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmRestoreButton"))->click();
    m_view->setSelectedHandlers({});

    QVERIFY(finished.wait(systemAnswerMs));
    QCOMPARE(m_manager->handlers(), QList<URLHandler>{made});
    QVERIFY(m_defaults->dataForKey(QStringLiteral("URLHandler")));
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Mail.desktop"));
}

// The window goes away while the store waits for the system: the restore ends all the same, and
// the task does not touch the window afterwards.
void TestContentView::windowDestroyedWhileTheRestoreRuns()
{
    const URLHandler made(QUuid::createUuid(), QUrl(m_mailUrl), QUrl(m_postUrl),
                          QStringLiteral("org.example.Post.desktop"), QStringLiteral("mailto"));
    makeWindow({made, entry("Other", "zzz")});
    showWindow();
    select({m_view->model()->rowOf(made.id())});

    /* 1. once the store has removed the entry and asked the system, the window is destroyed */
    // Queued when the entry is removed, so before the system's answer can be queued: the window
    // is gone before the answer is handled, however the threads run. What was saved is taken at
    // that moment, since the answer may well be handled in the same wait.
    bool destroyQueued = false;
    std::optional<bool> savedWhenDestroyed;
    auto token = m_manager->observationRegistrar().observe(
        m_manager.get(), store::HandlerManager::HandlersProperty, {{}, [&] {
            if (std::exchange(destroyQueued, true))
                return;
            QMetaObject::invokeMethod(this, [this, &savedWhenDestroyed] {
                savedWhenDestroyed = m_defaults->dataForKey(QStringLiteral("URLHandler")).has_value();
                m_view.reset();
            }, Qt::QueuedConnection);
        }});
    m_view->restoreAction()->trigger();
    waitRendered();
    m_view->restoreConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmRestoreButton"))->click();
    QTRY_VERIFY(!m_view);
    QCOMPARE(savedWhenDestroyed, std::optional<bool>(false));

    /* 2. the system answers; the store saves the list without the entry */
    QTRY_VERIFY_WITH_TIMEOUT(m_defaults->dataForKey(QStringLiteral("URLHandler")).has_value(), systemAnswerMs);
    settle();
    QCOMPARE(names(m_manager->handlers()), QStringList{"Other/zzz"});
    QCOMPARE(XdgFixture::gioDefaultFor(QStringLiteral("mailto")), QStringLiteral("org.example.Post.desktop"));
}

void TestContentView::cancelRestoresNothing()
{
    makeWindow({entry("A", "a"), entry("B", "b")});
    showWindow();
    select({0, 1});
    m_view->restoreAction()->trigger();
    waitRendered();
    m_view->restoreConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmCancelButton"))->click();
    settle();
    QCOMPARE(m_view->selectedHandlers().size(), 2);
    QCOMPARE(m_manager->handlers().size(), 2);
    QVERIFY(!m_defaults->dataForKey(QStringLiteral("URLHandler")));
}

SCHEMORA_TEST_MAIN(TestContentView)
#include "tst_contentview.moc"

/*
 * Builds the main window and keeps its widgets in step with two sources of state: the window's own
 * fields (selection, sort order, dialog flags) and the store. Setters change a field and schedule
 * a render; render() then writes the table, passes store changes on to the window's fields,
 * updates the inspector and finally opens or closes the dialogs to match the flags. User input
 * takes the opposite path, from widget signals through the same setters, and m_syncingTable
 * separates it from the signals that the render itself causes. Closing a dialog clears both the
 * window's flag and the store's, so that the next request counts as a change again.
 */
#include "mainwindow/contentview.h"

#include "mainwindow/handlertablemodel.h"
#include "mainwindow/inspectorpane.h"
#include "mainwindow/newhandlerview.h"
#include "mainwindow/nextturn.h"
#include "mainwindow/savefailurealert.h"
#include "mainwindow/toolbaricons.h"
#include "platform/messagebox.h"
#include "store/handlermanager.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace mainwindow {

namespace {

const QKeySequence restoreShortcut(Qt::CTRL | Qt::Key_Backspace);
const QKeySequence newShortcut(Qt::CTRL | Qt::Key_N);

// Gives for example "New Handler (Ctrl+N)"; NativeText spells the keys the way the platform does.
QString withShortcut(const QString &text, const QKeySequence &shortcut)
{
    return QStringLiteral("%1 (%2)").arg(text, shortcut.toString(QKeySequence::NativeText));
}

} // namespace

// The callbacks given to the render loop and the change handlers capture this and use members
// declared after them, so none of them may run before the constructor is done. The selection, the
// sort order and the flags start from the initialisers in the class.
ContentView::ContentView(store::HandlerManager &manager, QWidget *parent)
    : QMainWindow(parent)
    , m_manager(manager)
    , m_renderLoop(new platform::RenderLoop([this] { render(); }, this))
    , m_newHandlerSheetFlagChange([this](bool o, bool n) { mirrorNewHandlerSheetFlag(o, n); })
    , m_restoreFlagChange([this](bool o, bool n) { mirrorRestoreConfirmationFlag(o, n); })
    , m_saveFailureChange([this](quint64, quint64) { showSaveFailure(); })
    , m_model(new HandlerTableModel(manager.registry(), this))
    , m_splitter(new QSplitter(Qt::Horizontal, this))
    , m_table(new QTableView(m_splitter))
    , m_inspector(new InspectorPane(manager.registry(), m_splitter))
    , m_toolBar(new QToolBar(this))
    , m_restoreAction(new QAction(this))
    , m_newAction(new QAction(this))
{
    setObjectName(QStringLiteral("contentView"));
    // The toolbar is part of the window, not something to hide from a context menu.
    setContextMenuPolicy(Qt::NoContextMenu);

    m_table->setObjectName(QStringLiteral("handlerTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows follow the font but never go below 24 px: a font height of 15 gives 23 and so 24, a
    // height of 20 gives 28.
    m_table->verticalHeader()->setDefaultSectionSize(qMax(24, m_table->fontMetrics().height() + 8));
    QHeaderView *header = m_table->horizontalHeader();
    header->setObjectName(QStringLiteral("handlerTableHeader"));
    // A click on a clickable section with the indicator shown moves the indicator, and that signal
    // starts the sort in headerSortChanged. The view's own sorting stays off, since the order
    // belongs to the store's list and not to the model.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // App takes the room there is and never less than 180 px; the scheme column stays 100 px.
    header->setSectionResizeMode(HandlerTableModel::AppColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(HandlerTableModel::SchemeColumn, QHeaderView::Fixed);
    header->resizeSection(HandlerTableModel::SchemeColumn, 100);
    header->setMinimumSectionSize(100);
    // The header has one minimum for all sections, so the App column's 180 px are secured through
    // the table's width instead. With a frame of 1 px and a scroll bar of 16 px this comes to 180
    // + 100 + 2 + 16 = 298.
    m_table->setMinimumWidth(180 + 100 + 2 * m_table->frameWidth()
                             + m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    connect(header, &QHeaderView::sortIndicatorChanged, this, &ContentView::headerSortChanged);
    // Must come after setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to one that is no longer used.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { takeSelectionFromTable(); });

    m_inspector->setMinimumWidth(220);
    m_splitter->setObjectName(QStringLiteral("contentSplitter"));
    // The order of adding fixes the indexes used below: 0 is the table, 1 the inspector.
    m_splitter->addWidget(m_table);
    m_splitter->addWidget(m_inspector);
    // Neither pane can be collapsed away: the inspector is always shown.
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    // Extra width goes to both panes: a wider window also gives long names and paths more room.
    m_inspector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The splitter keeps stretch factors in the widgets' size policies, so these calls must follow
    // setSizePolicy(), which would reset the inspector's factor. Of 100 px of extra width about 60
    // go to the table and 40 to the inspector.
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    m_splitter->setSizes({420, 260});

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("contentArea"));
    central->setMinimumSize(600, 400);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    setCentralWidget(central);

    m_restoreAction->setObjectName(QStringLiteral("restoreAction"));
    m_restoreAction->setText(tr("Restore Handler"));
    m_restoreAction->setToolTip(withShortcut(tr("Restore Handler"), restoreShortcut));
    m_restoreAction->setEnabled(false);
    m_newAction->setObjectName(QStringLiteral("newAction"));
    m_newAction->setText(tr("New Handler"));
    m_newAction->setToolTip(withShortcut(tr("New Handler"), newShortcut));
    // Both actions toggle: triggered while the flag is set, they clear it, and the next render
    // closes the open dialog.
    connect(m_restoreAction, &QAction::triggered, this, [this] { setShowingConfirmation(!m_showingConfirmation); });
    connect(m_newAction, &QAction::triggered, this, [this] { setShowingNewHandlerSheet(!m_showingNewHandlerSheet); });
    updateShortcuts();
    updateToolbarIcons();

    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->toggleViewAction()->setVisible(false);
    m_toolBar->addAction(m_restoreAction);
    m_toolBar->addAction(m_newAction);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

ContentView::~ContentView() = default;

bool ContentView::renderPending() const
{
    return m_renderLoop->renderPending();
}

// The early return for an equal set also ends the circle of table signal, setter, render and
// table. Ids are taken as given, even those that no row has.
void ContentView::setSelectedHandlers(const QSet<QUuid> &ids)
{
    if (ids == m_selectedHandlers)
        return;
    m_selectedHandlers = ids;
    // Emitted after the field is set, so receivers that read selectedHandlers() get the new set;
    // the table follows only with the next render.
    Q_EMIT selectedHandlersChanged();
    m_renderLoop->scheduleRender();
}

void ContentView::setSortOrder(const SortOrder &order)
{
    // The change handler on the sort order: only a different list sorts.
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    applySortOrder(m_manager, m_sortOrder);
    m_renderLoop->scheduleRender();
}

// Records the wish only. The dialog opens or closes in presentNewHandlerView() during a render, so
// setting the flag twice cannot open two dialogs.
void ContentView::setShowingNewHandlerSheet(bool showing)
{
    m_showingNewHandlerSheet = showing;
    m_renderLoop->scheduleRender();
}

void ContentView::setShowingConfirmation(bool showing)
{
    m_showingConfirmation = showing;
    m_renderLoop->scheduleRender();
}

void ContentView::setMenuOwnsShortcuts(bool menuOwns)
{
    m_menuOwnsShortcuts = menuOwns;
    updateShortcuts();
}

void ContentView::updateShortcuts()
{
    m_restoreAction->setShortcut(m_menuOwnsShortcuts ? QKeySequence() : restoreShortcut);
    m_newAction->setShortcut(m_menuOwnsShortcuts ? QKeySequence() : newShortcut);
}

// The icons are drawn in the palette's text colour: a theme switched while running redraws them.
void ContentView::updateToolbarIcons()
{
    m_restoreAction->setIcon(toolbarIcon(QStringLiteral(":/toolbar/restore.svg"), palette()));
    m_newAction->setIcon(toolbarIcon(QStringLiteral(":/toolbar/new.svg"), palette()));
}

void ContentView::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateToolbarIcons();
}

void ContentView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They are not a new showing, so they start neither the first render nor the task
    // below.
    if (event->spontaneous())
        return;
    if (!m_shownOnce) {
        // The first render gives the change handlers the values they start from.
        m_shownOnce = true;
        m_renderLoop->renderNow();
    }
    // Queued with the window as context: dropped if the window is gone by then.
    QMetaObject::invokeMethod(this, [this] { shownTask(); }, Qt::QueuedConnection);
}

// Runs on the main thread after each showing: sorts the list, then takes over a request that
// was made before the window could see it, which would otherwise stay pending and make the next
// request of its kind no change.
void ContentView::shownTask()
{
    applySortOrder(m_manager, m_sortOrder);
    // Example: the flag is already true when the window is first shown. The first render takes
    // true as the starting value and reports no change, so the request is picked up here.
    if (m_manager.showingNewHandlerSheet() && !m_showingNewHandlerSheet)
        setShowingNewHandlerSheet(true);
    if (m_manager.showingRestoreConfirmation() && !m_showingConfirmation) {
        // With nothing selected there is nothing to confirm, so the request is dropped by
        // resetting the store's flag.
        if (m_selectedHandlers.isEmpty())
            m_manager.setShowingRestoreConfirmation(false);
        else
            setShowingConfirmation(true);
    }
    m_renderLoop->scheduleRender();
}

void ContentView::render()
{
    // One copy serves the whole render, so the table and the inspector show the same state of the
    // list.
    const QList<store::URLHandler> handlers = m_manager.handlers();
    // Changing rows, selection or sort indicator makes the table emit the signals a user's action
    // would. Without this guard, rows leaving the model would cut their ids from the window's
    // selection, and setting the indicator would start another sort.
    m_syncingTable = true;
    m_model->setHandlers(handlers);
    renderSelection();
    QHeaderView *header = m_table->horizontalHeader();
    if (!m_sortOrder.isEmpty()) {
        // The header can show one criterion only, so the first one of the sort order decides the
        // column and the arrow.
        const int section = m_sortOrder.first().key == SortComparator::Key::appName ? HandlerTableModel::AppColumn
                                                                                   : HandlerTableModel::SchemeColumn;
        if (header->sortIndicatorSection() != section || header->sortIndicatorOrder() != m_sortOrder.first().order)
            header->setSortIndicator(section, m_sortOrder.first().order);
    }
    m_syncingTable = false;

    // The change handlers come before the two present calls at the end, so that a flag mirrored
    // here is acted on in the same render.
    m_newHandlerSheetFlagChange.update(m_manager.showingNewHandlerSheet());
    m_restoreFlagChange.update(m_manager.showingRestoreConfirmation());
    const std::optional<store::SaveFailure> saveFailure = m_manager.lastSaveFailure();
    // The attempt number, not the text, marks a failure as new: two failures in a row with the
    // same reason still differ. Zero stands for no failure.
    m_saveFailureChange.update(saveFailure ? saveFailure->attempt : 0);

    m_restoreAction->setEnabled(!m_selectedHandlers.isEmpty());
    m_inspector->showHandler(inspectedHandler(m_selectedHandlers, handlers));

    presentNewHandlerView();
    presentConfirmation();
}

// Shows the window's selection in the table; ids without a row stay in the selection.
void ContentView::renderSelection()
{
    QItemSelection wanted;
    const QList<store::URLHandler> &rows = m_model->handlers();
    const int lastColumn = HandlerTableModel::ColumnCount - 1;
    if (!m_selectedHandlers.isEmpty()) {
        for (int row = 0; row < rows.size(); ++row) {
            if (!m_selectedHandlers.contains(rows[row].id()))
                continue;
            // Neighbouring selected rows are joined into one range: rows 2, 3, 4 and 7 give the
            // ranges 2 to 4 and 7 to 7. The outer loop then goes on after the end of the range.
            int end = row;
            while (end + 1 < rows.size() && m_selectedHandlers.contains(rows[end + 1].id()))
                ++end;
            wanted.select(m_model->index(row, 0), m_model->index(end, lastColumn));
            row = end;
        }
    }
    QItemSelectionModel *selection = m_table->selectionModel();
    QSet<int> shownRows;
    for (const QModelIndex &index : selection->selectedRows())
        shownRows.insert(index.row());
    QSet<int> wantedRows;
    for (const QItemSelectionRange &range : wanted)
        for (int row = range.top(); row <= range.bottom(); ++row)
            wantedRows.insert(row);
    // Compared as sets of rows, because the same rows can be split into ranges in different ways.
    // The table's selection is replaced only when the rows really differ.
    if (shownRows != wantedRows)
        selection->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Replaces the whole selection with the ids of the selected rows. An id without a row, which
// renderSelection() leaves alone, is therefore dropped as soon as the user changes the selection.
void ContentView::takeSelectionFromTable()
{
    if (m_syncingTable)
        return;
    QSet<QUuid> ids;
    const QList<store::URLHandler> &rows = m_model->handlers();
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        if (index.row() < rows.size())
            ids.insert(rows[index.row()].id());
    setSelectedHandlers(ids);
}

void ContentView::headerSortChanged(int section, Qt::SortOrder order)
{
    if (m_syncingTable)
        return;
    const SortComparator::Key key =
        section == HandlerTableModel::SchemeColumn ? SortComparator::Key::urlScheme : SortComparator::Key::appName;
    // An order equal to the current one ends in setSortOrder() without a sort.
    setSortOrder(sortOrderForHeader(m_sortOrder, key, order));
}

// Runs in every render and compares the flag with the pointer, so it does nothing while the two
// agree.
void ContentView::presentNewHandlerView()
{
    if (m_showingNewHandlerSheet && !m_newHandlerView) {
        m_newHandlerView = new NewHandlerView(m_manager, this);
        connect(m_newHandlerView, &QDialog::finished, this, [this] {
            // The dialog is still emitting finished here, so it must not be deleted directly.
            // Clearing the pointer lets a later render create a fresh dialog.
            if (m_newHandlerView)
                m_newHandlerView->deleteLater();
            m_newHandlerView = nullptr;
            m_showingNewHandlerSheet = false;
            newHandlerSheetDismissed();
            m_renderLoop->scheduleRender();
        });
        m_newHandlerView->open();
    } else if (!m_showingNewHandlerSheet && m_newHandlerView) {
        // reject() emits finished before it returns, so the handler above has already cleared
        // m_newHandlerView after this line.
        m_newHandlerView->reject();
    }
}

// Works like presentNewHandlerView(). Cancel is both the default and the escape button, so neither
// Enter nor Esc starts a restore by accident.
void ContentView::presentConfirmation()
{
    if (m_showingConfirmation && !m_confirmation) {
        m_confirmation = platform::openMessageBox(
            this, {.objectName = QStringLiteral("restoreConfirmation"),
                   .icon = QMessageBox::Warning,
                   .title = tr("Restore Schemora"),
                   .text = tr("Restore Schemora"),
                   .informativeText = tr("Are you sure you wish to restore handling to the previous app?"),
                   .buttons = {{.text = tr("Restore"),
                                .role = QMessageBox::DestructiveRole,
                                .objectName = QStringLiteral("confirmRestoreButton")},
                               {.text = tr("Cancel"),
                                .role = QMessageBox::RejectRole,
                                .objectName = QStringLiteral("confirmCancelButton"),
                                .isDefault = true,
                                .isEscape = true}}});
        // The handler captures the box itself, because it clears m_confirmation while it runs.
        QMessageBox *box = m_confirmation;
        connect(box, &QMessageBox::finished, this, [this, box] {
            const bool restoring = platform::clickedRole(box) == QMessageBox::DestructiveRole;
            m_confirmation = nullptr;
            // The returned task is dropped on purpose: a QCoro task starts when called and carries
            // on without its Task object.
            if (restoring)
                restoreSelection();
            m_showingConfirmation = false;
            m_manager.setShowingRestoreConfirmation(false);
            m_renderLoop->scheduleRender();
        });
    } else if (!m_showingConfirmation && m_confirmation) {
        m_confirmation->reject();
    }
}

void ContentView::newHandlerSheetDismissed()
{
    m_manager.setShowingNewHandlerSheet(false);
}

void ContentView::mirrorNewHandlerSheetFlag(bool, bool newValue)
{
    // Sets the field directly instead of calling the setter: this runs within a render whose
    // present calls are still to come, so no further render is needed.
    m_showingNewHandlerSheet = newValue;
}

void ContentView::mirrorRestoreConfirmationFlag(bool, bool newValue)
{
    // A request without a selection is refused, and the store's flag goes back to false so that a
    // later request is seen as a change.
    if (!m_selectedHandlers.isEmpty())
        m_showingConfirmation = newValue;
    else if (newValue)
        m_manager.setShowingRestoreConfirmation(false);
}

// A save that failed is told in the window, once per failure; a later failure while the alert is
// open updates its text.
void ContentView::showSaveFailure()
{
    const std::optional<store::SaveFailure> failure = m_manager.lastSaveFailure();
    // Also reached when the number falls back to zero, that is when the store no longer reports a
    // failure; there is nothing to tell then.
    if (!failure)
        return;
    // The pointer alone does not prove an open alert: a closed one stays set until it is
    // destroyed. Only a visible alert can take the new text.
    if (m_saveFailureAlert && m_saveFailureAlert->isVisible()) {
        m_saveFailureAlert->setInformativeText(saveFailureText(*failure));
        return;
    }
    QMessageBox *alert = openSaveFailureAlert(this, *failure, [this] { m_manager.saveHandlers(); });
    // A closed alert may still exist while its successor opens.
    connect(alert, &QObject::destroyed, this, [this, alert] {
        // Only the address is compared. When destroyed is emitted, the message box part of the
        // object is already gone and must not be used.
        if (m_saveFailureAlert == alert)
            m_saveFailureAlert = nullptr;
    });
    m_saveFailureAlert = alert;
}

// The window can be destroyed during each wait, so self is checked after every co_await before a
// member is touched. With an empty selection the task ends without emitting
// restoreSelectionFinished.
QCoro::Task<> ContentView::restoreSelection()
{
    if (m_selectedHandlers.isEmpty())
        co_return;
    QPointer<ContentView> self(this);
    store::HandlerManager &manager = m_manager;
    // Lets the confirmation's finished handler run to its end and clear both flags before the
    // store begins to restore.
    co_await nextTurn();
    if (!self)
        co_return;
    co_await manager.restoreHandlers(m_selectedHandlers);
    if (!self)
        co_return;
    setSelectedHandlers({});
    Q_EMIT restoreSelectionFinished();
}

} // namespace mainwindow

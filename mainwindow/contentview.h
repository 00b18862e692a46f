#pragma once

#include "mainwindow/sortorder.h"
#include "platform/observation.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QSet>
#include <QUuid>

class QAction;
class QMessageBox;
class QSplitter;
class QTableView;
class QToolBar;

namespace store {
class HandlerManager;
}

namespace mainwindow {

class HandlerTableModel;
class InspectorPane;
class NewHandlerView;

// The main window: the table of entries with its inspector pane, the toolbar, the add dialog
// (NewHandlerView) and the restore confirmation. Widgets are rendered from the window's state
// and the store's observed properties; a change of either renders again on the next turn.
//
// Requests from outside the window (menu commands, the x-schemora URL) arrive through the
// store's flags showingNewHandlerSheet and showingRestoreConfirmation; the window copies each
// change into its own state and sets the store's flag back to false once it has handled it.
//
// Shortcuts: Ctrl+N and Ctrl+Backspace are carried by the toolbar actions while nothing else in
// the window does. An application whose menus carry the same shortcuts in this window calls
// setMenuOwnsShortcuts(true): the toolbar actions then drop theirs (their tooltips still name
// them), so Qt sees no ambiguous shortcut, and the menu route (store flag, then mirroring) opens
// the same dialog or confirmation.
class ContentView : public QMainWindow
{
    Q_OBJECT
public:
    explicit ContentView(store::HandlerManager &manager, QWidget *parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] const QSet<QUuid> &selectedHandlers() const { return m_selectedHandlers; }
    void setSelectedHandlers(const QSet<QUuid> &ids);
    [[nodiscard]] const SortOrder &sortOrder() const { return m_sortOrder; }
    // A different order sorts the store's list at once.
    void setSortOrder(const SortOrder &order);
    [[nodiscard]] bool showingNewHandlerSheet() const { return m_showingNewHandlerSheet; }
    void setShowingNewHandlerSheet(bool showing);
    [[nodiscard]] bool showingConfirmation() const { return m_showingConfirmation; }
    void setShowingConfirmation(bool showing);

    void setMenuOwnsShortcuts(bool menuOwns);
    [[nodiscard]] bool menuOwnsShortcuts() const { return m_menuOwnsShortcuts; }

    // The add dialog and the restore confirmation while shown, else null.
    [[nodiscard]] NewHandlerView *newHandlerView() const { return m_newHandlerView; }
    [[nodiscard]] QMessageBox *restoreConfirmation() const { return m_confirmation; }
    // The alert for a save that failed, while shown, else null.
    [[nodiscard]] QMessageBox *saveFailureAlert() const { return m_saveFailureAlert; }
    [[nodiscard]] QAction *restoreAction() const { return m_restoreAction; }
    [[nodiscard]] QAction *newAction() const { return m_newAction; }
    [[nodiscard]] HandlerTableModel *model() const { return m_model; }

    [[nodiscard]] bool renderPending() const;

    // The confirmation's "Restore": hands the selection to the store and empties it once the
    // store has finished. Returns at once.
    QCoro::Task<> restoreSelection();

Q_SIGNALS:
    void selectedHandlersChanged();
    // A restore task has ended and emptied the selection.
    void restoreSelectionFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void render();
    void renderSelection();
    void presentNewHandlerView();
    void presentConfirmation();
    void takeSelectionFromTable();
    void headerSortChanged(int section, Qt::SortOrder order);
    void shownTask();
    void updateShortcuts();
    void updateToolbarIcons();

    void newHandlerSheetDismissed();
    void mirrorNewHandlerSheetFlag(bool oldValue, bool newValue);
    void mirrorRestoreConfirmationFlag(bool oldValue, bool newValue);
    void showSaveFailure();

    store::HandlerManager &m_manager; // non-owning; the application's one store
    platform::RenderLoop *const m_renderLoop;
    platform::ChangeHandler<bool> m_newHandlerSheetFlagChange; // the store's showingNewHandlerSheet
    platform::ChangeHandler<bool> m_restoreFlagChange;
    platform::ChangeHandler<quint64> m_saveFailureChange; // the store's count of failed saves

    QSet<QUuid> m_selectedHandlers;
    SortOrder m_sortOrder = defaultSortOrder();
    bool m_showingNewHandlerSheet = false;
    bool m_showingConfirmation = false;
    bool m_menuOwnsShortcuts = false;
    bool m_syncingTable = false; // the render is writing the table; its signals are not the user's
    bool m_shownOnce = false;

    HandlerTableModel *const m_model;
    QSplitter *const m_splitter;
    QTableView *const m_table;
    InspectorPane *const m_inspector;
    QToolBar *const m_toolBar;
    QAction *const m_restoreAction;
    QAction *const m_newAction;
    NewHandlerView *m_newHandlerView = nullptr;   // while shown; deleted after closing
    QMessageBox *m_confirmation = nullptr;        // while shown; deleted after closing
    QMessageBox *m_saveFailureAlert = nullptr;    // while shown; deletes itself
};

} // namespace mainwindow

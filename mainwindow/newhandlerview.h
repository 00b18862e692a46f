#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "platform/observation.h"

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace store {
class HandlerManager;
}

namespace mainwindow {

class AppChoicesModel;

// The add dialog ("New Handler" in the File menu): the user picks a URL scheme the registry knows and an application that
// opens it, and Add makes that application the scheme's default through the store. Shown
// window-modal with open(); a new one for every opening. The pickers, caption and Add button
// are rendered from the dialog's state; every render asks the registry for all schemes once and
// for the chosen scheme's applications three times (list, caption, Add rule), with nothing
// cached here, and touches only the widgets whose content changed.
class NewHandlerView : public QDialog
{
    Q_OBJECT
public:
    explicit NewHandlerView(store::HandlerManager &manager, QWidget *parent = nullptr);
    ~NewHandlerView() override;

    [[nodiscard]] const QString &urlScheme() const { return m_urlScheme; }
    [[nodiscard]] const std::optional<QUrl> &appUrl() const { return m_appUrl; }
    [[nodiscard]] bool showingAlert() const { return m_showingAlert; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }

    // What the pickers write; each change renders again on the next turn of the event loop.
    void setUrlScheme(const QString &scheme);
    void setAppUrl(const std::optional<QUrl> &appUrl);

    // The Add button's action.
    void addNewHandler();

    [[nodiscard]] bool renderPending() const;

    // The alert's message texts, composed as plain text with the scheme inserted verbatim.
    [[nodiscard]] static QString duplicateText(const QString &scheme);
    [[nodiscard]] static QString noAppText(const QString &scheme);
    [[nodiscard]] static QString alreadyCurrentText();

Q_SIGNALS:
    // The preselection task of a showing has run (tests wait for it).
    void preselectionDone();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void renderSchemePicker(const QStringList &schemes);
    void renderAppChoices(const QList<QUrl> &apps);
    void renderCaption(const QList<QUrl> &apps);
    void renderButtonRow(const QList<QUrl> &apps);
    void renderAlert();
    void growToFit();
    void schemeChanged(const QString &oldValue, const QString &newValue);
    QCoro::Task<> preselectScheme();

    store::HandlerManager &m_manager; // non-owning; the application's one store
    platform::RenderLoop *const m_renderLoop;
    platform::ChangeHandler<QString> m_schemeChange;

    std::optional<QUrl> m_appUrl;
    QString m_urlScheme;
    bool m_showingAlert = false;
    std::optional<QString> m_error;

    QComboBox *const m_schemePicker;
    QComboBox *const m_appPicker;
    AppChoicesModel *const m_appChoices; // the application picker's rows
    QLabel *const m_caption;
    QPushButton *const m_cancelButton;
    QPushButton *const m_addButton;
    QMessageBox *m_alert = nullptr; // while shown; deletes itself after closing

    // What the pickers show, to touch them only when the answer changed.
    QStringList m_shownSchemes;
    bool m_pickersBuilt = false; // the first render fills both pickers, also with empty answers
};

} // namespace mainwindow

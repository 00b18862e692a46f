#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace platform {

// One button of a message box: a text with its role, or one of Qt's standard buttons (its text
// and role come from Qt then).
struct MessageBoxButton
{
    QString text = {};
    QMessageBox::ButtonRole role = QMessageBox::InvalidRole;
    QString objectName = {};
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    bool isDefault = false; // Return presses it; none marked: Qt picks the first accepting button
    bool isEscape = false;  // Escape and closing the window press it
};

struct MessageBoxContent
{
    QString objectName = {};
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title = {};
    QString text = {};
    QString informativeText = {};
    QList<MessageBoxButton> buttons = {{.standard = QMessageBox::Ok}};
    QString checkBoxText = {}; // a check box under the text, when not empty
    QString checkBoxObjectName = {};
    // QMessageBox wraps its informative text at a narrow width of its own choosing, so a sentence
    // comes out on three or four lines; the box gives the text at least this many pixels.
    int textWidth = 360;
};

// Every message box of Schemora: window-modal over `parent`, opened with open(), texts shown as
// plain text as they stand (they may carry names and messages from the system), deleted once
// closed. Connect to finished() to learn the answer (clickedRole()).
QMessageBox *openMessageBox(QWidget *parent, const MessageBoxContent &content);

// The role of the button that closed `box`; InvalidRole when it was closed without one (its
// window closed, or reject()).
[[nodiscard]] QMessageBox::ButtonRole clickedRole(const QMessageBox *box);

} // namespace platform

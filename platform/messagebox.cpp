#include "platform/messagebox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace platform {

namespace {

// A spacer across the bottom row gives the text `width` pixels.
void giveTextRoom(QMessageBox *box, int width)
{
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

QMessageBox *openMessageBox(QWidget *parent, const MessageBoxContent &content)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(content.objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(content.icon);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(content.title);
    box->setText(content.text);
    box->setInformativeText(content.informativeText);
    // setTextFormat() reaches the main text only: Qt shows the informative text as rich text, and
    // both open links outside, unless told otherwise.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        const QString shown = label->text();
        if (!shown.isEmpty() && (shown == content.text || shown == content.informativeText)) {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
        }
    }
    for (const MessageBoxButton &spec : content.buttons) {
        QPushButton *button = spec.standard != QMessageBox::NoButton ? box->addButton(spec.standard)
                                                                      : box->addButton(spec.text, spec.role);
        if (!button)
            continue;
        if (!spec.objectName.isEmpty())
            button->setObjectName(spec.objectName);
        if (spec.isDefault)
            box->setDefaultButton(button);
        if (spec.isEscape)
            box->setEscapeButton(button);
    }
    if (!content.checkBoxText.isEmpty()) {
        auto *check = new QCheckBox(content.checkBoxText, box);
        check->setObjectName(content.checkBoxObjectName);
        box->setCheckBox(check);
    }
    // Last: setting the icon, the informative text or the check box lays the box out anew.
    giveTextRoom(box, content.textWidth);
    box->open();
    return box;
}

QMessageBox::ButtonRole clickedRole(const QMessageBox *box)
{
    return box->buttonRole(box->clickedButton());
}

} // namespace platform

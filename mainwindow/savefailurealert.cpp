#include "mainwindow/savefailurealert.h"

#include "platform/messagebox.h"
#include "store/handlermanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

namespace mainwindow {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SaveFailureAlert", text);
}

} // namespace

QString saveFailureText(const store::SaveFailure &failure)
{
    QStringList quoted;
    for (const QString &scheme : failure.unsavedSchemes)
        quoted.append(QStringLiteral("\u201c%1\u201d").arg(scheme));
    const QString file = QDir::toNativeSeparators(failure.filePath);
    QString what;
    if (quoted.isEmpty())
        what = tr("Your changes were made, but Schemora could not write its list of changes to \u201c%1\u201d.").arg(file);
    else if (quoted.size() == 1)
        what = tr("The change to %1 was made, but Schemora could not write its list of changes to \u201c%2\u201d.")
                   .arg(quoted.first(), file);
    else
        what = tr("The changes to %1 were made, but Schemora could not write its list of changes to \u201c%2\u201d.")
                   .arg(quoted.join(QStringLiteral(", ")), file);
    const QString keep = quoted.size() == 1
        ? tr("Schemora keeps the list while it runs and writes it with the next save that succeeds. If it quits "
             "before then, the list will not hold this change, and Schemora cannot restore it.")
        : tr("Schemora keeps the list while it runs and writes it with the next save that succeeds. If it quits "
             "before then, the list will not hold these changes, and Schemora cannot restore them.");
    return what + QStringLiteral("\n\n") + keep + u' '
           + tr("Check that the folder can be written to, then choose Try Again.");
}

QMessageBox *openSaveFailureAlert(QWidget *window, const store::SaveFailure &failure, std::function<void()> tryAgain)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("saveFailureAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Could Not Save the List"));
    box->setText(tr("Could Not Save the List"));
    box->setInformativeText(saveFailureText(failure));
    QPushButton *retry = box->addButton(tr("Try Again"), QMessageBox::AcceptRole);
    retry->setObjectName(QStringLiteral("saveFailureTryAgainButton"));
    QPushButton *ok = box->addButton(QMessageBox::Ok);
    ok->setObjectName(QStringLiteral("saveFailureOkButton"));
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setWindowModality(Qt::WindowModal);
    platform::giveTextRoom(box, 420);
    QObject::connect(box, &QMessageBox::finished, box, [box, retry, tryAgain = std::move(tryAgain)] {
        if (box->clickedButton() == retry && tryAgain)
            tryAgain();
    });
    box->open();
    return box;
}

} // namespace mainwindow

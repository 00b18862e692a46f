/*
 * Builds the warning for a list of changes that could not be written. saveFailureText() composes
 * the message from the failure's schemes and path, and openSaveFailureAlert() puts it in a box and
 * returns without waiting for an answer. The retry callback lives in the connection to the box
 * until the user closes it.
 */
#include "mainwindow/savefailurealert.h"

#include "platform/messagebox.h"
#include "store/handlermanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>

namespace mainwindow {

namespace {

// A free function has no class to give a translation context, so it is named here; it must match
// the catalogue's, or the source text is shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("SaveFailureAlert", text);
}

} // namespace

QString saveFailureText(const store::SaveFailure &failure)
{
    // The count picks the wording: none gives "Your changes", one the singular, and http with
    // mailto gives “http”, “mailto” in the plural.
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
    // An empty list takes the plural here too, to agree with "Your changes" above.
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
    QMessageBox *box = platform::openMessageBox(
        window, {.objectName = QStringLiteral("saveFailureAlert"),
                 .icon = QMessageBox::Warning,
                 .title = tr("Could Not Save the List"),
                 .text = tr("Could Not Save the List"),
                 .informativeText = saveFailureText(failure),
                 .buttons = {{.text = tr("Try Again"), .role = QMessageBox::AcceptRole,
                              .objectName = QStringLiteral("saveFailureTryAgainButton")},
                             {.objectName = QStringLiteral("saveFailureOkButton"), .standard = QMessageBox::Ok,
                              .isDefault = true, .isEscape = true}},
                 .textWidth = 420});
    // As the context object, the box ends the connection when it is destroyed. finished comes for
    // OK and Escape too, so the role decides; an empty callback is skipped because calling it
    // would throw. What the callback captures must outlive the box.
    QObject::connect(box, &QMessageBox::finished, box, [box, tryAgain = std::move(tryAgain)] {
        if (platform::clickedRole(box) == QMessageBox::AcceptRole && tryAgain)
            tryAgain();
    });
    return box;
}

} // namespace mainwindow

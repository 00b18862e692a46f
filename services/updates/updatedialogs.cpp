/*
 * Builds the dialogs of the update check: an offer of a new version, the short answers and a
 * window shown while the check runs. Each function creates its dialog, shows it and returns at
 * once with the pointer, so the outcome arrives through the dialog's signals. The short answers
 * share messageBox(), while the offer and the checking window lay out their own widgets. Versions
 * and reasons from outside pass through shortText() first, and release notes arrive as
 * ReleaseNotes, never as markup.
 */
#include "services/updates/updatedialogs.h"

#include "platform/links.h"
#include "platform/messagebox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace services::updates {

namespace {

// Wide enough that the answers' sentences do not wrap after every few words.
constexpr int kMinimumWidth = 360;
// Longest texts from the feed or the server shown in a label or a message.
constexpr int kMaxVersionLength = 64;
constexpr int kMaxReasonLength = 600;

// Release notes come from the network: no image or style sheet is ever loaded, not even from a
// local file. The notes carry none (writeReleaseNotes), and the document and its view refuse
// all the same, since QTextDocument falls back to reading local files when its loader gives nothing.
class ReleaseNotesDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Covers what is asked of the view itself, as ReleaseNotesDocument covers the document; an invalid
// QVariant stands for no resource.
class ReleaseNotesView : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Gives the answers one title and width. It does not shorten its texts, so callers pass anything
// from the feed or the server through shortText() first.
QMessageBox *messageBox(QWidget *parent, const QString &objectName, QMessageBox::Icon icon, const QString &text,
                        const QString &informative)
{
    return platform::openMessageBox(parent, {.objectName = objectName,
                                             .icon = icon,
                                             .title = QObject::tr("Software Update"),
                                             .text = text,
                                             .informativeText = informative,
                                             .textWidth = kMinimumWidth});
}

} // namespace

// The dialog deletes itself when closed, so a caller that keeps the pointer has to watch for its
// destruction. This function does not test item.downloadPage; whether to call it or
// showNoDownloadPage() is the caller's choice.
QDialog *showUpdateAvailable(QWidget *parent, const AppcastItem &item, const ReleaseNotes &releaseNotes,
                             const QString &appName, const QString &currentDisplayVersion)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("updateAvailableDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QObject::tr("Software Update"));
    dialog->setMinimumWidth(kMinimumWidth + 60);

    auto *layout = new QVBoxLayout(dialog);

    auto *headline = new QLabel(QObject::tr("A new version of %1 is available!").arg(appName), dialog);
    headline->setObjectName(QStringLiteral("updateHeadline"));
    headline->setTextFormat(Qt::PlainText);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    layout->addWidget(headline);

    // One arg() call with three values replaces the markers in a single pass. With chained calls a
    // "%3" inside the feed's version would be taken for a marker.
    QString informative = QObject::tr("%1 %2 is now available—you have %3.")
                              .arg(appName, shortText(item.displayVersion, kMaxVersionLength), currentDisplayVersion);
    if (item.publicationDate.isValid())
        informative += QLatin1Char(' ')
            + QObject::tr("Released %1.").arg(QLocale().toString(item.publicationDate.date(), QLocale::LongFormat));
    auto *details = new QLabel(informative, dialog);
    details->setObjectName(QStringLiteral("updateDetails"));
    // A label guesses the format by default, and a version holding tags would be drawn as rich
    // text.
    details->setTextFormat(Qt::PlainText);
    details->setWordWrap(true);
    layout->addWidget(details);

    if (!releaseNotes.isEmpty()) {
        auto *notes = new ReleaseNotesView(dialog);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        // Otherwise a click would make the view navigate to the address itself and replace the
        // notes. anchorClicked is still emitted, and the connection below relies on it.
        notes->setOpenLinks(false);
        notes->setOpenExternalLinks(false);
        // The view is the document's parent and so its owner; setDocument() does not take
        // ownership.
        auto *document = new ReleaseNotesDocument(notes);
        writeReleaseNotes(*document, releaseNotes);
        // The document is laid out once when set: at about the width it will have, not at the
        // view's first, narrow size (a narrow layout costs several times as much).
        notes->resize(kMinimumWidth + 40, 200);
        // Comes after the writing and the resize, so that the view meets a complete document at
        // its likely width.
        notes->setDocument(document);
        // A link in the notes opens in the browser, and only when it is a web address.
        QObject::connect(notes, &QTextBrowser::anchorClicked, notes,
                         [](const QUrl &url) { platform::Links::openInBrowser(url); });
        layout->addWidget(notes, 1);
    }

    // Independent of the notes above: a feed may give the text, the address, both or neither.
    if (platform::Links::isWebAddress(item.releaseNotesUrl)) {
        auto *link = new QPushButton(QObject::tr("Release Notes…"), dialog);
        link->setObjectName(QStringLiteral("releaseNotesLink"));
        link->setToolTip(shortText(item.releaseNotesUrl.toDisplayString(), 200));
        // Copied because the click comes after this function has returned, when the caller's
        // `item` may be gone.
        const QUrl url = item.releaseNotesUrl;
        QObject::connect(link, &QPushButton::clicked, link, [url] { platform::Links::openInBrowser(url); });
        layout->addWidget(link, 0, Qt::AlignLeft);
    }

    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *download = buttons->addButton(QObject::tr("Download"), QDialogButtonBox::AcceptRole);
    download->setObjectName(QStringLiteral("downloadButton"));
    download->setDefault(true);
    QPushButton *later = buttons->addButton(QObject::tr("Later"), QDialogButtonBox::RejectRole);
    later->setObjectName(QStringLiteral("laterButton"));
    layout->addWidget(buttons);

    // Copied for the same reason as the notes' address.
    const QUrl page = item.downloadPage;
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, page] {
        // Both steps run within the click: the page is handed to the browser, then accept() closes
        // the dialog, which WA_DeleteOnClose destroys.
        platform::Links::openInBrowser(page);
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // Window-modal and without waiting: open() returns at once, unlike exec().
    dialog->open();
    return dialog;
}

// Reads the notes on the calling thread, just before showing them. A caller that wants this done
// elsewhere can run boundReleaseNotes() there and pass the result to the other overload.
QDialog *showUpdateAvailable(QWidget *parent, const AppcastItem &item, const QString &appName,
                             const QString &currentDisplayVersion)
{
    return showUpdateAvailable(parent, item, boundReleaseNotes(item.releaseNotes), appName, currentDisplayVersion);
}

QDialog *showUpToDate(QWidget *parent, const QString &appName, const QString &currentDisplayVersion)
{
    return messageBox(parent, QStringLiteral("upToDateDialog"), QMessageBox::Information,
                      QObject::tr("You’re up to date!"),
                      QObject::tr("%1 %2 is currently the newest version available.").arg(appName, currentDisplayVersion));
}

// The reason may be long or span several lines; it is reduced to one line of at most 600
// characters.
QDialog *showCheckFailed(QWidget *parent, const QString &appName, const QString &reason)
{
    return messageBox(parent, QStringLiteral("checkFailedDialog"), QMessageBox::Warning,
                      QObject::tr("%1 could not check for updates.").arg(appName),
                      shortText(reason, kMaxReasonLength));
}

// The counterpart of showUpdateAvailable() for an item that cannot be downloaded: it names the
// version, cut to 64 characters, and offers no link.
QDialog *showNoDownloadPage(QWidget *parent, const AppcastItem &item, const QString &appName)
{
    return messageBox(parent, QStringLiteral("noDownloadPageDialog"), QMessageBox::Warning,
                      QObject::tr("%1 %2 is available, but it has no usable download page.")
                          .arg(appName, shortText(item.displayVersion, kMaxVersionLength)),
                      QObject::tr("The update feed gives no web address to download it from. "
                                  "Please try again later."));
}

// Unlike the offer this dialog does not delete itself: cancelling only hides it, and it lives
// until the caller or its parent destroys it. The caller has to close it when the check ends, as
// nothing here does.
QDialog *showChecking(QWidget *parent, const QString &appName)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("checkingDialog"));
    dialog->setWindowTitle(QObject::tr("Software Update"));
    dialog->setMinimumWidth(kMinimumWidth);
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(QObject::tr("Checking for updates to %1…").arg(appName), dialog);
    label->setObjectName(QStringLiteral("checkingLabel"));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto *busy = new QProgressBar(dialog);
    busy->setObjectName(QStringLiteral("checkingProgress"));
    busy->setRange(0, 0); // no measure of how far: a busy indicator
    busy->setTextVisible(false);
    layout->addWidget(busy);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelCheckButton"));
    // Cancel stops nothing by itself; the caller learns of it from the dialog's rejected() signal.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // show() and not open(), so the parent window stays usable while the check runs.
    dialog->show();
    return dialog;
}

} // namespace services::updates

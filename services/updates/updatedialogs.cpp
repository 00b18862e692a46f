#include "services/updates/updatedialogs.h"

#include "platform/links.h"
#include "platform/messagebox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QVBoxLayout>

namespace services::updates {

namespace {

// Wide enough that the answers' sentences do not wrap after every few words.
constexpr int kMinimumWidth = 360;

// Release notes come from the network: no image or style sheet is ever loaded, not even from a
// local file. The document itself refuses, since QTextDocument falls back to reading local files
// when its view's loader gives nothing.
class ReleaseNotesDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

class ReleaseNotesView : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int, const QUrl &) override { return {}; }
};

void clearBackgroundImage(QTextFormat &format)
{
    format.clearProperty(QTextFormat::BackgroundImageUrl);
}

void clearFrameImages(QTextFrame *frame)
{
    QTextFrameFormat format = frame->frameFormat();
    if (format.hasProperty(QTextFormat::BackgroundImageUrl)) {
        clearBackgroundImage(format);
        frame->setFrameFormat(format);
    }
    for (QTextFrame *child : frame->childFrames())
        clearFrameImages(child);
}

// Qt's image handler loads an <img> source straight from the file system when the document gives
// nothing, and background images are fetched the same way: images leave before any layout runs.
void removeImages(QTextDocument &document)
{
    struct Span
    {
        int position;
        int length;
        bool image;
    };
    QList<Span> spans;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        if (blockFormat.hasProperty(QTextFormat::BackgroundImageUrl)) {
            clearBackgroundImage(blockFormat);
            QTextCursor(block).setBlockFormat(blockFormat);
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.hasProperty(QTextFormat::BackgroundImageUrl))
                spans.append({fragment.position(), fragment.length(), format.isImageFormat()});
        }
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (auto it = spans.crbegin(); it != spans.crend(); ++it) { // from the end: positions stay valid
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        if (it->image) {
            cursor.removeSelectedText();
        } else {
            QTextCharFormat format = cursor.charFormat();
            clearBackgroundImage(format);
            cursor.setCharFormat(format);
        }
    }
    cursor.endEditBlock();
    clearFrameImages(document.rootFrame());
}

QMessageBox *messageBox(QWidget *parent, const QString &objectName, QMessageBox::Icon icon, const QString &text,
                        const QString &informative)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowTitle(QObject::tr("Software Update"));
    box->setText(text);
    box->setInformativeText(informative);
    box->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Ok);
    platform::giveTextRoom(box, kMinimumWidth);
    box->open();
    return box;
}

} // namespace

QDialog *showUpdateAvailable(QWidget *parent, const AppcastItem &item, const QString &appName,
                             const QString &currentDisplayVersion)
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

    QString informative = QObject::tr("%1 %2 is now available—you have %3.")
                              .arg(appName, item.displayVersion, currentDisplayVersion);
    if (item.publicationDate.isValid())
        informative += QLatin1Char(' ')
            + QObject::tr("Released %1.").arg(QLocale().toString(item.publicationDate.date(), QLocale::LongFormat));
    auto *details = new QLabel(informative, dialog);
    details->setObjectName(QStringLiteral("updateDetails"));
    details->setTextFormat(Qt::PlainText);
    details->setWordWrap(true);
    layout->addWidget(details);

    if (!item.releaseNotes.isEmpty()) {
        auto *notes = new ReleaseNotesView(dialog);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        notes->setOpenLinks(false);
        notes->setOpenExternalLinks(false);
        auto *document = new ReleaseNotesDocument(notes);
        if (Qt::mightBeRichText(item.releaseNotes)) {
            document->setHtml(item.releaseNotes);
            removeImages(*document);
        } else {
            document->setPlainText(item.releaseNotes);
        }
        notes->setDocument(document);
        // A link in the notes opens in the browser, and only when it is a web address.
        QObject::connect(notes, &QTextBrowser::anchorClicked, notes,
                         [](const QUrl &url) { platform::Links::openInBrowser(url); });
        layout->addWidget(notes, 1);
    }

    if (platform::Links::isWebAddress(item.releaseNotesUrl)) {
        auto *link = new QPushButton(QObject::tr("Release Notes…"), dialog);
        link->setObjectName(QStringLiteral("releaseNotesLink"));
        link->setToolTip(item.releaseNotesUrl.toDisplayString());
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

    const QUrl page = item.downloadPage;
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, page] {
        platform::Links::openInBrowser(page);
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    dialog->open();
    return dialog;
}

QDialog *showUpToDate(QWidget *parent, const QString &appName, const QString &currentDisplayVersion)
{
    return messageBox(parent, QStringLiteral("upToDateDialog"), QMessageBox::Information,
                      QObject::tr("You’re up to date!"),
                      QObject::tr("%1 %2 is currently the newest version available.").arg(appName, currentDisplayVersion));
}

QDialog *showCheckFailed(QWidget *parent, const QString &appName, const QString &reason)
{
    return messageBox(parent, QStringLiteral("checkFailedDialog"), QMessageBox::Warning,
                      QObject::tr("%1 could not check for updates.").arg(appName), reason);
}

} // namespace services::updates

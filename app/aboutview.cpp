#include "app/aboutview.h"

#include "platform/links.h"

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

namespace app {

namespace {

QLabel *plainLabel(const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText); // data is shown verbatim, never as markup
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

void useCaptionFont(QLabel *label)
{
    QFont font = label->font();
    font.setPointSizeF(qMax(7.0, font.pointSizeF() * 0.8));
    label->setFont(font);
}

QLabel *makeCredit(QWidget *parent)
{
    const std::optional<QUrl> url = platform::Links::creditUrl();
    if (!url)
        return nullptr;
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("aboutCredit"));
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    const QString title = QCoreApplication::translate("AboutView", platform::Links::creditTitle().toUtf8().constData());
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(url->toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()));
    label->setToolTip(url->toString());
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [url = *url] { platform::Links::openInBrowser(url); });
    useCaptionFont(label);
    return label;
}

} // namespace

AboutView::AboutView(BundleProvider bundle, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_bundle(std::move(bundle))
    , m_icon(new QLabel(this))
    , m_name(plainLabel("aboutName", this))
    , m_version(plainLabel("aboutVersion", this))
    , m_copyright(plainLabel("aboutCopyright", this))
    , m_credit(makeCredit(this))
{
    setObjectName(QStringLiteral("about"));
    // The window shows no title of its own; the content says what it is.
    setWindowTitle(QString());
    setFixedSize(contentWidth, contentHeight);

    m_icon->setObjectName(QStringLiteral("aboutIcon"));
    m_icon->setFixedSize(iconSize, iconSize);
    m_icon->setAlignment(Qt::AlignCenter);

    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    useCaptionFont(m_version);
    useCaptionFont(m_copyright);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addStretch(1);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_name);
    layout->addWidget(m_version);
    layout->addWidget(m_copyright);
    if (m_credit)
        layout->addWidget(m_credit);
    layout->addStretch(1);

    auto *close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    render();
}

QString AboutView::infoString(const QString &key) const
{
    return m_bundle ? m_bundle().infoString(key) : QString();
}

void AboutView::render()
{
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        m_icon->clear();
    else
        m_icon->setPixmap(icon.pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));

    m_name->setText(infoString(QStringLiteral("CFBundleName")));
    m_version->setText(tr("Version %1 (%2)")
                           .arg(infoString(QStringLiteral("CFBundleShortVersionString")),
                                infoString(QStringLiteral("CFBundleVersion"))));
    m_copyright->setText(infoString(QStringLiteral("NSHumanReadableCopyright")));
}

void AboutView::showEvent(QShowEvent *event)
{
    render();
    QWidget::showEvent(event);
}

} // namespace app

/*
 * Builds a small fixed-size window of centred rows and keeps long texts inside it. The constructor
 * creates the labels and ends with render(), which showEvent() calls again. render() writes the
 * full bundle texts into the labels; fitRows() then reads them back, measures them through
 * fitText() and replaces those that do not fit. That order matters: after fitRows() a label may
 * hold a cut text, so it has to be refilled before the next fitting.
 */
#include "app/aboutview.h"

#include "platform/links.h"

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTextLayout>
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

// Takes 80 percent of the label's present size, but no less than 7 points: 10 gives 8, while 8
// would give 6.4 and becomes 7. A second call on the same label would shrink it further.
void useCaptionFont(QLabel *label)
{
    QFont font = label->font();
    font.setPointSizeF(qMax(7.0, font.pointSizeF() * 0.8));
    label->setFont(font);
}

QString creditTitle()
{
    // The title itself is the lookup key, so without a translation it comes back unchanged.
    return QCoreApplication::translate("AboutView", platform::Links::creditTitle().toUtf8().constData());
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
    const QString title = creditTitle();
    // Both values go in with one arg() call, so percent escapes in the address, such as %20, are
    // not taken for place markers.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(url->toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()));
    label->setToolTip(url->toString());
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links go through the handler below instead of being opened by the label itself.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [url = *url] { platform::Links::openInBrowser(url); });
    useCaptionFont(label);
    return label;
}

constexpr int rowSpacing = 10;
constexpr int sideMargin = 12;

// `text` laid out in `width` as a label shows it, at most `maxLines` lines: words break where they
// must, and a cut text ends in an ellipsis. The lines, and whether the text came out unchanged.
struct FittedText
{
    QStringList lines;
    bool asWritten = true;
};

// Expects maxLines of at least 1: with 0 the test for the last line would never match and the text
// would run on without a limit. Empty text counts as one empty line.
FittedText fitText(const QString &text, const QFont &font, int width, int maxLines)
{
    FittedText fitted;
    if (text.isEmpty()) {
        fitted.lines << QString();
        return fitted;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // With maxLines 2 the first line is stored as it is. The second meets this test, as one
        // line is stored by then; if text remains after it, everything from its start on becomes
        // one shortened line.
        if (fitted.lines.size() == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
            // The last line that fits takes the rest, cut short.
            fitted.lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            fitted.asWritten = false;
            break;
        }
        fitted.lines << part;
        // A word wider than the row is broken inside: the label would not do that by itself.
        if (line.naturalTextWidth() > width || (!part.isEmpty() && !part.back().isSpace()
                                                && line.textStart() + line.textLength() < text.size()
                                                && !text.at(line.textStart() + line.textLength()).isSpace()))
            fitted.asWritten = false;
    }
    layout.endLayout();
    return fitted;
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
    // Task lists and window switchers tell it from the main window by this.
    setWindowTitle(tr("About Schemora"));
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
    layout->setSpacing(rowSpacing);
    // No margin above or below: fitRows() counts only the icon, the gaps and the rows against
    // contentHeight.
    layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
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

    // Comes last because the fitting measures with the labels' final fonts.
    render();
}

QString AboutView::infoString(const QString &key) const
{
    // An empty provider is tested for first, since calling an empty std::function throws.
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
    fitRows();
}

void AboutView::fitRows()
{
    struct Row
    {
        QLabel *label;
        QString text;
        int lines;
    };
    // 284 - 2 * 12 = 260 pixels, the width left between the side margins.
    const int width = contentWidth - 2 * sideMargin;
    // Shows `row` in at most row.lines lines; answers the height that the label then needs.
    const auto place = [this, width](const Row &row) {
        const FittedText fitted = fitText(row.text, row.label->font(), width, row.lines);
        const bool credit = row.label == m_credit;
        if (credit) {
            QStringList escaped;
            for (const QString &line : fitted.lines)
                escaped << line.toHtmlEscaped();
            const QString title = fitted.asWritten ? row.text.toHtmlEscaped() : escaped.join(QStringLiteral("<br>"));
            // m_credit exists only if creditUrl() gave an address at construction; the dereference
            // relies on that still being so.
            m_credit->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                  .arg(platform::Links::creditUrl()->toString(QUrl::FullyEncoded).toHtmlEscaped(), title));
        } else {
            row.label->setText(fitted.asWritten ? row.text : fitted.lines.join(QLatin1Char('\n')));
            row.label->setToolTip(fitted.asWritten ? QString() : row.text);
        }
        // Measured after the text is set, so each call of place() also changes what the label
        // shows.
        return row.label->heightForWidth(width);
    };

    // The order in which rows give up a line when the texts do not fit: the fixed credit sentence
    // first, then the copyright, then the name.
    QList<Row> rows{{m_name, m_name->text(), 2}, {m_version, m_version->text(), 1},
                    {m_copyright, m_copyright->text(), 3}};
    if (m_credit)
        rows.append({m_credit, creditTitle(), 2});
    for (Row &row : rows)
        row.lines = int(fitText(row.text, row.label->font(), width, row.lines).lines.size());
    const auto height = [&rows, &place] {
        // One gap above each row: with four rows 64 + 4 * 10 = 104, which leaves 86 of the 190
        // pixels for text.
        int total = iconSize + rowSpacing * int(rows.size());
        for (const Row &row : rows)
            total += place(row);
        return total;
    };
    for (const int cut : {3, 2, 0, 3, 2, 0}) {
        if (height() <= contentHeight)
            break;
        if (cut < rows.size() && rows[cut].lines > 1)
            --rows[cut].lines;
    }
    // Places the rows once more because no height() call follows the last cut, then fixes the
    // heights so that the layout cannot squeeze a row.
    for (const Row &row : rows)
        row.label->setFixedHeight(place(row));
}

void AboutView::showEvent(QShowEvent *event)
{
    render();
    QWidget::showEvent(event);
}

} // namespace app

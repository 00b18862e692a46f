/*
 * Shows one entry in a pane: its application and the one it replaced, each with icon, name and
 * wrapping path. inspectedHandler() turns a selection into an entry; showHandler() then turns the
 * stack to the placeholder, or has fill() write the rows and turns it to the form. The widgets are
 * built once in the constructor and afterwards only refilled, shown or hidden. WrappingLabel
 * measures and paints through the same layout routine, so the height it asks for fits the lines it
 * draws.
 */
#include "mainwindow/inspectorpane.h"

#include "mainwindow/iconrenderer.h"
#include "platform/urlschemeregistry.h"

#include <QAction>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace mainwindow {

std::optional<store::URLHandler> inspectedHandler(const QSet<QUuid> &selection, const QList<store::URLHandler> &handlers)
{
    if (selection.isEmpty())
        return std::nullopt;
    // QSet has no defined order, so with several ids selected the one picked here is arbitrary and
    // may differ between runs.
    const QUuid id = *selection.begin();
    for (const store::URLHandler &h : handlers)
        if (h.id() == id)
            return h;
    return std::nullopt;
}

QString wrappablePath(const QString &path)
{
    QString out;
    // An estimate, not a limit: "/opt/a.b" has 8 characters, reserves 10 and ends with 11, so the
    // string may still have to grow.
    out.reserve(path.size() + path.size() / 4);
    for (QChar c : path) {
        out += c;
        // A line may break after a folder and inside a reverse-DNS desktop file name
        // ("org.example.Mail.desktop"), which has no blank of its own.
        if (c == u'/' || c == u'.' || c == u'-' || c == u'_')
            out += QChar(0x200B); // zero-width space
    }
    return out;
}

namespace {

QLabel *pathLabel(QWidget *parent)
{
    auto *label = new WrappingLabel(parent);
    makePathCopyable(label);
    return label;
}

// QIcon never enlarges a picture; a small one is scaled up so the whole image fills the frame.
QPixmap scaledToFrame(const QIcon &icon, QSize frame, qreal ratio)
{
    QPixmap pixmap = icon.pixmap(frame, ratio);
    if (pixmap.isNull() || pixmap.deviceIndependentSize() == QSizeF(frame))
        return pixmap;
    // Scaled in device pixels, then marked with the ratio: at ratio 2 a 16 by 16 picture becomes
    // 48 by 48 pixels and measures 24 by 24 in the layout. Without the mark it would count as 48
    // by 48 and overflow the icon label.
    pixmap = pixmap.scaled(frame * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

WrappingLabel::WrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal WrappingLabel::layOut(QTextLayout &layout, qreal width) const
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.beginLayout();
    qreal height = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The floor of 1 covers a label no wider than its margins, where the width passed in is
        // zero or negative.
        line.setLineWidth(std::max<qreal>(1, width));
        if (!std::exchange(first, false))
            height += fontMetrics().leading();
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    QTextLayout layout(text());
    return int(std::ceil(layOut(layout, width - m.left() - m.right()))) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    // One line where the text is short; a wrapped block of moderate width where it is long.
    const int natural = fontMetrics().horizontalAdvance(text()) + 1;
    // With an average character 7 wide the text is capped at 280, so a path 500 wide asks for 280
    // and the height of its wrapped lines. The margins are added because heightForWidth() takes
    // them off again.
    const int width = std::min(natural, fontMetrics().averageCharWidth() * 40) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Any width will do: the text wraps to it, even inside a word.
    const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    return {fontMetrics().averageCharWidth() * 2 + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    // Takes off the same margins as heightForWidth(); another width here would move the line
    // breaks and could overrun the height.
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout(text());
    layOut(layout, area.width());
    QPainter painter(this);
    // QLabel's own painting is not called, so the text colour has to be taken from the palette
    // here.
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, area.topLeft());
}

void setDimmed(QWidget *widget)
{
    QPalette palette = widget->palette();
    // WindowText is the role a label draws its text in by default. Without a colour group,
    // setColor() changes the active, inactive and disabled looks alike.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

void makePathCopyable(QLabel *label)
{
    // The shown text carries invisible break points; selecting it would copy them along, so the
    // path is copied whole from the label's context menu instead.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copy = new QAction(QObject::tr("Copy Path"), label);
    // NewHandlerView::renderCaption() finds the action by this name.
    copy->setObjectName(QStringLiteral("copyPathAction"));
    QObject::connect(copy, &QAction::triggered, label, [label] {
        // Never empties the clipboard: a label without a path has nothing to copy.
        const QString path = label->property("pathText").toString();
        if (!path.isEmpty())
            QGuiApplication::clipboard()->setText(path);
    });
    label->addAction(copy);
}

InspectorPane::InspectorPane(platform::URLSchemeRegistry &registry, QWidget *parent)
    : QWidget(parent)
    , m_registry(registry)
    , m_stack(new QStackedWidget(this))
    , m_placeholder(new QLabel(tr("Select an item."), m_stack))
    , m_scroll(new QScrollArea(m_stack))
    , m_form(new QWidget)
{
    setObjectName(QStringLiteral("inspector"));
    m_stack->setObjectName(QStringLiteral("inspectorStack"));
    m_placeholder->setObjectName(QStringLiteral("inspectorPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    // Long names and paths wrap to the pane's width; the pane scrolls when they need more height.
    m_scroll->setObjectName(QStringLiteral("inspectorForm"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Makes the form follow the viewport's width; at a width of its own the labels would not wrap
    // to the pane.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_form->setObjectName(QStringLiteral("inspectorFormContent"));
    m_form->setAutoFillBackground(false);

    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);

    auto *appSection = new QGroupBox(tr("App"), m_form);
    appSection->setObjectName(QStringLiteral("inspectorAppSection"));
    auto *appLayout = new QVBoxLayout(appSection);
    // The row widget holds only icon and name. The path label is a child of the section, so both
    // are added to this layout.
    m_app = makeAppRow(appSection, QStringLiteral("inspectorApp"));
    appLayout->addWidget(m_app.icon->parentWidget());
    appLayout->addWidget(m_app.path);

    auto *previousSection = new QGroupBox(tr("Original App"), m_form);
    previousSection->setObjectName(QStringLiteral("inspectorOriginalSection"));
    auto *previousLayout = new QVBoxLayout(previousSection);
    m_previous = makeAppRow(previousSection, QStringLiteral("inspectorOriginal"));
    m_previousRow = m_previous.icon->parentWidget();
    previousLayout->addWidget(m_previousRow);
    previousLayout->addWidget(m_previous.path);
    m_none = new QLabel(tr("None"), previousSection);
    m_none->setObjectName(QStringLiteral("inspectorOriginalNone"));
    setDimmed(m_none);
    previousLayout->addWidget(m_none);

    formLayout->addWidget(appSection);
    formLayout->addWidget(previousSection);
    formLayout->addStretch(1);

    m_stack->addWidget(m_placeholder);
    // The scroll area takes ownership of the form, which was made without a parent. Qt wants the
    // form's layout in place before this call.
    m_scroll->setWidget(m_form);
    m_stack->addWidget(m_scroll);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_stack);
    showHandler(std::nullopt);
}

InspectorPane::AppRow InspectorPane::makeAppRow(QWidget *parent, const QString &prefix)
{
    auto *row = new QWidget(parent);
    row->setObjectName(prefix + QStringLiteral("Row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    AppRow result{new QLabel(row), new WrappingLabel(row), pathLabel(parent)};
    result.icon->setObjectName(prefix + QStringLiteral("Icon"));
    result.icon->setFixedSize(24, 24);
    result.icon->setAlignment(Qt::AlignCenter);
    result.name->setObjectName(prefix + QStringLiteral("Name"));
    result.path->setObjectName(prefix + QStringLiteral("Path"));
    layout->addWidget(result.icon, 0, Qt::AlignVCenter);
    layout->addWidget(result.name, 1, Qt::AlignVCenter);
    return result;
}

void InspectorPane::fill(const AppRow &row, const QUrl &url, const QString &name)
{
    const QString path = platform::URLSchemeRegistry::pathText(url);
    const QIcon icon = m_registry.iconForFile(path);
    QPixmap picture = scaledToFrame(icon, QSize(24, 24), devicePixelRatioF());
    // An icon file that holds no image shows the generic application icon, not a blank.
    if (picture.isNull())
        picture = scaledToFrame(genericApplicationIcon(), QSize(24, 24), devicePixelRatioF());
    row.icon->setPixmap(picture);
    row.name->setText(name);
    row.path->setText(wrappablePath(path));
    // Set together with the text, because "Copy Path" reads this property and not the label's
    // text.
    row.path->setProperty("pathText", path);
}

void InspectorPane::showHandler(const std::optional<store::URLHandler> &handler)
{
    if (!handler) {
        // The form keeps the last entry's contents, unseen, until the next entry is filled in.
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    fill(m_app, handler->appUrl(), handler->appName(m_registry));
    const std::optional<QUrl> &previous = handler->previousAppUrl();
    if (previous)
        fill(m_previous, *previous, store::displayName(*previous, m_registry));
    // Shows either the row and its path or "None". Without an earlier application m_previous is
    // not refilled, so hiding it keeps the last entry's data out of sight.
    m_previousRow->setVisible(previous.has_value());
    m_previous.path->setVisible(previous.has_value());
    m_none->setVisible(!previous.has_value());
    m_stack->setCurrentWidget(m_scroll);
}

} // namespace mainwindow

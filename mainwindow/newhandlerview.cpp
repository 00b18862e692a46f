/*
 * Runs the dialog that adds an entry for a URL scheme and an application. The setters store a
 * choice and schedule a render; render() then brings pickers, caption, Add button and alert in
 * line with the stored fields and the manager's lists. A changed scheme is sanitised and drops the
 * chosen application before the widgets are updated. Add looks for a duplicate, then asks the
 * manager: success closes the dialog, a refusal stores the error that render() shows. When the
 * program shows the dialog, a scheme waiting in the manager is preselected.
 */
#include "mainwindow/newhandlerview.h"

#include "mainwindow/appchoicesmodel.h"
#include "mainwindow/iconrenderer.h"
#include "mainwindow/inspectorpane.h"
#include "mainwindow/nextturn.h"
#include "mainwindow/schemesanitizer.h"
#include "platform/messagebox.h"
#include "platform/urlschemeregistry.h"
#include "store/handlermanager.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace mainwindow {

namespace {

// The application picker: each showing of its list fetches the rows' icons anew.
class AppPicker : public QComboBox
{
public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        // Comes before the base call, which shows the rows. With another kind of model the cast
        // gives null and the list opens as usual.
        if (auto *choices = qobject_cast<AppChoicesModel *>(model()))
            choices->startShowing();
        QComboBox::showPopup();
    }
};

} // namespace

NewHandlerView::NewHandlerView(store::HandlerManager &manager, QWidget *parent)
    : QDialog(parent)
    , m_manager(manager)
    , m_renderLoop(new platform::RenderLoop([this] { render(); }, this))
    , m_schemeChange([this](const QString &oldValue, const QString &newValue) { schemeChanged(oldValue, newValue); })
    , m_schemePicker(new QComboBox(this))
    , m_appPicker(new AppPicker(this))
    , m_appChoices(new AppChoicesModel(manager.registry(), this))
    , m_caption(new QLabel(this))
    , m_cancelButton(new QPushButton(tr("Cancel"), this))
    , m_addButton(new QPushButton(tr("Add"), this))
{
    setObjectName(QStringLiteral("newHandlerView"));
    setWindowTitle(tr("New Schemora"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(320, 140);

    m_schemePicker->setObjectName(QStringLiteral("schemePicker"));
    m_schemePicker->setMaxVisibleItems(20);
    // Sizes the picker for 16 characters and an icon, not for its longest item, so a long name
    // does not widen the dialog.
    m_schemePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_schemePicker->setMinimumContentsLength(16);
    m_appPicker->setObjectName(QStringLiteral("appPicker"));
    m_appPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_appPicker->setMinimumContentsLength(16);
    m_appPicker->setIconSize(QSize(16, 16));
    m_appPicker->setModel(m_appChoices);

    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setWordWrap(true);
    m_caption->setTextFormat(Qt::PlainText);
    makePathCopyable(m_caption);
    setDimmed(m_caption);
    QFont captionFont = m_caption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    m_caption->setFont(captionFont);
    m_caption->hide();

    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    // Neither button answers Return; Escape still cancels, as in every dialog.
    m_cancelButton->setAutoDefault(false);
    m_addButton->setAutoDefault(false);

    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("form"));
    auto *schemeLabel = new QLabel(tr("URL Scheme:"), this);
    schemeLabel->setObjectName(QStringLiteral("schemeLabel"));
    schemeLabel->setBuddy(m_schemePicker);
    auto *appLabel = new QLabel(tr("App:"), this);
    appLabel->setObjectName(QStringLiteral("appLabel"));
    appLabel->setBuddy(m_appPicker);
    form->addRow(schemeLabel, m_schemePicker);
    form->addRow(appLabel, m_appPicker);
    form->addRow(m_caption);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("buttonRow"));
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addWidget(m_addButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttonRow);

    // activated comes from the user's choice and not from setCurrentIndex(), so the rows that
    // render() selects do not return as new input.
    connect(m_schemePicker, &QComboBox::activated, this, [this](int index) {
        setUrlScheme(m_schemePicker->itemData(index).toString());
    });
    connect(m_appPicker, &QComboBox::activated, this, [this](int index) {
        // An invalid tag means no application. It is tested first because toUrl() would turn it
        // into an empty QUrl, which would count as a choice.
        const QVariant tag = m_appPicker->itemData(index, Qt::UserRole);
        setAppUrl(tag.isValid() ? std::optional<QUrl>(tag.toUrl()) : std::nullopt);
    });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_addButton, &QPushButton::clicked, this, &NewHandlerView::addNewHandler);

    // Comes last because render() uses the widgets, model and layout made above.
    m_renderLoop->renderNow();
}

NewHandlerView::~NewHandlerView() = default;

// Takes unsanitised text, which render() cleans up. A changed scheme also clears the application
// in that render, even one set after this call but before the render.
void NewHandlerView::setUrlScheme(const QString &scheme)
{
    m_urlScheme = scheme;
    m_renderLoop->scheduleRender();
}

void NewHandlerView::setAppUrl(const std::optional<QUrl> &appUrl)
{
    m_appUrl = appUrl;
    m_renderLoop->scheduleRender();
}

bool NewHandlerView::renderPending() const
{
    return m_renderLoop->renderPending();
}

QString NewHandlerView::duplicateText(const QString &scheme)
{
    return QStringLiteral("An entry already exist for URL scheme ") + scheme
        + QStringLiteral(". Please remote it before proceeding.");
}

QString NewHandlerView::noAppText(const QString &scheme)
{
    return QStringLiteral("The URL scheme ") + scheme + QStringLiteral(" is not already handled by another app.");
}

QString NewHandlerView::alreadyCurrentText()
{
    return QStringLiteral("The URL scheme is already handled by this app.");
}

// The picker's clearing of the application, then the sanitiser's rewrite.
void NewHandlerView::schemeChanged(const QString &, const QString &newValue)
{
    m_appUrl.reset();
    // Written straight to the field, as setUrlScheme() would schedule another render from inside
    // this one.
    m_urlScheme = sanitizeScheme(newValue);
}

void NewHandlerView::render()
{
    // Change handlers first, to their fixed point: the sanitiser's own write is a change that
    // runs them once more, and yields the same text.
    for (int pass = 0; pass < 4; ++pass) {
        // If the first pass rewrites X to Y, a second pass runs, leaves Y as it is and ends the
        // loop. The bound of four ends it even if the text does not settle.
        const QString before = m_urlScheme;
        m_schemeChange.update(m_urlScheme);
        if (m_urlScheme == before)
            break;
    }

    renderSchemePicker(m_manager.allUrlSchemes());
    // Asked only now that the scheme has settled, so that list, caption and button all answer for
    // the same text.
    renderAppChoices(m_manager.appUrlsForScheme(m_urlScheme));
    renderCaption(m_manager.appUrlsForScheme(m_urlScheme));
    renderButtonRow(m_manager.appUrlsForScheme(m_urlScheme));
    m_pickersBuilt = true;
    growToFit();
    renderAlert();
}

// A caption that wraps onto more lines than the dialog has room for makes the dialog taller, so
// the caption is never cut short. Before the first showing the dialog takes its size hint anyway.
void NewHandlerView::growToFit()
{
    if (!isVisible())
        return;
    QLayout *content = layout();
    // Applies the caption's pending layout changes, so that the height below is worked out for the
    // new text.
    content->activate();
    const int needed = content->hasHeightForWidth() ? content->totalHeightForWidth(width())
                                                    : content->totalSizeHint().height();
    // Only grows: at height 140 with 172 needed it becomes 172, and a shorter caption later leaves
    // it there.
    if (needed > height())
        resize(width(), needed);
}

void NewHandlerView::renderSchemePicker(const QStringList &schemes)
{
    // The flag matters on the first call: an empty list would equal the still empty
    // m_shownSchemes, and the blank first row would be missing.
    if (!m_pickersBuilt || schemes != m_shownSchemes) {
        m_schemePicker->clear();
        m_schemePicker->addItem(tr(""), QString());
        for (const QString &scheme : schemes)
            m_schemePicker->addItem(scheme, scheme);
        m_shownSchemes = schemes;
    }
    // Row 0 is the blank one, so of "http" and "mailto" the second is found at 1 and gets row 2.
    // An unlisted scheme gives -1, which selects nothing.
    int row = 0;
    if (!m_urlScheme.isEmpty()) {
        const qsizetype found = m_shownSchemes.indexOf(m_urlScheme);
        row = found < 0 ? -1 : int(found) + 1;
    }
    // A sanitised scheme that no row carries is shown as text over an unselected picker.
    m_schemePicker->setPlaceholderText(row < 0 ? m_urlScheme : QString());
    if (m_schemePicker->currentIndex() != row)
        m_schemePicker->setCurrentIndex(row);
}

void NewHandlerView::renderAppChoices(const QList<QUrl> &apps)
{
    // The model fetches and redraws each row's icon when the row is painted.
    m_appChoices->setApps(apps);

    // Counted as in the scheme picker, with row 0 for no application; a URL outside the list shows
    // its name as placeholder text.
    int row = 0;
    if (m_appUrl) {
        const qsizetype found = apps.indexOf(*m_appUrl);
        row = found < 0 ? -1 : int(found) + 1;
    }
    m_appPicker->setPlaceholderText(row < 0 && m_appUrl ? store::displayName(*m_appUrl, m_manager.registry()) : QString());
    if (m_appPicker->currentIndex() != row)
        m_appPicker->setCurrentIndex(row);
}

void NewHandlerView::renderCaption(const QList<QUrl> &apps)
{
    const std::optional<QUrl> current = apps.isEmpty() ? std::nullopt : std::optional<QUrl>(apps.first());
    QString text;
    QString path;
    // m_appUrl is tested first because two empty optionals compare equal, and the caption would
    // then name a handler where nothing is chosen.
    if (m_appUrl && current == m_appUrl) {
        text = tr("This app already handles the %1 URL scheme.").arg(m_urlScheme);
    } else if (m_appUrl) {
        path = platform::URLSchemeRegistry::pathText(*m_appUrl);
        text = wrappablePath(path);
    }
    m_caption->setProperty("pathText", path);
    // "Copy Path" only where the caption shows a path.
    m_caption->setContextMenuPolicy(path.isEmpty() ? Qt::NoContextMenu : Qt::ActionsContextMenu);
    if (auto *copy = m_caption->findChild<QAction *>(QStringLiteral("copyPathAction"))) {
        copy->setVisible(!path.isEmpty());
        copy->setEnabled(!path.isEmpty());
    }
    if (m_caption->text() != text)
        m_caption->setText(text);
    m_caption->setVisible(!text.isEmpty());
}

void NewHandlerView::renderButtonRow(const QList<QUrl> &apps)
{
    bool enabled = !m_urlScheme.isEmpty() && m_appUrl.has_value();
    if (enabled && !apps.isEmpty() && apps.first() == *m_appUrl)
        enabled = false;
    m_addButton->setEnabled(enabled);
}

void NewHandlerView::renderAlert()
{
    // An open box is left alone, so renders that run meanwhile do not open a second one.
    if (!m_showingAlert || m_alert)
        return;
    m_alert = platform::openMessageBox(this, {.objectName = QStringLiteral("errorAlert"),
                                              .icon = QMessageBox::Warning,
                                              .title = tr("Unable to add Item."),
                                              .text = tr("Unable to add Item."),
                                              .informativeText = m_error.value_or(QStringLiteral("Unknown Error."))});
    // Both fields are reset before the next render: a flag left on would reopen the box, and a
    // pointer left set would hold back later errors.
    connect(m_alert, &QMessageBox::finished, this, [this] {
        m_alert = nullptr;
        m_showingAlert = false;
        m_renderLoop->scheduleRender();
    });
}

void NewHandlerView::addNewHandler()
{
    if (!m_appUrl)
        return;
    const QString scheme = m_urlScheme;
    QStringList taken;
    for (const store::URLHandler &handler : m_manager.handlers())
        taken << handler.urlScheme();
    // A change still waiting for the system's answer becomes an entry then: it counts already.
    taken << m_manager.pendingSchemes();
    for (const QString &existing : std::as_const(taken)) {
        // Not a plain ==: spellings that canonicallyEqual() takes for the same scheme count as
        // duplicates too.
        if (canonicallyEqual(existing, scheme)) {
            m_error = duplicateText(scheme);
            m_showingAlert = true;
            m_renderLoop->scheduleRender();
            return;
        }
    }
    const store::SetDefaultAppResult result = m_manager.setDefaultApp(*m_appUrl, scheme);
    if (!result.reason) {
        accept();
        return;
    }
    // Any reason other than noAppForScheme gets the already-current text, so a new refusal value
    // needs a case here.
    m_error = *result.reason == store::SetDefaultAppRefusal::noAppForScheme ? noAppText(scheme) : alreadyCurrentText();
    m_showingAlert = true;
    m_renderLoop->scheduleRender();
}

void NewHandlerView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored,
    // and do not start a preselection.
    if (!event->spontaneous())
        preselectScheme();
}

QCoro::Task<> NewHandlerView::preselectScheme()
{
    // The dialog may be deleted while the coroutine is suspended. The QPointer then turns null, so
    // members are touched only after the check.
    QPointer<NewHandlerView> self(this);
    co_await nextTurn();
    if (!self)
        co_return;
    if (const std::optional<QString> wanted = m_manager.selectedNewHandler()) {
        const QStringList schemes = m_manager.allUrlSchemes();
        for (const QString &scheme : schemes) {
            if (canonicallyEqual(scheme, *wanted)) {
                // Passes on the wanted spelling, not the list's; render() sanitises it like a
                // choice from the picker.
                setUrlScheme(*wanted);
                break;
            }
        }
    }
    // Cleared whether or not a scheme matched, so that an old request does not come up at the next
    // showing.
    m_manager.setSelectedNewHandler(std::nullopt);
    // Sent even when nothing was preselected; a render scheduled above may still be pending.
    Q_EMIT preselectionDone();
}

} // namespace mainwindow

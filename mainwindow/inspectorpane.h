#pragma once

#include "store/urlhandler.h"

#include <QLabel>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

class QGroupBox;
class QScrollArea;
class QStackedWidget;
class QTextLayout;

namespace platform {
class URLSchemeRegistry;
}

namespace mainwindow {

// The entry that the inspector shows for a selection: the first id the set yields, looked up in
// the list; no other id is tried.
[[nodiscard]] std::optional<store::URLHandler> inspectedHandler(const QSet<QUuid> &selection,
                                                                const QList<store::URLHandler> &handlers);

// Inserts break opportunities after each "/", ".", "-" and "_" so that a long path wraps inside
// a narrow pane; nothing visible is added.
[[nodiscard]] QString wrappablePath(const QString &path);

// The dimmed foreground of secondary text.
void setDimmed(QWidget *widget);

// A label that shows a wrappablePath offers "Copy Path" for its "pathText" property.
void makePathCopyable(QLabel *label);

// A plain-text label that always shows its whole text: it wraps at blanks and break points where
// it can and inside a word where it must, so no width cuts a name or a path short.
class WrappingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out at `width` pixels; returns the height it takes.
    qreal layOut(QTextLayout &layout, qreal width) const;
};

// The inspector pane: the selected entry's application and the one it replaced, or the
// placeholder. Holds no state; the window calls showHandler() with what it rendered.
class InspectorPane : public QWidget
{
    Q_OBJECT
public:
    explicit InspectorPane(platform::URLSchemeRegistry &registry, QWidget *parent = nullptr);

    // Shows the entry, or the placeholder for none. Asks the registry for one icon, or two.
    void showHandler(const std::optional<store::URLHandler> &handler);

private:
    struct AppRow
    {
        QLabel *icon;
        QLabel *name;
        QLabel *path;
    };
    AppRow makeAppRow(QWidget *parent, const QString &prefix);
    void fill(const AppRow &row, const QUrl &url, const QString &name);

    platform::URLSchemeRegistry &m_registry; // non-owning
    QStackedWidget *const m_stack;
    QLabel *const m_placeholder;
    QScrollArea *const m_scroll; // the form, scrolled when the pane is too short for it
    QWidget *const m_form;
    AppRow m_app;
    AppRow m_previous;
    QLabel *m_none = nullptr;
    QWidget *m_previousRow = nullptr;
};

} // namespace mainwindow

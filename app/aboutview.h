#pragma once

#include "platform/bundleinfo.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace app {

// The "about" window: icon, name, version, copyright and credit link, read afresh from the bundle
// information each time it is shown. Fixed at 284 by 190, whatever the texts.
class AboutView : public QWidget
{
    Q_OBJECT
public:
    using BundleProvider = std::function<platform::BundleInfo()>;

    // `bundle` is asked on every read (the running program's by default).
    explicit AboutView(BundleProvider bundle = &platform::BundleInfo::main, QWidget *parent = nullptr);

    static constexpr int contentWidth = 284;
    static constexpr int contentHeight = 190;
    static constexpr int iconSize = 64;

    // The bundle's text under `key`, or empty text (missing, not text, no dictionary).
    [[nodiscard]] QString infoString(const QString &key) const;

    // Reads the bundle information again and fills the rows.
    void render();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Each row as tall as its lines; rows too long for the window are cut, never overlapped.
    void fitRows();

    BundleProvider m_bundle;
    QLabel *const m_icon;
    QLabel *const m_name;
    QLabel *const m_version;
    QLabel *const m_copyright;
    QLabel *const m_credit; // null when the credit address is not a web address
};

} // namespace app

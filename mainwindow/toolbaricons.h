#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>

namespace mainwindow {

// A toolbar icon from one of the SVG resources, drawn in the palette's text colour (and its
// disabled colour when the action is disabled), so that it reads on light and dark themes.
[[nodiscard]] QIcon toolbarIcon(const QString &resource, const QPalette &palette);

} // namespace mainwindow

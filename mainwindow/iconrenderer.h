#pragma once

#include <QIcon>
#include <QSizeF>

namespace mainwindow {

// Redraws an application icon into a bitmap of `size` (whole pixels, premultiplied ARGB32) with
// smooth scaling, so that every row of the application list shows its icon at one size. When the
// icon gives no image, the bitmap cannot be made or drawing fails, one line goes to standard
// output and the icon comes back as it was given.
[[nodiscard]] QIcon resizeImage(const QIcon &image, QSizeF size);

// The desktop's generic application icon, or a plain window picture where the theme has none;
// shown where an application's own icon gives no picture.
[[nodiscard]] QIcon genericApplicationIcon();

} // namespace mainwindow

#pragma once

#include <QString>

namespace mainwindow {

// Reduces a chosen URL scheme to its letters and numbers, lower-cased. A character is an
// extended grapheme cluster; it stays when its first scalar is Alphabetic or has a numeric type
// (digits of any script, fractions, Roman numerals). The lowering is Unicode's default mapping,
// the same in every locale.
[[nodiscard]] QString sanitizeScheme(const QString &scheme);

// Text equality as the stores and pickers compare schemes: canonically equivalent texts are
// equal, case matters, nothing is trimmed.
[[nodiscard]] bool canonicallyEqual(const QString &a, const QString &b);

} // namespace mainwindow

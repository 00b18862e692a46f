#pragma once

#include <QStringView>

namespace services::updates {

// Compares two version texts segment by segment as numbers ("1.10" is newer than "1.9", "1.0"
// equals "1.0.0"). A pre-release suffix ("1.2-beta3", "1.2b3", "1.2rc1") is older than its
// release; suffixes compare by their runs of letters (case-insensitive) and digits (as numbers).
// A leading "v" and build metadata after "+" are ignored. Returns <0, 0 or >0.
[[nodiscard]] int compareVersions(QStringView a, QStringView b);

} // namespace services::updates

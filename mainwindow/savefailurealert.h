#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace store {
struct SaveFailure;
}

namespace mainwindow {

// Tells the user that the list of changes could not be written: which file, and that the
// changes themselves were made. Window-modal on `window`, opened with open(); it deletes itself
// once closed. "Try Again" runs `tryAgain`.
QMessageBox *openSaveFailureAlert(QWidget *window, const store::SaveFailure &failure, std::function<void()> tryAgain);
// The alert's informative text for `failure`.
[[nodiscard]] QString saveFailureText(const store::SaveFailure &failure);

} // namespace mainwindow

#pragma once

class QMessageBox;

namespace platform {

// QMessageBox wraps its informative text at a narrow width of its own choosing, so a sentence
// comes out on three or four lines. A spacer across its bottom row gives the text `width` pixels.
void giveTextRoom(QMessageBox *box, int width = 360);

} // namespace platform

#include "platform/messagebox.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace platform {

void giveTextRoom(QMessageBox *box, int width)
{
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace platform

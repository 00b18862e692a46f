#pragma once

#include "services/updates/appcast.h"

#include <QDialog>

class QWidget;

namespace services::updates {

// The three answers of a check. Each dialog deletes itself on close and is opened with open(),
// window-modal over `parent`.
QDialog *showUpdateAvailable(QWidget *parent, const AppcastItem &item, const QString &appName,
                             const QString &currentDisplayVersion);
QDialog *showUpToDate(QWidget *parent, const QString &appName, const QString &currentDisplayVersion);
QDialog *showCheckFailed(QWidget *parent, const QString &appName, const QString &reason);

} // namespace services::updates

#pragma once

#include "services/updates/appcast.h"
#include "services/updates/releasenotes.h"

#include <QDialog>

class QWidget;

namespace services::updates {

// The answers of a check. Each dialog deletes itself on close and is opened with open(),
// window-modal over `parent`. Texts from the feed are shown in a bounded form.
QDialog *showUpdateAvailable(QWidget *parent, const AppcastItem &item, const ReleaseNotes &releaseNotes,
                             const QString &appName, const QString &currentDisplayVersion);
// The same, bounding the item's notes first (on this thread).
QDialog *showUpdateAvailable(QWidget *parent, const AppcastItem &item, const QString &appName,
                             const QString &currentDisplayVersion);
QDialog *showUpToDate(QWidget *parent, const QString &appName, const QString &currentDisplayVersion);
QDialog *showCheckFailed(QWidget *parent, const QString &appName, const QString &reason);
// A newer version is offered, but none of its links is a web address.
QDialog *showNoDownloadPage(QWidget *parent, const AppcastItem &item, const QString &appName);

// While a check runs: a busy indicator and "Cancel" (rejecting the dialog), not modal, so the
// window goes on working. The caller closes it, and deletes it, when the answer comes.
QDialog *showChecking(QWidget *parent, const QString &appName);

} // namespace services::updates

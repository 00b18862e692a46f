#pragma once

#include "stdoutcapture.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <functional>

// Lets queued work (renders, tasks started on showing) run until `pending` says nothing waits.
inline void settle(const std::function<bool()> &pending = {})
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
    for (int i = 0; pending && pending() && i < 100; ++i)
        QCoreApplication::processEvents();
}

// The collation the table sorts by, made here on its own as the tests' reference: the user's
// locale (English where it is C), numbers by value, case ignored.
inline QCollator referenceCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

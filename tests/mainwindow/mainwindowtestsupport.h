#pragma once

#include "stdoutcapture.h"

#include <QCoreApplication>
#include <functional>

// Lets queued work (renders, tasks started on showing) run until `pending` says nothing waits.
inline void settle(const std::function<bool()> &pending = {})
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
    for (int i = 0; pending && pending() && i < 100; ++i)
        QCoreApplication::processEvents();
}

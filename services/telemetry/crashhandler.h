#pragma once

#include <QString>

namespace services::telemetry::crash {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that run on an alternate
// stack, write one report into `directory` (made 0700 if missing; reports are 0600) and then let
// the process die of the same signal. Everything the handler needs (the directory's descriptor,
// the table of loaded objects, the unwinder) is prepared here, since the handler may only make
// async-signal-safe calls. Returns false, and installs nothing, when the directory cannot be
// opened. Installing twice is a no-op.
bool installCrashHandler(const QString &directory, const QString &appVersion);

// The loaded objects are captured at installation; objects loaded later (plug-ins) are added by
// calling this again from the main thread.
void refreshModuleTable();

} // namespace services::telemetry::crash

#pragma once

#include <QString>

namespace platform {

// Schemora's diagnostic lines: the message and a line feed on standard output, flushed at once
// so that the line stands where it happened also when output goes to a pipe.
void printLine(const QString &message);

} // namespace platform

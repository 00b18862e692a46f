#pragma once

#include <QString>

namespace platform {

// Schemora's diagnostic lines: the message and a line feed on standard output, flushed at once
// so that the line stands where it happened also when output goes to a pipe. For the lines the
// store and the icon renderer print; anything else that went wrong is a warning (warn()).
void printLine(const QString &message);

// Every warning: something went wrong that the window does not tell, or cannot (a launch that
// hands over, a file written in the background). One line on standard error through the logging
// category "schemora", so QT_LOGGING_RULES="schemora.warning=false" silences them all:
//   schemora: <area>: <message>      (or "schemora: <message>" without an area)
// Control characters in the message (a newline in a file name) are escaped: one warning, one line.
void warn(const QString &area, const QString &message);
void warn(const QString &message);

} // namespace platform

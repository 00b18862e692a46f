#include "platform/diagnostics.h"

#include <QByteArray>

#include <cstdio>

namespace platform {

void printLine(const QString &message)
{
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace platform

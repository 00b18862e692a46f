#pragma once
// Private to platform/: reading a file that another program may have replaced by anything.

#include <QByteArray>

#include <optional>

namespace platform {

// The contents of the regular file at `path` (links followed); none for anything else (a FIFO,
// a device, a folder) or on any error. Never blocks on a FIFO.
[[nodiscard]] std::optional<QByteArray> readRegularFile(const QByteArray &path);

} // namespace platform

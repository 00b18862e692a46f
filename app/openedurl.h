#pragma once

#include <QString>

#include <optional>

namespace app {

// The scheme and host of a URL exactly as written: QUrl folds both to lower case, but the
// application's own scheme is matched case-sensitively and the host is taken verbatim.
struct OpenedURL
{
    std::optional<QString> scheme;
    std::optional<QString> host; // percent-escapes decoded; none when empty or absent

    // Splits `text` along RFC 3986: scheme ":" ["//" [userinfo "@"] host [":" port]] path ...
    // A text that is no absolute URL has neither part; any host that the syntax allows counts.
    [[nodiscard]] static OpenedURL parse(const QString &text);
};

} // namespace app

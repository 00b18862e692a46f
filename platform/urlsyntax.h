#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace platform {

// A URL split along the generic syntax of RFC 3986 (non-ASCII letters allowed where RFC 3987
// allows them), each part as written: nothing is decoded, folded or checked against DNS rules,
// since a URL's host need not name a machine (x-schemora://svn+ssh names a URL scheme).
struct UrlSyntax
{
    QStringView scheme;
    std::optional<QStringView> host; // present when the URL has an authority ("//"), maybe empty

    // None when `text` is no absolute URL.
    [[nodiscard]] static std::optional<UrlSyntax> parse(QStringView text);
    [[nodiscard]] static bool isUrl(QStringView text) { return parse(text).has_value(); }
};

} // namespace platform

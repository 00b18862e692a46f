#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

// Web addresses that the program hands to the user's browser. Only addresses set at build time
// are opened here, and only http(s) ones with a host: anything else is left out of the interface.
class Links
{
public:
    // `text` as a web address, or none when it does not form an absolute http or https URL
    // with a host.
    [[nodiscard]] static std::optional<QUrl> webAddress(const QString &text);

    // The promotional page ("Check out Tessaline!") and the About window's credit link.
    [[nodiscard]] static std::optional<QUrl> promoUrl();
    [[nodiscard]] static std::optional<QUrl> creditUrl();
    [[nodiscard]] static QString creditTitle();

    // Hands a web address to the desktop, which opens it in the browser. False when the address
    // is not a web address or the desktop refused it.
    static bool openInBrowser(const QUrl &url);
};

} // namespace platform

#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

// The program's rules for web addresses: which it hands to the user's browser, and which it sends
// to or fetches from. Only addresses set at build time or read from the update feed reach here.
class Links
{
public:
    // An absolute http or https URL with a host: the only kind handed to the browser.
    [[nodiscard]] static bool isWebAddress(const QUrl &url);
    // `text` as a web address, or none when it does not form one.
    [[nodiscard]] static std::optional<QUrl> webAddress(const QString &text);

    // https with a host, or http to a loopback host ("localhost", 127.0.0.0/8, ::1): the only
    // addresses that anything is fetched from or sent to (the update feed, the telemetry server).
    [[nodiscard]] static bool isSecureOrLoopback(const QUrl &url);

    // The promotional page ("Check out Tessaline!") and the About window's credit link.
    [[nodiscard]] static std::optional<QUrl> promoUrl();
    [[nodiscard]] static std::optional<QUrl> creditUrl();
    [[nodiscard]] static QString creditTitle();

    // Hands a web address to the desktop, which opens it in the browser. False when the address
    // is not a web address or the desktop refused it.
    static bool openInBrowser(const QUrl &url);
};

} // namespace platform

#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace services::updates {

struct FetchResult
{
    std::optional<QByteArray> body; // the feed's bytes on success
    QString error;                  // in words otherwise
};

// Fetches `url` with GET, only when it is https or http on loopback (platform::Links), also
// after each of at most five redirects. Gives up after `timeout` and refuses bodies larger than `maximumSize`.
// Resumes on the thread of `network`; never blocks it.
[[nodiscard]] QCoro::Task<FetchResult> fetchFeed(QNetworkAccessManager &network, QUrl url,
                                                 std::chrono::milliseconds timeout, qint64 maximumSize,
                                                 QString userAgent);

} // namespace services::updates

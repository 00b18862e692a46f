#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace services::updates {

// https, or http to a loopback address: the only feed addresses that are fetched (also after a
// redirect).
[[nodiscard]] bool isAllowedFeedUrl(const QUrl &url);

struct FetchResult
{
    std::optional<QByteArray> body; // the feed's bytes on success
    QString error;                  // in words otherwise
};

// Fetches `url` with GET. Gives up after `timeout` and refuses bodies larger than `maximumSize`.
// Resumes on the thread of `network`; never blocks it.
[[nodiscard]] QCoro::Task<FetchResult> fetchFeed(QNetworkAccessManager &network, QUrl url,
                                                 std::chrono::milliseconds timeout, qint64 maximumSize,
                                                 QString userAgent);

} // namespace services::updates

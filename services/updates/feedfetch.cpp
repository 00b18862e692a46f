/*
 * Downloads the update feed into memory and turns each failure into a sentence for the user. The
 * coroutine sends one request per redirect hop, checks every address before asking it and spends a
 * single time budget over all hops. A timer and the progress signal can abort the reply; they
 * leave their reason in a shared value that is read once the coroutine wakes. The result is then
 * judged in a fixed order: own abort, failed connection, redirect, status and size.
 */
#include "services/updates/feedfetch.h"

#include "services/updates/releasenotes.h"

#include "platform/links.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace services::updates {

namespace {

// Why fetchFeed itself stopped a request; None means that the reply ended without its doing.
enum class Abort {
    None,
    Timeout,
    TooLarge,
};

// Hops count from 0, so at most six requests are sent, and a redirect in the sixth answer is
// refused.
constexpr int kMaxRedirects = 5;

} // namespace

// Apart from the network manager, the arguments are taken by value, because they are used after
// the caller's expressions are gone.
QCoro::Task<FetchResult> fetchFeed(QNetworkAccessManager &network, QUrl url, std::chrono::milliseconds timeout,
                                   qint64 maximumSize, QString userAgent)
{
    if (!platform::Links::isSecureOrLoopback(url))
        co_return FetchResult{std::nullopt,
                              QObject::tr("The update feed address “%1” is not a secure (https) address.")
                                  .arg(shortText(url.toDisplayString(), 200))};

    QElapsedTimer elapsed;
    elapsed.start();
    // Redirects are followed here, one request each: Qt's own following repeats requests on a
    // loop and then ends with no error, and each target must be checked before it is asked.
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);

        QPointer<QNetworkReply> reply = network.get(request);
        // Shared because the handlers hold copies of the lambda. The first reason is kept, so a
        // later signal cannot change the message.
        auto abortReason = std::make_shared<Abort>(Abort::None);
        const auto abortWith = [reply, abortReason](Abort why) {
            if (*abortReason == Abort::None)
                *abortReason = why;
            // abort makes the reply emit finished, which is what wakes the coroutine.
            if (reply)
                reply->abort();
        };
        // Stops an oversized body while it is still arriving, whatever length the server
        // announced.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [abortWith, maximumSize](qint64 received, qint64) {
                             if (received > maximumSize)
                                 abortWith(Abort::TooLarge);
                         });
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [abortWith] { abortWith(Abort::Timeout); });
        // Each hop gets what is left: with 10000 ms in all and 4000 used, the next one has 6000. A
        // spent budget gives 0, which fires as soon as the event loop runs.
        timer->start(std::max<qint64>(0, timeout.count() - elapsed.elapsed()));

        if (!reply->isFinished())
            co_await qCoro(reply.get(), &QNetworkReply::finished);
        if (!reply) // the network access manager went away with its replies
            co_return FetchResult{std::nullopt, QObject::tr("The check was cancelled.")};

        // Releases the reply on every way out, including the continue for a redirect. deleteLater
        // is needed because the coroutine may be running inside that reply's own finished signal.
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
            reply.get(), [](QNetworkReply *r) { r->deleteLater(); });
        // Comes before the error test, since an abort also sets a network error and would be
        // reported as an unreachable server.
        switch (*abortReason) {
        case Abort::Timeout:
            // Whole seconds, at least 1: a timeout of 500 ms is reported as 1.
            co_return FetchResult{std::nullopt,
                                  QObject::tr("The update server did not answer within %n second(s).", nullptr,
                                              int(std::max<qint64>(1, timeout.count() / 1000)))};
        case Abort::TooLarge:
            co_return FetchResult{std::nullopt, QObject::tr("The update feed is larger than allowed.")};
        case Abort::None:
            break;
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 404 sets an error inside the content range and comes with a status, so it passes on to
        // the status test further down.
        const QNetworkReply::NetworkError error = reply->error();
        // Errors below the content range happened on the way to an answer (connection, TLS,
        // proxy): the server was not reached.
        if (error != QNetworkReply::NoError && (error < QNetworkReply::ContentAccessDenied || status == 0)) {
            QString why = shortText(reply->errorString(), 300);
            while (why.endsWith(QLatin1Char('.')))
                why.chop(1);
            if (hop > 0)
                co_return FetchResult{
                    std::nullopt,
                    QObject::tr("The update server redirected to “%1”, which could not be reached: %2.")
                        .arg(shortText(url.toDisplayString(), 200), why)};
            co_return FetchResult{std::nullopt, QObject::tr("The update server could not be reached: %1.").arg(why)};
        }
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (status >= 300 && status <= 399 && target.isValid()) {
            // A target may be relative: "new.xml" against the path "/a/feed.xml" becomes
            // "/a/new.xml". The check needs the resolved address.
            const QUrl next = url.resolved(target);
            if (!platform::Links::isSecureOrLoopback(next))
                co_return FetchResult{std::nullopt,
                                      QObject::tr("The update server redirected to an address that is not secure.")};
            if (hop >= kMaxRedirects)
                co_return FetchResult{std::nullopt, QObject::tr("The update server redirected too many times.")};
            url = next;
            continue;
        }
        if (status < 200 || status > 299) {
            // The phrase may be absent, as in HTTP/2; then the message shows the bare number.
            const QString phrase =
                shortText(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), 100);
            QString answer = QString::number(status);
            if (!phrase.isEmpty())
                answer += QLatin1Char(' ') + phrase;
            co_return FetchResult{std::nullopt, QObject::tr("The update server answered “%1”.").arg(answer)};
        }
        QByteArray body = reply->readAll();
        // Tested again on the complete body, so the limit does not depend on progress signals;
        // exactly maximumSize bytes are accepted.
        if (body.size() > maximumSize)
            co_return FetchResult{std::nullopt, QObject::tr("The update feed is larger than allowed.")};
        co_return FetchResult{std::move(body), {}};
    }
}

} // namespace services::updates

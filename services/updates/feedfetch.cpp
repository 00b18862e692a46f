#include "services/updates/feedfetch.h"

#include "platform/links.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace services::updates {

namespace {

enum class Abort {
    None,
    Timeout,
    InsecureRedirect,
    TooLarge,
};

} // namespace

QCoro::Task<FetchResult> fetchFeed(QNetworkAccessManager &network, QUrl url, std::chrono::milliseconds timeout,
                                   qint64 maximumSize, QString userAgent)
{
    if (!platform::Links::isSecureOrLoopback(url))
        co_return FetchResult{std::nullopt,
                              QObject::tr("The update feed address “%1” is not a secure (https) address.")
                                  .arg(url.toDisplayString())};

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);

    QPointer<QNetworkReply> reply = network.get(request);
    auto abortReason = std::make_shared<Abort>(Abort::None);
    const auto abortWith = [reply, abortReason](Abort why) {
        if (*abortReason == Abort::None)
            *abortReason = why;
        if (reply)
            reply->abort();
    };

    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, abortWith](const QUrl &target) {
        if (platform::Links::isSecureOrLoopback(target))
            Q_EMIT reply->redirectAllowed();
        else
            abortWith(Abort::InsecureRedirect);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [abortWith, maximumSize](qint64 received, qint64) {
        if (received > maximumSize)
            abortWith(Abort::TooLarge);
    });
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [abortWith] { abortWith(Abort::Timeout); });
    timer->start(timeout);

    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    if (!reply) // the network access manager went away with its replies
        co_return FetchResult{std::nullopt, QObject::tr("The check was cancelled.")};

    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.get(),
                                                                           [](QNetworkReply *r) { r->deleteLater(); });
    switch (*abortReason) {
    case Abort::Timeout:
        co_return FetchResult{std::nullopt,
                              QObject::tr("The update server did not answer within %n second(s).", nullptr,
                                          int(std::max<qint64>(1, timeout.count() / 1000)))};
    case Abort::InsecureRedirect:
        co_return FetchResult{std::nullopt, QObject::tr("The update server redirected to an address that is not secure.")};
    case Abort::TooLarge:
        co_return FetchResult{std::nullopt, QObject::tr("The update feed is larger than allowed.")};
    case Abort::None:
        break;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        co_return FetchResult{std::nullopt, reply->errorString()};
    if (status < 200 || status > 299) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        QString answer = QString::number(status);
        if (!phrase.isEmpty())
            answer += QLatin1Char(' ') + phrase;
        co_return FetchResult{std::nullopt, QObject::tr("The update server answered “%1”.").arg(answer)};
    }
    QByteArray body = reply->readAll();
    if (body.size() > maximumSize)
        co_return FetchResult{std::nullopt, QObject::tr("The update feed is larger than allowed.")};
    co_return FetchResult{std::move(body), {}};
}

} // namespace services::updates

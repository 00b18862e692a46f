#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 inside the test process: answers each path with a canned
// status and body (or not at all), and records every request it read.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/xml";
        bool silent = false; // accept the connection, read the request, never answer
        QByteArray location; // a Location header, for redirects

        static Response with(int status, QByteArray body, QByteArray contentType = "application/xml")
        {
            Response r;
            r.status = status;
            r.body = std::move(body);
            r.contentType = std::move(contentType);
            return r;
        }
        static Response silence()
        {
            Response r;
            r.silent = true;
            return r;
        }
        static Response redirect(QByteArray location)
        {
            Response r = with(302, {}, "text/plain");
            r.location = std::move(location);
            return r;
        }
    };
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);

    [[nodiscard]] QUrl url(const QString &path) const;
    void setResponse(const QByteArray &path, const Response &response);
    void setDefaultResponse(const Response &response) { m_default = response; }

    // Answers every request that a silent response has held so far, on its connection.
    void answerHeld(const Response &response);

    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    [[nodiscard]] int connectionCount() const { return m_connections; }

Q_SIGNALS:
    void requestReceived();

private:
    void readFrom(QTcpSocket *socket);
    static void answer(QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_responses;
    Response m_default = Response::with(404, "not found", "text/plain");
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
    int m_connections = 0;
};

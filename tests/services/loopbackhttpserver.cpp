/*
 * Accepts connections on a loopback port and cuts the bytes that arrive into requests, each
 * answered from a table keyed by path. Everything runs from signals, so the owning thread needs a
 * running event loop: a new connection gets its handlers, readyRead leads to readFrom(), and that
 * either writes the reply or keeps the socket for answerHeld(). Bytes of an unfinished request
 * wait in a property of their own socket, so connections do not mix.
 */
#include "loopbackhttpserver.h"

#include <QTcpSocket>

#include <utility>

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port; url() reads back which one it was.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    m_responses.insert(path, response);
}

void LoopbackHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // One read may bring several requests or a part of one, so this goes on until no complete
    // request is left.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        // Splitting at '\n' leaves a '\r' on the lines; the trimmed() calls below drop it.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a length of 20, nothing is
        // taken before 124 bytes are there.
        if (buffer.size() < headerEnd + 4 + length)
            break;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        const Response response = m_responses.value(request.path, m_default);
        m_requests.append(request);
        if (response.silent)
            m_held.append(socket);
        else
            answer(socket, response);
        Q_EMIT requestReceived();
    }
    socket->setProperty("buffer", buffer);
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const Response &response)
{
    socket->write("HTTP/1.1 " + QByteArray::number(response.status) + (response.status < 300 ? " OK" : " Error")
                  + "\r\nContent-Type: " + response.contentType
                  + "\r\nContent-Length: " + QByteArray::number(response.body.size())
                  + (response.location.isEmpty() ? QByteArray() : "\r\nLocation: " + response.location) + "\r\n\r\n"
                  + response.body);
}

void LoopbackHttpServer::answerHeld(const Response &response)
{
    // The list is emptied before writing, and a socket deleted since it was held reads as null.
    for (const QPointer<QTcpSocket> &socket : std::exchange(m_held, {}))
        if (socket)
            answer(socket, response);
}

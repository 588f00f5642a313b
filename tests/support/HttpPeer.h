/*
 * Bytes of each connection gather until a head and the body length it announces are there; they
 * then become a request in a list the test reads, and one reply goes out before the connection is
 * closed. Everything happens in slots of the event loop, so the list grows only while that loop
 * turns. Header lookup and the splitting of a form are done on demand, from the recorded bytes.
 */
#pragma once

// A central server for the tests: a real HTTP/1.1 peer on 127.0.0.1, served by the test
// thread's event loop (the client's wait turns it). It records each request whole and answers
// with a set status and body, or never answers at all.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace zuna::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    // The first header of that name wins; a missing one and an empty one both give an empty value.
    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers)
            if (h.first == name.toLower())
                return h.second;
        return {};
    }
    // The parts of a multipart/form-data body, in order: the name of each and its content.
    QList<QPair<QByteArray, QByteArray>> formParts() const {
        QList<QPair<QByteArray, QByteArray>> parts;
        const QByteArray type = header("content-type");
        const qsizetype at = type.indexOf("boundary=");
        if (!type.startsWith("multipart/form-data") || at < 0)
            return parts;
        // "boundary=" is 9 characters long. With boundary="ab" the quotes are then dropped and the
        // delimiter searched for is --ab.
        QByteArray boundary = type.mid(at + 9);
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        const QByteArray delimiter = "--" + boundary;
        qsizetype from = body.indexOf(delimiter);
        while (from >= 0) {
            from += delimiter.size();
            if (body.mid(from, 2) == "--")
                break; // the closing delimiter
            from += 2; // CR LF after the delimiter
            // The line break before a delimiter belongs to the delimiter, so a content that itself
            // ends in a line break keeps its own.
            const qsizetype next = body.indexOf("\r\n" + delimiter, from);
            if (next < 0)
                break;
            const QByteArray part = body.mid(from, next - from);
            const qsizetype split = part.indexOf("\r\n\r\n");
            const QByteArray head = part.left(split);
            QByteArray name;
            const qsizetype nameAt = head.indexOf("name=\"");
            if (nameAt >= 0)
                name = head.mid(nameAt + 6, head.indexOf('"', nameAt + 6) - nameAt - 6);
            parts.append({name, part.mid(split + 4)});
            // Skips only the CR LF, landing on the delimiter's dashes, where the loop expects to
            // start as it did for the first part.
            from = next + 2;
        }
        return parts;
    }
};

class HttpPeer : public QObject {
public:
    // Answers every request with `status` and `body`; with `silent`, reads the requests and
    // never answers.
    HttpPeer(int status, QByteArray body, bool silent = false)
        : m_status(status)
        , m_body(std::move(body))
        , m_silent(silent) {
        // No port is given, so the system picks a free one, which port() then reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    const QList<HttpRequest>& requests() const { return m_requests; }

private:
    struct Connection {
        QTcpSocket* socket;
        QByteArray data;
    };

    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            // Held by the slot's capture, so that bytes received so far survive from one readyRead
            // to the next.
            auto connection = std::make_shared<Connection>(Connection{socket, {}});
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
                connection->data += connection->socket->readAll();
                serve(*connection);
            });
        }
    }

    void serve(Connection& connection) {
        // A request may arrive in pieces: both early returns leave the data untouched, and the
        // next arrival parses it again from the start.
        const qsizetype headEnd = connection.data.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        HttpRequest request;
        const QList<QByteArray> lines = connection.data.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            request.headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
            if (request.headers.last().first == "content-length")
                length = request.headers.last().second.toLongLong();
        }
        // A head of 100 bytes announcing 20 needs 124 in all, the blank line's 4 included; without
        // a Content-Length the body is empty.
        if (connection.data.size() < headEnd + 4 + length)
            return;
        request.body = connection.data.mid(headEnd + 4, length);
        connection.data.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        // Tested after the recording, so a silent peer still shows what it received; its socket
        // stays open.
        if (m_silent)
            return;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\n";
        if (m_status / 100 == 3)
            reply += "Location: /elsewhere\r\n";
        reply +=
            "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(m_body.size()) +
            "\r\nConnection: close\r\n\r\n" + m_body;
        connection.socket->write(reply);
        // Qt sends what is still waiting to be written before it closes the socket.
        connection.socket->disconnectFromHost();
    }

    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
    bool m_silent;
    QList<HttpRequest> m_requests;
};

} // namespace zuna::test

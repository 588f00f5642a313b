#pragma once

// A log server for the tests: a TCP peer on 127.0.0.1 that takes one request a connection,
// records every byte the client sent until it closed, and answers with a fixed reply (or never
// answers).

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zuna::test {

class LogPeer {
public:
    // reply: what the peer writes once it has the request's header and Content-Length bytes;
    // empty: the peer never answers.
    explicit LogPeer(QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        : m_reply(std::move(reply)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LogPeer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    LogPeer(const LogPeer&) = delete;
    LogPeer& operator=(const LogPeer&) = delete;

    quint16 port() const { return m_port; }
    void setReply(const QByteArray& reply) {
        QMutexLocker lock(&m_mutex);
        m_reply = reply;
    }
    int connections() const { return m_connections.load(); }
    // Waits (at most 10 s) until `count` connections have finished.
    bool waitForRequests(qsizetype count) const {
        for (int i = 0; i < 1000; ++i) {
            if (requests().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Every byte of each finished connection, in order.
    QList<QByteArray> requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    bool readable(int fd, int ms) const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void serve() {
        while (!m_stop) {
            if (!readable(m_listener, 20))
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_connections;
            QByteArray received;
            bool answered = false;
            while (!m_stop) {
                if (!readable(client, 20))
                    continue;
                char buffer[65536];
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break; // the client closed
                received.append(buffer, n);
                if (!answered && requestComplete(received)) {
                    answered = true;
                    QByteArray reply;
                    {
                        QMutexLocker lock(&m_mutex);
                        reply = m_reply;
                    }
                    if (!reply.isEmpty()) [[maybe_unused]]
                        const auto written = ::write(client, reply.constData(), reply.size());
                }
            }
            ::close(client);
            QMutexLocker lock(&m_mutex);
            m_requests.append(received);
        }
    }

    // The header and as many body bytes as Content-Length declares.
    static bool requestComplete(const QByteArray& received) {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        qsizetype length = 0;
        for (const QByteArray& line : received.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        return received.size() >= end + 4 + length;
    }

    QByteArray m_reply;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

} // namespace zuna::test

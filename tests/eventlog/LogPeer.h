#pragma once

// A log server for the tests: a TCP peer on 127.0.0.1 that takes one request a connection,
// records every byte the client sent until it closed, and answers with a fixed reply (or never
// answers). It can also stand for a slow link (it reads at a given rate through a small
// receive buffer) or for a peer that floods its answer without a line feed.

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace zuna::test {

struct PeerOptions {
    // Bytes the peer reads a second (0: as fast as they come), through a receive buffer of
    // `receiveBuffer` bytes (0: the system's).
    int readRate = 0;
    int receiveBuffer = 0;
    // Never reads at all (with a small receive buffer, the client's write stalls).
    bool neverReads = false;
    // Instead of the reply: this many bytes without a line feed, in 64 KiB writes, until the
    // client goes away.
    qint64 flood = 0;
};

class LogPeer {
public:
    // reply: what the peer writes once it has the request's header and Content-Length bytes;
    // empty: the peer never answers.
    explicit LogPeer(QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                     PeerOptions options = {})
        : m_reply(std::move(reply))
        , m_options(options) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_options.receiveBuffer > 0) {
            // Inherited by the accepted connections; set before listening so that the window
            // the client sees is small from the start.
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer,
                         sizeof m_options.receiveBuffer);
        }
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
    // Bytes of flood the client took before it went away.
    qint64 flooded() const { return m_flooded.load(); }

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
            const auto start = std::chrono::steady_clock::now();
            while (!m_stop) {
                if (m_options.neverReads) {
                    // Until the client gives up and closes.
                    pollfd p{client, POLLRDHUP, 0};
                    if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                        break;
                    continue;
                }
                if (!readable(client, 20))
                    continue;
                char buffer[65536];
                std::size_t wanted = sizeof buffer;
                if (m_options.readRate > 0) {
                    // Reads no faster than the rate since the connection began.
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    const auto allowed =
                        static_cast<qint64>(seconds * m_options.readRate) - received.size();
                    if (allowed <= 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                    wanted = std::min<std::size_t>(wanted, static_cast<std::size_t>(allowed));
                }
                const ssize_t n = ::read(client, buffer, wanted);
                if (n <= 0)
                    break; // the client closed
                received.append(buffer, n);
                if (!answered && requestComplete(received)) {
                    answered = true;
                    if (m_options.flood > 0) {
                        flood(client);
                        break;
                    }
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

    // Writes the flood until it is all out or the client is gone (no SIGPIPE: MSG_NOSIGNAL).
    void flood(int client) {
        const QByteArray chunk(1 << 16, 'x');
        while (!m_stop && m_flooded.load() < m_options.flood) {
            const ssize_t n = ::send(client, chunk.constData(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            m_flooded += n;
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
    const PeerOptions m_options;
    std::atomic<qint64> m_flooded{0};
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

} // namespace zuna::test

#pragma once

// Delivery to the log servers: records go as one JSON array per batch, posted over plain TCP as
// a minimal HTTP/1.1 request to "/monitor/monitor.php?act=log"; a batch is delivered only when
// the reply's status line is exactly "HTTP/1.1 200 OK". The server that accepted last is tried
// first; after an attempt on which every server failed, the next one starts from the first.
//
// Contract:
// - LogBatch builds the array; it stops growing once it holds more than 262144 characters.
// - LogSender::deliver() runs on one thread at a time (the engine's steps) and holds no lock of
//   the engine while it waits for a server: up to the connect time-out, the write's own time-out
//   and the reply's time-out per server tried, never beyond the deadline it is given, and the
//   waits for the write and the reply are given up soon after it is told to abandon. Each failure
//   is handed to `report` as it happens, from the calling thread.
// - The settings (time-outs, the server tried first) may be read and changed from any thread.

#include "eventlog/LogItem.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>

namespace zuna {

class LogBatch {
public:
    // Appends a record's JSON object: "[" before the first, "," before the others.
    void add(const TLogItem& item);
    bool isEmpty() const { return m_text.isEmpty(); }
    // Holds more than the limit of a batch: no more records go in.
    bool full() const;
    // The array, closed by "]".
    QByteArray closed() const;

private:
    QByteArray m_text;
};

class LogSender {
public:
    using Report = std::function<void(const QString& failure)>;

    // Posts `batch` (a closed array) to the servers from the current one to the last. True
    // when one accepted it, and when there is no server at all (the records then count as
    // delivered). Every wait also ends at `until`, after which no other server is tried, and
    // the waits for the write and the reply end soon after `abandon` is set (the program stops:
    // the attempt fails). `meanwhile`, when given, is called from the calling thread between
    // the slices of those waits (about every 100 ms) and between servers, so that the caller's
    // other work does not wait for a server that is slow to answer.
    bool deliver(const QByteArray& batch, const QList<TLogServer>& servers, const Report& report,
                 const QDeadlineTimer& until = QDeadlineTimer(QDeadlineTimer::Forever),
                 const std::atomic<bool>* abandon = nullptr,
                 const std::function<void()>& meanwhile = {});

    // The index of the server tried first.
    int currentServer() const { return m_currentServer.load(); }
    void setCurrentServer(int index) { m_currentServer.store(index); }
    int connectTimeoutMs() const { return m_connectTimeoutMs.load(); }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs.store(ms); }
    // The wait for the reply's status line, counted from the end of the request's write.
    int readTimeoutMs() const { return m_readTimeoutMs.load(); }
    void setReadTimeoutMs(int ms) { m_readTimeoutMs.store(ms); }
    // The write of a request may take `baseMs` plus its size at `minBytesPerSecond`.
    void setWriteTimeout(int baseMs, int minBytesPerSecond) {
        m_writeTimeoutBaseMs.store(baseMs);
        m_writeMinRate.store(std::max(1, minBytesPerSecond));
    }
    qint64 writeTimeoutMs(qint64 bytes) const {
        return m_writeTimeoutBaseMs.load() + bytes * 1000 / m_writeMinRate.load();
    }

private:
    std::atomic<int> m_currentServer{0};
    std::atomic<int> m_connectTimeoutMs{5000};
    std::atomic<int> m_readTimeoutMs{30000};
    // A request may take 10 s plus its size at 2 KiB/s (16 kbit/s): a full batch, 2 min 18 s.
    std::atomic<int> m_writeTimeoutBaseMs{10000};
    std::atomic<int> m_writeMinRate{2048};
};

} // namespace zuna

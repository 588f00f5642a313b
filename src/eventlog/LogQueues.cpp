/*
 * Moves log records through two independent queues, one for the file and one for the servers.
 * place() takes a record in; a step then works on references copied under the lock by
 * fileSnapshot() or waitingToSend(), and reports back through releaseWritten(), or through
 * markSending(), markSent() and purgeSent() in that order. The queues may change in between, so
 * each report checks a record's position or state again.
 */
#include "eventlog/LogQueues.h"

#include <algorithm>

namespace zuna {

void LogQueues::Release::operator()(TLogItem* item) const {
    delete item;
    held->fetch_sub(1);
}

LogQueues::~LogQueues() {
    clear();
}

LogRecord LogQueues::adopt(std::unique_ptr<TLogItem> item) {
    TLogItem* raw = item.release();
    // Counted before the shared reference exists: if making it throws, Release already subtracts
    // one, and the unsigned count would wrap.
    m_held.fetch_add(1);
    // Should the shared reference fail to be made, the release runs at once.
    return LogRecord(raw, Release{&m_held});
}

LogRecord LogQueues::place(std::unique_ptr<TLogItem> item, std::size_t limit) {
    const bool toFile = item->store;
    const bool toSend = item->send == sendWait;
    if (!toFile && !toSend)
        return nullptr;
    QMutexLocker lock(&m_lock);
    const LogRecord record = adopt(std::move(item));
    if (toFile)
        m_file.push_back(record);
    if (toSend) {
        try {
            m_send.push_back(record);
        } catch (...) {
            // On one queue only, its flags must say so.
            if (toFile)
                record->send = sendNone;
            throw;
        }
    }
    cutLocked(limit);
    // Cut at once when the limit is 0: on no queue after all.
    return toSend && record->send == sendWait ? record : nullptr;
}

// The caller must hold m_lock. With a limit of 3 and five records on a queue, the two oldest leave
// it; they may stay on the other queue.
void LogQueues::cutLocked(std::size_t limit) {
    while (m_file.size() > limit) {
        m_file.front()->store = false;
        m_file.pop_front();
    }
    while (m_send.size() > limit) {
        // A record cut in the middle of its sending is no longer sendDo, so markSent() cannot put
        // it back to sendWait.
        m_send.front()->send = sendNone;
        m_send.pop_front();
    }
}

std::vector<LogRecord> LogQueues::fileSnapshot() const {
    QMutexLocker lock(&m_lock);
    return {m_file.begin(), m_file.end()};
}

void LogQueues::releaseWritten(const std::vector<LogRecord>& written, std::size_t count) {
    QMutexLocker lock(&m_lock);
    for (std::size_t i = 0; i < count && i < written.size(); ++i) {
        // With A, B, C written and A cut meanwhile, the head is B: A is passed over, then B and C
        // match and go.
        if (m_file.empty() || m_file.front() != written[i])
            continue;
        m_file.front()->store = false;
        m_file.pop_front();
    }
}

void LogQueues::clearFileQueue() {
    // Declared before the lock, so the records are freed after it is released.
    std::deque<LogRecord> released;
    QMutexLocker lock(&m_lock);
    for (const LogRecord& record : m_file)
        record->store = false;
    released.swap(m_file);
}

std::vector<LogRecord> LogQueues::waitingToSend() const {
    QMutexLocker lock(&m_lock);
    std::vector<LogRecord> waiting;
    waiting.reserve(m_send.size());
    for (const LogRecord& record : m_send) {
        if (record->send == sendWait)
            waiting.push_back(record);
    }
    return waiting;
}

void LogQueues::markSending(const std::vector<LogRecord>& batch) {
    QMutexLocker lock(&m_lock);
    for (const LogRecord& record : batch) {
        if (record->send == sendWait)
            record->send = sendDo;
    }
}

void LogQueues::markSent(const std::vector<LogRecord>& batch, bool delivered) {
    QMutexLocker lock(&m_lock);
    for (const LogRecord& record : batch) {
        if (record->send == sendDo)
            record->send = delivered ? sendDone : sendWait;
    }
}

void LogQueues::purgeSent() {
    QMutexLocker lock(&m_lock);
    const auto sent = [](const LogRecord& record) {
        return record->send == sendNone || record->send == sendDone;
    };
    m_send.erase(std::remove_if(m_send.begin(), m_send.end(), sent), m_send.end());
}

void LogQueues::clear() {
    std::deque<LogRecord> file;
    std::deque<LogRecord> send;
    {
        // The inner block ends the lock before the swapped-out records are destroyed.
        QMutexLocker lock(&m_lock);
        file.swap(m_file);
        send.swap(m_send);
    }
}

bool LogQueues::fileEmpty() const {
    QMutexLocker lock(&m_lock);
    return m_file.empty();
}

bool LogQueues::sendEmpty() const {
    QMutexLocker lock(&m_lock);
    return m_send.empty();
}

bool LogQueues::undelivered(const TLogItem& record) const {
    // QMutex is not recursive: calling this from a visitor would deadlock.
    QMutexLocker lock(&m_lock);
    return record.send == sendWait || record.send == sendDo;
}

std::size_t LogQueues::undeliveredCount() const {
    QMutexLocker lock(&m_lock);
    return static_cast<std::size_t>(
        std::count_if(m_send.begin(), m_send.end(), [](const LogRecord& record) {
            return record->send == sendWait || record->send == sendDo;
        }));
}

} // namespace zuna

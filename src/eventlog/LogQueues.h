#pragma once

// The records the engine holds once it has taken them from the pending list: the file queue
// (records whose line is still to be written to the day's file) and the send queue (records
// still to be delivered to a log server). One record may be on both.
//
// Contract:
// - Ownership: each queue holds a shared reference to its records, and so may a step at work on
//   them (a batch being sent, lines being written). A record is released, with its full-value
//   block, when the last reference goes: its flags play no part in its life.
// - Flags: `store` is true while the record is on the file queue; `send` is sendWait or sendDo
//   while it is on the send queue. Leaving the file queue clears `store`; leaving the send queue
//   by the limit sets sendNone; a delivered record (sendDone) stays until purgeSent().
// - Order: both queues keep arrival order; the limit cuts the oldest first, queue by queue.
// - Locking: one lock guards both queues and the flags of every record on them. It is held only
//   for the queue work itself, never while a handler runs, a file is written or a server is
//   waited for, so any thread may read the queues at any time and wait only for that work. The
//   callers of the visitors must not call back into the engine from them.

#include "eventlog/LogItem.h"

#include <QMutex>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace zuna {

using LogRecord = std::shared_ptr<TLogItem>;

class LogQueues {
public:
    LogQueues() = default;
    ~LogQueues();
    LogQueues(const LogQueues&) = delete;
    LogQueues& operator=(const LogQueues&) = delete;

    // Puts a record on the queues its flags ask for (file when `store`, send when `send` is
    // sendWait), then cuts each queue to its `limit` newest records. A record that asks for
    // neither is released at once. Gives the record when it went on the send queue (the store
    // keeps it), nullptr otherwise.
    LogRecord place(std::unique_ptr<TLogItem> item, std::size_t limit);

    // The file queue as it is now, oldest first.
    std::vector<LogRecord> fileSnapshot() const;
    // Takes off the file queue the first `count` records of `written` (a snapshot) that are still
    // at its head, in order; records that left the queue meanwhile are skipped.
    void releaseWritten(const std::vector<LogRecord>& written, std::size_t count);
    // Empties the file queue.
    void clearFileQueue();

    // The records of the send queue waiting for a batch (sendWait), oldest first.
    std::vector<LogRecord> waitingToSend() const;
    // The records of a batch go from sendWait to sendDo.
    void markSending(const std::vector<LogRecord>& batch);
    // The records of a batch still in sendDo go to sendDone when it was delivered, back to
    // sendWait when not.
    void markSent(const std::vector<LogRecord>& batch, bool delivered);
    // Takes off the send queue every record whose state is sendNone or sendDone.
    void purgeSent();

    // Empties both queues.
    void clear();

    bool fileEmpty() const;
    bool sendEmpty() const;
    // The records of the send queue not delivered yet (sendWait or sendDo).
    std::size_t undeliveredCount() const;
    // Whether a record is still to be delivered: on the send queue, in sendWait or sendDo.
    bool undelivered(const TLogItem& record) const;
    // Records held: on either queue or in a step's hands, each counted once.
    std::size_t held() const { return m_held.load(); }

    // Calls `visit(const TLogItem&)` for each record of a queue, oldest first, under the lock.
    template <typename Visit>
    void visitFileQueue(Visit visit) const {
        QMutexLocker lock(&m_lock);
        for (const LogRecord& record : m_file)
            visit(*record);
    }
    template <typename Visit>
    void visitSendQueue(Visit visit) const {
        QMutexLocker lock(&m_lock);
        for (const LogRecord& record : m_send)
            visit(*record);
    }
    // Calls `visit(const LogRecord&)` for each record of the send queue still to be delivered,
    // oldest first, under the lock.
    template <typename Visit>
    void visitUndelivered(Visit visit) const {
        QMutexLocker lock(&m_lock);
        for (const LogRecord& record : m_send) {
            if (record->send == sendWait || record->send == sendDo)
                visit(record);
        }
    }
    // Calls `visit(const TLogItem&)` for each of `records` under the lock, so that their flags
    // are read as the queues leave them.
    template <typename Visit>
    void visitRecords(const std::vector<LogRecord>& records, Visit visit) const {
        QMutexLocker lock(&m_lock);
        for (const LogRecord& record : records)
            visit(*record);
    }

private:
    // Releases a record and counts it out of held().
    struct Release {
        std::atomic<std::size_t>* held;
        void operator()(TLogItem* item) const;
    };

    LogRecord adopt(std::unique_ptr<TLogItem> item);
    void cutLocked(std::size_t limit);

    // Declared first: the records' releases count it down until the queues are gone.
    std::atomic<std::size_t> m_held{0};
    mutable QMutex m_lock;
    std::deque<LogRecord> m_file;
    std::deque<LogRecord> m_send;
};

} // namespace zuna

#pragma once

// The intake of the event log: each Log call becomes a record on the pending list, unless it
// says the same as a record already waiting there, which then only counts one call more. The
// engine takes the whole list in one step, about once a second.
//
// Contract:
// - add() and addDated() may run on any number of threads at once. They do no input or output
//   and hold the list's lock only to look for an equal record and to append: the record and
//   its full value are built before, in a record that each calling thread keeps ready, so that
//   a call merged into a waiting record allocates nothing.
// - The list owns its records until take() hands all of them to the engine at once.
// - The engine's own texts (host, app, inst and the defaults of srv, dos, ref, mag) are
//   published whole by setIdentity(); a call copies the identity in force when it starts,
//   without a lock.
// - Nothing here reports: a failure (out of memory) escapes to the caller, which reports it.

#include "eventlog/LogItem.h"
#include "eventlog/PendingIndex.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace zuna {

class LogIntake {
public:
    // The texts of one call. A null pointer takes the engine's own text (Srv, Doss, Ref, Mag).
    struct CallTexts {
        const QString* srv = nullptr;
        const QString& mdl;
        const QString* dos = nullptr;
        const QString* ref = nullptr;
        const QString* mag = nullptr;
        const QString& key;
        const QString& val;
    };

    enum class Outcome {
        Merged,   // counted in an equal waiting record
        Appended, // a new record behind others
        First,    // a new record on an empty list: the engine may be asleep
        Full,     // the list holds more than its limit: dropped
    };

    LogIntake();
    ~LogIntake();
    LogIntake(const LogIntake&) = delete;
    LogIntake& operator=(const LogIntake&) = delete;

    // Publishes the engine's texts in their 8-bit record form. The caller serialises the calls;
    // every identity published stays alive with the intake, since a call may still read one.
    void setIdentity(const QString& host, const QString& app, const QString& inst,
                     const QString& srv, const QString& doss, const QString& ref,
                     const QString& mag);

    // A record for a Log call, with its destinations; merged into the first equal waiting record
    // when `merge` is on. Dropped when more than `maxPending` records wait.
    Outcome add(const CallTexts& texts, TLogLevel lvl, bool ovl, qint32 freq, TLogType send,
                std::size_t maxPending, bool merge);
    // A record with a given date and no destination, never merged. Dropped when more than
    // `maxPending` records wait.
    Outcome addDated(TDateTime date, const CallTexts& texts, TLogLevel lvl, bool ovl,
                     std::size_t maxPending);

    // Hands over the whole list, oldest first, in exchange for `into` (emptied by the caller and
    // kept for its capacity, so that the calls after the exchange append without growing it).
    void take(std::vector<std::unique_ptr<TLogItem>>& into);
    // Releases every waiting record.
    void clear();
    // How many records wait; read without the lock, so possibly a moment old.
    std::size_t count() const { return m_count.load(std::memory_order_relaxed); }
    // Copies of the waiting records, oldest first.
    QList<TLogItem> copies() const;

private:
    struct Identity {
        ShortText<15> host;
        ShortText<20> app;
        ShortText<4> inst;
        ShortText<31> srv;
        ShortText<63> dos;
        ShortText<63> ref;
        ShortText<31> mag;
    };

    // The calling thread's ready record, filled with the texts of a call.
    TLogItem& build(const CallTexts& texts, TLogLevel lvl, bool ovl) const;
    // Counts the ready record in its first equal waiting record; the lock is held.
    bool mergeReady(quint64 hash);
    // Appends the calling thread's ready record (the lock held) and indexes it.
    Outcome appendReady(quint64 hash);

    mutable QMutex m_lock;
    std::vector<std::unique_ptr<TLogItem>> m_pending; // guarded by m_lock
    PendingIndex m_index;                             // guarded by m_lock
    std::atomic<std::size_t> m_count{0};

    std::atomic<const Identity*> m_identity{nullptr};
    // Every identity published: the texts are set a few times in a program's life.
    std::vector<std::unique_ptr<Identity>> m_identities;
};

} // namespace zuna

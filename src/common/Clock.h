#pragma once

#include "common/DateTime.h"

#include <QMutex>
#include <QtGlobal>

#include <condition_variable>
#include <limits>

namespace zuna {

// The one source of time: the current date-time, a monotonic millisecond tick and sleeping.
// No unit reads the system clock itself, so that tests can set and advance time.
class Clock {
public:
    // A wait with no deadline: only a wake-up ends it.
    static constexpr quint64 kNoDeadline = std::numeric_limits<quint64>::max();

    virtual ~Clock() = default;
    // The local date-time. The system clock keeps the zone's rules loaded (see LocalZone.h):
    // no file is read on a call.
    virtual TDateTime now() const;
    // The offset of local time from UTC now, in seconds east.
    virtual int utcOffsetSeconds() const;
    // Now as a moment: milliseconds since 1970-01-01 UTC. Unlike the local time it never goes
    // back when summer time ends.
    virtual qint64 utcMs() const;
    virtual quint64 tickMs() const;
    virtual void sleepMs(int ms);
    // Waits on `condition` (with `mutex` locked by the caller) until it is woken or the tick
    // reaches `deadlineTick`. May return early: the caller looks at its state again. The wait
    // runs on the steady clock whatever the wall clock does: under a wall clock moved by
    // libfaketime (the night's black-box run), Qt's timed condition wait returns at once and a
    // waiting thread would spin.
    virtual void waitForTick(std::condition_variable_any& condition, QMutex& mutex,
                             quint64 deadlineTick);
};

// The clock in force; the system clock unless a test installed another one.
Clock& clock();
// Installs a clock (not owned) for the whole program; nullptr goes back to the system clock.
void setClock(Clock* replacement);

// A clock that tests set and advance. Sleeping advances its time by the duration asked for and
// yields the processor for a moment, so that a loop that sleeps never spins hot.
class ManualClock : public Clock {
public:
    // Local times are those of the C library's zone. The clock keeps the moment it stands at,
    // so that advancing it passes through the hour repeated when summer time ends, and jumps the
    // one skipped when it begins, as a real clock does.
    explicit ManualClock(TDateTime start);
    TDateTime now() const override;
    // The offset the C library gives for the clock's moment.
    int utcOffsetSeconds() const override;
    qint64 utcMs() const override;
    quint64 tickMs() const override;
    void sleepMs(int ms) override;
    // Waits a real millisecond, then, unless woken, moves time toward the deadline (at most
    // 50 ms a step), so that a waiting loop neither spins hot nor stalls.
    void waitForTick(std::condition_variable_any& condition, QMutex& mutex,
                     quint64 deadlineTick) override;

    // A local time the clocks pass twice sets the first passage (see momentOf).
    void set(TDateTime value);
    void advanceMs(qint64 ms);

private:
    mutable QMutex m_mutex;
    TDateTime m_now;
    qint64 m_utcMs = 0;
    quint64 m_tick = 1000;
};

// The real milliseconds from the moment a local date-time names (momentOf) to the clock's now;
// negative before it. The schedules' windows are measured on them.
qint64 millisecondsSince(TDateTime local);

// Installs a clock for the life of a scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& replacement) { setClock(&replacement); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace zuna

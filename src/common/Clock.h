#pragma once

#include "common/DateTime.h"

#include <QMutex>
#include <QtGlobal>

namespace zuna {

// The one source of time: the current date-time, a monotonic millisecond tick and sleeping.
// No unit reads the system clock itself, so that tests can set and advance time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TDateTime now() const;
    virtual quint64 tickMs() const;
    virtual void sleepMs(int ms);
};

// The clock in force; the system clock unless a test installed another one.
Clock& clock();
// Installs a clock (not owned) for the whole program; nullptr goes back to the system clock.
void setClock(Clock* replacement);

// A clock that tests set and advance. Sleeping advances its time by the duration asked for and
// yields the processor for a moment, so that a loop that sleeps never spins hot.
class ManualClock : public Clock {
public:
    explicit ManualClock(TDateTime start);
    TDateTime now() const override;
    quint64 tickMs() const override;
    void sleepMs(int ms) override;

    void set(TDateTime value);
    void advanceMs(qint64 ms);

private:
    mutable QMutex m_mutex;
    TDateTime m_now;
    quint64 m_tick = 1000;
};

// Installs a clock for the life of a scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& replacement) { setClock(&replacement); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace zuna

/*
 * Supplies the program's time through one replaceable pointer: clock() returns the installed
 * clock, or the system one when there is none. ManualClock keeps local time, UTC moment and tick
 * under one mutex; sleeping and timed waits move all three through advanceMs, while set leaves the
 * tick alone.
 */
#include "common/Clock.h"

#include "common/LocalZone.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace zuna {

namespace {

Clock& systemClock() {
    static Clock instance;
    return instance;
}

std::atomic<Clock*> g_clock{nullptr};

} // namespace

TDateTime Clock::now() const {
    return systemLocalZone().localDateTime(QDateTime::currentMSecsSinceEpoch());
}

int Clock::utcOffsetSeconds() const {
    return systemLocalZone().offsetAt(QDateTime::currentMSecsSinceEpoch());
}

qint64 Clock::utcMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

quint64 Clock::tickMs() const {
    // The tick counts from the first call, not from system start, so only differences between
    // ticks mean anything.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<quint64>(started.elapsed());
}

void Clock::sleepMs(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void Clock::waitForTick(std::condition_variable_any& condition, QMutex& mutex,
                        quint64 deadlineTick) {
    // Must be tested first: the distance to kNoDeadline would not fit the signed millisecond count
    // of the timed wait.
    if (deadlineTick == kNoDeadline) {
        condition.wait(mutex);
        return;
    }
    const quint64 tick = tickMs();
    if (deadlineTick > tick)
        condition.wait_for(mutex, std::chrono::milliseconds(deadlineTick - tick));
}

qint64 millisecondsSince(TDateTime local) {
    // A local time that names no moment counts as 0, which gives the whole time since 1970.
    return clock().utcMs() - momentOf(local).value_or(0);
}

Clock& clock() {
    // Pairs with the release store in setClock, so a thread that sees the new pointer also sees
    // the clock fully built.
    Clock* installed = g_clock.load(std::memory_order_acquire);
    return installed ? *installed : systemClock();
}

void setClock(Clock* replacement) {
    g_clock.store(replacement, std::memory_order_release);
}

ManualClock::ManualClock(TDateTime start)
    : m_now(start)
    , m_utcMs(momentOf(start).value_or(0)) {}

TDateTime ManualClock::now() const {
    QMutexLocker lock(&m_mutex);
    return m_now;
}

quint64 ManualClock::tickMs() const {
    QMutexLocker lock(&m_mutex);
    return m_tick;
}

void ManualClock::sleepMs(int ms) {
    advanceMs(ms);
    QThread::msleep(1);
}

int ManualClock::utcOffsetSeconds() const {
    return QDateTime::fromMSecsSinceEpoch(utcMs()).offsetFromUtc();
}

qint64 ManualClock::utcMs() const {
    QMutexLocker lock(&m_mutex);
    return m_utcMs;
}

void ManualClock::waitForTick(std::condition_variable_any& condition, QMutex& mutex,
                              quint64 deadlineTick) {
    if (condition.wait_for(mutex, std::chrono::milliseconds(1)) == std::cv_status::no_timeout ||
        deadlineTick == kNoDeadline)
        return;
    const quint64 tick = tickMs();
    // From tick 1000 with a deadline of 1120, three unwoken calls advance 50, 50 and 20. tickMs
    // and advanceMs each lock m_mutex, which is not recursive, so it must not be held here.
    if (deadlineTick > tick)
        advanceMs(static_cast<qint64>(std::min<quint64>(deadlineTick - tick, 50)));
}

void ManualClock::set(TDateTime value) {
    const qint64 moment = momentOf(value).value_or(0);
    QMutexLocker lock(&m_mutex);
    m_now = value;
    m_utcMs = moment;
}

void ManualClock::advanceMs(qint64 ms) {
    // Ignoring negative steps keeps the tick from going back.
    if (ms <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    m_utcMs += ms;
    // Local time is derived again from the UTC moment rather than added to, so offset changes are
    // followed.
    m_now = localDateTimeAt(m_utcMs);
    m_tick += static_cast<quint64>(ms);
}

} // namespace zuna

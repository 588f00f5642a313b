#include "common/Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace zuna {

namespace {

Clock& systemClock() {
    static Clock instance;
    return instance;
}

std::atomic<Clock*> g_clock{nullptr};

} // namespace

TDateTime Clock::now() const {
    return fromQDateTime(QDateTime::currentDateTime());
}

quint64 Clock::tickMs() const {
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

Clock& clock() {
    Clock* installed = g_clock.load(std::memory_order_acquire);
    return installed ? *installed : systemClock();
}

void setClock(Clock* replacement) {
    g_clock.store(replacement, std::memory_order_release);
}

ManualClock::ManualClock(TDateTime start)
    : m_now(start) {}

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

void ManualClock::set(TDateTime value) {
    QMutexLocker lock(&m_mutex);
    m_now = value;
}

void ManualClock::advanceMs(qint64 ms) {
    if (ms <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    m_now = fromQDateTime(toQDateTime(m_now).addMSecs(ms));
    m_tick += static_cast<quint64>(ms);
}

} // namespace zuna

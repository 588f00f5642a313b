#include "core/TTimer.h"

#include <algorithm>
#include <climits>

namespace zuna {

TTimer::TTimer(QObject* parent)
    : QObject(parent) {
    // A tick is never early: the passes' guards compare the time since a pass started with the
    // interval (a coarse timer may end up to 5 % early).
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::timeout);
}

void TTimer::setInterval(int ms) {
    m_timer.setInterval(ms);
    apply();
}

void TTimer::setIntervalSeconds(qint64 seconds) {
    constexpr qint64 kLongestSeconds = INT_MAX / 1000;
    setInterval(static_cast<int>(std::clamp<qint64>(seconds, 0, kLongestSeconds) * 1000));
}

void TTimer::setEnabled(bool on) {
    if (m_enabled == on)
        return;
    m_enabled = on;
    apply();
}

void TTimer::apply() {
    // An interval of 0 never ticks, as the tray program's timers always behaved.
    if (m_enabled && m_timer.interval() > 0)
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace zuna

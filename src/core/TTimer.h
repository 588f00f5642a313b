#pragma once

#include <QObject>
#include <QTimer>

namespace zuna {

// A timer as the main window uses it: an interval in milliseconds, an enabled flag and a tag
// (for the monitor timers, their interval in seconds as the settings file gives it, kept whole
// even beyond 32 bits so that it is written back unchanged). Switching it on starts a full
// interval; changing the interval of a running timer restarts it. An interval of 0 never ticks.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);

    int interval() const { return m_timer.interval(); }
    void setInterval(int ms);
    // The interval of `seconds`, kept within what a timer can wait (0 when negative).
    void setIntervalSeconds(qint64 seconds);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    qint64 tag() const { return m_tag; }
    void setTag(qint64 value) { m_tag = value; }

signals:
    void timeout();

private:
    void apply();

    QTimer m_timer;
    bool m_enabled = false;
    qint64 m_tag = 0;
};

} // namespace zuna

#pragma once

#include <QObject>
#include <QTimer>

namespace zuna {

// A timer as the main window uses it: an interval in milliseconds, an enabled flag and a tag
// (for the monitor timers, their interval in seconds). Switching it on starts a full interval;
// changing the interval of a running timer restarts it.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);

    int interval() const { return m_timer.interval(); }
    void setInterval(int ms);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    int tag() const { return m_tag; }
    void setTag(int value) { m_tag = value; }

signals:
    void timeout();

private:
    void apply();

    QTimer m_timer;
    bool m_enabled = false;
    int m_tag = 0;
};

} // namespace zuna

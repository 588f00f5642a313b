#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

namespace zuna {

// Work run on threads of its own, each thread's end handed to the owner's thread through that
// thread's event loop, in a later event, never inside the call: the window, the reports and the
// program's stop go on while the work waits (a database server, a service that takes a minute to
// start). The owner's stop waits for the threads within a bound; one still running then is left
// to end with the process. The owner's thread only.
class TWorkThreads {
public:
    TWorkThreads() = default;
    // Nothing more is handed over; a thread still running frees itself once it has ended.
    ~TWorkThreads() = default;
    TWorkThreads(const TWorkThreads&) = delete;
    TWorkThreads& operator=(const TWorkThreads&) = delete;

    // Runs `work` on a new thread named `name`; `ended` runs on this object's thread once `work`
    // has returned, unless this object is gone by then.
    void start(const QString& name, std::function<void()> work, std::function<void()> ended);
    // Waits until `deadline` for every thread started; true when none is left running.
    [[nodiscard]] bool waitAll(QDeadlineTimer deadline);
    // What the ended calls are queued to: the owner's other calls that must go with this object
    // (a bound's timer) may use it too.
    QObject& context() { return m_context; }

private:
    QObject m_context;
    // Threads still running or not yet freed; each frees itself once ended.
    QList<QPointer<QThread>> m_threads;
};

} // namespace zuna

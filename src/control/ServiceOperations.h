#pragma once

#include "control/ServiceControler.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

namespace zuna {

namespace platform {
class ServiceManager;
}

enum class TServiceVerb { Start, Stop, Restart };

// The verb as systemd and its polkit rules name it: "start", "stop", "restart".
QString verbName(TServiceVerb verb);

// Starts, stops or restarts services on threads of their own: a service takes as long as its
// unit says (a Java engine a minute or more), and the window, the reports and the program's
// stop must go on meanwhile. Each result reaches its `done` on the thread that asked, through
// that thread's event loop, never inside the call. The thread that asks must have one (the
// main thread).
class TServiceOperations {
public:
    TServiceOperations();
    ~TServiceOperations();
    TServiceOperations(const TServiceOperations&) = delete;
    TServiceOperations& operator=(const TServiceOperations&) = delete;

    // `manager`: the service manager to speak to, handed to the operation's thread for its length
    // (not owned, and not used by anyone else meanwhile); none: a connection of the operation's
    // own to the system bus's.
    void run(TServiceVerb verb, const QString& service, platform::ServiceManager* manager,
             std::function<void(const TServiceResult&)> done);

    // Operations whose result has not been handed over yet.
    int inFlight() const { return int(m_pending.size()); }
    // Whether one on that service has not handed its result over yet.
    bool busy(const QString& service) const { return m_pending.contains(service); }

    // The program's stop: no result is handed over any more; waits until `deadline` for the
    // operations to end. True when none is left running (one left is ended with the process).
    [[nodiscard]] bool stopAll(QDeadlineTimer deadline);

private:
    QObject m_context;
    // The threads, until each has been freed.
    QList<QPointer<QThread>> m_threads;
    // The service of each operation whose result has not been handed over, once each.
    QStringList m_pending;
    bool m_stopped = false;
};

} // namespace zuna

/*
 * Runs each service request on a new thread and brings its result back to the asking thread. The
 * worker writes into a shared result; when it finishes, a slot tied to m_context takes the service
 * off m_pending and calls `done`. Once m_stopped is set, by stopAll or the destructor, new
 * requests are turned down and late results are dropped.
 */
#include "control/ServiceOperations.h"

#include <memory>

namespace zuna {

QString verbName(TServiceVerb verb) {
    switch (verb) {
    case TServiceVerb::Start:
        return QStringLiteral("start");
    case TServiceVerb::Stop:
        return QStringLiteral("stop");
    case TServiceVerb::Restart:
        return QStringLiteral("restart");
    }
    return {};
}

TServiceOperations::TServiceOperations() = default;

TServiceOperations::~TServiceOperations() {
    // Nothing waits for the results any more; a thread still running frees itself when done.
    m_stopped = true;
}

void TServiceOperations::run(TServiceVerb verb, const QString& service,
                             platform::ServiceManager* manager,
                             std::function<void(const TServiceResult&)> done) {
    // Threads free themselves after finishing, which turns their QPointer null; without this
    // clearing the list would grow with each request.
    m_threads.removeIf([](const QPointer<QThread>& thread) { return thread.isNull(); });
    if (m_stopped) {
        if (done)
            done({TServiceOutcome::Failed,
                  QStringLiteral("opération interrompue par l'arrêt du Launcher")});
        return;
    }
    // Shared with the thread, which may outlive this object at the program's end.
    auto result = std::make_shared<TServiceResult>();
    // The thread captures copies and not `this`, so it can outlive this object. `manager` is a
    // bare pointer and must stay valid until the thread ends.
    QThread* thread = QThread::create([verb, service, manager, result] {
        switch (verb) {
        case TServiceVerb::Start:
            *result = ServiceStart(QString(), service, manager);
            break;
        case TServiceVerb::Stop:
            *result = ServiceStop(QString(), service, manager);
            break;
        case TServiceVerb::Restart:
            *result = ServiceRestart(QString(), service, manager);
            break;
        }
    });
    thread->setObjectName(QStringLiteral("service ") + verbName(verb));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Queued to this object's thread: the result is handed over by its event loop.
    QObject::connect(thread, &QThread::finished, &m_context,
                     [this, service, result, done = std::move(done)] {
                         // Removed before `done` runs, so a callback that asks busy() no longer
                         // counts this operation. Two runs on one service add two entries, and
                         // each finish takes out one.
                         m_pending.removeOne(service);
                         if (!m_stopped && done)
                             done(*result);
                     });
    m_threads.append(thread);
    m_pending.append(service);
    thread->start();
}

bool TServiceOperations::stopAll(QDeadlineTimer deadline) {
    // Set before the waits, so a thread that ends during them has its result dropped.
    m_stopped = true;
    bool allEnded = true;
    for (const QPointer<QThread>& thread : std::as_const(m_threads)) {
        // The deadline is shared: with 10 s in all and 7 spent on the first thread, 3 are left for
        // the others. The loop goes on after a time-out, so the later threads are checked too.
        if (!thread.isNull() && !thread->wait(deadline))
            allEnded = false;
    }
    return allEnded;
}

} // namespace zuna

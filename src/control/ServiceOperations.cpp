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

void TServiceOperations::run(TServiceVerb verb, const QString& service,
                             platform::ServiceManager* manager,
                             std::function<void(const TServiceResult&)> done) {
    if (m_stopped) {
        if (done)
            done({TServiceOutcome::Failed,
                  QStringLiteral("opération interrompue par l'arrêt du Launcher")});
        return;
    }
    // Shared with the thread, which may outlive this object at the program's end.
    auto result = std::make_shared<TServiceResult>();
    m_pending.append(service);
    m_threads.start(
        QStringLiteral("service ") + verbName(verb),
        [verb, service, manager, result] {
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
        },
        [this, service, result, done = std::move(done)] {
            m_pending.removeOne(service);
            if (!m_stopped && done)
                done(*result);
        });
}

bool TServiceOperations::stopAll(QDeadlineTimer deadline) {
    m_stopped = true;
    return m_threads.waitAll(deadline);
}

} // namespace zuna

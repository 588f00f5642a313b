#include "control/ServiceControler.h"

#include "common/Clock.h"
#include "platform/ServiceManager.h"

#include <QSysInfo>

#include <algorithm>
#include <memory>

namespace zuna {

namespace {

using platform::ServiceManager;
using platform::ServiceRunState;
using platform::ServiceStatus;

// The wait asks again this often, so that it returns as soon as the service gets there rather
// than after a whole wait hint.
constexpr quint32 kPollSliceMs = 100;
// However long the service says it may take, a wait without progress ends within these bounds.
constexpr quint32 kMinNoProgressMs = 1000;
constexpr quint32 kMaxNoProgressMs = 10000;

bool isLocalMachine(const QString& machineName) {
    QString name = machineName.trimmed();
    while (name.startsWith(QLatin1Char('\\')))
        name.remove(0, 1);
    return name.isEmpty() || name == QLatin1String(".") ||
           name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           name.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// Waits while the service is in `pending`, until it reaches `target`, its status can no longer
// be read, its checkpoint goes back, or it makes no progress for longer than its wait hint.
// Returns the last state seen.
ServiceRunState waitWhilePending(ServiceManager& manager, const QString& name, ServiceStatus status,
                                 ServiceRunState target, ServiceRunState pending) {
    quint64 lastProgress = clock().tickMs();
    while (status.state != target) {
        const quint32 bound = std::clamp(status.waitHintMs, kMinNoProgressMs, kMaxNoProgressMs);
        clock().sleepMs(static_cast<int>(std::min(bound, kPollSliceMs)));
        const auto next = manager.queryStatus(name);
        if (!next)
            break;
        const bool wentBack = next->checkPoint < status.checkPoint;
        const bool advanced = next->checkPoint > status.checkPoint || next->state != status.state;
        status = *next;
        if (status.state == target || wentBack || status.state != pending)
            break;
        const quint64 now = clock().tickMs();
        if (advanced)
            lastProgress = now;
        else if (now - lastProgress >
                 std::clamp(status.waitHintMs, kMinNoProgressMs, kMaxNoProgressMs))
            break;
    }
    return status.state;
}

} // namespace

namespace {

// The manager a caller handed in, or one of the call's own on the system bus for its length.
struct CallManager {
    explicit CallManager(ServiceManager* given)
        : own(given ? nullptr : std::make_unique<ServiceManager>())
        , manager(given ? given : own.get()) {}
    std::unique_ptr<ServiceManager> own;
    ServiceManager* manager;
};

// Asks for a start or a stop, then waits while the service is on its way.
bool changeState(const QString& machineName, const QString& serviceName, ServiceManager* given,
                 bool start) {
    if (!isLocalMachine(machineName) || serviceName.isEmpty())
        return false;
    const CallManager call(given);
    ServiceManager* manager = call.manager;
    if (!manager->isConnected())
        return false;
    if (!(start ? manager->startService(serviceName) : manager->stopService(serviceName)))
        return false;
    const auto first = manager->queryStatus(serviceName);
    if (!first)
        return false;
    const ServiceRunState target = start ? ServiceRunState::Running : ServiceRunState::Stopped;
    const ServiceRunState pending =
        start ? ServiceRunState::StartPending : ServiceRunState::StopPending;
    return waitWhilePending(*manager, serviceName, *first, target, pending) == target;
}

} // namespace

bool ServiceStart(const QString& machineName, const QString& serviceName, ServiceManager* manager) {
    return changeState(machineName, serviceName, manager, true);
}

bool ServiceStop(const QString& machineName, const QString& serviceName, ServiceManager* manager) {
    return changeState(machineName, serviceName, manager, false);
}

TServiceCheck ServiceCheck(const QString& machineName, const QString& serviceName,
                           ServiceManager* given) {
    if (!isLocalMachine(machineName) || serviceName.isEmpty())
        return TServiceCheck::Unknown;
    const CallManager call(given);
    ServiceManager* manager = call.manager;
    if (!manager->isConnected())
        return TServiceCheck::Unknown;
    const auto unit = manager->service(serviceName);
    if (!unit)
        return manager->lastLookupNotFound() ? TServiceCheck::NotInstalled : TServiceCheck::Unknown;
    return unit->state == QLatin1String("Running") ? TServiceCheck::Running
                                                   : TServiceCheck::NotRunning;
}

bool ServiceRestart(const QString& machineName, const QString& serviceName,
                    ServiceManager* manager) {
    if (!ServiceStop(machineName, serviceName, manager))
        return false;
    return ServiceStart(machineName, serviceName, manager);
}

} // namespace zuna

/*
 * Carries out service requests for the local machine through a ServiceManager, either the caller's
 * or one made for the call. Start and stop share changeState, which goes through request, job wait
 * and status query in that order, and judges success by the final state. ServiceCheck only looks
 * the service up, and ServiceRestart chains a stop and a start. Failures come back as values that
 * hold the manager's error text and, where it could be read, the state the service was left in.
 */
#include "control/ServiceControler.h"

#include "platform/ServiceManager.h"

#include <QSysInfo>

#include <memory>

namespace zuna {

namespace {

using platform::ServiceCallError;
using platform::ServiceManager;
using platform::ServiceRunState;

// Leading backslashes are dropped before comparing, so "\\HOST" matches the host name "host". A
// name that is blank, or made of backslashes alone, counts as local.
bool isLocalMachine(const QString& machineName) {
    QString name = machineName.trimmed();
    while (name.startsWith(QLatin1Char('\\')))
        name.remove(0, 1);
    return name.isEmpty() || name == QLatin1String(".") ||
           name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           name.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// The manager a caller handed in, or one of the call's own on the system bus for its length.
struct CallManager {
    explicit CallManager(ServiceManager* given)
        : own(given ? nullptr : std::make_unique<ServiceManager>())
        , manager(given ? given : own.get()) {}
    // Must stay declared before `manager`: members are initialised in declaration order, and
    // `manager` takes its pointer from `own`. When the caller gave a manager this stays null, so
    // the caller's is not freed here.
    std::unique_ptr<ServiceManager> own;
    ServiceManager* manager;
};

TServiceResult failed(const QString& reason, TServiceCheck seen = TServiceCheck::Unknown) {
    return {TServiceOutcome::Failed, reason, seen};
}

// Stopped, StartPending and StopPending all read as NotRunning, so a service still starting does
// not pass for a running one.
TServiceCheck checkOf(ServiceRunState state) {
    switch (state) {
    case ServiceRunState::Running:
        return TServiceCheck::Running;
    case ServiceRunState::Unknown:
        return TServiceCheck::Unknown;
    default:
        return TServiceCheck::NotRunning;
    }
}

// Where the service is after a request that failed, for the caller's words.
TServiceCheck seenAfterRefusal(ServiceManager& manager, const QString& serviceName) {
    // The error kind is read before queryStatus, so it still speaks of the request that failed.
    if (manager.lastErrorKind() == ServiceCallError::NotFound)
        return TServiceCheck::NotInstalled;
    const auto status = manager.queryStatus(serviceName);
    return status ? checkOf(status->state) : TServiceCheck::Unknown;
}

QString stateText(ServiceRunState state) {
    switch (state) {
    case ServiceRunState::Stopped:
        return QStringLiteral("stopped");
    case ServiceRunState::StartPending:
        return QStringLiteral("starting");
    case ServiceRunState::StopPending:
        return QStringLiteral("stopping");
    case ServiceRunState::Running:
        return QStringLiteral("running");
    case ServiceRunState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Asks for a start or a stop, waits for systemd's job to end, then reads where the service is:
// only a job that failed or a service that is not where it was asked to be afterwards is a
// failure, however long the job took within its bound.
TServiceResult changeState(const QString& machineName, const QString& serviceName,
                           ServiceManager* given, bool start) {
    // Both arguments are checked before CallManager is built, so a request that cannot succeed
    // opens no connection.
    if (!isLocalMachine(machineName))
        return failed(QStringLiteral("machine %1 cannot be reached").arg(machineName));
    if (serviceName.isEmpty())
        return failed(QStringLiteral("no service name"));
    const CallManager call(given);
    ServiceManager* manager = call.manager;
    if (!manager->isConnected())
        return failed(manager->lastError());
    if (!(start ? manager->startService(serviceName) : manager->stopService(serviceName))) {
        // The error kind and text are taken before seenAfterRefusal puts a new query to the same
        // manager, so that they describe the refused or failed request and not that query.
        const bool refused = manager->lastErrorKind() == ServiceCallError::Refused;
        const QString reason = manager->lastError();
        return {refused ? TServiceOutcome::Refused : TServiceOutcome::Failed, reason,
                seenAfterRefusal(*manager, serviceName)};
    }
    // No value means the wait itself failed; an empty string is a job that ended without a result
    // to show.
    const std::optional<QString> job = manager->waitForLastJob();
    if (!job)
        return failed(manager->lastError());
    const auto status = manager->queryStatus(serviceName);
    if (!status)
        return failed(manager->lastError());
    const ServiceRunState target = start ? ServiceRunState::Running : ServiceRunState::Stopped;
    // The state decides, not the job's result: a service still starting after its job is not Done.
    if (status->state == target)
        return {TServiceOutcome::Done, QString(), checkOf(status->state)};
    // A start whose job gave "failed" and left the service stopped reads "<name>.service is
    // stopped after its start (job failed)".
    const QString ended = job->isEmpty() ? QString() : QStringLiteral(" (job %1)").arg(*job);
    return failed(QStringLiteral("%1.service is %2 after its %3%4")
                      .arg(serviceName, stateText(status->state),
                           start ? QStringLiteral("start") : QStringLiteral("stop"), ended),
                  checkOf(status->state));
}

} // namespace

TServiceResult ServiceStart(const QString& machineName, const QString& serviceName,
                            ServiceManager* manager) {
    return changeState(machineName, serviceName, manager, true);
}

TServiceResult ServiceStop(const QString& machineName, const QString& serviceName,
                           ServiceManager* manager) {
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
    // A lookup without a result has two meanings, told apart by lastLookupNotFound: the service
    // does not exist, or the manager could not say.
    const auto unit = manager->service(serviceName);
    if (!unit)
        return manager->lastLookupNotFound() ? TServiceCheck::NotInstalled : TServiceCheck::Unknown;
    // Here the state is a text, not a ServiceRunState; anything but exactly "Running" is
    // NotRunning.
    return unit->state == QLatin1String("Running") ? TServiceCheck::Running
                                                   : TServiceCheck::NotRunning;
}

TServiceResult ServiceRestart(const QString& machineName, const QString& serviceName,
                              ServiceManager* manager) {
    // Without a manager from the caller, the stop and the start each make their own. A service
    // that is already stopped passes the stop and is then started.
    const TServiceResult stopped = ServiceStop(machineName, serviceName, manager);
    if (!stopped)
        return stopped;
    return ServiceStart(machineName, serviceName, manager);
}

} // namespace zuna

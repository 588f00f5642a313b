#pragma once

#include <QString>

namespace zuna {

namespace platform {
class ServiceManager;
}

// Starts, stops and restarts a service (the systemd unit "<serviceName>.service") and waits,
// blocking the caller without handling events, until systemd's job for it has ended: at most the
// unit's own start or stop time-out (a Java engine may take a minute to become ready), then the
// service's state says whether it got there. The machine name is empty for the local machine
// (also "." or the local host name); the service manager of another machine cannot be reached.
// `manager` is the service manager to speak to; without one, each call connects to the system's
// afresh. The program calls these on a thread of their own (TServiceOperations), never on the
// main thread.

// What the service manager says of a service now.
enum class TServiceCheck {
    Running,
    NotRunning,   // stopped, failed, or on its way
    NotInstalled, // the manager has no such service
    Unknown,      // the manager could not be asked
};
TServiceCheck ServiceCheck(const QString& machineName, const QString& serviceName,
                           platform::ServiceManager* manager = nullptr);

// What an operation came to.
enum class TServiceOutcome {
    Done,
    // The service manager refused the account the operation (rights): nothing was done.
    Refused,
    // Anything else: no such service, no answer, a start that failed or timed out, a service
    // that is not where it was asked to be afterwards.
    Failed,
};

struct TServiceResult {
    TServiceOutcome outcome = TServiceOutcome::Failed;
    // Why it was not done, in the service manager's words; empty when done.
    QString reason;
    // Where the service was when an operation failed, as far as the manager said (a start
    // refused because the service runs: Running).
    TServiceCheck seen = TServiceCheck::Unknown;

    explicit operator bool() const { return outcome == TServiceOutcome::Done; }
    bool refused() const { return outcome == TServiceOutcome::Refused; }
};

// Done when the service was seen running at the end. A service that is not stopped is not
// started, so starting a running service fails.
[[nodiscard]] TServiceResult ServiceStart(const QString& machineName, const QString& serviceName,
                                          platform::ServiceManager* manager = nullptr);
// Done when the service was seen stopped at the end; stopping a stopped service is done.
[[nodiscard]] TServiceResult ServiceStop(const QString& machineName, const QString& serviceName,
                                         platform::ServiceManager* manager = nullptr);

// ServiceStop, then, only when it was done, ServiceStart; the first that was not done gives the
// result.
[[nodiscard]] TServiceResult ServiceRestart(const QString& machineName, const QString& serviceName,
                                            platform::ServiceManager* manager = nullptr);

} // namespace zuna

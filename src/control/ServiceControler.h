#pragma once

#include <QString>

namespace zuna {

namespace platform {
class ServiceManager;
}

// Starts, stops and restarts a service (the systemd unit "<serviceName>.service") and waits,
// blocking the caller without handling events, until it reaches the state asked for or stops
// making progress. The machine name is empty for the local machine (also "." or the local host
// name); the service manager of another machine cannot be reached and gives false. `manager` is
// the service manager to speak to; without one, each call connects to the system's afresh.

// True when the service was seen running at the end. A service that is not stopped is refused,
// so starting a running service gives false.
bool ServiceStart(const QString& machineName, const QString& serviceName,
                  platform::ServiceManager* manager = nullptr);
// True when the service was seen stopped at the end; stopping a stopped service gives true.
bool ServiceStop(const QString& machineName, const QString& serviceName,
                 platform::ServiceManager* manager = nullptr);
// What the service manager says of a service now.
enum class TServiceCheck {
    Running,
    NotRunning,   // stopped, failed, or on its way
    NotInstalled, // the manager has no such service
    Unknown,      // the manager could not be asked
};
TServiceCheck ServiceCheck(const QString& machineName, const QString& serviceName,
                           platform::ServiceManager* manager = nullptr);

// ServiceStop, then, only when it succeeded, ServiceStart; true when both succeeded.
bool ServiceRestart(const QString& machineName, const QString& serviceName,
                    platform::ServiceManager* manager = nullptr);

} // namespace zuna

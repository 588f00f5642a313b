#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zuna::platform {

// The run states the launcher's service control works with (the Windows service states).
enum class ServiceRunState : quint32 {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

// A service named N is the systemd unit "N.service". Fields as the system queries report them:
//   name         unit name without ".service"
//   description  the unit's Description
//   pathName     the ExecStart command line: the program and every argument that holds a "/" or a
//                blank in double quotes, other arguments bare, joined by blanks
//   startMode    "Auto" (enabled), "Manual" (disabled or static), "Disabled" (masked)
//   state        "Running" (active, reloading), "Stopped" (inactive, failed),
//                "Start Pending" (activating), "Stop Pending" (deactivating)
//   status       "OK", or "Degraded" when failed
struct ServiceUnitInfo {
    QString name;
    QString description;
    QString pathName;
    QString startMode;
    QString state;
    QString status;
};

// Why the last call of a ServiceManager failed, as far as service control must tell.
enum class ServiceCallError {
    None,
    // The manager refused the account the operation: polkit said no, or asked for an
    // authentication nobody can give (systemd's AccessDenied, InteractiveAuthorizationRequired,
    // polkit's NotAuthorized).
    Refused,
    // No such unit.
    NotFound,
    // The bus or the manager did not answer.
    NoAnswer,
    Other,
};

// The status of one service as the waits of service control read it. A start or stop job that
// systemd has queued but not yet run already counts as pending.
struct ServiceStatus {
    ServiceRunState state = ServiceRunState::Unknown;
    // Advances while systemd's job for the unit makes progress: each change seen of the unit's
    // active state, sub-state, job or job state while pending counts one step. 0 when settled.
    quint32 checkPoint = 0;
    // While pending, how long the unit may go without progress, in milliseconds: a tenth of its
    // start or stop time-out, kept between 1 and 10 seconds. 0 when settled.
    quint32 waitHintMs = 0;
};

// systemd's manager on the system bus (org.freedesktop.systemd1, D-Bus). The bus address comes
// from DBUS_SYSTEM_BUS_ADDRESS when set, which is how tests and the demo point it at a private
// bus. Every call is bounded by a time-out. Use from one thread at a time.
class ServiceManager {
public:
    ServiceManager();
    // The manager on the bus at `busAddress` (a D-Bus address, "unix:path=..."), on a
    // connection of this object's own.
    explicit ServiceManager(const QString& busAddress);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    bool isConnected() const;

    // The service's unit, when systemd knows it (loaded or loadable). Nothing when it has no such
    // unit (lastLookupNotFound() then says so) or when the call failed.
    std::optional<ServiceUnitInfo> service(const QString& name);
    // The last service() found no unit of that name, as opposed to failing to ask.
    bool lastLookupNotFound() const;
    // Asks for the units of these services all at once (one call for their states, then their
    // command lines and file states together) and keeps each answer for the next service() of
    // that name, which then makes no call; an answer serves once. A system pass asks for its
    // services so, in two waits instead of three calls each. When the manager cannot list units
    // by name (a name it refuses, an older manager), nothing is kept and service() asks alone;
    // when it does not answer, that answer is kept for each name, so that the pass does not wait
    // once more for every service.
    // Answers kept from an earlier prefetch are dropped first.
    void prefetch(const QStringList& names);
    // Drops the answers no service() has taken.
    void dropPrefetched();
    // Every ".service" unit systemd knows.
    QList<ServiceUnitInfo> services();

    // StartUnit / StopUnit with mode "replace"; false when the manager refuses or the unit
    // does not exist. As on the Windows service manager, a start is refused unless the service
    // is stopped (inactive or failed, without a job pending), so that starting a running service
    // fails; stopping a stopped one is accepted. The job systemd queued is the one
    // waitForLastJob() waits for.
    bool startService(const QString& name);
    bool stopService(const QString& name);
    // Waits, without turning the caller's event loop, for the end of the job the last accepted
    // startService or stopService made: systemd's JobRemoved, at most the unit's own start or
    // stop time-out and a margin (a unit without one: at most kLongestJobMs). The job's result
    // ("done", "failed", "timeout", "canceled", "dependency", "skipped"; empty when the job
    // ended without its signal reaching this object), nothing when the bound passed first.
    std::optional<QString> waitForLastJob();
    std::optional<ServiceStatus> queryStatus(const QString& name);

    // The longest wait for a job of a unit whose time-out is infinite.
    static constexpr int kLongestJobMs = 15 * 60 * 1000;

    // Why the last call failed, in words and as a kind.
    const QString& lastError() const { return m_lastError; }
    ServiceCallError lastErrorKind() const { return m_lastErrorKind; }

private:
    // Asks for a start or a stop of `unit` and keeps its job.
    bool requestJob(const char* method, const QString& unit, bool start);
    void setFailure(const QString& text, ServiceCallError kind);

    struct Private;
    Private* d;
    QString m_lastError;
    ServiceCallError m_lastErrorKind = ServiceCallError::None;
};

} // namespace zuna::platform

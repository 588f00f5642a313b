#pragma once

#include "SystemdDouble.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

namespace zuna::test {

// The folder of the test run's own systemd service manager ($ZUNA_TEST_RUN/systemd), which
// scripts/test-services.sh starts beside the Firebird server (scripts/lib-systemd.sh).
QString systemdFolder();
// The address of that manager's bus; empty, with a test failure that says how to start it,
// when it does not run.
QString systemdBusAddress();

// The unit file written for a unit described as for the double:
//   start "normal" with stepMs: ExecCondition=, ExecStartPre= and ExecStartPost= of stepMs
//                  each (systemd's sub-states condition, start-pre and start-post, in that order
//                  around the program's start);
//         "fail":  Type=notify with a start time-out of stepMs: the program never says it is
//                  ready, so the start times out, the program is stopped and the unit fails;
//         "hang":  Type=notify with the start time-out timeoutStartMs: activating until then;
//         "refuse": RefuseManualStart=yes;
//   stop  "hang":  a stop signal the program does not die of (SIGCONT): deactivating until the
//                  stop time-out, then SIGKILL;
//         "refuse": RefuseManualStop=yes;
//   unitFileState  "static": no [Install] section; "disabled": one, without a link;
//                  "enabled": linked from default.target.wants of the manager's configuration;
//                  "masked": the unit file is a link to /dev/null.
QString systemdUnitFile(const DoubleUnit& unit);

// The units of one test as real units of the test run's systemd manager, for the life of the
// object: written into its unit folder, loaded, those marked running started; at the end killed,
// stopped, removed and unloaded. One object at a time across test programs (a lock in the
// manager's folder, waited for with a bound). A manager that does not run or answer is a test
// failure, never a skip.
//
// What the manager was asked and how its units changed is read off its bus by dbus-monitor:
// the StartUnit, StopUnit and RestartUnit requests with their answers, and the units' states
// from the manager's change signals.
class SystemdUnits {
public:
    explicit SystemdUnits(const QList<DoubleUnit>& units);
    ~SystemdUnits();
    SystemdUnits(const SystemdUnits&) = delete;
    SystemdUnits& operator=(const SystemdUnits&) = delete;

    bool isRunning() const { return m_running; }
    const QString& error() const { return m_error; }
    // The manager's bus (DBUS_SYSTEM_BUS_ADDRESS for a launcher that should use it).
    const QString& busAddress() const { return m_address; }

    // The requests received since the units were set up, as the double's journal has them:
    // "StartUnit ZUNA.service replace job", or the error's name in place of "job".
    QStringList requests();
    // The processes started for a service whose program is a stand-in (its ".pids" record),
    // oldest first.
    QList<qint64> pids(const QString& serviceName);
    // The states the service went through since the units were set up, "active/sub" (e.g.
    // "activating/start-pre"), each change once, as far as the manager's signals showed them.
    QStringList states(const QString& serviceName);

private:
    struct Message;
    void fail(const QString& why);
    bool call(const QString& method, const QVariantList& arguments, QString* error = nullptr,
              int timeoutMs = 10000);
    QVariant property(const QString& unit, const QString& interface, const QString& name);
    QString activeState(const QString& unit);
    void removeUnits(const QStringList& units);
    bool startMonitor();
    QList<Message> messages() const;
    // Waits until the monitor has seen everything the manager answered before now.
    bool syncMonitor();

    int m_lock = -1;
    QString m_address;
    QString m_connectionName;
    QDBusConnection m_bus{QString()};
    QList<DoubleUnit> m_units;
    QTemporaryDir m_dir;
    QProcess m_monitor;
    qsizetype m_setupEnd = 0;
    // Each service's state once set up, "active/sub".
    QHash<QString, QString> m_initial;
    int m_mark = 0;
    bool m_running = false;
    QString m_error;
};

// Where a test's services run: the test run's systemd manager or the double, from the same
// description of the units. `requests()`, `pids()` and `states()` read the same on both.
enum class ServiceBackendKind { Systemd, Double };

const char* nameOf(ServiceBackendKind kind);
// Names the backend in test listings.
inline void PrintTo(ServiceBackendKind kind, std::ostream* os) {
    *os << nameOf(kind);
}

class ServiceBackend {
public:
    ServiceBackend(ServiceBackendKind kind, const QList<DoubleUnit>& units);

    ServiceBackendKind kind() const { return m_kind; }
    bool isRunning() const;
    QString error() const;
    QString busAddress() const;
    QStringList requests();
    QList<qint64> pids(const QString& serviceName);
    QStringList states(const QString& serviceName);

private:
    ServiceBackendKind m_kind;
    std::unique_ptr<SystemdDouble> m_double;
    std::unique_ptr<SystemdUnits> m_systemd;
};

} // namespace zuna::test

#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zuna::test {

// One unit served by the systemd double (tests/doubles/systemd-double.cpp says what each
// behaviour does).
struct DoubleUnit {
    QString name; // the service name, without ".service"
    QString description;
    QStringList execStart;                             // program, then its arguments
    QString unitFileState = QStringLiteral("enabled"); // enabled, disabled, static, masked
    bool running = false;                              // started with the double
    QString start = QStringLiteral("normal");          // normal, fail, hang, refuse
    QString stop = QStringLiteral("normal");           // normal, hang, refuse
    int stepMs = 0;
    int startFailures = 0; // its first starts fail before its program runs (ExecStartPre=)
    int timeoutStartMs = 10000;
    int timeoutStopMs = 10000;
};

// Holds the right to own org.freedesktop.systemd1 on the private bus for the life of the object,
// waiting (bounded) while another test program's double has it. SystemdDouble takes it itself;
// a test that needs the bus without any manager on it takes it alone.
class SystemdBusLock {
public:
    SystemdBusLock();
    ~SystemdBusLock();
    SystemdBusLock(const SystemdBusLock&) = delete;
    SystemdBusLock& operator=(const SystemdBusLock&) = delete;

    bool isHeld() const { return m_fd >= 0; }
    const QString& error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

// The systemd double, running on the private bus (DBUS_SYSTEM_BUS_ADDRESS) for the life of the
// object. The bus name is fixed, so one double runs at a time across all test programs: the
// constructor waits (bounded) for any other to end. A failure to start is a test failure.
class SystemdDouble {
public:
    explicit SystemdDouble(const QList<DoubleUnit>& units);
    ~SystemdDouble();
    SystemdDouble(const SystemdDouble&) = delete;
    SystemdDouble& operator=(const SystemdDouble&) = delete;

    bool isRunning() const { return m_running; }
    const QString& error() const { return m_error; }

    // The double's journal, one entry a line (see the double's source).
    QStringList journal() const;
    // The StartUnit and StopUnit requests it received, e.g. "StartUnit ZUNA.service replace job".
    QStringList requests() const;
    // The processes it started for a service, oldest first.
    QList<qint64> pids(const QString& serviceName) const;
    // The states the service went through, "active/sub" (e.g. "activating/start-pre"), each
    // change once.
    QStringList states(const QString& serviceName) const;

    // The double stops answering (SIGSTOP: every call on the bus waits for its time-out), and
    // answers again (SIGCONT). The object's end continues it before it ends it.
    void suspend();
    void resume();

private:
    void fail(const QString& why);

    SystemdBusLock m_lock;
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_running = false;
    QString m_error;
};

QString systemdDoubleExe();
// The process exists and has not ended (a zombie counts as ended).
bool processAlive(qint64 pid);

} // namespace zuna::test

/*
 * Runs the systemd double as a child process and reads back what it did from its journal file. The
 * constructor takes a lock shared by the test programs, writes the units as JSON, starts the
 * double and waits for its ready file; isRunning() is true only if all of that succeeded. The
 * query methods reread the journal at each call and filter its lines by their first words. The
 * destructor ends the process before the members, and with them the lock and the temporary folder,
 * are destroyed.
 */
#include "SystemdDouble.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zuna::test {

namespace {

constexpr int kLockWaitMs = 300000;
constexpr int kReadyWaitMs = 15000;

QString serviceUnit(const QString& serviceName) {
    return serviceName + QStringLiteral(".service");
}

} // namespace

QString systemdDoubleExe() {
    return QStringLiteral(ZUNA_SYSTEMD_DOUBLE_EXE);
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads like "42 (name) S 1 ...", and the name may itself hold spaces and
    // parentheses. The state letter is therefore sought two characters after the last closing one:
    // "42 (a) b) Z 1" gives Z, a zombie.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' &&
           text.at(close + 2) != 'X';
}

SystemdBusLock::SystemdBusLock() {
    const QByteArray path =
        QDir::temp().filePath(QStringLiteral("zuna-systemd-double.lock")).toLocal8Bit();
    // An flock lock belongs to the open file description, which a child would share. O_CLOEXEC
    // keeps a started program from holding the lock after this object has closed it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(path));
        return;
    }
    const QDeadlineTimer deadline(kLockWaitMs);
    // The lock is tried without blocking and polled, because a blocking flock could not be bounded
    // by the deadline.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (deadline.hasExpired()) {
            ::close(fd);
            m_error = QStringLiteral("another systemd double is still running");
            return;
        }
        QThread::msleep(50);
    }
    m_fd = fd;
}

SystemdBusLock::~SystemdBusLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

SystemdDouble::SystemdDouble(const QList<DoubleUnit>& units) {
    // Without a private bus the double would go to the machine's own system bus.
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) {
        fail(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS is not set: the private test bus is missing "
                            "(run the tests through scripts/run-tests.sh, or export it from "
                            "%1/dbus.address)")
                 .arg(servicesRunDir()));
        return;
    }
    if (!m_dir.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return;
    }

    // m_lock did its waiting when the members were constructed, before this body ran; only the
    // outcome is looked at here.
    if (!m_lock.isHeld()) {
        fail(m_lock.error());
        return;
    }

    QJsonArray list;
    for (const DoubleUnit& u : units) {
        list.append(QJsonObject{
            {QStringLiteral("name"), u.name},
            {QStringLiteral("description"), u.description},
            {QStringLiteral("exec"), QJsonArray::fromStringList(u.execStart)},
            {QStringLiteral("unitFileState"), u.unitFileState},
            {QStringLiteral("running"), u.running},
            {QStringLiteral("start"), u.start},
            {QStringLiteral("stop"), u.stop},
            {QStringLiteral("stepMs"), u.stepMs},
            {QStringLiteral("startFailures"), u.startFailures},
            {QStringLiteral("timeoutStartMs"), u.timeoutStartMs},
            {QStringLiteral("timeoutStopMs"), u.timeoutStopMs},
        });
    }
    const QString unitsFile = m_dir.filePath(QStringLiteral("units.json"));
    QFile file(unitsFile);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("units"), list}}).toJson()) < 0) {
        fail(QStringLiteral("cannot write %1").arg(unitsFile));
        return;
    }
    // Closing flushes the buffered text, so the double finds the whole file when it starts.
    file.close();

    const QString readyFile = m_dir.filePath(QStringLiteral("ready"));
    m_process.setProgram(systemdDoubleExe());
    m_process.setArguments({QStringLiteral("--units"), unitsFile, QStringLiteral("--journal"),
                            m_dir.filePath(QStringLiteral("journal")),
                            QStringLiteral("--ready-file"), readyFile});
    // Only standard output is forwarded. Standard error stays readable here, for the message given
    // when the double ends at start.
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The double, and through it its children, ends with the test program.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        fail(QStringLiteral("cannot start %1").arg(systemdDoubleExe()));
        return;
    }
    const QDeadlineTimer readyDeadline(kReadyWaitMs);
    while (!QFile::exists(readyFile)) {
        // waitForFinished(20) is also the pause between two looks at the ready file.
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(20)) {
            fail(QStringLiteral("the systemd double ended at start: ") +
                 QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed());
            return;
        }
        if (readyDeadline.hasExpired()) {
            fail(QStringLiteral("the systemd double did not take its bus name in time"));
            return;
        }
    }
    m_running = true;
}

void SystemdDouble::suspend() {
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void SystemdDouble::resume() {
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

SystemdDouble::~SystemdDouble() {
    // A stopped process does not act on SIGTERM until it is continued, so after a suspend() the
    // wait below would run out and end in a kill.
    resume();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// Records a non-fatal test failure and keeps the reason for error(). It does not leave the caller,
// so the constructor returns after each call, with m_running still false.
void SystemdDouble::fail(const QString& why) {
    m_error = why;
    ADD_FAILURE() << "systemd double: " << why.toStdString();
}

QStringList SystemdDouble::journal() const {
    QFile file(m_dir.filePath(QStringLiteral("journal")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList SystemdDouble::requests() const {
    QStringList out;
    for (const QString& line : journal())
        if (line.startsWith(QLatin1String("StartUnit ")) ||
            line.startsWith(QLatin1String("StopUnit ")))
            out << line;
    return out;
}

QList<qint64> SystemdDouble::pids(const QString& serviceName) const {
    QList<qint64> out;
    // The closing space ends the unit name. From "spawn ZUNA.service 4711" the rest after the
    // prefix is 4711.
    const QString prefix = QStringLiteral("spawn ") + serviceUnit(serviceName) + QLatin1Char(' ');
    for (const QString& line : journal())
        if (line.startsWith(prefix))
            out << line.mid(prefix.size()).toLongLong();
    return out;
}

QStringList SystemdDouble::states(const QString& serviceName) const {
    QStringList out;
    const QString prefix = QStringLiteral("state ") + serviceUnit(serviceName) + QLatin1Char(' ');
    for (const QString& line : journal()) {
        if (!line.startsWith(prefix))
            continue;
        // "state ZUNA.service activating start-pre" becomes "activating/start-pre". Only
        // neighbouring repeats are dropped, so a state the service returns to later is listed
        // again.
        const QString state = line.mid(prefix.size()).replace(QLatin1Char(' '), QLatin1Char('/'));
        if (out.isEmpty() || out.last() != state)
            out << state;
    }
    return out;
}

} // namespace zuna::test

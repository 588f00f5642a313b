/*
 * Serves a test's units through a real systemd manager and reports what was asked of it and what
 * the units went through. SystemdUnits takes a lock, clears leftovers, starts dbus-monitor, writes
 * and loads the unit files and starts the units meant to run. From then on the monitor's output
 * file is the record: requests() and states() first make sure it has caught up, then parse it from
 * the point where the set-up ended. The destructor removes the units before it lets the lock go.
 * ServiceBackend offers the same queries over either this manager or the systemd double.
 */
#include "SystemdUnits.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zuna::test {

namespace {

constexpr int kLockWaitMs = 300000;
constexpr int kSettleMs = 15000;
constexpr int kMonitorWaitMs = 10000;

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kServiceInterface = QStringLiteral("org.freedesktop.systemd1.Service");

// The manager's own files in its unit folder (scripts/lib-systemd.sh), left where they are.
const QStringList kManagerFiles = {QStringLiteral("zuna-manager.target"),
                                   QStringLiteral("systemd-tmpfiles-setup.service"),
                                   QStringLiteral("systemd-tmpfiles-clean.timer")};

QString unitOf(const QString& serviceName) {
    return serviceName + QStringLiteral(".service");
}

// Where a unit's start-pre step reads how many of its starts must still fail.
QString startFailuresFile(const QString& serviceName) {
    return QDir(systemdFolder()).filePath(unitOf(serviceName) + QStringLiteral(".failures"));
}

// systemd's escaping of a unit name into an element of its object path.
QString unitPath(const QString& unit) {
    // Works on UTF-8 bytes: each one other than an ASCII letter or digit becomes an underscore and
    // two hex digits, and so does a digit in first place. "ZUNA.service" gives "ZUNA_2eservice"
    // and "7z.service" gives "_37z_2eservice". states() compares the result with the path in a
    // signal, so it must match systemd's own form exactly.
    QString out;
    const QByteArray bytes = unit.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9' && i > 0))
            out += QLatin1Char(c);
        else
            out +=
                QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/systemd1/unit/") + out;
}

// A word of a unit file's command line: quoted when it must be, its specifiers and variables
// written so that systemd reads them back as they are.
QString unitWord(QString word) {
    // Specifiers and variables are expanded inside quotes too, so the doubling comes before the
    // choice between a plain and a quoted word.
    word.replace(QLatin1Char('%'), QStringLiteral("%%"))
        .replace(QLatin1Char('$'), QStringLiteral("$$"));
    // An empty word does not match either and comes out as a pair of quotes; written plain it
    // would vanish from the command line. A lone semicolon is quoted because systemd reads it as a
    // separator between commands.
    static const QRegularExpression plain(QStringLiteral("^[^\\s\"'\\\\;]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // Backslashes go first; the other way round, those added before the quotes would be doubled as
    // well. The word a "b" becomes "a \"b\"".
    word.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

QString seconds(int ms) {
    // At least 1 ms, because systemd takes a time-out of 0 as no time-out at all.
    return QStringLiteral("%1ms").arg(std::max(ms, 1));
}

QString sleepCommand(int ms) {
    // sleep takes seconds: 250 gives "/usr/bin/sleep 0.250", and 0 or less gives 0.001.
    return QStringLiteral("/usr/bin/sleep %1").arg(std::max(ms, 1) / 1000.0, 0, 'f', 3);
}

bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    // A short write counts as a failure, so a unit file cut off by a full disk is not taken for a
    // good one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

QString systemdFolder() {
    return servicesRunDir() + QStringLiteral("/systemd");
}

// Reads the address the running manager left in its folder. A missing or empty file is a test
// failure and gives an empty string, which the SystemdUnits constructor takes as its sign to stop.
QString systemdBusAddress() {
    const QString file = systemdFolder() + QStringLiteral("/bus.address");
    const QString address = QString::fromUtf8(readAll(file)).trimmed();
    if (address.isEmpty())
        ADD_FAILURE() << "the test run's systemd manager does not run (no " << file.toStdString()
                      << "): start the test services (scripts/test-services.sh start), whose"
                         " output says why it could not start";
    return address;
}

// Translates the behaviours of a DoubleUnit into directives that make a real manager show them.
// Refusals become RefuseManualStart and RefuseManualStop, while failing or hanging is brought
// about by time-outs and the choice of signal. The masked state is not handled here, since such a
// unit gets a link instead of a file.
QString systemdUnitFile(const DoubleUnit& unit) {
    QStringList lines{
        QStringLiteral("[Unit]"),
        QStringLiteral("Description=") +
            QString(unit.description).replace(QLatin1Char('%'), QStringLiteral("%%"))};
    if (unit.start == QLatin1String("refuse"))
        lines << QStringLiteral("RefuseManualStart=yes");
    if (unit.stop == QLatin1String("refuse"))
        lines << QStringLiteral("RefuseManualStop=yes");
    lines << QString() << QStringLiteral("[Service]");
    // With Type=notify the unit stays activating until its program reports that it is ready. A
    // program that sends no such report is held there until TimeoutStartSec ends the start, soon
    // for "fail" and after timeoutStartMs for "hang".
    const bool notify = unit.start == QLatin1String("fail") || unit.start == QLatin1String("hang");
    lines << (notify ? QStringLiteral("Type=notify") : QStringLiteral("Type=simple"));
    // The sleeps before and after the program hold the unit in its condition, start-pre and
    // start-post sub-states for stepMs each, long enough to be observed.
    const bool steps = unit.start == QLatin1String("normal") && unit.stepMs > 0;
    if (steps) {
        lines << QStringLiteral("ExecCondition=") + sleepCommand(unit.stepMs)
              << QStringLiteral("ExecStartPre=") + sleepCommand(unit.stepMs);
    }
    // With 2 in the file, the first start writes 1 and fails, the second writes 0 and fails, and
    // the third goes on to the program. A missing file counts as 0. unitWord doubles the dollar
    // signs, so that the shell and not systemd expands them.
    if (unit.startFailures > 0) {
        // The first starts after the set-up fail in their start-pre step: the failures still
        // due are counted down in a file of the manager's folder, written once the units that
        // run from the start run (startFailuresFile).
        lines << QStringLiteral("ExecStartPre=/bin/sh -c ") +
                     unitWord(QStringLiteral("n=$(cat '%1' 2>/dev/null || echo 0); "
                                             "[ \"$n\" -le 0 ] || { echo $((n - 1)) > '%1'; "
                                             "exit 1; }")
                                  .arg(startFailuresFile(unit.name)));
    }
    QStringList words;
    for (const QString& word : unit.execStart)
        words << unitWord(word);
    lines << QStringLiteral("ExecStart=") + words.join(QLatin1Char(' '));
    if (steps)
        lines << QStringLiteral("ExecStartPost=") + sleepCommand(unit.stepMs);
    // For "fail", stepMs is the whole time allowed: 200 gives "200ms", and 0 gives "1ms".
    lines << QStringLiteral("TimeoutStartSec=") +
                 seconds(unit.start == QLatin1String("fail") ? unit.stepMs : unit.timeoutStartMs)
          << QStringLiteral("TimeoutStopSec=") + seconds(unit.timeoutStopMs)
          << QStringLiteral("StandardOutput=null");
    // SIGCONT does not end a process by default, so a stop leaves the unit deactivating until
    // TimeoutStopSec has passed and systemd sends SIGKILL.
    if (unit.stop == QLatin1String("hang"))
        lines << QStringLiteral("KillSignal=SIGCONT");
    // A unit file without an [Install] section is what systemd reports as static.
    if (unit.unitFileState != QLatin1String("static"))
        lines << QString() << QStringLiteral("[Install]")
              << QStringLiteral("WantedBy=default.target");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// One message as dbus-monitor printed it.
struct SystemdUnits::Message {
    QString kind; // "method call", "method return", "error", "signal"
    QHash<QString, QString> fields;
    QStringList lines; // its arguments, trimmed
    QStringList strings() const {
        QStringList out;
        // The opening, string and a quote, takes 8 characters and the closing quote 1. For string
        // "ZUNA.service" that is 21 - 9 = 12 characters kept. Lines that begin with variant are
        // passed over.
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("string \"")))
                out << line.mid(8, line.size() - 9);
        return out;
    }
};

SystemdUnits::SystemdUnits(const QList<DoubleUnit>& units)
    : m_units(units) {
    m_address = systemdBusAddress();
    // The reason is stored directly and not through fail(), because systemdBusAddress() has
    // already recorded the test failure.
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("the test run's systemd manager does not run");
        return;
    }
    if (!m_dir.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return;
    }
    // The manager is shared by the test programs, so nothing in it may be touched before this lock
    // is held. The bus connection is made only afterwards: the destructor removes units whenever
    // m_bus is connected, and after a failed wait those could belong to the holder of the lock.
    const QByteArray lockPath = QFile::encodeName(systemdFolder() + QStringLiteral("/units.lock"));
    m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lock < 0) {
        fail(QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(lockPath)));
        return;
    }
    const QDeadlineTimer lockDeadline(kLockWaitMs);
    while (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        if (lockDeadline.hasExpired()) {
            fail(QStringLiteral("another test keeps its units in the systemd manager"));
            return;
        }
        QThread::msleep(50);
    }

    // connectToBus gives back the existing connection when a name is already in use, so each
    // object needs a name of its own.
    static int serial = 0;
    m_connectionName = QStringLiteral("zuna-test-systemd-%1").arg(++serial);
    m_bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    QString error;
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no bus at %1: %2").arg(m_address, m_bus.lastError().message()));
        return;
    }
    // Its change signals go out only while someone has subscribed.
    if (!call(QStringLiteral("Subscribe"), {}, &error)) {
        fail(QStringLiteral("the systemd manager at %1 does not answer: %2").arg(m_address, error));
        return;
    }

    // Units a test left behind when it ended without its clean-up.
    QStringList left;
    const QDir unitFolder(systemdFolder() + QStringLiteral("/units"));
    // A masked unit is a link to /dev/null, which is a device and not a regular file; QDir::Files
    // alone would not list it.
    for (const QString& file : unitFolder.entryList(QDir::Files | QDir::System))
        if (!kManagerFiles.contains(file))
            left << file;
    removeUnits(left);

    // The monitor starts after the leftovers are gone, but before the first unit is written, so
    // the set-up's own messages are in its output and are cut off later by m_setupEnd.
    if (!startMonitor())
        return;

    const QString wants =
        systemdFolder() + QStringLiteral("/config/systemd/user/default.target.wants");
    QDir().mkpath(wants);
    for (const DoubleUnit& unit : m_units) {
        const QString file = unitFolder.filePath(unitOf(unit.name));
        // QFile::link does not replace an existing file, and writing through a leftover link to
        // /dev/null would keep the unit masked.
        QFile::remove(file);
        if (unit.unitFileState == QLatin1String("masked")) {
            if (!QFile::link(QStringLiteral("/dev/null"), file)) {
                fail(QStringLiteral("cannot mask %1").arg(file));
                return;
            }
            continue;
        }
        if (!writeFile(file, systemdUnitFile(unit).toUtf8())) {
            fail(QStringLiteral("cannot write %1").arg(file));
            return;
        }
        // The link in default.target.wants is what makes a unit enabled. A disabled one has the
        // same file, with its [Install] section, but no link.
        if (unit.unitFileState == QLatin1String("enabled") &&
            !QFile::link(file, QDir(wants).filePath(unitOf(unit.name)))) {
            fail(QStringLiteral("cannot enable %1").arg(file));
            return;
        }
    }
    // The manager knows the new files and links only after a reload, so this must come before the
    // first StartUnit.
    if (!call(QStringLiteral("Reload"), {}, &error, 60000)) {
        fail(QStringLiteral("the systemd manager did not reload its units: ") + error);
        return;
    }
    // A count left by an earlier test would make the starts below fail. The new counts are written
    // only once the running units are active, so that a unit with running set and startFailures of
    // 2 starts now and fails at the test's first two starts.
    for (const DoubleUnit& unit : m_units)
        QFile::remove(startFailuresFile(unit.name));
    for (const DoubleUnit& unit : m_units) {
        if (!unit.running)
            continue;
        // The reply only says that a job was queued. All starts are requested first and waited for
        // in the next loop, so that the units come up side by side.
        if (!call(QStringLiteral("StartUnit"), {unitOf(unit.name), QStringLiteral("replace")},
                  &error)) {
            fail(QStringLiteral("cannot start %1: %2").arg(unit.name, error));
            return;
        }
    }
    for (const DoubleUnit& unit : m_units) {
        if (unit.running &&
            !waitFor([&] { return activeState(unitOf(unit.name)) == QLatin1String("active"); },
                     kSettleMs, 20)) {
            fail(QStringLiteral("%1 did not start: %2")
                     .arg(unit.name, activeState(unitOf(unit.name))));
            return;
        }
    }
    for (const DoubleUnit& unit : m_units) {
        if (unit.startFailures > 0 &&
            !writeFile(startFailuresFile(unit.name), QByteArray::number(unit.startFailures))) {
            fail(QStringLiteral("cannot write ") + startFailuresFile(unit.name));
            return;
        }
    }
    // Without this the monitor could still be writing set-up messages after they are counted, and
    // the test would see the set-up's StartUnit calls as its own.
    if (!syncMonitor()) {
        fail(QStringLiteral("dbus-monitor does not follow the systemd manager's bus"));
        return;
    }
    m_setupEnd = messages().size();
    // states() begins its comparison from this state, so a first signal that merely repeats it is
    // not reported as a change.
    for (const DoubleUnit& unit : m_units)
        m_initial.insert(
            unit.name,
            activeState(unitOf(unit.name)) + QLatin1Char('/') +
                property(unitOf(unit.name), kUnit, QStringLiteral("SubState")).toString());
    // Set last: requests() and states() return nothing while it is false, which covers each early
    // return above.
    m_running = true;
}

SystemdUnits::~SystemdUnits() {
    if (m_bus.isConnected()) {
        QStringList units;
        for (const DoubleUnit& unit : std::as_const(m_units))
            units << unitOf(unit.name);
        // Done first, while the connection and the lock are still there; the lock is closed at the
        // very end, so the next test does not get the manager with these units in it.
        removeUnits(units);
    }
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.terminate();
        if (!m_monitor.waitForFinished(5000)) {
            m_monitor.kill();
            m_monitor.waitForFinished(5000);
        }
    }
    // The name is still empty when the constructor stopped before connecting.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_lock >= 0)
        ::close(m_lock);
}

void SystemdUnits::fail(const QString& why) {
    m_error = why;
    ADD_FAILURE() << "systemd manager: " << why.toStdString();
}

// Calls a method of the manager and blocks for at most timeoutMs. Anything but a normal reply, a
// time-out included, gives false and, where error is not null, the error's name and message.
// Callers that expect refusals pass no error and ignore the result.
bool SystemdUnits::call(const QString& method, const QVariantList& arguments, QString* error,
                        int timeoutMs) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return false;
}

// Gets the unit's object path with LoadUnit, which also works for a unit that is not in memory,
// where GetUnit would answer with an error. A failure comes back as text, the error's name in
// angle brackets, so that it shows up in messages; callers have to allow for a value beginning
// with "<", and as a number it converts to 0.
QVariant SystemdUnits::property(const QString& unit, const QString& interface,
                                const QString& name) {
    QDBusMessage load =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("LoadUnit"));
    load << unit;
    const QDBusMessage path = m_bus.call(load, QDBus::Block, 5000);
    if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty())
        return QStringLiteral("<%1>").arg(path.errorName());
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, qvariant_cast<QDBusObjectPath>(path.arguments().first()).path(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage value = m_bus.call(get, QDBus::Block, 5000);
    if (value.type() != QDBusMessage::ReplyMessage || value.arguments().isEmpty())
        return QStringLiteral("<%1>").arg(value.errorName());
    return qvariant_cast<QDBusVariant>(value.arguments().first()).variant();
}

QString SystemdUnits::activeState(const QString& unit) {
    return property(unit, kUnit, QStringLiteral("ActiveState")).toString();
}

// Ends the units' processes, their jobs and their failed states, then removes their files and
// has the manager forget them.
void SystemdUnits::removeUnits(const QStringList& units) {
    if (units.isEmpty())
        return;
    // SIGKILL ends the units whose stop is refused or would hang until its time-out; StopUnit then
    // replaces a start job that is still pending. The requests go to all units before any is
    // waited for.
    for (const QString& unit : units) {
        // A unit without processes refuses to be killed: nothing to do then.
        call(QStringLiteral("KillUnit"), {unit, QStringLiteral("all"), int(SIGKILL)});
        call(QStringLiteral("StopUnit"), {unit, QStringLiteral("replace")});
    }
    for (const QString& unit : units) {
        if (!waitFor(
                [&] {
                    // A killed unit usually ends up failed, which is as good as inactive here, and
                    // a "<" means that the manager could not give a state. ResetFailedUnit
                    // afterwards clears the failed state, which would otherwise keep the unit in
                    // memory.
                    const QString state = activeState(unit);
                    return state == QLatin1String("inactive") || state == QLatin1String("failed") ||
                           state.startsWith(QLatin1Char('<'));
                },
                kSettleMs, 20))
            ADD_FAILURE() << unit.toStdString()
                          << " does not stop: " << activeState(unit).toStdString();
        call(QStringLiteral("ResetFailedUnit"), {unit});
    }
    const QString folder = systemdFolder();
    // The files go only after the units have stopped, and the reload after that makes the manager
    // drop its loaded definitions.
    for (const QString& unit : units) {
        QFile::remove(folder + QStringLiteral("/units/") + unit);
        QFile::remove(folder + QStringLiteral("/config/systemd/user/default.target.wants/") + unit);
    }
    QString error;
    if (!call(QStringLiteral("Reload"), {}, &error, 60000))
        ADD_FAILURE() << "the systemd manager did not reload its units: " << error.toStdString();
}

bool SystemdUnits::startMonitor() {
    const QString output = m_dir.filePath(QStringLiteral("monitor"));
    m_monitor.setProgram(QStringLiteral("dbus-monitor"));
    // Replies carry no interface to match on, so all returns and errors on the bus are recorded
    // and paired with their calls later. Signals are narrowed to property changes, the ones
    // states() reads.
    m_monitor.setArguments(
        {QStringLiteral("--address"), m_address,
         QStringLiteral("type='method_call',interface='org.freedesktop.systemd1.Manager'"),
         QStringLiteral("type='method_return'"), QStringLiteral("type='error'"),
         QStringLiteral("type='signal',interface='org.freedesktop.DBus.Properties',"
                        "member='PropertiesChanged'")});
    m_monitor.setStandardOutputFile(output);
    m_monitor.setStandardErrorFile(m_dir.filePath(QStringLiteral("monitor.err")));
    // It ends with the test program.
    m_monitor.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_monitor.start();
    if (!m_monitor.waitForStarted(5000)) {
        fail(QStringLiteral("cannot start dbus-monitor (package dbus-bin)"));
        return false;
    }
    // It watches once the bus has taken its name back.
    if (!waitFor([&] { return readAll(output).contains("member=NameLost"); }, kMonitorWaitMs, 10)) {
        fail(QStringLiteral("dbus-monitor did not start watching the bus: ") +
             QString::fromUtf8(readAll(m_dir.filePath(QStringLiteral("monitor.err")))));
        return false;
    }
    return true;
}

// Parses the whole output again at each call. Messages are only ever appended, so an index such as
// m_setupEnd stays valid from one call to the next.
QList<SystemdUnits::Message> SystemdUnits::messages() const {
    // A value ends at a space or semicolon: "serial=12 path=/a; member=Get" gives serial 12, path
    // /a and member Get.
    static const QRegularExpression field(QStringLiteral("(\\w+)=([^ ;]*)"));
    QList<Message> out;
    const QStringList lines = QString::fromUtf8(readAll(m_dir.filePath(QStringLiteral("monitor"))))
                                  .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        // dbus-monitor begins a message at the left margin and indents its arguments, so an
        // indented line belongs to the last message seen.
        if (!line.at(0).isSpace()) {
            Message message;
            for (const char* kind : {"method call", "method return", "error", "signal"})
                if (line.startsWith(QLatin1String(kind) + QLatin1Char(' ')))
                    message.kind = QLatin1String(kind);
            auto it = field.globalMatch(line);
            while (it.hasNext()) {
                const auto match = it.next();
                message.fields.insert(match.captured(1), match.captured(2));
            }
            out << message;
        } else if (!out.isEmpty()) {
            out.last().lines << line.trimmed();
        }
    }
    return out;
}

// Makes sure the record holds everything the bus passed on before this call. It sends a request
// for a unit name not used before and waits until both the request and its error appear in the
// output; earlier messages then precede them. The rising m_mark keeps an older mark from ending
// the wait too soon.
bool SystemdUnits::syncMonitor() {
    // A request the manager answers with an error, easy to find.
    const QString mark = QStringLiteral("zuna-monitor-mark-%1.service").arg(++m_mark);
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("GetUnit"));
    get << mark;
    m_bus.call(get, QDBus::Block, 5000);
    return waitFor(
        [&] {
            const QList<Message> all = messages();
            for (qsizetype i = 0; i < all.size(); ++i) {
                if (all[i].kind != QLatin1String("method call") || !all[i].strings().contains(mark))
                    continue;
                // Serials are counted separately by each connection, so a reply is known by its
                // reply_serial together with its destination, which must be the caller.
                for (qsizetype j = i + 1; j < all.size(); ++j)
                    if (all[j].kind == QLatin1String("error") &&
                        all[j].fields.value(QStringLiteral("reply_serial")) ==
                            all[i].fields.value(QStringLiteral("serial")) &&
                        all[j].fields.value(QStringLiteral("destination")) ==
                            all[i].fields.value(QStringLiteral("sender")))
                        return true;
            }
            return false;
        },
        kMonitorWaitMs, 10);
}

// Gives one line for each start, stop or restart since the set-up, in the order of the calls:
// member, unit, mode and outcome. An accepted request reads "StartUnit ZUNA.service replace job";
// a refused one ends in the error's name instead of "job".
QStringList SystemdUnits::requests() {
    if (!m_running)
        return {};
    if (!syncMonitor())
        ADD_FAILURE() << "dbus-monitor did not see the last requests";
    const QList<Message> all = messages();
    QStringList out;
    for (qsizetype i = m_setupEnd; i < all.size(); ++i) {
        const Message& m = all[i];
        const QString member = m.fields.value(QStringLiteral("member"));
        if (m.kind != QLatin1String("method call") ||
            m.fields.value(QStringLiteral("interface")) != kManager ||
            !(member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit") ||
              member == QLatin1String("RestartUnit")))
            continue;
        // Stays so when the record holds no reply to the call yet, for instance while the manager
        // is still working on it.
        QString result = QStringLiteral("unanswered");
        for (qsizetype j = i + 1; j < all.size(); ++j) {
            const Message& r = all[j];
            if (r.fields.value(QStringLiteral("reply_serial")) !=
                    m.fields.value(QStringLiteral("serial")) ||
                r.fields.value(QStringLiteral("destination")) !=
                    m.fields.value(QStringLiteral("sender")))
                continue;
            if (r.kind == QLatin1String("method return"))
                result = QStringLiteral("job");
            else if (r.kind == QLatin1String("error"))
                result = r.fields.value(QStringLiteral("error_name"));
            // A call has a single reply, so the first match settles it.
            break;
        }
        const QStringList arguments = m.strings();
        out << QStringList{member, arguments.value(0), arguments.value(1), result}.join(
            QLatin1Char(' '));
    }
    return out;
}

// Returns the ids recorded for the unit's program, the first word of its execStart. A service that
// was not given to the constructor, or has no command, gives an empty list. The wait for the main
// process applies only when the program's file has the same size as standinExe().
QList<qint64> SystemdUnits::pids(const QString& serviceName) {
    const auto unit = std::find_if(m_units.begin(), m_units.end(),
                                   [&](const DoubleUnit& u) { return u.name == serviceName; });
    if (unit == m_units.end() || unit->execStart.isEmpty())
        return {};
    const QString program = unit->execStart.first();
    auto recorded = [&] {
        return standinPids(program);
    };
    // A stand-in writes its process id a moment after the manager started it: its main process,
    // while it lives, is waited for in the record.
    if (m_running && QFileInfo(program).size() == QFileInfo(standinExe()).size()) {
        // MainPID is 0 when the unit has no main process, and a failed query converts to 0 as
        // well; there is nothing to wait for in either case.
        const qint64 main =
            property(unitOf(serviceName), kServiceInterface, QStringLiteral("MainPID"))
                .toLongLong();
        if (main > 0)
            waitFor([&] { return recorded().contains(main) || !processAlive(main); }, 5000, 10);
    }
    return recorded();
}

// Rebuilds the unit's history from its PropertiesChanged signals. Starting from "inactive/dead",
// signals with activating/start-pre twice and then active/running give two entries, since a repeat
// of the last state is skipped.
QStringList SystemdUnits::states(const QString& serviceName) {
    if (!m_running)
        return {};
    syncMonitor();
    const QString path = unitPath(unitOf(serviceName));
    const QList<Message> all = messages();
    QStringList out;
    QString last = m_initial.value(serviceName);
    for (qsizetype i = m_setupEnd; i < all.size(); ++i) {
        const Message& m = all[i];
        // The first string of the signal is the interface whose properties changed. The same path
        // also sends changes of the Service interface, which are left out here.
        if (m.kind != QLatin1String("signal") || m.fields.value(QStringLiteral("path")) != path ||
            m.strings().value(0) != kUnit)
            continue;
        QString active;
        QString sub;
        // A property takes two lines, its name and then its variant value, so each line is looked
        // at together with the next. The loop condition keeps j + 1 in range and also holds for a
        // signal without arguments.
        for (qsizetype j = 0; j + 1 < m.lines.size(); ++j) {
            static const QRegularExpression value(QStringLiteral("^variant\\s+string \"(.*)\"$"));
            const auto match = value.match(m.lines[j + 1]);
            if (!match.hasMatch())
                continue;
            if (m.lines[j] == QLatin1String("string \"ActiveState\""))
                active = match.captured(1);
            else if (m.lines[j] == QLatin1String("string \"SubState\""))
                sub = match.captured(1);
        }
        // A signal about other properties of the unit says nothing about its state.
        if (active.isEmpty())
            continue;
        const QString state = active + QLatin1Char('/') + sub;
        if (state != last)
            out << state;
        last = state;
    }
    return out;
}

const char* nameOf(ServiceBackendKind kind) {
    return kind == ServiceBackendKind::Systemd ? "Systemd" : "Double";
}

// Exactly one of m_systemd and m_double is set, and for good; the other methods test m_systemd to
// choose between them. A set-up that fails still leaves its object in place, so isRunning() and
// error() can be asked afterwards.
ServiceBackend::ServiceBackend(ServiceBackendKind kind, const QList<DoubleUnit>& units)
    : m_kind(kind) {
    if (kind == ServiceBackendKind::Systemd)
        m_systemd = std::make_unique<SystemdUnits>(units);
    else
        m_double = std::make_unique<SystemdDouble>(units);
}

bool ServiceBackend::isRunning() const {
    return m_systemd ? m_systemd->isRunning() : m_double->isRunning();
}

QString ServiceBackend::error() const {
    return m_systemd ? m_systemd->error() : m_double->error();
}

QString ServiceBackend::busAddress() const {
    // The double has no address of its own: it runs on the bus this variable names, and its
    // constructor fails when the variable is empty.
    return m_systemd ? m_systemd->busAddress() : qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
}

// Both sides report starts and stops, but RestartUnit calls appear only with the real manager,
// because SystemdDouble::requests() keeps just the other two.
QStringList ServiceBackend::requests() {
    return m_systemd ? m_systemd->requests() : m_double->requests();
}

QList<qint64> ServiceBackend::pids(const QString& serviceName) {
    return m_systemd ? m_systemd->pids(serviceName) : m_double->pids(serviceName);
}

QStringList ServiceBackend::states(const QString& serviceName) {
    return m_systemd ? m_systemd->states(serviceName) : m_double->states(serviceName);
}

} // namespace zuna::test

// Stands in for systemd's manager in the tests: owns org.freedesktop.systemd1 on the bus that
// DBUS_SYSTEM_BUS_ADDRESS names and serves the manager object, unit objects and job objects
// with the methods and properties the launcher uses. Starting a unit really runs its ExecStart
// command as a child process; stopping it sends SIGTERM, then SIGKILL once the stop time-out has
// passed, which leaves the unit failed, as systemd does. The tests run the same descriptions of
// units on systemd's own manager too (tests/support/SystemdUnits.h gives the unit file of each
// behaviour), and the double follows what systemd does there.
//
//   zuna-systemd-double --units FILE.json [--journal FILE] [--ready-file FILE]
//
// FILE.json: {"units": [{"name": "ZUNA", "description": "...", "exec": ["/bin/sleep", "60"],
//   "unitFileState": "enabled"|"disabled"|"static"|"masked", "running": false,
//   "start": "normal"|"fail"|"hang"|"refuse", "stop": "normal"|"hang"|"refuse",
//   "stepMs": 0, "timeoutStartMs": 10000, "timeoutStopMs": 10000, "startFailures": 0}]}
//   start "normal": when stepMs > 0, activating through "condition" and "start-pre" for stepMs
//                   each, then the child starts and "start-post" lasts stepMs, then active; else
//                   the child starts and the unit is active;
//         "fail":   the child starts but never says it is ready: after stepMs the start times out;
//         "hang":   the same, timing out after timeoutStartMs;
//         "refuse": StartUnit fails as for a unit that refuses manual start;
//         "denied": StartUnit fails as systemd answers an account that polkit does not
//                   authorise (InteractiveAuthorizationRequired).
//   "startFailures": N makes the first N starts fail in their "start-pre" step, before the
//                    child, as a failing ExecStartPre= does: the start job runs and the unit
//                    fails, whatever "start" says.
//   A start that times out stops the child as a stop does, and the unit fails.
//   stop  "normal": SIGTERM, deactivating until the child has ended; "hang": the child is deaf
//                   to the stop signal; "refuse": StopUnit fails; "denied": as for a start.
//   A child still there after timeoutStopMs gets SIGKILL and the unit fails. A child that ends
//   while the unit is activating makes it fail; one that ends while it is active leaves it
//   inactive (exit 0) or failed. A masked unit has no description or command line but its
//   name.
// A job's end is signalled as systemd does, Manager.JobRemoved(id, job, unit, result) with
// "done", "failed" or "timeout" ("Subscribe" and "Unsubscribe" are accepted and change nothing).
// The journal gets one line per request and per change: "StartUnit NAME MODE RESULT",
// "StopUnit NAME MODE RESULT", "spawn NAME PID", "exit NAME PID", "state NAME ACTIVE SUB".
// The ready file is written once the bus name is owned.
#include "platform/dbus/SystemdTypes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.systemd1");
const QString kRoot = QStringLiteral("/org/freedesktop/systemd1");
const QString kUnitPrefix = QStringLiteral("/org/freedesktop/systemd1/unit/");
const QString kJobPrefix = QStringLiteral("/org/freedesktop/systemd1/job/");
const QString kManagerIface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnitIface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kServiceIface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString kJobIface = QStringLiteral("org.freedesktop.systemd1.Job");
const QString kPropsIface = QStringLiteral("org.freedesktop.DBus.Properties");

// systemd's escaping of a unit name into an object path element.
QString escapeLabel(const QString& name) {
    QString out;
    const QByteArray bytes = name.toUtf8();
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9' && i > 0);
        if (alnum)
            out += QLatin1Char(c);
        else
            out +=
                QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

bool validUnitName(const QString& name) {
    static const QRegularExpression valid(
        QStringLiteral("^[A-Za-z0-9:_.\\\\@-]+\\.(service|socket|target|timer|mount|path)$"));
    return valid.match(name).hasMatch();
}

struct Job {
    quint32 id = 0;
    QString type;  // "start" or "stop"
    QString state; // "waiting" or "running"
};

struct Unit {
    // Configuration.
    QString name; // with ".service"
    QString description;
    QStringList exec;
    QString unitFileState;
    QString start;
    QString stop;
    int stepMs = 0;
    int startFailures = 0;
    int timeoutStartMs = 10000;
    int timeoutStopMs = 10000;
    // State.
    bool loaded = false;
    QString active = QStringLiteral("inactive");
    QString sub = QStringLiteral("dead");
    QProcess* process = nullptr;
    qint64 pid = 0;
    QTimer* timer = nullptr; // start steps, start time-out, stop escalation
    int step = 0;
    // A time-out ended the running start or stop: the unit fails once its child has ended.
    bool timedOut = false;
    std::optional<Job> job;

    QString path() const { return kUnitPrefix + escapeLabel(name); }
    bool masked() const { return unitFileState == QLatin1String("masked"); }
    QString loadState() const {
        return masked() ? QStringLiteral("masked") : QStringLiteral("loaded");
    }
    bool up() const { return active == QLatin1String("active"); }
    bool down() const {
        return active == QLatin1String("inactive") || active == QLatin1String("failed");
    }
};

class Manager : public QDBusVirtualObject {
public:
    Manager(QString journalPath, QString xmlDir)
        : m_journalPath(std::move(journalPath))
        , m_xmlDir(std::move(xmlDir)) {}

    ~Manager() override { shutdown(); }

    bool load(const QString& file, QString& error) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1").arg(file);
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
        if (doc.isNull()) {
            error = parseError.errorString();
            return false;
        }
        const QJsonArray list = doc.object().value(QStringLiteral("units")).toArray();
        for (const QJsonValue& value : list) {
            const QJsonObject o = value.toObject();
            auto u = std::make_unique<Unit>();
            u->name = o.value(QStringLiteral("name")).toString() + QStringLiteral(".service");
            u->description = o.value(QStringLiteral("description")).toString();
            for (const QJsonValue& arg : o.value(QStringLiteral("exec")).toArray())
                u->exec << arg.toString();
            u->unitFileState =
                o.value(QStringLiteral("unitFileState")).toString(QStringLiteral("enabled"));
            u->start = o.value(QStringLiteral("start")).toString(QStringLiteral("normal"));
            u->stop = o.value(QStringLiteral("stop")).toString(QStringLiteral("normal"));
            u->stepMs = o.value(QStringLiteral("stepMs")).toInt(0);
            u->startFailures = o.value(QStringLiteral("startFailures")).toInt(0);
            u->timeoutStartMs = o.value(QStringLiteral("timeoutStartMs")).toInt(10000);
            u->timeoutStopMs = o.value(QStringLiteral("timeoutStopMs")).toInt(10000);
            if (!validUnitName(u->name)) {
                error = QStringLiteral("bad unit name %1").arg(u->name);
                return false;
            }
            const bool running = o.value(QStringLiteral("running")).toBool(false);
            Unit& ref = *u;
            m_units[u->name] = std::move(u);
            if (running) {
                ref.loaded = true;
                ref.active = QStringLiteral("activating");
                if (!spawn(ref)) {
                    error = QStringLiteral("cannot start %1").arg(ref.exec.value(0));
                    return false;
                }
                setState(ref, QStringLiteral("active"), QStringLiteral("running"));
            }
        }
        return true;
    }

    // Ends every child, SIGKILL for those that ignore SIGTERM.
    void shutdown() {
        for (auto& [name, u] : m_units) {
            if (!u->process)
                continue;
            QProcess* p = u->process;
            u->process = nullptr;
            p->disconnect();
            p->terminate();
            if (!p->waitForFinished(2000)) {
                p->kill();
                p->waitForFinished(2000);
            }
            delete p;
        }
    }

    QString introspect(const QString& path) const override {
        QStringList files;
        if (path == kRoot)
            files << QStringLiteral("org.freedesktop.systemd1.Manager.xml");
        else if (path.startsWith(kUnitPrefix))
            files << QStringLiteral("org.freedesktop.systemd1.Unit.xml")
                  << QStringLiteral("org.freedesktop.systemd1.Service.xml");
        else if (path.startsWith(kJobPrefix))
            files << QStringLiteral("org.freedesktop.systemd1.Job.xml");
        QString out;
        for (const QString& name : files) {
            QFile f(m_xmlDir + QLatin1Char('/') + name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString xml = QString::fromUtf8(f.readAll());
            const qsizetype from = xml.indexOf(QLatin1String("<interface"));
            const qsizetype to = xml.lastIndexOf(QLatin1String("</interface>"));
            if (from >= 0 && to > from)
                out += xml.mid(from, to - from + 12) + QLatin1Char('\n');
        }
        return out;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusMessage reply = dispatch(message);
        connection.send(reply);
        return true;
    }

private:
    QDBusMessage dispatch(const QDBusMessage& m) {
        const QString path = m.path();
        const QString iface = m.interface();
        const QString member = m.member();
        const QVariantList args = m.arguments();
        if (iface == kPropsIface)
            return properties(m, path, member, args);
        if (member == QLatin1String("Introspect"))
            return m.createReply(
                QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                               "Introspection 1.0//EN\"\n\"http://www.freedesktop.org/"
                               "standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
                introspect(path) + QStringLiteral("</node>\n"));
        if (path != kRoot)
            return m.createErrorReply(QDBusError::UnknownMethod,
                                      QStringLiteral("No method %1 here").arg(member));
        auto stringArg = [&](int i) {
            return args.value(i).toString();
        };
        if (member == QLatin1String("GetUnit") && args.size() == 1)
            return getUnit(m, stringArg(0), false);
        if (member == QLatin1String("LoadUnit") && args.size() == 1)
            return getUnit(m, stringArg(0), true);
        if (member == QLatin1String("StartUnit") && args.size() == 2)
            return request(m, QStringLiteral("start"), stringArg(0), stringArg(1));
        if (member == QLatin1String("StopUnit") && args.size() == 2)
            return request(m, QStringLiteral("stop"), stringArg(0), stringArg(1));
        if (member == QLatin1String("ListUnits") && args.isEmpty())
            return listUnits(m);
        if (member == QLatin1String("ListUnitFiles") && args.isEmpty())
            return listUnitFiles(m);
        if (member == QLatin1String("ListUnitsByNames") && args.size() == 1)
            return listUnitsByNames(m, args.at(0).toStringList());
        if ((member == QLatin1String("Subscribe") || member == QLatin1String("Unsubscribe")) &&
            args.isEmpty())
            return m.createReply();
        return m.createErrorReply(QDBusError::UnknownMethod,
                                  QStringLiteral("Unknown method %1").arg(member));
    }

    Unit* unitByName(const QString& name) {
        auto it = m_units.find(name);
        return it == m_units.end() ? nullptr : it->second.get();
    }

    Unit* unitByPath(const QString& path) {
        for (auto& [name, u] : m_units)
            if (u->path() == path)
                return u.get();
        return nullptr;
    }

    QDBusMessage getUnit(const QDBusMessage& m, const QString& name, bool load) {
        if (!validUnitName(name))
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                      QStringLiteral("Unit name %1 is not valid.").arg(name));
        Unit* u = unitByName(name);
        if (load) {
            if (!u) {
                // As systemd does, a unit without a file still gets an object, "not-found".
                const QString path = kUnitPrefix + escapeLabel(name);
                m_stubs[path] = name;
                return m.createReply(QVariant::fromValue(QDBusObjectPath(path)));
            }
            u->loaded = true;
        }
        if (!u || !u->loaded)
            return m.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                      QStringLiteral("Unit %1 not loaded.").arg(name));
        return m.createReply(QVariant::fromValue(QDBusObjectPath(u->path())));
    }

    QDBusMessage request(const QDBusMessage& m, const QString& type, const QString& name,
                         const QString& mode) {
        const QString call = type == QLatin1String("start") ? QStringLiteral("StartUnit")
                                                            : QStringLiteral("StopUnit");
        auto fail = [&](const QString& error, const QString& text) {
            journal(QStringList{call, name, mode, error}.join(QLatin1Char(' ')));
            return m.createErrorReply(error, text);
        };
        if (mode != QLatin1String("replace") && mode != QLatin1String("fail"))
            return fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                        QStringLiteral("Job mode %1 invalid.").arg(mode));
        Unit* u = unitByName(name);
        if (!u)
            return fail(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                        QStringLiteral("Unit %1 not found.").arg(name));
        u->loaded = true;
        if (type == QLatin1String("start") && u->masked())
            return fail(QStringLiteral("org.freedesktop.systemd1.UnitMasked"),
                        QStringLiteral("Unit %1 is masked.").arg(name));
        if ((type == QLatin1String("start") ? u->start : u->stop) == QLatin1String("denied"))
            return fail(
                QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                QStringLiteral("Interactive authentication required."));
        if ((type == QLatin1String("start") ? u->start : u->stop) == QLatin1String("refuse"))
            return fail(QStringLiteral("org.freedesktop.systemd1.OnlyByDependency"),
                        QStringLiteral("Operation refused, unit %1 may be requested by "
                                       "dependency only.")
                            .arg(name));
        if (mode == QLatin1String("fail") && u->job && u->job->type != type)
            return fail(QStringLiteral("org.freedesktop.systemd1.TransactionIsDestructive"),
                        QStringLiteral("Transaction is destructive."));
        if (!u->job || u->job->type != type) {
            u->job = Job{m_nextJob++, type, QStringLiteral("waiting")};
            // Like systemd, the job runs after the reply has gone.
            QTimer::singleShot(0, this, [this, name] { runJob(name); });
        }
        journal(QStringList{call, name, mode, QStringLiteral("job")}.join(QLatin1Char(' ')));
        return m.createReply(QVariant::fromValue(QDBusObjectPath(jobPath(u->job->id))));
    }

    static QString jobPath(quint32 id) { return kJobPrefix + QString::number(id); }

    void runJob(const QString& name) {
        Unit* u = unitByName(name);
        if (!u || !u->job)
            return;
        if (u->job->type == QLatin1String("start")) {
            if (u->up()) {
                finishJob(*u);
            } else if (u->down()) {
                u->job->state = QStringLiteral("running");
                beginStart(*u);
            } else if (u->active == QLatin1String("activating")) {
                u->job->state = QStringLiteral("running");
            }
            // Deactivating: the start waits until the child has ended.
        } else {
            if (u->down()) {
                finishJob(*u);
            } else if (u->active == QLatin1String("deactivating")) {
                u->job->state = QStringLiteral("running");
            } else {
                u->job->state = QStringLiteral("running");
                beginStop(*u);
            }
        }
    }

    // The job ends: gone from the bus, and its end signalled with its result.
    void finishJob(Unit& u) {
        if (!u.job)
            return;
        const Job job = *u.job;
        u.job.reset();
        QString result = QStringLiteral("done");
        if (job.type == QLatin1String("start") && !u.up())
            result = u.timedOut || u.active == QLatin1String("deactivating")
                         ? QStringLiteral("timeout")
                         : QStringLiteral("failed");
        QDBusMessage removed =
            QDBusMessage::createSignal(kRoot, kManagerIface, QStringLiteral("JobRemoved"));
        removed << QVariant::fromValue(job.id)
                << QVariant::fromValue(QDBusObjectPath(jobPath(job.id))) << u.name << result;
        QDBusConnection::systemBus().send(removed);
    }

    void setState(Unit& u, const QString& active, const QString& sub) {
        u.active = active;
        u.sub = sub;
        journal(QStringList{QStringLiteral("state"), u.name, active, sub}.join(QLatin1Char(' ')));
    }

    QTimer* timerOf(Unit& u) {
        if (!u.timer)
            u.timer = new QTimer(this);
        u.timer->disconnect();
        u.timer->stop();
        u.timer->setSingleShot(true);
        return u.timer;
    }

    bool spawn(Unit& u) {
        if (u.exec.isEmpty())
            return false;
        auto* p = new QProcess(this);
        p->setProgram(u.exec.first());
        p->setArguments(u.exec.mid(1));
        p->setWorkingDirectory(QStringLiteral("/"));
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        // A child must not outlive the manager that started it.
        p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p->start();
        if (!p->waitForStarted(5000)) {
            delete p;
            return false;
        }
        u.process = p;
        u.pid = p->processId();
        journal(QStringLiteral("spawn %1 %2").arg(u.name).arg(u.pid));
        const QString name = u.name;
        connect(p, &QProcess::finished, this,
                [this, name, p](int code, QProcess::ExitStatus status) {
                    childEnded(name, p, status == QProcess::NormalExit && code == 0);
                });
        return true;
    }

    static int startTimeoutMs(const Unit& u) {
        return std::max(u.start == QLatin1String("fail") ? u.stepMs : u.timeoutStartMs, 1);
    }

    // A failed start: the unit fails and its start job ends.
    void startFailed(Unit& u) {
        setState(u, QStringLiteral("failed"), QStringLiteral("failed"));
        if (u.job && u.job->type == QLatin1String("start"))
            finishJob(u);
    }

    void beginStart(Unit& u) {
        u.timedOut = false;
        const QString name = u.name;
        if (u.startFailures > 0) {
            --u.startFailures;
            setState(u, QStringLiteral("activating"), QStringLiteral("start-pre"));
            startFailed(u);
            return;
        }
        if (u.start == QLatin1String("normal") && u.stepMs > 0) {
            setState(u, QStringLiteral("activating"), QStringLiteral("condition"));
            u.step = 0;
            QTimer* t = timerOf(u);
            t->setSingleShot(false);
            connect(t, &QTimer::timeout, this, [this, name] { nextStartStep(name); });
            t->start(u.stepMs);
            return;
        }
        setState(u, QStringLiteral("activating"), QStringLiteral("start"));
        if (!spawn(u)) {
            startFailed(u);
            return;
        }
        if (u.start == QLatin1String("normal")) {
            becomeActive(u);
            return;
        }
        // "fail" and "hang": the child never says it is ready.
        QTimer* t = timerOf(u);
        connect(t, &QTimer::timeout, this, [this, name] {
            Unit* unit = unitByName(name);
            if (!unit || unit->active != QLatin1String("activating"))
                return;
            unit->timedOut = true;
            beginStop(*unit);
        });
        t->start(startTimeoutMs(u));
    }

    void nextStartStep(const QString& name) {
        Unit* u = unitByName(name);
        if (!u || u->active != QLatin1String("activating"))
            return;
        ++u->step;
        if (u->step == 1) {
            setState(*u, u->active, QStringLiteral("start-pre"));
        } else if (u->step == 2) {
            if (!spawn(*u)) {
                timerOf(*u);
                startFailed(*u);
                return;
            }
            setState(*u, u->active, QStringLiteral("start-post"));
        } else {
            timerOf(*u);
            becomeActive(*u);
        }
    }

    void becomeActive(Unit& u) {
        setState(u, QStringLiteral("active"), QStringLiteral("running"));
        if (u.job && u.job->type == QLatin1String("start"))
            finishJob(u);
    }

    void beginStop(Unit& u) {
        timerOf(u);
        setState(u, QStringLiteral("deactivating"), QStringLiteral("stop-sigterm"));
        if (!u.process) {
            // Stopped between the steps of its start, before its child.
            setState(u, QStringLiteral("inactive"), QStringLiteral("dead"));
            finishJob(u);
            return;
        }
        if (u.stop != QLatin1String("hang"))
            u.process->terminate();
        const QString name = u.name;
        QTimer* t = timerOf(u);
        connect(t, &QTimer::timeout, this, [this, name] {
            Unit* unit = unitByName(name);
            if (!unit || !unit->process)
                return;
            unit->timedOut = true;
            setState(*unit, unit->active, QStringLiteral("stop-sigkill"));
            unit->process->kill();
        });
        t->start(std::max(u.timeoutStopMs, 1));
    }

    void childEnded(const QString& name, QProcess* p, bool clean) {
        p->deleteLater();
        Unit* u = unitByName(name);
        if (!u || u->process != p)
            return;
        journal(QStringLiteral("exit %1 %2").arg(name).arg(u->pid));
        u->process = nullptr;
        u->pid = 0;
        timerOf(*u);
        const bool failed = u->active == QLatin1String("deactivating")
                                ? u->timedOut
                                : u->active == QLatin1String("activating") || !clean;
        u->timedOut = false;
        if (failed)
            setState(*u, QStringLiteral("failed"), QStringLiteral("failed"));
        else
            setState(*u, QStringLiteral("inactive"), QStringLiteral("dead"));
        // The job that was running ends with the child; a start queued behind a stop goes on.
        if (u->job &&
            (u->job->type == QLatin1String("stop") || u->job->state == QLatin1String("running")))
            finishJob(*u);
        if (u->job)
            QTimer::singleShot(0, this, [this, name] { runJob(name); });
    }

    static SystemdUnitEntry entryOf(const Unit& u) {
        SystemdUnitEntry e;
        e.name = u.name;
        e.description = u.masked() ? u.name : u.description;
        e.loadState = u.loadState();
        e.activeState = u.active;
        e.subState = u.sub;
        e.unitPath = QDBusObjectPath(u.path());
        e.jobId = u.job ? u.job->id : 0;
        e.jobType = u.job ? u.job->type : QString();
        e.jobPath = QDBusObjectPath(u.job ? jobPath(u.job->id) : QStringLiteral("/"));
        return e;
    }

    QDBusMessage listUnits(const QDBusMessage& m) {
        SystemdUnitList list;
        for (auto& [name, u] : m_units) {
            if (u->loaded)
                list << entryOf(*u);
        }
        return m.createReply(QVariant::fromValue(list));
    }

    // As systemd does: each unit is loaded, one without a file comes back "not-found", and a
    // name that is no unit name fails the whole call.
    QDBusMessage listUnitsByNames(const QDBusMessage& m, const QStringList& names) {
        for (const QString& name : names) {
            if (!validUnitName(name))
                return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                          QStringLiteral("Unit name %1 is not valid.").arg(name));
        }
        SystemdUnitList list;
        for (const QString& name : names) {
            if (Unit* u = unitByName(name)) {
                u->loaded = true;
                list << entryOf(*u);
                continue;
            }
            const QString path = kUnitPrefix + escapeLabel(name);
            m_stubs[path] = name;
            SystemdUnitEntry e;
            e.name = name;
            e.description = name;
            e.loadState = QStringLiteral("not-found");
            e.activeState = QStringLiteral("inactive");
            e.subState = QStringLiteral("dead");
            e.unitPath = QDBusObjectPath(path);
            e.jobPath = QDBusObjectPath(QStringLiteral("/"));
            list << e;
        }
        return m.createReply(QVariant::fromValue(list));
    }

    QDBusMessage listUnitFiles(const QDBusMessage& m) {
        SystemdUnitFileList list;
        for (auto& [name, u] : m_units)
            list << SystemdUnitFileEntry{QStringLiteral("/etc/systemd/system/") + u->name,
                                         u->unitFileState};
        return m.createReply(QVariant::fromValue(list));
    }

    QVariantMap unitProperties(const Unit& u) {
        SystemdJobRef job{u.job ? u.job->id : 0,
                          QDBusObjectPath(u.job ? jobPath(u.job->id) : QStringLiteral("/"))};
        return {
            {QStringLiteral("Id"), u.name},
            // A masked unit's file is not read: it is known by its name.
            {QStringLiteral("Description"), u.masked() ? u.name : u.description},
            {QStringLiteral("LoadState"), u.loadState()},
            {QStringLiteral("ActiveState"), u.active},
            {QStringLiteral("SubState"), u.sub},
            {QStringLiteral("UnitFileState"), u.unitFileState},
            {QStringLiteral("FragmentPath"), QStringLiteral("/etc/systemd/system/") + u.name},
            {QStringLiteral("Job"), QVariant::fromValue(job)},
        };
    }

    QVariantMap stubProperties(const QString& name) {
        return {
            {QStringLiteral("Id"), name},
            {QStringLiteral("Description"), name},
            {QStringLiteral("LoadState"), QStringLiteral("not-found")},
            {QStringLiteral("ActiveState"), QStringLiteral("inactive")},
            {QStringLiteral("SubState"), QStringLiteral("dead")},
            {QStringLiteral("UnitFileState"), QString()},
            {QStringLiteral("FragmentPath"), QString()},
            {QStringLiteral("Job"),
             QVariant::fromValue(SystemdJobRef{0, QDBusObjectPath(QStringLiteral("/"))})},
        };
    }

    QVariantMap serviceProperties(const Unit* u) {
        SystemdExecCommandList exec;
        if (u && !u->exec.isEmpty() && !u->masked()) {
            SystemdExecCommand c;
            // As written: systemd looks a bare program name up when it starts it.
            c.path = u->exec.first();
            c.argv = u->exec;
            c.pid = static_cast<quint32>(u->pid);
            exec << c;
        }
        const quint64 startUSec = u ? quint64(startTimeoutMs(*u)) * 1000 : 90000000ULL;
        const quint64 stopUSec = u ? quint64(u->timeoutStopMs) * 1000 : 90000000ULL;
        return {
            {QStringLiteral("ExecStart"), QVariant::fromValue(exec)},
            {QStringLiteral("TimeoutStartUSec"), QVariant::fromValue(startUSec)},
            {QStringLiteral("TimeoutStopUSec"), QVariant::fromValue(stopUSec)},
            {QStringLiteral("MainPID"), QVariant::fromValue(quint32(u ? u->pid : 0))},
        };
    }

    QDBusMessage properties(const QDBusMessage& m, const QString& path, const QString& member,
                            const QVariantList& args) {
        const QString iface = args.value(0).toString();
        std::optional<QVariantMap> props;
        if (path.startsWith(kJobPrefix)) {
            for (auto& [name, u] : m_units) {
                if (u->job && jobPath(u->job->id) == path && iface == kJobIface) {
                    props = QVariantMap{
                        {QStringLiteral("Id"), QVariant::fromValue(u->job->id)},
                        {QStringLiteral("Unit"),
                         QVariant::fromValue(SystemdJobUnit{u->name, QDBusObjectPath(u->path())})},
                        {QStringLiteral("JobType"), u->job->type},
                        {QStringLiteral("State"), u->job->state},
                    };
                }
            }
            if (!props)
                return m.createErrorReply(QDBusError::UnknownObject,
                                          QStringLiteral("Unknown object '%1'.").arg(path));
        } else if (Unit* u = unitByPath(path)) {
            if (iface == kUnitIface)
                props = unitProperties(*u);
            else if (iface == kServiceIface)
                props = serviceProperties(u);
        } else if (m_stubs.count(path)) {
            if (iface == kUnitIface)
                props = stubProperties(m_stubs[path]);
            else if (iface == kServiceIface)
                props = serviceProperties(nullptr);
        } else {
            return m.createErrorReply(QDBusError::UnknownObject,
                                      QStringLiteral("Unknown object '%1'.").arg(path));
        }
        if (!props)
            return m.createErrorReply(QDBusError::UnknownInterface,
                                      QStringLiteral("Unknown interface %1.").arg(iface));
        if (member == QLatin1String("GetAll"))
            return m.createReply(QVariant::fromValue(*props));
        if (member == QLatin1String("Get")) {
            const QString name = args.value(1).toString();
            if (!props->contains(name))
                return m.createErrorReply(QDBusError::UnknownProperty,
                                          QStringLiteral("Unknown property %1.").arg(name));
            return m.createReply(QVariant::fromValue(QDBusVariant(props->value(name))));
        }
        return m.createErrorReply(QDBusError::PropertyReadOnly,
                                  QStringLiteral("Properties are read-only."));
    }

    void journal(const QString& line) {
        if (m_journalPath.isEmpty())
            return;
        QFile f(m_journalPath);
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write((line + QLatin1Char('\n')).toUtf8());
    }

    QString m_journalPath;
    QString m_xmlDir;
    std::map<QString, std::unique_ptr<Unit>> m_units;
    std::map<QString, QString> m_stubs; // path of a "not-found" unit -> its name
    quint32 m_nextJob = 1;
};

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    registerSystemdTypes();

    QString unitsFile;
    QString journalFile;
    QString readyFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--units"))
            unitsFile = args[++i];
        else if (args[i] == QLatin1String("--journal"))
            journalFile = args[++i];
        else if (args[i] == QLatin1String("--ready-file"))
            readyFile = args[++i];
    }
    if (unitsFile.isEmpty()) {
        std::fprintf(stderr, "usage: %s --units FILE [--journal FILE] [--ready-file FILE]\n",
                     argv[0]);
        return 2;
    }

    // SIGTERM and SIGINT end the event loop, and with it every child.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    Manager manager(journalFile, QStringLiteral(ZUNA_DBUS_XML_DIR));
    QString error;
    if (!manager.load(unitsFile, error)) {
        std::fprintf(stderr, "systemd double: %s\n", qPrintable(error));
        return 3;
    }

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "systemd double: no bus: %s\n", qPrintable(bus.lastError().message()));
        return 4;
    }
    if (!bus.registerVirtualObject(kRoot, &manager, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "systemd double: cannot register %s\n", qPrintable(kRoot));
        return 5;
    }
    // The previous owner may still be going away: try for a few seconds.
    bool owned = false;
    for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
        const auto reply = bus.interface()->registerService(
            kServiceName, QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        owned = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        if (!owned)
            QThread::msleep(50);
    }
    if (!owned) {
        std::fprintf(stderr, "systemd double: %s is owned by someone else\n",
                     qPrintable(kServiceName));
        return 6;
    }
    if (!readyFile.isEmpty()) {
        QFile ready(readyFile);
        if (ready.open(QIODevice::WriteOnly))
            ready.write(QByteArray::number(QCoreApplication::applicationPid()));
    }
    const int code = QCoreApplication::exec();
    manager.shutdown();
    return code;
}

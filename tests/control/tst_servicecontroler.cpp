// ServiceStart, ServiceStop and ServiceRestart against the test run's own systemd manager and
// against the systemd double, from the same description of the units: the real D-Bus path,
// units whose start and stop run and end real processes.
#include "control/ServiceControler.h"
#include "platform/ServiceManager.h"

#include "QtPrinters.h"
#include "SystemdUnits.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <ostream>
#include <string_view>

namespace zuna {
namespace {

using platform::ServiceManager;
using test::DoubleUnit;
using test::processAlive;
using test::ServiceBackend;
using test::ServiceBackendKind;
using test::SystemdDouble;

QString stateOf(const ServiceBackend& backend, const QString& name) {
    ServiceManager manager(backend.busAddress());
    const auto info = manager.service(name);
    return info ? info->state : QStringLiteral("<none>");
}

class ServiceControlerTest : public ::testing::TestWithParam<ServiceBackendKind> {
protected:
    // A service program that runs until it is told to stop.
    QString longRunner(const QString& name = QStringLiteral("svc-long")) {
        return test::installStandin(m_dir.path(), name, QStringLiteral("sleep_ms=120000\n"));
    }
    DoubleUnit unit(const QString& name, bool running) {
        DoubleUnit u;
        u.name = name;
        u.description = name + QStringLiteral(" service");
        u.execStart = {longRunner(QStringLiteral("prog-") + name), QStringLiteral("--as"), name};
        u.running = running;
        return u;
    }
    // The units on the manager under test, and a service manager of the launcher's on its bus.
    ServiceBackend& serve(const QList<DoubleUnit>& units) {
        m_backend = std::make_unique<ServiceBackend>(GetParam(), units);
        m_manager = std::make_unique<ServiceManager>(m_backend->busAddress());
        return *m_backend;
    }
    ServiceManager* manager() { return m_manager.get(); }
    QString stateOf(const QString& name) { return zuna::stateOf(*m_backend, name); }

    QTemporaryDir m_dir;
    std::unique_ptr<ServiceBackend> m_backend;
    std::unique_ptr<ServiceManager> m_manager;
};

// The main paths, each from a running and from a stopped unit.
struct OperationCase {
    const char* label;
    bool runningBefore;
    TServiceResult (*operation)(const QString&, const QString&, platform::ServiceManager*);
    bool expected;
    const char* stateAfter;
    // How many processes the double started for the unit in all (including the first).
    int spawns;
    const char* requests;
};

// Names the case in test listings rather than dumping its bytes.
void PrintTo(const OperationCase& c, std::ostream* os) {
    *os << c.label;
}

class ServiceOperationTest
    : public ::testing::TestWithParam<std::tuple<ServiceBackendKind, OperationCase>> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(ServiceOperationTest, GivesTheExpectedResultAndRunsOrEndsTheChild) {
    const auto& [kind, c] = GetParam();
    auto unit = [&](const QString& name, bool running) {
        DoubleUnit u;
        u.name = name;
        u.description = name + QStringLiteral(" service");
        u.execStart = {test::installStandin(m_dir.path(), QStringLiteral("prog-") + name,
                                            QStringLiteral("sleep_ms=120000\n")),
                       QStringLiteral("--as"), name};
        u.running = running;
        return u;
    };
    ServiceBackend systemd(kind, {unit(QStringLiteral("ZUNA"), c.runningBefore),
                                  unit(QStringLiteral("Bystander"), true)});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    // Through a manager the caller hands in, as the jobs do.
    platform::ServiceManager manager(systemd.busAddress());
    const TServiceResult result = c.operation(QString(), QStringLiteral("ZUNA"), &manager);
    EXPECT_EQ(bool(result), c.expected) << result.reason.toStdString();
    // Nothing in these paths is a refusal of rights.
    EXPECT_FALSE(result.refused());

    EXPECT_EQ(stateOf(systemd, QStringLiteral("ZUNA")), QLatin1String(c.stateAfter));
    const QList<qint64> pids = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(pids.size(), c.spawns);
    // Only the newest child may still run, and only when the unit runs.
    for (qsizetype i = 0; i < pids.size(); ++i) {
        const bool shouldRun = i == pids.size() - 1 && std::string_view(c.stateAfter) == "Running";
        EXPECT_EQ(processAlive(pids[i]), shouldRun) << "child " << i;
    }
    EXPECT_EQ(systemd.requests().join(QLatin1Char(';')), QLatin1String(c.requests));
    // The other unit is left alone.
    EXPECT_EQ(stateOf(systemd, QStringLiteral("Bystander")), QLatin1String("Running"));
    EXPECT_EQ(systemd.pids(QStringLiteral("Bystander")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceOperationTest,
    ::testing::Combine(
        ::testing::Values(ServiceBackendKind::Systemd, ServiceBackendKind::Double),
        ::testing::Values(
            OperationCase{"StartStopped", false, &ServiceStart, true, "Running", 1,
                          "StartUnit ZUNA.service replace job"},
            // The Windows manager refuses to start a running service: false, nothing asked.
            OperationCase{"StartRunning", true, &ServiceStart, false, "Running", 1, ""},
            OperationCase{"StopRunning", true, &ServiceStop, true, "Stopped", 1,
                          "StopUnit ZUNA.service replace job"},
            OperationCase{"StopStopped", false, &ServiceStop, true, "Stopped", 0,
                          "StopUnit ZUNA.service replace job"},
            OperationCase{"RestartRunning", true, &ServiceRestart, true, "Running", 2,
                          "StopUnit ZUNA.service replace job;StartUnit ZUNA.service replace job"},
            OperationCase{"RestartStopped", false, &ServiceRestart, true, "Running", 1,
                          "StopUnit ZUNA.service replace job;StartUnit ZUNA.service replace job"})),
    [](const auto& param) {
        return std::string(test::nameOf(std::get<0>(param.param))) + "_" +
               std::get<1>(param.param).label;
    });

TEST_P(ServiceControlerTest, StartRunsTheCommandLineOfTheUnit) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    const QString program = u.execStart.first();
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ASSERT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA"), manager()));

    // The unit is active once its program runs; the program writes its call a moment later.
    ASSERT_TRUE(test::waitFor([&] { return !test::standinCalls(program).isEmpty(); }, 5000, 20));
    const auto calls = test::standinCalls(program);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].mid(1), (QStringList{QStringLiteral("--as"), QStringLiteral("ZUNA")}));
}

TEST_P(ServiceControlerTest, RestartWhoseStopIsRefusedDoesNotStart) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.stop = QStringLiteral("refuse");
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("ZUNA"), manager()));

    EXPECT_EQ(systemd.requests(),
              QStringList{QStringLiteral(
                  "StopUnit ZUNA.service replace org.freedesktop.systemd1.OnlyByDependency")});
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Stopped"));
    EXPECT_TRUE(systemd.pids(QStringLiteral("ZUNA")).isEmpty());
}

// The wait follows systemd's job: a program deaf to the stop signal holds the stop until the
// unit's stop time-out kills it, then the restart starts it again.
TEST_P(ServiceControlerTest, RestartWhoseStopHangsGoesOnOnceTheStopTimedOut) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), true);
    u.stop = QStringLiteral("hang");
    u.timeoutStopMs = 1500;
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    const auto first = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(first.size(), 1);

    const TServiceResult result = ServiceRestart(QString(), QStringLiteral("ZUNA"), manager());
    EXPECT_TRUE(result) << result.reason.toStdString();

    EXPECT_EQ(systemd.requests(),
              (QStringList{QStringLiteral("StopUnit ZUNA.service replace job"),
                           QStringLiteral("StartUnit ZUNA.service replace job")}));
    EXPECT_FALSE(processAlive(first[0]));
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Running"));
    EXPECT_EQ(systemd.pids(QStringLiteral("ZUNA")).size(), 2);
}

// A program deaf to the stop signal is killed once the stop time-out has passed: within the
// wait's bound, the stop succeeds, the unit failed.
TEST_P(ServiceControlerTest, StopOutlastingItsTimeOutEndsWithTheProgramKilled) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), true);
    u.stop = QStringLiteral("hang");
    u.timeoutStopMs = 700; // a wait hint of 1 s
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    const auto pids = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(pids.size(), 1);

    EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("ZUNA"), manager()));

    EXPECT_FALSE(processAlive(pids[0]));
    const auto info = manager()->service(QStringLiteral("ZUNA"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, QLatin1String("Stopped"));
    EXPECT_EQ(info->status, QLatin1String("Degraded"));
    // A failed unit starts again.
    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA"), manager()));
    EXPECT_EQ(systemd.pids(QStringLiteral("ZUNA")).size(), 2);
}

TEST_P(ServiceControlerTest, UnitThatFailsDuringItsStartGivesFalse) {
    // The start times out: the manager ends the program while the unit is still activating.
    DoubleUnit killed = unit(QStringLiteral("Killed"), false);
    killed.start = QStringLiteral("fail");
    killed.stepMs = 300;
    // The program itself exits with an error before the unit is ready.
    DoubleUnit exits = unit(QStringLiteral("Exits"), false);
    exits.execStart = {test::installStandin(m_dir.path(), QStringLiteral("svc-exit3"),
                                            QStringLiteral("exit=3\n"))};
    exits.stepMs = 400;
    ServiceBackend& systemd = serve({killed, exits});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    for (const QString& name : {QStringLiteral("Killed"), QStringLiteral("Exits")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(ServiceStart(QString(), name, manager()));
        const auto info = manager()->service(name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->state, QLatin1String("Stopped"));
        EXPECT_EQ(info->status, QLatin1String("Degraded"));
        const auto pids = systemd.pids(name);
        ASSERT_EQ(pids.size(), 1);
        EXPECT_FALSE(processAlive(pids[0]));
    }
}

// A unit that never becomes ready: the wait ends with systemd's start job, which its start
// time-out fails; the program is ended and the start is a failure that says so.
TEST_P(ServiceControlerTest, UnitStuckActivatingFailsAtItsStartTimeOut) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.start = QStringLiteral("hang");
    u.timeoutStartMs = 2000;
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    const TServiceResult result = ServiceStart(QString(), QStringLiteral("ZUNA"), manager());
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.refused());
    EXPECT_TRUE(result.reason.contains(QLatin1String("ZUNA.service is stopped after its start")))
        << result.reason.toStdString();
    EXPECT_EQ(result.seen, TServiceCheck::NotRunning);
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Stopped"));
    const auto pids = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(pids.size(), 1);
    EXPECT_FALSE(processAlive(pids[0]));
}

TEST_P(ServiceControlerTest, StartThatProgressesOutlastsTheWaitHint) {
    // Three steps of 700 ms: longer than the 1 s hint in all, but each step is progress.
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.stepMs = 700;
    u.timeoutStartMs = 5000;
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA"), manager()));
    const QStringList expected{
        QStringLiteral("activating/condition"), QStringLiteral("activating/start-pre"),
        QStringLiteral("activating/start-post"), QStringLiteral("active/running")};
    EXPECT_TRUE(
        test::waitFor([&] { return systemd.states(QStringLiteral("ZUNA")) == expected; }, 5000, 50))
        << systemd.states(QStringLiteral("ZUNA")).join(QLatin1Char(' ')).toStdString();
}

TEST_P(ServiceControlerTest, WaitHandlesNoEvents) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.stepMs = 150;
    ServiceBackend& systemd = serve({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    bool fired = false;
    QObject receiver;
    QTimer::singleShot(0, &receiver, [&fired] { fired = true; });
    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA"), manager()));
    EXPECT_FALSE(fired);
    EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("ZUNA"), manager()));
    EXPECT_FALSE(fired);
    // The event was there all along: served as soon as the events are.
    EXPECT_TRUE(test::waitFor([&] { return fired; }, 1000));
}

// An account that polkit does not authorise: the manager's refusal is told apart from every other
// failure, with its reason, and nothing changes.
TEST(ServiceControlerRights, ARefusalOfTheManagerIsNamedWithItsReason) {
    QTemporaryDir dir;
    auto unit = [&](const QString& name, bool running, const QString& start, const QString& stop) {
        DoubleUnit u;
        u.name = name;
        u.execStart = {test::installStandin(dir.path(), QStringLiteral("prog-") + name,
                                            QStringLiteral("sleep_ms=120000\n"))};
        u.running = running;
        u.start = start;
        u.stop = stop;
        return u;
    };
    SystemdDouble systemd(
        {unit(QStringLiteral("ZUNA"), true, QStringLiteral("denied"), QStringLiteral("denied")),
         unit(QStringLiteral("Down"), false, QStringLiteral("denied"), QStringLiteral("normal")),
         unit(QStringLiteral("Other"), false, QStringLiteral("refuse"), QStringLiteral("normal"))});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    ServiceManager manager;

    const struct {
        const char* label;
        TServiceResult (*operation)(const QString&, const QString&, platform::ServiceManager*);
        const char* service;
        TServiceOutcome outcome;
        TServiceCheck seen;
    } cases[] = {
        {"stop refused", &ServiceStop, "ZUNA", TServiceOutcome::Refused, TServiceCheck::Running},
        {"restart refused at its stop", &ServiceRestart, "ZUNA", TServiceOutcome::Refused,
         TServiceCheck::Running},
        {"start refused", &ServiceStart, "Down", TServiceOutcome::Refused,
         TServiceCheck::NotRunning},
        // Refused for another reason than rights: a failure, not a refusal.
        {"start refused by the unit", &ServiceStart, "Other", TServiceOutcome::Failed,
         TServiceCheck::NotRunning},
        {"start of a running service", &ServiceStart, "ZUNA", TServiceOutcome::Failed,
         TServiceCheck::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TServiceResult result =
            c.operation(QString(), QString::fromLatin1(c.service), &manager);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.seen, c.seen);
        EXPECT_EQ(result.reason.contains(
                      QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")),
                  c.outcome == TServiceOutcome::Refused)
            << result.reason.toStdString();
    }
    const auto zuna = manager.service(QStringLiteral("ZUNA"));
    ASSERT_TRUE(zuna);
    EXPECT_EQ(zuna->state, QLatin1String("Running"));
    EXPECT_EQ(systemd.pids(QStringLiteral("ZUNA")).size(), 1);
    EXPECT_TRUE(systemd.pids(QStringLiteral("Down")).isEmpty());
}

TEST_P(ServiceControlerTest, MissingRefusedOrMaskedUnitsGiveFalseAndChangeNothing) {
    DoubleUnit refused = unit(QStringLiteral("Refused"), false);
    refused.start = QStringLiteral("refuse");
    DoubleUnit masked = unit(QStringLiteral("Masked"), false);
    masked.unitFileState = QStringLiteral("masked");
    ServiceBackend& systemd = serve({refused, masked, unit(QStringLiteral("ZUNA"), true)});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    const QStringList names{QStringLiteral("Refused"), QStringLiteral("Masked"),
                            QStringLiteral("ZUNA")};
    auto changes = [&] {
        QStringList out;
        for (const QString& name : names)
            out << name + QLatin1Char(':') + systemd.states(name).join(QLatin1Char(',')) +
                       QLatin1Char(':') + QString::number(systemd.pids(name).size());
        return out;
    };
    const QStringList before = changes();

    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Missing"), manager()));
    EXPECT_FALSE(ServiceStop(QString(), QStringLiteral("Missing"), manager()));
    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("Missing"), manager()));
    EXPECT_FALSE(ServiceStart(QString(), QString(), manager()));
    // Nothing asked of the manager for a unit it does not have, nothing changed.
    EXPECT_TRUE(systemd.requests().isEmpty());
    EXPECT_EQ(changes(), before);

    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Refused"), manager()));
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Masked"), manager()));
    EXPECT_EQ(systemd.requests(),
              (QStringList{QStringLiteral("StartUnit Refused.service replace "
                                          "org.freedesktop.systemd1.OnlyByDependency"),
                           QStringLiteral("StartUnit Masked.service replace "
                                          "org.freedesktop.systemd1.UnitMasked")}));
    EXPECT_TRUE(systemd.pids(QStringLiteral("Refused")).isEmpty());
    EXPECT_TRUE(systemd.pids(QStringLiteral("Masked")).isEmpty());
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(stateOf(QStringLiteral("Refused")), QLatin1String("Stopped"));
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Running"));
}

TEST_P(ServiceControlerTest, OnlyTheLocalMachineIsReached) {
    ServiceBackend& systemd = serve({unit(QStringLiteral("ZUNA"), true)});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    EXPECT_FALSE(ServiceStop(QStringLiteral("OTHER-SERVER"), QStringLiteral("ZUNA"), manager()));
    EXPECT_TRUE(systemd.requests().isEmpty());

    for (const QString& local :
         {QStringLiteral("."), QStringLiteral("localhost"), QSysInfo::machineHostName()}) {
        SCOPED_TRACE(local.toStdString());
        EXPECT_TRUE(ServiceStop(local, QStringLiteral("ZUNA"), manager()));
        EXPECT_TRUE(ServiceStart(local, QStringLiteral("ZUNA"), manager()));
    }
}

// What the manager says of a service: running, stopped, not there; a start that fails once
// leaves it stopped and the next one runs it; a start refused because the service runs does
// not make it look stopped.
TEST_P(ServiceControlerTest, CheckSaysWhetherTheServiceRunsAndWhetherItIsThere) {
    DoubleUnit refused = unit(QStringLiteral("Refused"), false);
    refused.start = QStringLiteral("refuse");
    DoubleUnit once = unit(QStringLiteral("Once"), false);
    once.startFailures = 1;
    const ServiceBackend& systemd = serve({refused, once, unit(QStringLiteral("ZUNA"), true)});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("ZUNA"), manager()), TServiceCheck::Running);
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Refused"), manager()),
              TServiceCheck::NotRunning);
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Missing"), manager()),
              TServiceCheck::NotInstalled);
    EXPECT_EQ(ServiceCheck(QStringLiteral("OTHER-SERVER"), QStringLiteral("ZUNA"), manager()),
              TServiceCheck::Unknown);
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Once"), manager()));
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Once"), manager()),
              TServiceCheck::NotRunning);
    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("Once"), manager()));
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Once"), manager()), TServiceCheck::Running);
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("ZUNA"), manager()), TServiceCheck::Running);
}

// A replication engine (a Java service) takes its time to become ready: a start of about 20
// seconds, each of its steps longer than the old no-progress bound, on systemd's own manager.
// Waiting for the start job's own end, it is a start that succeeded, not "Redémarrage
// impossible".
TEST(ServiceControlerSlowStart, AStartOfTwentySecondsIsWaitedForAndSucceeds) {
    QTemporaryDir dir;
    DoubleUnit u;
    u.name = QStringLiteral("ZUNA");
    u.execStart = {test::installStandin(dir.path(), QStringLiteral("svc-slow"),
                                        QStringLiteral("sleep_ms=120000\n"))};
    u.stepMs = 7000;
    u.timeoutStartMs = 40000;
    ServiceBackend systemd(ServiceBackendKind::Systemd, {u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    ServiceManager manager(systemd.busAddress());

    const TServiceResult result = ServiceStart(QString(), QStringLiteral("ZUNA"), &manager);
    EXPECT_TRUE(result) << result.reason.toStdString();
    EXPECT_EQ(stateOf(systemd, QStringLiteral("ZUNA")), QLatin1String("Running"));
    // Every step of the start went by before the answer.
    EXPECT_EQ(systemd.states(QStringLiteral("ZUNA")).constLast(), QLatin1String("active/running"));
}

INSTANTIATE_TEST_SUITE_P(Managers, ServiceControlerTest,
                         ::testing::Values(ServiceBackendKind::Systemd, ServiceBackendKind::Double),
                         [](const auto& param) { return std::string(test::nameOf(param.param)); });

// Without a manager given, each call speaks to the one on the system bus (here the double's
// private bus, DBUS_SYSTEM_BUS_ADDRESS).
TEST(ServiceControlerOnTheSystemBus, EachCallConnectsByItself) {
    QTemporaryDir dir;
    DoubleUnit u;
    u.name = QStringLiteral("ZUNA");
    u.execStart = {test::installStandin(dir.path(), QStringLiteral("svc"),
                                        QStringLiteral("sleep_ms=120000\n"))};
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA")));
    EXPECT_TRUE(ServiceRestart(QString(), QStringLiteral("ZUNA")));
    EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("ZUNA")));
    EXPECT_EQ(systemd.requests(),
              (QStringList{QStringLiteral("StartUnit ZUNA.service replace job"),
                           QStringLiteral("StopUnit ZUNA.service replace job"),
                           QStringLiteral("StartUnit ZUNA.service replace job"),
                           QStringLiteral("StopUnit ZUNA.service replace job")}));
    EXPECT_EQ(systemd.pids(QStringLiteral("ZUNA")).size(), 2);
}

// A manager that does not answer cannot be made of systemd: the bus is there, but nobody owns
// systemd's name on it.
TEST(ServiceControlerWithoutManager, EveryOperationGivesFalse) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        << "the private test bus is missing";
    test::SystemdBusLock noDouble;
    ASSERT_TRUE(noDouble.isHeld()) << noDouble.error().toStdString();
    ServiceManager manager;
    ASSERT_TRUE(manager.isConnected()) << manager.lastError().toStdString();
    EXPECT_FALSE(manager.service(QStringLiteral("ZUNA")));
    EXPECT_TRUE(manager.lastError().contains(QLatin1String("ServiceUnknown")))
        << manager.lastError().toStdString();

    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("ZUNA")));
    EXPECT_FALSE(ServiceStop(QString(), QStringLiteral("ZUNA")));
    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("ZUNA")));
    // Nobody to ask is not a service that is not installed.
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("ZUNA")), TServiceCheck::Unknown);
}

} // namespace
} // namespace zuna

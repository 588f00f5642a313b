// ServiceStart, ServiceStop and ServiceRestart against the systemd double on the private bus:
// the real D-Bus path, units whose start and stop run and end real child processes.
#include "control/ServiceControler.h"
#include "platform/ServiceManager.h"

#include "SystemdDouble.h"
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
using test::SystemdDouble;

QString stateOf(const QString& name) {
    ServiceManager manager;
    const auto info = manager.service(name);
    return info ? info->state : QStringLiteral("<none>");
}

class ServiceControlerTest : public ::testing::Test {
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

    QTemporaryDir m_dir;
};

// The main paths, each from a running and from a stopped unit.
struct OperationCase {
    const char* label;
    bool runningBefore;
    bool (*operation)(const QString&, const QString&, platform::ServiceManager*);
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

class ServiceOperationTest : public ServiceControlerTest,
                             public ::testing::WithParamInterface<OperationCase> {};

TEST_P(ServiceOperationTest, GivesTheExpectedResultAndRunsOrEndsTheChild) {
    const OperationCase& c = GetParam();
    SystemdDouble systemd(
        {unit(QStringLiteral("ZUNA"), c.runningBefore), unit(QStringLiteral("Bystander"), true)});
    ASSERT_TRUE(systemd.isRunning());

    // Through a manager the caller hands in, as the jobs do.
    platform::ServiceManager manager;
    EXPECT_EQ(c.operation(QString(), QStringLiteral("ZUNA"), &manager), c.expected);

    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String(c.stateAfter));
    const QList<qint64> pids = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(pids.size(), c.spawns);
    // Only the newest child may still run, and only when the unit runs.
    for (qsizetype i = 0; i < pids.size(); ++i) {
        const bool shouldRun = i == pids.size() - 1 && std::string_view(c.stateAfter) == "Running";
        EXPECT_EQ(processAlive(pids[i]), shouldRun) << "child " << i;
    }
    EXPECT_EQ(systemd.requests().join(QLatin1Char(';')), QLatin1String(c.requests));
    // The other unit is left alone.
    EXPECT_EQ(stateOf(QStringLiteral("Bystander")), QLatin1String("Running"));
    EXPECT_EQ(systemd.pids(QStringLiteral("Bystander")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceOperationTest,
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
                      "StopUnit ZUNA.service replace job;StartUnit ZUNA.service replace job"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(ServiceControlerTest, StartRunsTheCommandLineOfTheUnit) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    const QString program = u.execStart.first();
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    ASSERT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA")));

    // The unit is active once its child runs; the child writes its call a moment later.
    const QDeadlineTimer deadline(5000);
    while (test::standinCalls(program).isEmpty() && !deadline.hasExpired())
        QThread::msleep(20);
    const auto calls = test::standinCalls(program);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].mid(1), (QStringList{QStringLiteral("--as"), QStringLiteral("ZUNA")}));
}

TEST_F(ServiceControlerTest, RestartWhoseStopIsRefusedDoesNotStart) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.stop = QStringLiteral("refuse");
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("ZUNA")));

    EXPECT_EQ(systemd.requests(),
              QStringList{QStringLiteral(
                  "StopUnit ZUNA.service replace org.freedesktop.systemd1.OnlyByDependency")});
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Stopped"));
    EXPECT_TRUE(systemd.pids(QStringLiteral("ZUNA")).isEmpty());
}

TEST_F(ServiceControlerTest, RestartWhoseStopHangsEndsWithoutStarting) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), true);
    u.stop = QStringLiteral("hang");
    u.timeoutStopMs = 5000; // a wait hint of 1 s
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("ZUNA")));

    EXPECT_EQ(systemd.requests(), QStringList{QStringLiteral("StopUnit ZUNA.service replace job")});
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Stop Pending"));
    EXPECT_EQ(systemd.pids(QStringLiteral("ZUNA")).size(), 1);
}

TEST_F(ServiceControlerTest, UnitThatFailsDuringItsStartGivesFalse) {
    // The double ends the child while the unit is still activating.
    DoubleUnit killed = unit(QStringLiteral("Killed"), false);
    killed.start = QStringLiteral("fail");
    killed.stepMs = 300;
    // The program itself exits with an error before the unit is ready.
    DoubleUnit exits = unit(QStringLiteral("Exits"), false);
    exits.execStart = {test::installStandin(m_dir.path(), QStringLiteral("svc-exit3"),
                                            QStringLiteral("exit=3\n"))};
    exits.stepMs = 400;
    SystemdDouble systemd({killed, exits});
    ASSERT_TRUE(systemd.isRunning());

    for (const QString& name : {QStringLiteral("Killed"), QStringLiteral("Exits")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(ServiceStart(QString(), name));
        ServiceManager manager;
        const auto info = manager.service(name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->state, QLatin1String("Stopped"));
        EXPECT_EQ(info->status, QLatin1String("Degraded"));
        const auto pids = systemd.pids(name);
        ASSERT_EQ(pids.size(), 1);
        EXPECT_FALSE(processAlive(pids[0]));
    }
}

TEST_F(ServiceControlerTest, UnitStuckActivatingEndsTheWaitWithinTheBound) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.start = QStringLiteral("hang");
    u.timeoutStartMs = 5000; // a tenth: the 1 s lower bound
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("ZUNA")));
    const qint64 ms = elapsed.elapsed();

    // Not before the wait hint (1 s) has passed without progress, and before the longest
    // no-progress bound of 10 s: the unit itself would have held the caller forever.
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Start Pending"));
    const auto pids = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(pids.size(), 1);
    EXPECT_TRUE(processAlive(pids[0]));

    // Such a unit can still be stopped, which ends its child.
    EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("ZUNA")));
    EXPECT_FALSE(processAlive(pids[0]));
}

TEST_F(ServiceControlerTest, StartThatProgressesOutlastsTheWaitHint) {
    // Three steps of 700 ms: longer than the 1 s hint in all, but each step is progress.
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.stepMs = 700;
    u.timeoutStartMs = 5000;
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA")));
    EXPECT_EQ(systemd.states(QStringLiteral("ZUNA")),
              (QStringList{QStringLiteral("activating"), QStringLiteral("activating"),
                           QStringLiteral("activating"), QStringLiteral("active")}));
}

TEST_F(ServiceControlerTest, WaitHandlesNoEvents) {
    DoubleUnit u = unit(QStringLiteral("ZUNA"), false);
    u.stepMs = 150;
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("ZUNA")));
    EXPECT_FALSE(fired);
    EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("ZUNA")));
    EXPECT_FALSE(fired);
}

TEST_F(ServiceControlerTest, MissingRefusedOrMaskedUnitsGiveFalseAndChangeNothing) {
    DoubleUnit refused = unit(QStringLiteral("Refused"), false);
    refused.start = QStringLiteral("refuse");
    DoubleUnit masked = unit(QStringLiteral("Masked"), false);
    masked.unitFileState = QStringLiteral("masked");
    SystemdDouble systemd({refused, masked, unit(QStringLiteral("ZUNA"), true)});
    ASSERT_TRUE(systemd.isRunning());
    const QStringList journalBefore = systemd.journal();

    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Missing")));
    EXPECT_FALSE(ServiceStop(QString(), QStringLiteral("Missing")));
    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("Missing")));
    EXPECT_FALSE(ServiceStart(QString(), QString()));
    // Nothing asked of the manager for a unit it does not have, nothing changed.
    EXPECT_EQ(systemd.journal(), journalBefore);

    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Refused")));
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Masked")));
    EXPECT_EQ(systemd.requests(),
              (QStringList{QStringLiteral("StartUnit Refused.service replace "
                                          "org.freedesktop.systemd1.OnlyByDependency"),
                           QStringLiteral("StartUnit Masked.service replace "
                                          "org.freedesktop.systemd1.UnitMasked")}));
    EXPECT_TRUE(systemd.pids(QStringLiteral("Refused")).isEmpty());
    EXPECT_TRUE(systemd.pids(QStringLiteral("Masked")).isEmpty());
    EXPECT_EQ(stateOf(QStringLiteral("Refused")), QLatin1String("Stopped"));
    EXPECT_EQ(stateOf(QStringLiteral("ZUNA")), QLatin1String("Running"));
}

TEST_F(ServiceControlerTest, OnlyTheLocalMachineIsReached) {
    SystemdDouble systemd({unit(QStringLiteral("ZUNA"), true)});
    ASSERT_TRUE(systemd.isRunning());

    EXPECT_FALSE(ServiceStop(QStringLiteral("OTHER-SERVER"), QStringLiteral("ZUNA")));
    EXPECT_TRUE(systemd.requests().isEmpty());

    for (const QString& local :
         {QStringLiteral("."), QStringLiteral("localhost"), QSysInfo::machineHostName()}) {
        SCOPED_TRACE(local.toStdString());
        EXPECT_TRUE(ServiceStop(local, QStringLiteral("ZUNA")));
        EXPECT_TRUE(ServiceStart(local, QStringLiteral("ZUNA")));
    }
}

TEST_F(ServiceControlerTest, CheckSaysWhetherTheServiceRunsAndWhetherItIsThere) {
    DoubleUnit refused = unit(QStringLiteral("Refused"), false);
    refused.start = QStringLiteral("refuse");
    DoubleUnit once = unit(QStringLiteral("Once"), false);
    once.startFailures = 1;
    SystemdDouble systemd({refused, once, unit(QStringLiteral("ZUNA"), true)});
    ASSERT_TRUE(systemd.isRunning());
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("ZUNA")), TServiceCheck::Running);
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Refused")), TServiceCheck::NotRunning);
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Missing")), TServiceCheck::NotInstalled);
    EXPECT_EQ(ServiceCheck(QStringLiteral("OTHER-SERVER"), QStringLiteral("ZUNA")),
              TServiceCheck::Unknown);
    // A start refused once: stopped after the refusal, running after the next start.
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("Once")));
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Once")), TServiceCheck::NotRunning);
    EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("Once")));
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("Once")), TServiceCheck::Running);
    // A running service's start is refused, but the check says it runs.
    EXPECT_FALSE(ServiceStart(QString(), QStringLiteral("ZUNA")));
    EXPECT_EQ(ServiceCheck(QString(), QStringLiteral("ZUNA")), TServiceCheck::Running);
}

TEST(ServiceControlerWithoutManager, EveryOperationGivesFalse) {
    // The bus is there, but nobody owns systemd's name on it.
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

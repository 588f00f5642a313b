// The service manager against the systemd double on the private bus: the fields the system
// queries read, the run states with their checkpoints and wait hints, missing units.
#include "platform/ServiceManager.h"

#include "SystemdDouble.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string_view>

namespace zuna::platform {
namespace {

using test::DoubleUnit;
using test::SystemdDouble;

DoubleUnit makeUnit(const QString& name, const QStringList& exec,
                    const QString& fileState = QStringLiteral("enabled")) {
    DoubleUnit u;
    u.name = name;
    u.description = name + QStringLiteral(" service");
    u.execStart = exec;
    u.unitFileState = fileState;
    return u;
}

struct FieldCase {
    const char* name;
    const char* pathName;
    const char* startMode;
    const char* state;
    const char* status;
};

TEST(ServiceManagerTest, FieldsFollowTheUnit) {
    QTemporaryDir dir;
    const QString runner = test::installStandin(dir.path(), QStringLiteral("svc-up"),
                                                QStringLiteral("sleep_ms=120000\n"));
    DoubleUnit zuna = makeUnit(QStringLiteral("ZUNA"),
                               {QStringLiteral("java"), QStringLiteral("-jar"),
                                QStringLiteral("/opt/zuna/lib/wrapper.jar"), QStringLiteral("init"),
                                QStringLiteral("/opt/zuna/conf/sym_service.conf")});
    zuna.description = QStringLiteral("Database Synchronization");
    DoubleUnit up = makeUnit(QStringLiteral("Up"), {runner});
    up.running = true;
    SystemdDouble systemd({
        zuna,
        makeUnit(QStringLiteral("Spaced"),
                 {QStringLiteral("/opt/my app/tool"), QStringLiteral("--name"),
                  QStringLiteral("two words"), QStringLiteral("plain")},
                 QStringLiteral("disabled")),
        makeUnit(QStringLiteral("Fixed"), {QStringLiteral("/usr/sbin/fixed")},
                 QStringLiteral("static")),
        makeUnit(QStringLiteral("Masked"), {QStringLiteral("/usr/sbin/masked")},
                 QStringLiteral("masked")),
        up,
    });
    ASSERT_TRUE(systemd.isRunning());

    const QString upPath = QLatin1Char('"') + runner + QLatin1Char('"');
    const std::vector<FieldCase> expected = {
        {"Fixed", "\"/usr/sbin/fixed\"", "Manual", "Stopped", "OK"},
        {"Masked", "", "Disabled", "Stopped", "OK"},
        {"Spaced", "\"/opt/my app/tool\" --name \"two words\" plain", "Manual", "Stopped", "OK"},
        {"Up", nullptr, "Auto", "Running", "OK"},
        {"ZUNA", "java -jar \"/opt/zuna/lib/wrapper.jar\" init \"/opt/zuna/conf/sym_service.conf\"",
         "Auto", "Stopped", "OK"},
    };

    ServiceManager manager;
    ASSERT_TRUE(manager.isConnected());
    const QList<ServiceUnitInfo> all = manager.services();
    EXPECT_TRUE(manager.lastError().isEmpty()) << manager.lastError().toStdString();
    // Both the loaded unit and those only known by their files, each once, by name.
    ASSERT_EQ(all.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const FieldCase& c = expected[i];
        SCOPED_TRACE(c.name);
        const QString pathName = c.pathName ? QString::fromUtf8(c.pathName) : upPath;
        const auto one = manager.service(QString::fromLatin1(c.name));
        ASSERT_TRUE(one) << manager.lastError().toStdString();
        for (const ServiceUnitInfo& info : {*one, all[qsizetype(i)]}) {
            EXPECT_EQ(info.name, QLatin1String(c.name));
            EXPECT_EQ(info.description, std::string_view(c.name) == "ZUNA"
                                            ? QStringLiteral("Database Synchronization")
                                            : QLatin1String(c.name) + QStringLiteral(" service"));
            EXPECT_EQ(info.pathName, pathName);
            EXPECT_EQ(info.startMode, QLatin1String(c.startMode));
            EXPECT_EQ(info.state, QLatin1String(c.state));
            EXPECT_EQ(info.status, QLatin1String(c.status));
        }
    }
    // The mark by which the replication service's configuration file is found.
    EXPECT_TRUE(
        manager.service(QStringLiteral("ZUNA"))->pathName.contains(QStringLiteral("\" init \"")));
}

TEST(ServiceManagerTest, FailedAndPendingUnitsReadAsTheirRunState) {
    QTemporaryDir dir;
    const QString runner = test::installStandin(dir.path(), QStringLiteral("svc"),
                                                QStringLiteral("sleep_ms=120000\n"));
    DoubleUnit broken = makeUnit(QStringLiteral("Broken"), {runner});
    broken.start = QStringLiteral("fail");
    broken.stepMs = 100;
    DoubleUnit slow = makeUnit(QStringLiteral("Slow"), {runner});
    slow.start = QStringLiteral("hang");
    DoubleUnit sticky = makeUnit(QStringLiteral("Sticky"), {runner});
    sticky.running = true;
    sticky.stop = QStringLiteral("hang");
    SystemdDouble systemd({broken, slow, sticky});
    ASSERT_TRUE(systemd.isRunning());

    ServiceManager manager;
    ASSERT_TRUE(manager.startService(QStringLiteral("Broken")));
    ASSERT_TRUE(manager.startService(QStringLiteral("Slow")));
    ASSERT_TRUE(manager.stopService(QStringLiteral("Sticky")));

    struct Expect {
        const char* name;
        const char* state;
        const char* status;
        ServiceRunState runState;
    };
    for (const Expect& e : {Expect{"Broken", "Stopped", "Degraded", ServiceRunState::Stopped},
                            Expect{"Slow", "Start Pending", "OK", ServiceRunState::StartPending},
                            Expect{"Sticky", "Stop Pending", "OK", ServiceRunState::StopPending}}) {
        SCOPED_TRACE(e.name);
        const QString name = QString::fromLatin1(e.name);
        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto info = manager.service(name);
                return info && info->state == QLatin1String(e.state);
            },
            5000, 20))
            << "last: " << manager.service(name).value_or(ServiceUnitInfo{}).state.toStdString();
        const auto info = manager.service(name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, QLatin1String(e.status));
        const auto status = manager.queryStatus(name);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, e.runState);
    }
}

TEST(ServiceManagerTest, CheckpointAdvancesWithTheStartJob) {
    QTemporaryDir dir;
    DoubleUnit u = makeUnit(QStringLiteral("ZUNA"),
                            {test::installStandin(dir.path(), QStringLiteral("svc"),
                                                  QStringLiteral("sleep_ms=120000\n"))});
    u.stepMs = 300;
    u.timeoutStartMs = 20000;
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    ServiceManager manager;
    ASSERT_TRUE(manager.startService(QStringLiteral("ZUNA")));
    QList<ServiceStatus> seen;
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto status = manager.queryStatus(QStringLiteral("ZUNA"));
            if (status)
                seen << *status;
            return status && status->state == ServiceRunState::Running;
        },
        5000, 20));

    ASSERT_GE(seen.size(), 2);
    quint32 previous = 0;
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].state, ServiceRunState::StartPending) << i;
        EXPECT_EQ(seen[i].waitHintMs, 2000u) << i;
        EXPECT_GE(seen[i].checkPoint, previous) << i;
        previous = seen[i].checkPoint;
    }
    // start-pre, start and start-post are three steps at least.
    EXPECT_GE(previous, 3u);
    EXPECT_EQ(seen.last().checkPoint, 0u);
    EXPECT_EQ(seen.last().waitHintMs, 0u);
}

TEST(ServiceManagerTest, WaitHintIsATenthOfTheTimeoutWithinOneToTenSeconds) {
    QTemporaryDir dir;
    const QString runner = test::installStandin(dir.path(), QStringLiteral("svc"),
                                                QStringLiteral("sleep_ms=120000\n"));
    struct Case {
        const char* name;
        bool stop;
        int timeoutMs;
        quint32 hintMs;
    };
    const Case cases[] = {
        {"Short", false, 500, 1000},       {"Twenty", false, 20000, 2000},
        {"Default", false, 90000, 9000},   {"Long", false, 600000, 10000},
        {"StopThirty", true, 30000, 3000},
    };
    QList<DoubleUnit> units;
    for (const Case& c : cases) {
        DoubleUnit u = makeUnit(QString::fromLatin1(c.name), {runner});
        if (c.stop) {
            u.running = true;
            u.stop = QStringLiteral("hang");
            u.timeoutStopMs = c.timeoutMs;
        } else {
            u.start = QStringLiteral("hang");
            u.timeoutStartMs = c.timeoutMs;
        }
        units << u;
    }
    SystemdDouble systemd(units);
    ASSERT_TRUE(systemd.isRunning());

    ServiceManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        ASSERT_TRUE(c.stop ? manager.stopService(name) : manager.startService(name));
        const auto status = manager.queryStatus(name);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state,
                  c.stop ? ServiceRunState::StopPending : ServiceRunState::StartPending);
        EXPECT_EQ(status->waitHintMs, c.hintMs);
        EXPECT_GE(status->checkPoint, 1u);
    }
}

TEST(ServiceManagerTest, StartIsRefusedUnlessStopped) {
    QTemporaryDir dir;
    DoubleUnit u = makeUnit(QStringLiteral("ZUNA"),
                            {test::installStandin(dir.path(), QStringLiteral("svc"),
                                                  QStringLiteral("sleep_ms=120000\n"))});
    u.running = true;
    SystemdDouble systemd({u});
    ASSERT_TRUE(systemd.isRunning());

    ServiceManager manager;
    EXPECT_FALSE(manager.startService(QStringLiteral("ZUNA")));
    EXPECT_FALSE(manager.lastError().isEmpty());
    EXPECT_TRUE(systemd.requests().isEmpty());
    // A unit name given whole is the same unit.
    EXPECT_TRUE(manager.service(QStringLiteral("ZUNA.service")));
}

TEST(ServiceManagerTest, MissingServiceIsNotFound) {
    QTemporaryDir dir;
    SystemdDouble systemd({makeUnit(QStringLiteral("ZUNA"), {QStringLiteral("/bin/true")})});
    ASSERT_TRUE(systemd.isRunning());

    ServiceManager manager;
    EXPECT_FALSE(manager.service(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.lastError().isEmpty());
    EXPECT_FALSE(manager.queryStatus(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.startService(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.stopService(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.service(QString()));
    EXPECT_TRUE(systemd.requests().isEmpty());
    const auto all = manager.services();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, QLatin1String("ZUNA"));
}

} // namespace
} // namespace zuna::platform

// The service manager against the test run's own systemd manager and against the systemd
// double, from the same description of the units: the fields the system queries read, the run
// states with their checkpoints and wait hints, units that end on their own, missing units.
#include "platform/ServiceManager.h"

#include "QtPrinters.h"
#include "SystemdDouble.h"
#include "SystemdUnits.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string_view>

namespace zuna::platform {
namespace {

using test::DoubleUnit;
using test::ServiceBackend;
using test::ServiceBackendKind;

// Builds a unit with the given program and file state and leaves the rest at the defaults of
// DoubleUnit; a test then sets whether it runs, how its start or stop behaves and its time-outs.
// The description is derived from the name, so "Fixed" becomes "Fixed service", which the field
// test expects word for word.
DoubleUnit makeUnit(const QString& name, const QStringList& exec,
                    const QString& fileState = QStringLiteral("enabled")) {
    DoubleUnit u;
    u.name = name;
    u.description = name + QStringLiteral(" service");
    u.execStart = exec;
    u.unitFileState = fileState;
    return u;
}

// Each TEST_P on this fixture runs once per backend kind, so an expectation must hold for the real
// manager and the double alike unless it is guarded by onSystemd().
class ServiceManagerTest : public ::testing::TestWithParam<ServiceBackendKind> {
protected:
    QString runner(const QString& name,
                   const QString& behaviour = QStringLiteral("sleep_ms=120000\n")) {
        return test::installStandin(m_dir.path(), name, behaviour);
    }
    // Asked where a whole listing is compared: the real manager lists units the test did not
    // define, so only the double can be held to an exact list.
    bool onSystemd() const { return GetParam() == ServiceBackendKind::Systemd; }

    // As a fixture member it outlives the ServiceBackend local to each test body, so the programs
    // are still on disk while the backend shuts down.
    QTemporaryDir m_dir;
};

struct FieldCase {
    const char* name;
    const char* description;
    const char* pathName;
    const char* startMode;
    const char* state;
    const char* status;
};

TEST_P(ServiceManagerTest, FieldsFollowTheUnit) {
    const QString up = runner(QStringLiteral("svc-up"));
    // The command line mixes bare words with paths because the expected text quotes only arguments
    // holding a slash or a space: java, -jar and init stay bare, both /opt paths are quoted. The
    // last check of this test looks for init between a closing and an opening quote, so it needs a
    // path on either side of it.
    DoubleUnit zuna = makeUnit(QStringLiteral("ZUNA"),
                               {QStringLiteral("java"), QStringLiteral("-jar"),
                                QStringLiteral("/opt/zuna/lib/wrapper.jar"), QStringLiteral("init"),
                                QStringLiteral("/opt/zuna/conf/sym_service.conf")});
    zuna.description = QStringLiteral("Database Synchronization");
    DoubleUnit upUnit = makeUnit(QStringLiteral("Up"), {up});
    upUnit.running = true;
    ServiceBackend systemd(
        GetParam(), {
                        zuna,
                        makeUnit(QStringLiteral("Spaced"),
                                 {QStringLiteral("/opt/my app/tool"), QStringLiteral("--name"),
                                  QStringLiteral("two words"), QStringLiteral("plain")},
                                 QStringLiteral("disabled")),
                        makeUnit(QStringLiteral("Fixed"), {QStringLiteral("/usr/sbin/fixed")},
                                 QStringLiteral("static")),
                        makeUnit(QStringLiteral("Masked"), {QStringLiteral("/usr/sbin/masked")},
                                 QStringLiteral("masked")),
                        upUnit,
                    });
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    // The path of Up in the form the manager reports, quoted like the other paths. It fills in for
    // the row whose pathName is null.
    const QString upPath = QLatin1Char('"') + up + QLatin1Char('"');
    // A masked unit's file is not read: systemd knows it by its name only.
    const std::vector<FieldCase> expected = {
        {"Fixed", "Fixed service", "\"/usr/sbin/fixed\"", "Manual", "Stopped", "OK"},
        {"Masked", "Masked.service", "", "Disabled", "Stopped", "OK"},
        {"Spaced", "Spaced service", "\"/opt/my app/tool\" --name \"two words\" plain", "Manual",
         "Stopped", "OK"},
        {"Up", "Up service", nullptr, "Auto", "Running", "OK"},
        {"ZUNA", "Database Synchronization",
         "java -jar \"/opt/zuna/lib/wrapper.jar\" init \"/opt/zuna/conf/sym_service.conf\"", "Auto",
         "Stopped", "OK"},
    };

    ServiceManager manager(systemd.busAddress());
    ASSERT_TRUE(manager.isConnected()) << manager.lastError().toStdString();
    const QList<ServiceUnitInfo> listed = manager.services();
    EXPECT_TRUE(manager.lastError().isEmpty()) << manager.lastError().toStdString();
    // Both the loaded units and those only known by their files, each once, by name. The real
    // manager has units of its own too (its bus, the machine's user units).
    QList<ServiceUnitInfo> all;
    // The filter keeps the order of the listing, and the loop below pairs the entries with the
    // expected rows by index. The expected table must therefore stay sorted by name. A unit listed
    // twice would pass the filter twice and show up as a wrong count.
    for (const ServiceUnitInfo& info : listed)
        if (std::any_of(expected.begin(), expected.end(),
                        [&](const FieldCase& c) { return info.name == QLatin1String(c.name); }))
            all << info;
    // The double has only the five units defined here, so nothing may have been filtered out.
    if (!onSystemd()) {
        EXPECT_EQ(all.size(), listed.size());
    }
    // Fatal on a mismatch, because the loop indexes this list by the position of the expected row.
    ASSERT_EQ(all.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const FieldCase& c = expected[i];
        SCOPED_TRACE(c.name);
        const QString pathName = c.pathName ? QString::fromUtf8(c.pathName) : upPath;
        const auto one = manager.service(QString::fromLatin1(c.name));
        ASSERT_TRUE(one) << manager.lastError().toStdString();
        // The single look-up and the listing are held to the same row, so the two ways of reading
        // a unit cannot drift apart.
        for (const ServiceUnitInfo& info : {*one, all[qsizetype(i)]}) {
            EXPECT_EQ(info.name, QLatin1String(c.name));
            EXPECT_EQ(info.description, QString::fromUtf8(c.description));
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

// The answers a pass asks for together are those each look-up gets alone, field for field, a
// missing unit included; each serves once, and a name the manager refuses leaves the others to
// be asked alone.
TEST_P(ServiceManagerTest, AnswersAskedTogetherAreThoseAskedAloneAndServeOnce) {
    DoubleUnit up = makeUnit(QStringLiteral("Up"), {runner(QStringLiteral("svc-up"))});
    up.running = true;
    ServiceBackend systemd(
        GetParam(),
        {makeUnit(QStringLiteral("ZUNA"),
                  {QStringLiteral("java"), QStringLiteral("-jar"),
                   QStringLiteral("/opt/zuna/lib/wrapper.jar"), QStringLiteral("init")}),
         makeUnit(QStringLiteral("Spaced"), {QStringLiteral("/opt/my app/tool")},
                  QStringLiteral("disabled")),
         makeUnit(QStringLiteral("Fixed"), {QStringLiteral("/usr/sbin/fixed")},
                  QStringLiteral("static")),
         makeUnit(QStringLiteral("Masked"), {QStringLiteral("/usr/sbin/masked")},
                  QStringLiteral("masked")),
         up});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    ServiceManager manager(systemd.busAddress());
    ASSERT_TRUE(manager.isConnected()) << manager.lastError().toStdString();

    // Later checks use positions in this list: 0 is ZUNA, 4 the running Up, 5 the missing unit.
    // The last entry is Up once more under its full unit name, so one list asks for the same unit
    // in two spellings.
    const QStringList names = {QStringLiteral("ZUNA"),      QStringLiteral("Spaced"),
                               QStringLiteral("Fixed"),     QStringLiteral("Masked"),
                               QStringLiteral("Up"),        QStringLiteral("Missing"),
                               QStringLiteral("Up.service")};
    // All that a caller can learn from one look-up: the unit, if there is one, and the two marks
    // that tell a missing unit from another failure.
    struct Answer {
        std::optional<ServiceUnitInfo> info;
        bool notFound = false;
        bool failed = false;
    };
    // The not-found mark and the error text are held by the manager and not by the returned value,
    // so they are read straight after the look-up they belong to.
    const auto ask = [&](const QString& name) {
        Answer a;
        a.info = manager.service(name);
        a.notFound = manager.lastLookupNotFound();
        a.failed = !manager.lastError().isEmpty();
        return a;
    };
    // The fatal check leaves only this lambda, and does so before an empty answer could be
    // dereferenced; the calling loop goes on with the next name. Past the check both answers are
    // filled or both are empty, so testing one of them is enough.
    const auto expectSame = [](const Answer& together, const Answer& alone) {
        ASSERT_EQ(together.info.has_value(), alone.info.has_value());
        EXPECT_EQ(together.notFound, alone.notFound);
        EXPECT_EQ(together.failed, alone.failed);
        if (!alone.info)
            return;
        EXPECT_EQ(together.info->name, alone.info->name);
        EXPECT_EQ(together.info->description, alone.info->description);
        EXPECT_EQ(together.info->pathName, alone.info->pathName);
        EXPECT_EQ(together.info->startMode, alone.info->startMode);
        EXPECT_EQ(together.info->state, alone.info->state);
        EXPECT_EQ(together.info->status, alone.info->status);
    };
    // The baseline has to be taken before the first prefetch, while each look-up still asks the
    // manager itself.
    QList<Answer> alone;
    for (const QString& name : names)
        alone << ask(name);
    // These two checks pin the baseline down: it must hold a real not-found and a real running
    // unit, or the comparison below could succeed on answers that are all alike.
    EXPECT_TRUE(alone.at(5).notFound);
    EXPECT_EQ(alone.at(4).info.value_or(ServiceUnitInfo{}).state, QStringLiteral("Running"));

    manager.prefetch(names);
    // Each name is asked once, which uses up its kept answer, so no answer of this round is left
    // over for the next prefetch.
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        expectSame(ask(names.at(i)), alone.at(i));
    }

    // An answer serves once: taken before the unit stopped, it is the state at the prefetch;
    // the look-up after it asks again.
    manager.prefetch({QStringLiteral("Up")});
    // The stop comes after the prefetch, so the kept answer is out of date on purpose. The wait
    // polls queryStatus, which leaves that answer in place; polling service() would use it up and
    // the stale Running below would not be seen.
    ASSERT_TRUE(manager.stopService(QStringLiteral("Up")));
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto status = manager.queryStatus(QStringLiteral("Up"));
            return status && status->state == ServiceRunState::Stopped;
        },
        10000, 20));
    EXPECT_EQ(ask(QStringLiteral("Up")).info.value_or(ServiceUnitInfo{}).state,
              QStringLiteral("Running"));
    EXPECT_EQ(ask(QStringLiteral("Up")).info.value_or(ServiceUnitInfo{}).state,
              QStringLiteral("Stopped"));
    // Dropped answers serve no more.
    ASSERT_TRUE(manager.startService(QStringLiteral("Up")));
    manager.prefetch({QStringLiteral("Up")});
    manager.dropPrefetched();
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto info = manager.service(QStringLiteral("Up"));
            return info && info->state == QLatin1String("Running");
        },
        10000, 20));

    // A name that is no unit name makes the manager refuse the whole list: each is then asked
    // alone, and the refused one fails as it does alone.
    manager.prefetch({QStringLiteral("ZUNA"), QStringLiteral("bad name/x")});
    // The early baseline still fits here, since ZUNA is neither started nor stopped in this test.
    expectSame(ask(QStringLiteral("ZUNA")), alone.at(0));
    const Answer refused = ask(QStringLiteral("bad name/x"));
    EXPECT_FALSE(refused.info);
    EXPECT_TRUE(refused.failed);
}

// Three units are brought into states that do not pass by at once: one whose start fails, one that
// hangs while starting and one that hangs while stopping. Each is then read through both service()
// and queryStatus().
TEST_P(ServiceManagerTest, FailedAndPendingUnitsReadAsTheirRunState) {
    const QString program = runner(QStringLiteral("svc"));
    DoubleUnit broken = makeUnit(QStringLiteral("Broken"), {program});
    broken.start = QStringLiteral("fail");
    broken.stepMs = 100;
    DoubleUnit slow = makeUnit(QStringLiteral("Slow"), {program});
    slow.start = QStringLiteral("hang");
    DoubleUnit sticky = makeUnit(QStringLiteral("Sticky"), {program});
    // Sticky has to be running from the outset, or there would be nothing whose stop could hang.
    sticky.running = true;
    sticky.stop = QStringLiteral("hang");
    ServiceBackend systemd(GetParam(), {broken, slow, sticky});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    // A true result means only that the request was accepted. Broken gets one too, although its
    // start then fails; the outcome is seen by polling afterwards.
    ASSERT_TRUE(manager.startService(QStringLiteral("Broken")));
    ASSERT_TRUE(manager.startService(QStringLiteral("Slow")));
    ASSERT_TRUE(manager.stopService(QStringLiteral("Sticky")));

    // The first two texts come from service(), the run state from queryStatus(). For Broken the
    // run state is plain Stopped, and the failure shows only as the status Degraded.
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
        // (Before its job has run, a unit still reads as it was.)
        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto info = manager.service(name);
                return info && info->state == QLatin1String(e.state) &&
                       info->status == QLatin1String(e.status);
            },
            5000, 20))
            << "last: " << manager.service(name).value_or(ServiceUnitInfo{}).state.toStdString();
        // One query is enough now: the wait above has already seen the unit in its expected state.
        const auto status = manager.queryStatus(name);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, e.runState);
    }
}

TEST_P(ServiceManagerTest, CheckpointAdvancesWithTheStartJob) {
    DoubleUnit u = makeUnit(QStringLiteral("ZUNA"), {runner(QStringLiteral("svc"))});
    // Steps of 300 ms against a poll about every 20 ms leave room for several readings in each
    // step, so the checkpoint can be watched as it climbs.
    u.stepMs = 300;
    // Sets the hint expected below: a tenth of 20000 ms is 2000 ms.
    u.timeoutStartMs = 20000;
    ServiceBackend systemd(GetParam(), {u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    ASSERT_TRUE(manager.startService(QStringLiteral("ZUNA")));
    QList<ServiceStatus> seen;
    // Each status read is recorded, the one that ends the wait included, so the last entry is the
    // Running one and those before it belong to the start.
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto status = manager.queryStatus(QStringLiteral("ZUNA"));
            if (status)
                seen << *status;
            return status && status->state == ServiceRunState::Running;
        },
        5000, 20));

    // At least one pending reading plus the final one; with fewer, the loop below would have
    // nothing to check.
    ASSERT_GE(seen.size(), 2);
    quint32 previous = 0;
    // Stops short of the last entry, which is the Running one. The checkpoint may repeat, as two
    // polls can fall within one step, but may not go back: 1, 1, 2, 3 passes and 1, 3, 2 does not.
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].state, ServiceRunState::StartPending) << i;
        EXPECT_EQ(seen[i].waitHintMs, 2000u) << i;
        EXPECT_GE(seen[i].checkPoint, previous) << i;
        previous = seen[i].checkPoint;
    }
    // The condition, start-pre and start-post steps are three at least.
    EXPECT_GE(previous, 3u);
    // Once the unit is up nothing is pending, so checkpoint and hint both return to 0.
    EXPECT_EQ(seen.last().checkPoint, 0u);
    EXPECT_EQ(seen.last().waitHintMs, 0u);
}

// The hint is the time-out divided by ten and held between 1000 and 10000 ms. 2000 gives 200,
// raised to 1000; 20000 gives 2000 and 90000 gives 9000 as they are; 600000 gives 60000, cut to
// 10000. The stop case, 30000 to 3000, shows that a stop follows its own time-out.
TEST_P(ServiceManagerTest, WaitHintIsATenthOfTheTimeoutWithinOneToTenSeconds) {
    const QString program = runner(QStringLiteral("svc"));
    // The flag chooses the job under test, and with it whether timeoutMs is set as the stop or the
    // start time-out.
    struct Case {
        const char* name;
        bool stop;
        int timeoutMs;
        quint32 hintMs;
    };
    const Case cases[] = {
        {"Short", false, 2000, 1000},      {"Twenty", false, 20000, 2000},
        {"Default", false, 90000, 9000},   {"Long", false, 600000, 10000},
        {"StopThirty", true, 30000, 3000},
    };
    QList<DoubleUnit> units;
    for (const Case& c : cases) {
        DoubleUnit u = makeUnit(QString::fromLatin1(c.name), {program});
        // The job hangs in either case, so it is still pending when its status is read. A unit to
        // be stopped must also be running first.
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
    ServiceBackend systemd(GetParam(), units);
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        ASSERT_TRUE(c.stop ? manager.stopService(name) : manager.startService(name));
        // Asked once, with no wait: queryStatus has to read pending as soon as the request is
        // accepted, whereas service() may for a moment still show the state from before the job.
        const auto status = manager.queryStatus(name);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state,
                  c.stop ? ServiceRunState::StopPending : ServiceRunState::StartPending);
        EXPECT_EQ(status->waitHintMs, c.hintMs);
        // A pending job counts from 1, which sets it apart from the 0 of a settled unit.
        EXPECT_GE(status->checkPoint, 1u);
    }
}

// A unit whose start or stop outlasts its time-out is ended by the manager and fails.
TEST_P(ServiceManagerTest, JobsOutlastingTheirTimeOutFailTheUnit) {
    DoubleUnit late = makeUnit(QStringLiteral("LateStart"), {runner(QStringLiteral("svc-late"))});
    late.start = QStringLiteral("hang");
    // 600 ms lies well inside the 5 s wait below, so the time-out expires while the test is still
    // polling.
    late.timeoutStartMs = 600;
    DoubleUnit deaf = makeUnit(QStringLiteral("DeafStop"), {runner(QStringLiteral("svc-deaf"))});
    deaf.running = true;
    deaf.stop = QStringLiteral("hang");
    deaf.timeoutStopMs = 600;
    ServiceBackend systemd(GetParam(), {late, deaf});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    ASSERT_TRUE(manager.startService(QStringLiteral("LateStart")));
    ASSERT_TRUE(manager.stopService(QStringLiteral("DeafStop")));
    for (const char* name : {"LateStart", "DeafStop"}) {
        SCOPED_TRACE(name);
        // (Before its job has run, the unit still reads stopped, not failed.)
        EXPECT_TRUE(test::waitFor(
            [&] {
                // Both fields are needed. LateStart reads Stopped before its job has run as well
                // as after it has failed, and only Degraded tells the two apart.
                const auto info = manager.service(QString::fromLatin1(name));
                return info && info->state == QLatin1String("Stopped") &&
                       info->status == QLatin1String("Degraded");
            },
            5000, 20));
        // The list still holds the process after the unit has failed, and one entry means the
        // program was launched once. The size check is fatal because the next line takes the first
        // element.
        const auto pids = systemd.pids(QString::fromLatin1(name));
        ASSERT_EQ(pids.size(), 1);
        // Polled, since the process may still be going away when the unit already reads as failed.
        EXPECT_TRUE(test::waitFor([&] { return !test::processAlive(pids[0]); }, 5000));
    }
}

// A service that ends by itself: stopped, and degraded when its program failed.
TEST_P(ServiceManagerTest, UnitsThatEndOnTheirOwn) {
    // Both programs end after 300 ms; they differ only in the exit code, which is what the
    // expected status rests on.
    const QString clean = runner(QStringLiteral("svc-clean"), QStringLiteral("sleep_ms=300\n"));
    const QString failing =
        runner(QStringLiteral("svc-fails"), QStringLiteral("sleep_ms=300\nexit=3\n"));
    ServiceBackend systemd(GetParam(), {makeUnit(QStringLiteral("Done"), {clean}),
                                        makeUnit(QStringLiteral("Crashes"), {failing})});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    struct Expect {
        const char* name;
        const char* status;
    };
    for (const Expect& e : {Expect{"Done", "OK"}, Expect{"Crashes", "Degraded"}}) {
        SCOPED_TRACE(e.name);
        const QString name = QString::fromLatin1(e.name);
        ASSERT_TRUE(manager.startService(name)) << manager.lastError().toStdString();
        // Running must be seen first: the unit also reads Stopped before its start, so waiting for
        // Stopped alone could succeed at once. The poll is finer here, 10 ms, because the program
        // runs for only 300 ms.
        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto status = manager.queryStatus(name);
                return status && status->state == ServiceRunState::Running;
            },
            5000, 10));
        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto info = manager.service(name);
                return info && info->state == QLatin1String("Stopped");
            },
            5000, 20));
        const auto info = manager.service(name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, QLatin1String(e.status));
        // One process so far: neither a normal end nor a crash brought a restart. The count has to
        // come before the second start below, which launches the program again.
        EXPECT_EQ(systemd.pids(name).size(), 1);
        // Stopped, it may be started again.
        EXPECT_TRUE(manager.startService(name)) << manager.lastError().toStdString();
    }
}

// The refusal comes from ServiceManager itself: it returns false with an error text, and the
// backend has recorded no request.
TEST_P(ServiceManagerTest, StartIsRefusedUnlessStopped) {
    DoubleUnit u = makeUnit(QStringLiteral("ZUNA"), {runner(QStringLiteral("svc"))});
    u.running = true;
    ServiceBackend systemd(GetParam(), {u});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    EXPECT_FALSE(manager.startService(QStringLiteral("ZUNA")));
    EXPECT_FALSE(manager.lastError().isEmpty());
    EXPECT_TRUE(systemd.requests().isEmpty());
    // A unit name given whole is the same unit.
    EXPECT_TRUE(manager.service(QStringLiteral("ZUNA.service")));
}

// A missing unit fails each kind of call, look-up, status, start and stop, without a request
// reaching the backend; an empty name yields no unit either.
TEST_P(ServiceManagerTest, MissingServiceIsNotFound) {
    ServiceBackend systemd(GetParam(),
                           {makeUnit(QStringLiteral("ZUNA"), {QStringLiteral("/bin/true")})});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    ServiceManager manager(systemd.busAddress());
    EXPECT_FALSE(manager.service(QStringLiteral("Missing")));
    // Read before the next call, as it speaks of the latest look-up.
    EXPECT_TRUE(manager.lastLookupNotFound());
    EXPECT_FALSE(manager.lastError().isEmpty());
    EXPECT_FALSE(manager.queryStatus(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.startService(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.stopService(QStringLiteral("Missing")));
    EXPECT_FALSE(manager.service(QString()));
    EXPECT_TRUE(systemd.requests().isEmpty());
    QStringList names;
    // The failed calls must leave no trace: Missing may not turn up in the listing for having been
    // asked about.
    for (const ServiceUnitInfo& info : manager.services())
        names << info.name;
    EXPECT_TRUE(names.contains(QStringLiteral("ZUNA")))
        << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Missing")));
    // With the double the listing is exactly the one unit defined above.
    if (!onSystemd()) {
        EXPECT_EQ(names, QStringList{QStringLiteral("ZUNA")});
    }
}

// A manager that does not answer the list: its failure is kept as the answer of every service
// asked for, so that the pass does not wait for it once more per service. Seen by the answer
// that comes after the manager answers again: still the kept failure, then the unit.
TEST(ServiceManagerSilent, AListNotAnsweredIsTheAnswerOfEachServiceOnce) {
    // Uses the double directly and not the parameterised backend, because the test has to suspend
    // and resume the manager.
    test::SystemdDouble systemd(
        {makeUnit(QStringLiteral("ZUNA"), {QStringLiteral("/bin/true")}),
         makeUnit(QStringLiteral("SerMAJVOSTREL"), {QStringLiteral("/bin/true")})});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    ServiceManager manager;
    ASSERT_TRUE(manager.isConnected()) << manager.lastError().toStdString();

    // The order carries the test. The connection is made while the double answers, the prefetch
    // runs into its silence, and the double is back before any look-up. A look-up that asked the
    // bus would now succeed, so a failure can only be the kept one.
    systemd.suspend();
    manager.prefetch({QStringLiteral("ZUNA"), QStringLiteral("SerMAJVOSTREL")});
    systemd.resume();
    // Failures are kept per name: the second service still gets its own, although the first has by
    // then been looked up successfully.
    for (const char* name : {"ZUNA", "SerMAJVOSTREL"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(manager.service(QString::fromLatin1(name)));
        // No answer is not the same as no such unit, and a caller must be able to tell them apart.
        EXPECT_FALSE(manager.lastLookupNotFound());
        EXPECT_TRUE(manager.lastError().contains(QStringLiteral("NoReply")))
            << manager.lastError().toStdString();
        // The first look-up used up the kept failure, so this one asks the manager and finds the
        // unit.
        const auto again = manager.service(QString::fromLatin1(name));
        ASSERT_TRUE(again) << manager.lastError().toStdString();
        EXPECT_EQ(again->name, QString::fromLatin1(name));
    }
}

// Runs the whole fixture against both backends and takes the suffix of each test's name from its
// kind. The silent-manager test is a plain TEST and stays outside this.
INSTANTIATE_TEST_SUITE_P(Managers, ServiceManagerTest,
                         ::testing::Values(ServiceBackendKind::Systemd, ServiceBackendKind::Double),
                         [](const auto& param) { return std::string(test::nameOf(param.param)); });

} // namespace
} // namespace zuna::platform

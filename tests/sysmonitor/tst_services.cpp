/*
 * Checks service lookup against a double of the service manager. The tests describe units as
 * DoubleUnit values, hand them to a SystemdDouble and compare what GetServiceInfos, WmiQuery and
 * GetZUNAInfos report with those descriptions. Programs supplies the executable the units name,
 * and the ZunaDiscovery fixture adds a private copy of a ZUNA installation. The double has to be
 * running before a lookup, and the folders its units point to have to outlive it, so they are
 * declared first.
 */
#include "sysmonitor/uInstallation.h"

#include "TestEnv.h"
#include "ZunaFixture.h"
#include "platform/ServiceManager.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using zuna::TServiceInfos;
using zuna::TZUNAInfos;
using zuna::test::DoubleUnit;
using zuna::test::SystemdDouble;

namespace {

// A stand-in that the double's units run: it sleeps until the unit is stopped.
class Programs {
public:
    Programs() {
        QDir().mkpath(m_dir.filePath(QStringLiteral("jre/bin")));
        java =
            zuna::test::installStandin(m_dir.filePath(QStringLiteral("jre/bin")),
                                       QStringLiteral("java"), QStringLiteral("sleep_ms=60000\n"));
    }
    // The unit's name is also its last argument, so each command line is distinct and can be
    // compared with a reported PathName. Fields not set here keep DoubleUnit's defaults, which the
    // tests below see as start mode "Auto".
    DoubleUnit unit(const char* name, const char* description, bool running) const {
        DoubleUnit u;
        u.name = QString::fromUtf8(name);
        u.description = QString::fromUtf8(description);
        u.execStart = {java, QStringLiteral("--service"), u.name};
        u.running = running;
        return u;
    }
    QString java;

private:
    QTemporaryDir m_dir;
};

// True when each text listed is empty and the four ports are 0, which is how a service that was
// not found is reported. A field added to TZUNAInfos needs adding here too, or the not-found test
// would overlook it.
bool isEmpty(const TZUNAInfos& z) {
    return z.ServiceName.isEmpty() && z.PathName.isEmpty() && z.ConfigDir.isEmpty() &&
           z.ConfigFile.isEmpty() && z.StartMode.isEmpty() && z.State.isEmpty() &&
           z.Status.isEmpty() && z.Directory.isEmpty() && z.http == 0 && z.https == 0 &&
           z.jmxhttp == 0 && z.jmxagent == 0 && z.JavaPath.isEmpty() &&
           z.JavaFullVersion.isEmpty() && z.PropertiesFile.isEmpty() &&
           z.registration_url.isEmpty();
}

} // namespace

TEST(GetServiceInfos, RunningStoppedFailedAndMissingUnits) {
    Programs programs;
    DoubleUnit failing = programs.unit("Service_BI_Vostrel", "BI", false);
    // Declared as not running, so that the failure comes from the start requested further down.
    failing.start = QStringLiteral("fail");
    failing.stepMs = 50;
    DoubleUnit manual = programs.unit("VostrelServiceReprises", "Reprise", false);
    manual.unitFileState = QStringLiteral("disabled");
    SystemdDouble double_({programs.unit("SerMAJVOSTREL", "Mise a jour", true),
                           programs.unit("VostrelMobiliteSvr", "Mobilite", false), failing,
                           manual});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();

    const TServiceInfos running = zuna::GetServiceInfos(QStringLiteral("SerMAJVOSTREL"));
    EXPECT_EQ(running.ServiceName, QStringLiteral("SerMAJVOSTREL"));
    EXPECT_EQ(running.StartMode, QStringLiteral("Auto"));
    // Crossed: the run state in Status, the health text in State.
    EXPECT_EQ(running.Status, QStringLiteral("Running"));
    EXPECT_EQ(running.State, QStringLiteral("OK"));

    // A unit that is merely stopped keeps the health text "OK"; only the failed start below turns
    // it into "Degraded".
    const TServiceInfos stopped = zuna::GetServiceInfos(QStringLiteral("VostrelMobiliteSvr"));
    EXPECT_EQ(stopped.Status, QStringLiteral("Stopped"));
    EXPECT_EQ(stopped.State, QStringLiteral("OK"));

    EXPECT_EQ(zuna::GetServiceInfos(QStringLiteral("VostrelServiceReprises")).StartMode,
              QStringLiteral("Manual"));

    // An unknown name gives an empty record, not an exception.
    const TServiceInfos missing = zuna::GetServiceInfos(QStringLiteral("NoSuchService"));
    EXPECT_TRUE(missing.ServiceName.isEmpty() && missing.StartMode.isEmpty() &&
                missing.State.isEmpty() && missing.Status.isEmpty());

    // A service whose start fails: stopped, with its health text.
    {
        zuna::platform::ServiceManager manager;
        // The request is accepted even though the start then fails, so success here says nothing
        // about the outcome, which has to be polled for.
        ASSERT_TRUE(manager.startService(QStringLiteral("Service_BI_Vostrel")))
            << manager.lastError().toStdString();
    }
    TServiceInfos failed;
    const QDeadlineTimer deadline(10'000);
    // Reads at least once, then about every 20 ms for up to 10 s. On a time-out the loop just
    // ends, and the expectations below report the last record read.
    do {
        QThread::msleep(20);
        failed = zuna::GetServiceInfos(QStringLiteral("Service_BI_Vostrel"));
    } while (failed.State != QLatin1String("Degraded") && !deadline.hasExpired());
    EXPECT_EQ(failed.Status, QStringLiteral("Stopped"));
    EXPECT_EQ(failed.State, QStringLiteral("Degraded"));
}

TEST(WmiQueryServices, AQueryMatchingTwoUnitsAndTheirProperties) {
    Programs programs;
    SystemdDouble double_({programs.unit("SyncA", "Database Synchronization", true),
                           programs.unit("SyncB", "Database Synchronization", false),
                           programs.unit("Other", "Something else", false)});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    QString error;
    int instances = 0;
    zuna::T2DimStrArray table;
    // The description is written in lower case while the units have capitals, so a match shows
    // that the comparison ignores letter case.
    const int result =
        zuna::WmiQuery(QStringLiteral("."), QStringLiteral("root\\CIMV2"), {}, {},
                       QStringLiteral("SELECT Name, Started, PathName FROM Win32_Service WHERE "
                                      "Description='database synchronization' AND Name<>'Other'"),
                       error, instances, table);
    ASSERT_EQ(result, 3) << error.toStdString();
    // Fatal on a mismatch, because the rows read below would not exist.
    ASSERT_EQ(instances, 2);
    // Rows and columns are read from index 1: row 1 is the first matching unit, and columns 1 to 3
    // follow the SELECT order, Name, Started, PathName.
    EXPECT_EQ(table.at(1).at(1), QStringLiteral("SyncA"));
    EXPECT_EQ(table.at(1).at(2), QStringLiteral("True"));
    // The program is quoted and the plain arguments are not.
    EXPECT_EQ(table.at(1).at(3), QStringLiteral("\"%1\" --service SyncA").arg(programs.java));
    EXPECT_EQ(table.at(2).at(1), QStringLiteral("SyncB"));
    EXPECT_EQ(table.at(2).at(2), QStringLiteral("False"));
}

// Each test gets a new fixture object, hence its own copy of the installation, and may delete
// files from it without affecting the others.
class ZunaDiscovery : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(zuna::test::copyZunaFixture(home.path())); }
    // Returns a fresh description of the findable service, so a test can alter one field and leave
    // the rest valid.
    DoubleUnit zunaUnit() const { return zuna::test::zunaServiceUnit(home.path(), programs.java); }

    QTemporaryDir home;
    Programs programs;
};

TEST_F(ZunaDiscovery, TheServiceAndItsConfiguration) {
    DoubleUnit unit = zunaUnit();
    unit.running = true;
    SystemdDouble double_({unit, programs.unit("SerMAJVOSTREL", "Mise a jour", false)});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();

    const TZUNAInfos infos = zuna::GetZUNAInfos();
    EXPECT_EQ(infos.ServiceName, QStringLiteral("ZUNA"));
    EXPECT_EQ(infos.PathName,
              QStringLiteral("\"%1\" -jar \"%2/lib/wrapper.jar\" init \"%2/conf/sym_service.conf\"")
                  .arg(programs.java, home.path()));
    EXPECT_EQ(infos.StartMode, QStringLiteral("Auto"));
    EXPECT_EQ(infos.Status, QStringLiteral("Running"));
    EXPECT_EQ(infos.State, QStringLiteral("OK"));
    // The configuration file is the last argument of the command line above; ConfigDir is the
    // folder holding it and Directory the one above that.
    EXPECT_EQ(infos.ConfigFile, home.path() + QStringLiteral("/conf/sym_service.conf"));
    EXPECT_EQ(infos.ConfigDir, home.path() + QStringLiteral("/conf"));
    EXPECT_EQ(infos.Directory, home.path());
    EXPECT_EQ(infos.http, 31415);
    EXPECT_EQ(infos.jmxagent, 31418);
    EXPECT_EQ(infos.JavaFullVersion, QStringLiteral("jre1.8.0_151"));
    EXPECT_EQ(infos.PropertiesFile,
              home.path() + QStringLiteral("/engines/magasin-0042.properties"));
    EXPECT_EQ(infos.registration_url,
              QStringLiteral("http://central.vostrel.example:31415/sync/central-000"));
}

// The first three cases each change one field of a unit that would otherwise be found, so a
// failure points at the criterion concerned.
TEST_F(ZunaDiscovery, UnitsThatAreNotTheReplicationService) {
    DoubleUnit masked = zunaUnit();
    masked.unitFileState = QStringLiteral("masked"); // start mode "Disabled"
    DoubleUnit otherDescription = zunaUnit();
    otherDescription.description = QStringLiteral("Synchronisation");
    DoubleUnit otherName = zunaUnit();
    otherName.name = QStringLiteral("zuna"); // unit names keep their letter case
    const struct {
        const char* what;
        QList<DoubleUnit> units;
    } cases[] = {
        {"disabled", {masked}},
        {"another description", {otherDescription}},
        {"another name", {otherName}},
        {"no unit at all", {programs.unit("SerMAJVOSTREL", "Mise a jour", false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew in each turn and destroyed at its end, so two doubles never run at once.
        SystemdDouble double_(c.units);
        ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
        // Not found: the empty record, and no file is read (none would raise here).
        QFile::remove(home.path() + QStringLiteral("/conf/sym_service.conf"));
        EXPECT_TRUE(isEmpty(zuna::GetZUNAInfos()));
    }
}

// Start mode "Manual" does not rule the service out, unlike "Disabled" above, and its
// configuration is read even while it is stopped.
TEST_F(ZunaDiscovery, AUnitThatIsOnlyNotEnabledIsStillFound) {
    DoubleUnit manual = zunaUnit();
    manual.unitFileState = QStringLiteral("disabled");
    SystemdDouble double_({manual});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    const TZUNAInfos infos = zuna::GetZUNAInfos();
    EXPECT_EQ(infos.StartMode, QStringLiteral("Manual"));
    EXPECT_EQ(infos.Status, QStringLiteral("Stopped"));
    EXPECT_EQ(infos.http, 31415);
}

TEST_F(ZunaDiscovery, AMissingWrapperConfigurationRaises) {
    SystemdDouble double_({zunaUnit()});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    // Checked, unlike the removal in the loop above, since the exception expected next depends on
    // the file being gone.
    ASSERT_TRUE(QFile::remove(home.path() + QStringLiteral("/conf/sym_service.conf")));
    // A service that is found but whose configuration is missing raises, which callers can tell
    // apart from the empty record of a service not found.
    EXPECT_THROW(zuna::GetZUNAInfos(), zuna::EZunaConfigError);
}

// The readers tell a query that failed from a service, program or disk that is not there.
#include "sysmonitor/uInstallation.h"

#include "QtPrinters.h"
#include "SystemdDouble.h"
#include "TestEnv.h"
#include "ZunaFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

using namespace zuna;
using zuna::test::DoubleUnit;
using zuna::test::SystemdDouble;

namespace {

// Points the process table at a folder that does not exist, which makes a query fail instead of
// finding nothing.
TWmiSources unreadableProc() {
    TWmiSources sources;
    sources.procRoot = QStringLiteral("/nonexistent/proc");
    return sources;
}

} // namespace

TEST(ReaderStatus, ProgramsAndDisks) {
    // The process number in the name keeps it from matching a program that happens to run.
    const QString absent = QStringLiteral("absent%1.exe").arg(QCoreApplication::applicationPid());
    // Starts at false, so the first reader has to set it to true itself: finding no such program
    // is a successful query.
    bool ok = false;
    EXPECT_TRUE(GetProcessInfos(absent, 2, {}, &ok).PID.isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(GetGroupProcessInfos(absent, {}, &ok).NbProcess, 0);
    EXPECT_TRUE(ok);
    // This very program is found (among others of its name that may run).
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_FALSE(GetProcessInfos(self, 2, {}, &ok).PID.isEmpty());
    EXPECT_TRUE(ok);
    const TGroupProcessInfos group = GetGroupProcessInfos(self, {}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(std::any_of(group.ArrayProcess.begin(), group.ArrayProcess.end(),
                            [](const TprocessInfos& p) {
                                return p.PID == QString::number(QCoreApplication::applicationPid());
                            }));
    EXPECT_FALSE(GetDrives({}, &ok).isEmpty());
    EXPECT_TRUE(ok);

    // From here the flag is set to true before each call, so a reader that fails without touching
    // it would be noticed. The name asked for is one that was found above; only the unreadable
    // table makes the result empty.
    ok = true;
    EXPECT_TRUE(GetProcessInfos(self, 2, unreadableProc(), &ok).PID.isEmpty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(GetGroupProcessInfos(self, unreadableProc(), &ok).NbProcess, 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(GetDrives(unreadableProc(), &ok).isEmpty());
    EXPECT_FALSE(ok);
    // Detail level 0 asks nothing, so nothing fails.
    ok = false;
    GetProcessInfos(self, 0, unreadableProc(), &ok);
    EXPECT_TRUE(ok);
}

// Takes the service readers through three states: services that exist or are not installed, a
// service whose configuration cannot be read, and a bus without a service manager. Status is empty
// both for "not installed" and for a failed query, so callers have to look at ok to tell them
// apart.
TEST(ReaderStatus, ServicesAndTheReplicationService) {
    QTemporaryDir programs;
    const QString java = test::installStandin(programs.path(), QStringLiteral("java"),
                                              QStringLiteral("sleep_ms=60000\n"));
    QTemporaryDir home;
    // Works on a copy because a configuration file is deleted from it below.
    ASSERT_TRUE(test::copyZunaFixture(home.path()));
    {
        // The double lives only in this block, so it is gone before the last part needs a bus
        // without a service manager.
        DoubleUnit mobilite;
        mobilite.name = QStringLiteral("VostrelMobiliteSvr");
        mobilite.description = mobilite.name;
        mobilite.execStart = {java};
        SystemdDouble systemd({mobilite, test::zunaServiceUnit(home.path(), java)});
        ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
        bool ok = false;
        EXPECT_EQ(GetServiceInfos(QStringLiteral("VostrelMobiliteSvr"), {}, &ok).Status,
                  QStringLiteral("Stopped"));
        EXPECT_TRUE(ok);
        ok = false;
        EXPECT_TRUE(
            GetServiceInfos(QStringLiteral("Service_BI_Vostrel"), {}, &ok).Status.isEmpty());
        EXPECT_TRUE(ok); // not installed

        // A readable configuration leaves the error text as it was.
        QString configError = QStringLiteral("avant");
        ok = false;
        EXPECT_EQ(GetZUNAInfos({}, &ok, &configError).http, 31415);
        EXPECT_TRUE(ok);
        EXPECT_EQ(configError, QStringLiteral("avant"));
        // Emptied so that the text checked below can only come from the next call.
        configError.clear();
        // Its configuration unreadable: the service alone, and why.
        ASSERT_TRUE(
            QFile::remove(home.filePath(QStringLiteral("conf/symmetric-server.properties"))));
        // The flag speaks for the service query alone. With the configuration gone it stays true,
        // the service fields are filled, ConfigDir is empty and the reason goes to configError.
        const TZUNAInfos partial = GetZUNAInfos({}, &ok, &configError);
        EXPECT_TRUE(ok);
        EXPECT_EQ(partial.Status, QStringLiteral("Stopped"));
        EXPECT_EQ(partial.ServiceName, QStringLiteral("ZUNA"));
        EXPECT_TRUE(partial.ConfigDir.isEmpty());
        EXPECT_TRUE(configError.contains(QStringLiteral("symmetric-server.properties")))
            << configError.toStdString();
        // The raising form raises on it, as before.
        EXPECT_THROW(GetZUNAInfos(), EZunaConfigError);
    }
    // No service manager on the bus: the queries fail, which is not "not installed".
    test::SystemdBusLock nobody;
    ASSERT_TRUE(nobody.isHeld()) << nobody.error().toStdString();
    bool ok = true;
    EXPECT_TRUE(GetServiceInfos(QStringLiteral("VostrelMobiliteSvr"), {}, &ok).Status.isEmpty());
    EXPECT_FALSE(ok);
    ok = true;
    QString configError;
    EXPECT_TRUE(GetZUNAInfos({}, &ok, &configError).Status.isEmpty());
    EXPECT_FALSE(ok);
    // The failed query is reported through ok; configError is kept for trouble with the
    // configuration.
    EXPECT_TRUE(configError.isEmpty());
    // The WQL answer says so too.
    QString error;
    int instances = 0;
    T2DimStrArray table;
    // A failed query returns -1 with a text in error, which keeps it apart from 0, an answer
    // without instances.
    EXPECT_EQ(WmiQuery(QStringLiteral("."), QStringLiteral("root\\CIMV2"), {}, {},
                       QStringLiteral("SELECT Name FROM Win32_Service WHERE Name='ZUNA'"), error,
                       instances, table),
              -1);
    EXPECT_FALSE(error.isEmpty());
}

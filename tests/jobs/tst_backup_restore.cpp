// The nightly backup/restore as the system reports drive it, on the clock: the replication
// service stopped on the systemd double, the product's tool launched and followed, the service
// started again and the cleanup tool run, each exactly once.
#include "JobsFixture.h"

using namespace zuna;
using namespace zuna::test;

namespace {

class BackupNight : public JobsFixture {
protected:
    BackupNight()
        : JobsFixture(at(15, 22, 59, 0)) {}
};

// A technician runs the tool by hand after stopping the service.
class BackupByHand : public JobsFixture {
protected:
    BackupByHand()
        : JobsFixture(at(15, 14, 0), Zuna::Stopped) {}
};

class BackupWithoutService : public JobsFixture {
protected:
    BackupWithoutService()
        : JobsFixture(at(15, 22, 59, 0), Zuna::Missing) {}
};

int callsOf(const QString& tool) {
    return int(standinCalls(tool).size());
}

} // namespace

TEST_F(BackupNight, StopAtTheFirstReportAfterTheTimeLaunchAtTheNextThenFollowUp) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1; // the verification is another test's business
    state.PARAM_11_60.PRMSTRING = dir.filePath(QStringLiteral("archives"));
    planBackupAt(at(15, 23, 0));
    board.setDetail(tileNettoieVostrel, QStringLiteral("avant"));

    // Reports every 20 seconds from 22:59:00: one falls exactly on 23:00:00.
    // The reports' times to the second: the service's stop takes a little of the clock's time.
    QStringList stops;
    QStringList launches;
    const auto second = [](TDateTime when) {
        return formatDateTime(QStringLiteral("hh:nn:ss"), when);
    };
    while (manual.now() <= at(15, 23, 6) + 1e-9) {
        const TDateTime when = manual.now();
        const int stopsBefore = int(zunaRequests().count(QStringLiteral("StopUnit")));
        const TDateTime launchedBefore = state.BRDernier;
        report();
        if (zunaRequests().count(QStringLiteral("StopUnit")) != stopsBefore)
            stops.append(second(when));
        if (state.BRDernier != launchedBefore)
            launches.append(second(when));
        manual.set(when);
        manual.advanceMs(20000);
        // Real time for the tool to run; the reports see it, then its end.
        QThread::msleep(150);
    }
    EXPECT_EQ(stops, QStringList{QStringLiteral("23:00:20")});
    EXPECT_EQ(launches, QStringList{QStringLiteral("23:00:40")});
    ASSERT_EQ(callsOnceThere(backupTool(), 1), 1);
    const auto launch = standinCalls(backupTool());
    EXPECT_EQ(launch.at(0).mid(1), QStringList{QStringLiteral("AUTO")});

    // Its end seen: the service started again, then the cleanup with the archive folder.
    EXPECT_EQ(zunaRequests(),
              (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
    const auto cleanup = standinCalls(cleanupTool());
    ASSERT_EQ(cleanup.size(), 1);
    EXPECT_EQ(cleanup.at(0).mid(1),
              (QStringList{QStringLiteral("/AUTO"),
                           QStringLiteral("/MV") + dir.filePath(QStringLiteral("archives"))}));
    EXPECT_FALSE(state.BackRestEnd);
    EXPECT_TRUE(tmDB.enabled());
    const TDateTime cleaned = settings.readLastRun(QStringLiteral("NettoieVostrel"));
    EXPECT_GT(cleaned, at(15, 23, 0, 40));
    EXPECT_EQ(board.detail(tileNettoieVostrel),
              formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), cleaned));
    EXPECT_EQ(board.level(tileNettoieVostrel), logInfo);
    // The launch went to the log server with its moment.
    const auto launched = records(QStringLiteral("BackupRestore"), QStringLiteral("dteLast"));
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.at(0).value, DateTimeToISO(state.BRDernier));
    EXPECT_TRUE(launched.at(0).toServer);
}

TEST_F(BackupNight, NoSecondLaunchWithinTheGuardEvenWhenTheToolIsNotSeen) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    manual.set(at(15, 23, 0, 10));
    state.ZUNARunning = kRunNo; // stopped already
    cycle.CallBackThreadWMI();
    ASSERT_EQ(callsOnceThere(backupTool(), 1), 1);
    // Passes that collected before the launch report after it: the tool not there, nothing
    // ended. Every report of the window comes within 300 seconds of the launch.
    for (int step = 1; step <= 16; ++step) {
        manual.set(at(15, 23, 0, 10) + step * 20.0 / 86400.0);
        state.BackRestRunning = kRunNo;
        state.BackRestEnd = false;
        cycle.CallBackThreadWMI();
    }
    EXPECT_EQ(callsOf(backupTool()), 1);
    EXPECT_TRUE(zunaRequests().isEmpty());
}

TEST_F(BackupNight, NothingHappensOutsideTheWindowOrWhileTheStateIsUnknown) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    const struct {
        const char* why;
        TDateTime now;
        TRunFlag backRestRunning;
    } cases[] = {
        {"exactly at the planned time", at(15, 23, 0, 0), kRunNo},
        {"before it", at(15, 22, 59, 59), kRunNo},
        {"300 seconds after it", at(15, 23, 5, 0), kRunNo},
        {"no system pass yet", at(15, 23, 1, 0), kRunUnknown},
        {"a backup/restore runs", at(15, 23, 1, 0), kRunYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        manual.set(c.now);
        state.ZUNARunning = kRunYes;
        state.BackRestRunning = c.backRestRunning;
        cycle.CallBackThreadWMI();
        EXPECT_TRUE(zunaRequests().isEmpty());
        EXPECT_EQ(callsOf(backupTool()), 0);
        EXPECT_FALSE(logged(QStringLiteral("Main"), QStringLiteral("Log"),
                            QStringLiteral("Analyse Stop ZUNA Ou Lance BR")));
    }
}

TEST_F(BackupWithoutService, TheToolIsLaunchedAtTheFirstReportWithoutStoppingAnything) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    manual.set(at(15, 23, 0, 15));
    report();
    EXPECT_EQ(state.ZUNARunning, kRunNo);
    EXPECT_EQ(callsOnceThere(backupTool(), 1), 1);
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("Lancement..."));
    EXPECT_EQ(board.level(tileBackupRestore), logNotice);
    EXPECT_TRUE(systemd->requests().isEmpty());
}

TEST_F(BackupByHand, AToolStartedByHandIsFollowedUpAtItsEnd) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    QProcess byHand;
    byHand.start(backupTool(), {});
    ASSERT_TRUE(byHand.waitForStarted(10000));
    report();
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_TRUE(zunaRequests().isEmpty());
    ASSERT_TRUE(byHand.waitForFinished(10000));
    manual.advanceMs(20000);
    report();
    EXPECT_EQ(zunaRequests(), QStringList{QStringLiteral("StartUnit")});
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_FALSE(state.BackRestEnd);
    // The follow-up is not repeated by the next report.
    manual.advanceMs(20000);
    report();
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_EQ(zunaRequests().size(), 1);
}

TEST_F(BackupNight, AFailedCleanupLeavesTheTileAndTheDate) {
    installTools();
    installStandin(launcherFolder(), QStringLiteral("NettoieVostrel.exe"),
                   QStringLiteral("exit=255\n"));
    const TDateTime before = at(14, 23, 20);
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), before));
    board.setDetail(tileNettoieVostrel, QStringLiteral("14/12/2026 23:20"));
    board.setLevel(tileNettoieVostrel, logWarning);
    manual.set(at(15, 23, 10));
    state.BackRestEnd = true;
    state.ZUNARunning = kRunNo;
    cycle.CallBackThreadWMI();
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("NettoieVostrel")), before);
    EXPECT_EQ(board.detail(tileNettoieVostrel), QStringLiteral("14/12/2026 23:20"));
    EXPECT_EQ(board.level(tileNettoieVostrel), logWarning);
    EXPECT_TRUE(logged(QStringLiteral("LanceNettoieVostrel"), QStringLiteral("Status"),
                       QStringLiteral("[processus interrompu]")));
}

// A tool that cannot be launched after the service was stopped: once the window has closed the
// service is started again, and the log server hears of it.
TEST_F(BackupNight, AMissingToolAfterTheStopGetsTheServiceStartedAgain) {
    // No backup/restore tool installed.
    installStandin(launcherFolder(), QStringLiteral("NettoieVostrel.exe"));
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    reportsUntil(at(15, 23, 7), 20);
    EXPECT_EQ(zunaRequests(),
              (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    const auto restarted = records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA"));
    ASSERT_EQ(restarted.size(), 1);
    EXPECT_EQ(restarted.at(0).level, logError);
    EXPECT_TRUE(restarted.at(0).toServer);
    EXPECT_EQ(restarted.at(0).value,
              QStringLiteral("Sauvegarde non lancée : service ZUNA redémarré"));
    // Each report of the window tried the launch and said so.
    EXPECT_GE(records(QStringLiteral("BackupRestore"), QStringLiteral("dteLast")).size(), 10);
    // No cleanup: no backup/restore ran.
    EXPECT_EQ(callsOf(cleanupTool()), 0);
}

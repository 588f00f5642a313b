// The nightly backup/restore as the system reports drive it, on the clock: the replication
// service stopped on the systemd double, the product's tool launched and followed, the service
// started again and the cleanup tool run, each exactly once.
#include "JobsFixture.h"

#include "control/LaunchProcess.h"
#include "control/ServiceControler.h"
#include "dbmonitor/uThreadDB.h"
#include "platform/SystemError.h"
#include "sysmonitor/uThreadWMI.h"

#include <QSqlField>
#include <QSqlRecord>

#include <cerrno>
#include <ctime>
#include <unistd.h>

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

// The launcher's account may not stop the replication service.
class RefusedNight : public JobsFixture {
protected:
    RefusedNight()
        : JobsFixture(at(15, 22, 59, 0), Zuna::StopDenied) {}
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

// The service manager refuses the stop (no polkit rule for the account): the service never
// stopped, so nothing is launched, nothing is started again, and the night's record says why.
TEST_F(RefusedNight, AStopRefusedForWantOfRightsLaunchesNothingAndSaysWhy) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));

    reportsUntil(at(15, 23, 8), 20);

    // Asked once: a refusal is not asked again at every report of the window.
    EXPECT_EQ(zunaRequests(), QStringList{QStringLiteral("StopUnit")});
    EXPECT_EQ(callsOf(backupTool()), 0);
    EXPECT_EQ(callsOf(cleanupTool()), 0);
    EXPECT_EQ(state.ZunaStoppedFor, 0.0);
    EXPECT_EQ(state.BRDernier, 0.0);

    const auto night = records(QStringLiteral("BackupRestore"), QStringLiteral("Lancement"));
    ASSERT_EQ(night.size(), 1);
    EXPECT_EQ(night.at(0).level, logError);
    EXPECT_TRUE(night.at(0).toServer);
    EXPECT_TRUE(night.at(0).value.startsWith(QStringLiteral(
        "Sauvegarde non lancée : arrêt du service ZUNA refusé par le gestionnaire de services")))
        << night.at(0).value.toStdString();
    EXPECT_TRUE(night.at(0).value.contains(
        QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")));
    // The refusal itself, with the unit and the verb, to the file and the servers.
    const auto refusal = records(QStringLiteral("Service"), QStringLiteral("ZUNA"));
    ASSERT_EQ(refusal.size(), 1);
    EXPECT_EQ(refusal.at(0).level, logError);
    EXPECT_TRUE(refusal.at(0).toServer);
    EXPECT_TRUE(refusal.at(0).value.contains(QStringLiteral("stop de ZUNA.service refusé")))
        << refusal.at(0).value.toStdString();
    // Never said to be started again: it never stopped.
    for (const SentRecord& record : records())
        EXPECT_FALSE(record.value.contains(QStringLiteral("redémarré")))
            << record.value.toStdString();
    EXPECT_EQ(board.level(tileBackupRestore), logError);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("Droits insuffisants"));
    EXPECT_EQ(board.level(tileServiceZuna), logError);
    EXPECT_EQ(board.detail(tileServiceZuna), QStringLiteral("Droits insuffisants"));
}

TEST_F(BackupNight, NoSecondLaunchWithinTheGuardEvenWhenTheToolIsNotSeen) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    manual.set(at(15, 23, 0, 10));
    state.ZUNARunning = kRunNo; // stopped already
    systemReport();
    ASSERT_EQ(callsOnceThere(backupTool(), 1), 1);
    // Passes that collected before the launch report after it: the tool not there, nothing
    // ended. Every report of the window comes within 300 seconds of the launch.
    for (int step = 1; step <= 16; ++step) {
        manual.set(at(15, 23, 0, 10) + step * 20.0 / 86400.0);
        state.BackRestRunning = kRunNo;
        state.BackRestEnd = false;
        systemReport();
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
        systemReport();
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
    systemReport();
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

// ---- A tool that is there but cannot run

namespace {

class BrokenBackupTool : public JobsFixture, public ::testing::WithParamInterface<BrokenTool> {
protected:
    BrokenBackupTool()
        : JobsFixture(at(15, 22, 59, 0)) {}

    // Why the launcher says it did not run.
    static QString reason(BrokenTool how) {
        switch (how) {
        case BrokenTool::NoExecuteRight:
            return platform::errnoText(EACCES);
        case BrokenTool::BadInterpreter:
            return platform::errnoText(ENOENT);
        case BrokenTool::MissingLibrary:
            return notLoadedText();
        }
        return {};
    }
};

} // namespace

TEST_P(BrokenBackupTool, IsAFailedBackupRestoreAndTheServiceIsStartedAgainAfterTheWindow) {
    installTools();
    installBrokenTool(installFolder(), QStringLiteral("Kapstel.Exe"), GetParam());
    state.PARAM_60_6.PRMINTEGER = 1;
    // The closing would follow a cleanup after the night's run.
    state.PARAM_11_60.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    reportsUntil(at(15, 23, 7), 20);

    // The service stopped for the window and started again once it was over; nothing ran as
    // after a backup/restore.
    EXPECT_EQ(zunaRequests(),
              (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    EXPECT_EQ(callsOf(cleanupTool()), 0);
    EXPECT_EQ(callsOf(closingTool()), 0);
    EXPECT_EQ(settings.readLastRun(QStringLiteral("NettoieVostrel")), 0);
    const auto restarted = records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA"));
    ASSERT_EQ(restarted.size(), 1);
    EXPECT_EQ(restarted.at(0).value,
              QStringLiteral("Sauvegarde non lancée : service ZUNA redémarré"));

    // Each attempt of the window told the log server why. A tool the system refused was never
    // said launched; one that started but could not be loaded was, and its failure followed.
    const auto failures = records(QStringLiteral("BackupRestore"), QStringLiteral("Lancement"));
    ASSERT_FALSE(failures.isEmpty());
    for (const SentRecord& failure : failures) {
        EXPECT_EQ(failure.level, logError);
        EXPECT_TRUE(failure.toServer);
        EXPECT_EQ(
            failure.value,
            QStringLiteral("Impossible de lancer %1 : %2").arg(backupTool(), reason(GetParam())));
    }
    qsizetype saidLaunched = 0;
    for (const SentRecord& launch :
         records(QStringLiteral("BackupRestore"), QStringLiteral("dteLast")))
        saidLaunched += launch.value.isEmpty() ? 0 : 1;
    EXPECT_EQ(saidLaunched, GetParam() == BrokenTool::MissingLibrary ? failures.size() : 0);
    EXPECT_EQ(board.level(tileBackupRestore), logError);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("Echec du lancement"));
}

std::string brokenToolName(const ::testing::TestParamInfo<BrokenTool>& tool) {
    switch (tool.param) {
    case BrokenTool::NoExecuteRight:
        return "NoExecuteRight";
    case BrokenTool::BadInterpreter:
        return "BadInterpreter";
    case BrokenTool::MissingLibrary:
        return "MissingLibrary";
    }
    return {};
}

INSTANTIATE_TEST_SUITE_P(Kapstel, BrokenBackupTool,
                         ::testing::Values(BrokenTool::NoExecuteRight, BrokenTool::BadInterpreter,
                                           BrokenTool::MissingLibrary),
                         brokenToolName);

// ---- The service started again after the backup/restore

namespace {

class RestartRefused : public JobsFixture {
protected:
    RestartRefused()
        : JobsFixture(at(15, 22, 59, 0), Zuna::FailsFirstRestart) {}
};

} // namespace

TEST_F(RestartRefused, AfterTheRunTheServiceIsStartedAgainAtEachReportUntilItRuns) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    const QString failed =
        QStringLiteral("Le service ZUNA n'a pas pu être redémarré après la sauvegarde");
    // Reports every 20 seconds until three after the cleanup; the tile as the failing report
    // left it.
    TLogLevel tileAfterFailure = logNone;
    int reportsAfterCleanup = 0;
    const auto failureLogged = [&] {
        for (const SentRecord& record :
             records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA")))
            if (record.value.startsWith(failed))
                return true;
        return false;
    };
    while (reportsAfterCleanup < 3 && manual.now() < at(15, 23, 30)) {
        const bool failedBefore = failureLogged();
        report();
        if (!failedBefore && failureLogged())
            tileAfterFailure = board.level(tileServiceZuna);
        if (callsOf(cleanupTool()) > 0)
            ++reportsAfterCleanup;
        QThread::msleep(60);
        manual.advanceMs(20000);
    }
    ASSERT_EQ(callsOf(cleanupTool()), 1);
    // Stopped, refused once, started at the next report, then left alone.
    EXPECT_EQ(zunaRequests(), (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit"),
                                           QStringLiteral("StartUnit")}));
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    EXPECT_FALSE(cycle.backupRestore().zunaRestartDue());
    // Each attempt logged once: the failure at the error level on tile 0, then the start.
    const auto attempts = records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA"));
    ASSERT_EQ(attempts.size(), 2);
    EXPECT_TRUE(attempts.at(0).value.startsWith(failed + QStringLiteral(" : ")))
        << attempts.at(0).value.toStdString();
    EXPECT_EQ(attempts.at(0).level, logError);
    EXPECT_TRUE(attempts.at(0).toServer);
    EXPECT_EQ(tileAfterFailure, logError);
    EXPECT_EQ(attempts.at(1).value, QStringLiteral("Service ZUNA redémarré"));
    EXPECT_EQ(attempts.at(1).level, logInfo);
    EXPECT_TRUE(attempts.at(1).toServer);
}

TEST_F(RestartRefused, AfterAToolThatCouldNotBeLaunchedTheSameRuleHolds) {
    // No backup/restore tool.
    installStandin(launcherFolder(), QStringLiteral("NettoieVostrel.exe"));
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    reportsUntil(at(15, 23, 7), 20);
    EXPECT_EQ(zunaRequests(), (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit"),
                                           QStringLiteral("StartUnit")}));
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    const auto attempts = records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA"));
    ASSERT_EQ(attempts.size(), 2);
    // With the manager's reason.
    EXPECT_TRUE(attempts.at(0).value.startsWith(
        QStringLiteral("Sauvegarde non lancée : le service ZUNA n'a pas pu être redémarré : "
                       "ZUNA.service is stopped after its start")))
        << attempts.at(0).value.toStdString();
    EXPECT_EQ(attempts.at(0).level, logError);
    EXPECT_EQ(attempts.at(1).value, QStringLiteral("Service ZUNA redémarré"));
    EXPECT_EQ(callsOf(cleanupTool()), 0);
}

TEST_F(BackupByHand, AServiceRunningWhenTheRunEndsIsNoFailure) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    QProcess byHand;
    byHand.start(backupTool(), {});
    ASSERT_TRUE(byHand.waitForStarted(10000));
    report();
    ASSERT_EQ(state.BackRestRunning, kRunYes);
    // The technician starts the service again before the tool has ended.
    ASSERT_TRUE(services.startService(QStringLiteral("ZUNA")));
    ASSERT_TRUE(waitFor([this] {
        const auto unit = services.service(QStringLiteral("ZUNA"));
        return unit && unit->state == QLatin1String("Running");
    }));
    ASSERT_TRUE(byHand.waitForFinished(10000));
    for (int step = 0; step < 3; ++step) {
        manual.advanceMs(20000);
        report();
    }
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_TRUE(records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA")).isEmpty());
    EXPECT_FALSE(cycle.backupRestore().zunaRestartDue());
}

// ---- A system pass made before the launch

TEST_F(BackupNight, APassThatLookedBeforeTheLaunchDoesNotEndTheRun) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 0));
    manual.set(at(15, 23, 0, 10));
    // Stopped already.
    ASSERT_TRUE(ServiceStop(QString(), QStringLiteral("ZUNA"), &services));
    state.ZUNARunning = kRunNo;
    // A pass made and run before the launch, under a name nothing on the machine bears: it
    // finds no backup/restore tool.
    TWMIPassInputs inputs;
    inputs.names.backupRestore = QStringLiteral("zuna-no-such-tool-%1").arg(getpid());
    inputs.Base0 = VGSE().Base0;
    TThreadWMI early(board, state, inputs);
    early.Execute();
    // The report of an earlier pass launches the tool.
    systemReport();
    ASSERT_EQ(state.BackRestRunning, kRunYes);
    ASSERT_EQ(callsOnceThere(backupTool(), 1), 1);

    // The early pass is shown after the launch: the run goes on.
    early.Display();
    manual.advanceMs(20000);
    systemReport();
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_FALSE(state.BackRestEnd);
    EXPECT_EQ(zunaRequests(), QStringList{QStringLiteral("StopUnit")});
    EXPECT_EQ(callsOf(cleanupTool()), 0);

    // A pass made after the launch that finds no tool ends it.
    TThreadWMI later(board, state, inputs);
    later.Execute();
    later.Display();
    EXPECT_TRUE(state.BackRestEnd);
    manual.advanceMs(20000);
    systemReport();
    EXPECT_EQ(zunaRequests(),
              (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
    EXPECT_EQ(callsOf(cleanupTool()), 1);
}

// ---- The nights of the changes of summer time

namespace {

// What a database pass hands over at `now` for a base whose launch row plans the
// backup/restore at `time`.
TPlanifTime planOfLaunchRow(QTime time, TDateTime now) {
    QSqlField back(QStringLiteral("LAU_BACK"), QMetaType(QMetaType::Int));
    back.setValue(1);
    QSqlField when(QStringLiteral("LAU_BACKTIME"), QMetaType(QMetaType::QTime));
    when.setValue(time);
    QSqlRecord row;
    row.append(back);
    row.append(when);
    TPlanifTime plan;
    plan.Prochain = dateOf(now) + 23.0 / 24.0;
    EXPECT_TRUE(ReadLaunchRows({TDBRow(row)}, now, plan));
    return plan;
}

// The store servers' zone, set before the clock of the fixture reads it and put back after.
class SummerTimeNight : private ParisZone, public JobsFixture {
protected:
    SummerTimeNight()
        : JobsFixture(encodeDateTime(2026, 3, 28, 12, 0)) {}

    struct Night {
        QStringList stops;
        QStringList launches;
    };

    // `minutes` of the night's real time from `from`: a system report every `stepSeconds` and a
    // database pass every minute with the launch row at `planned`; the tools run in real time
    // between two reports. The stops and launches by their local time and offset.
    Night night(TDateTime from, int minutes, QTime planned, int stepSeconds) {
        Night seen;
        manual.set(from);
        const qint64 end = manual.utcMs() + qint64(minutes) * 60000;
        qint64 lastPass = manual.utcMs() - 60000;
        while (manual.utcMs() <= end) {
            if (manual.utcMs() - lastPass >= 60000) {
                cycle.SetBackupTime(planOfLaunchRow(planned, manual.now()));
                lastPass = manual.utcMs();
            }
            const QString when = formatDateTime(QStringLiteral("hh:nn:ss"), manual.now()) +
                                 QStringLiteral("+%1").arg(manual.utcOffsetSeconds() / 3600);
            const qsizetype stopsBefore = zunaRequests().count(QStringLiteral("StopUnit"));
            const TDateTime launchedBefore = state.BRDernier;
            report();
            if (zunaRequests().count(QStringLiteral("StopUnit")) != stopsBefore)
                seen.stops.append(when);
            if (state.BRDernier != launchedBefore)
                seen.launches.append(when);
            QThread::msleep(60);
            manual.advanceMs(qint64(stepSeconds) * 1000);
        }
        return seen;
    }
};

} // namespace

TEST_F(SummerTimeNight, APlanInTheSkippedHourRunsAtTheFirstReportAfterIt) {
    installTools();
    // 02:30 on the night summer time begins: the clocks go from 02:00 to 03:00.
    const Night seen = night(encodeDateTime(2026, 3, 29, 1, 58), 14, QTime(2, 30), 20);
    // The report at 03:00:00 is not later than the plan; the next ones stop, then launch.
    EXPECT_EQ(seen.stops, QStringList{QStringLiteral("03:00:20+2")});
    EXPECT_EQ(seen.launches, QStringList{QStringLiteral("03:00:40+2")});
    EXPECT_EQ(callsOnceThere(backupTool(), 1), 1);
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_EQ(zunaRequests(),
              (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
    // The verification, planned at 02:00, ran too, at the first report after the clocks moved.
    const auto verifications = standinCalls(verificationTool());
    ASSERT_EQ(verifications.size(), 2);
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Verification")),
                     encodeDateTime(2026, 3, 29, 3, 0, 20));
    // Past its window the plan is the next night's.
    EXPECT_DOUBLE_EQ(state.BackupTime.Prochain, encodeDateTime(2026, 3, 30, 2, 30));
}

TEST_F(SummerTimeNight, APlanInTheRepeatedHourRunsOnce) {
    installTools();
    // 02:30 on the night summer time ends: the clocks go from 03:00 back to 02:00.
    // From 01:58 to 02:58 of the second passage, a report a minute.
    const Night seen = night(encodeDateTime(2026, 10, 25, 1, 58), 120, QTime(2, 30), 60);
    EXPECT_EQ(seen.stops, QStringList{QStringLiteral("02:31:00+2")});
    EXPECT_EQ(seen.launches, QStringList{QStringLiteral("02:32:00+2")});
    EXPECT_EQ(callsOnceThere(backupTool(), 1), 1);
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_EQ(zunaRequests(),
              (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
    // The verification, planned at 02:00, in the first passage only.
    EXPECT_EQ(standinCalls(verificationTool()).size(), 2);
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Verification")),
                     encodeDateTime(2026, 10, 25, 2, 1));
}

// ---- A plan just before midnight

TEST_F(BackupNight, AWindowStartedBeforeMidnightIsKeptAfterIt) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    planBackupAt(at(15, 23, 57));
    // The first report after the plan stops the service; the service takes its time to stop,
    // and the passes go on seeing it running.
    manual.set(at(15, 23, 57, 20));
    state.ZUNARunning = kRunYes;
    systemReport();
    ASSERT_EQ(zunaRequests(), QStringList{QStringLiteral("StopUnit")});
    for (const TDateTime when : {at(15, 23, 58, 20), at(15, 23, 59, 20)}) {
        manual.set(when);
        systemReport();
    }
    // The first database pass after midnight plans the next evening.
    manual.set(at(16, 0, 0, 10));
    planBackupAt(at(16, 23, 57));
    // The pass sees the service stopped: the tool is launched in the window begun at 23:57.
    manual.set(at(16, 0, 0, 20));
    state.ZUNARunning = kRunNo;
    systemReport();
    EXPECT_EQ(callsOnceThere(backupTool(), 1), 1);
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_DOUBLE_EQ(state.BRDernier, at(16, 0, 0, 20));
    // Once launched, the next plan is the next evening's.
    manual.set(at(16, 0, 1, 10));
    planBackupAt(at(16, 23, 57));
    EXPECT_DOUBLE_EQ(state.BackupTime.Prochain, at(16, 23, 57));
    EXPECT_TRUE(records(QStringLiteral("BackupRestore"), QStringLiteral("ServiceZUNA")).isEmpty());
}

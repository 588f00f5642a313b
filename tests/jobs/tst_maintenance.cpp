// The maintenance jobs of the system reports, on the clock: the verification half an hour
// before the backup/restore, the grand-totals closing after a cleanup, the daily report of the
// database size and the archive disks written into the base's parameters on the real Firebird
// server, and the batch tool's automatic start.
#include "JobsFixture.h"

#include "control/LaunchProcess.h"
#include "platform/SystemError.h"

#include "PrivateSamba.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace zuna;
using namespace zuna::test;

namespace {

class Verification : public JobsFixture {
protected:
    Verification()
        : JobsFixture(at(15, 22, 29, 40)) {}
};

class Closing : public JobsFixture {
protected:
    Closing()
        : JobsFixture(at(16, 2, 0)) {}
};

int callsOf(const QString& tool) {
    return int(standinCalls(tool).size());
}

} // namespace

TEST_F(Verification, RunsTwiceAtTheFirstReportAfterItsTimeAndNotAgain) {
    installTools();
    planBackupAt(at(15, 23, 0));
    EXPECT_DOUBLE_EQ(state.VerifTime.Prochain, at(15, 22, 30));
    // 22:29:40, 22:30:00 (not after), 22:30:20 (runs), then every 20 s until 22:33.
    const QList<TDateTime> ran =
        reportsUntil(at(15, 22, 33), 20, [this] { return callsOf(verificationTool()); });
    EXPECT_EQ(ran, QList<TDateTime>{at(15, 22, 30, 20)});
    const auto calls = standinCalls(verificationTool());
    ASSERT_EQ(calls.size(), 2);
    // Without argument, then "MAJ", each in the tool's folder.
    EXPECT_EQ(calls.at(0), QStringList{dir.filePath(QStringLiteral("prod"))});
    EXPECT_EQ(calls.at(1),
              (QStringList{dir.filePath(QStringLiteral("prod")), QStringLiteral("MAJ")}));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Verification")), at(15, 22, 30, 20));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("VerificationMAJ")), at(15, 22, 30, 20));
    EXPECT_EQ(board.detail(tileVerification), QStringLiteral("15/12/2026 22:30"));
    EXPECT_EQ(records(QStringLiteral("Main"), QStringLiteral("Verif MAJ")).size(), 2);

    // The first database pass more than five minutes after it moves the plan a day on.
    manual.set(at(15, 22, 36));
    planBackupAt(at(15, 23, 0));
    EXPECT_EQ(board.hint(tileVerification),
              QStringLiteral("Dernier  : 15/12/2026 22:30\r\nProchain : 16/12/2026 22:30"));
}

TEST_F(Verification, SwitchedOffByTheStoreTheTileStillShowsTheSchedule) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("Verification"), at(14, 22, 31)));
    planBackupAt(at(15, 23, 0));
    reportsUntil(at(15, 22, 45), 20);
    EXPECT_EQ(callsOf(verificationTool()), 0);
    EXPECT_EQ(board.hint(tileVerification),
              QStringLiteral("Dernier  : 14/12/2026 22:31\r\nProchain : 15/12/2026 22:30"));
    EXPECT_EQ(board.detail(tileVerification), QStringLiteral("14/12/2026 22:31"));
}

TEST_F(Verification, AToolThatIsMissingOrABadDatabasePathRunsNothing) {
    // No tool in the database's parent folder.
    planBackupAt(at(15, 23, 0));
    reportsUntil(at(15, 22, 31), 20);
    EXPECT_EQ(settings.readLastRun(QStringLiteral("Verification")), 0);
    installTools();
    VGSE().AttentionBase0 = true;
    reportsUntil(at(15, 22, 32), 20);
    VGSE().AttentionBase0 = false;
    EXPECT_EQ(callsOf(verificationTool()), 0);
    EXPECT_TRUE(logged(QStringLiteral("Main"), QStringLiteral("LanceVerification"),
                       QStringLiteral("Mauvaise Base0")));
}

TEST_F(Closing, AttemptedRightAfterASuccessfulCleanupAndNotAgainWithin24Hours) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    state.PARAM_11_60.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    // A backup/restore has just ended: the follow-up's cleanup once the service has started
    // again, then the closing at the next report.
    state.BackRestEnd = true;
    state.ZUNARunning = kRunNo;
    systemReport();
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_EQ(callsOf(closingTool()), 0);
    systemReport();
    QDeadlineTimer deadline(5000);
    while (callsOf(closingTool()) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    const auto calls = standinCalls(closingTool());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0), QStringList{launcherFolder()});
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), at(16, 2, 0));
    EXPECT_EQ(board.level(tileGrandsTotaux), logInfo);
    EXPECT_EQ(board.hint(tileGrandsTotaux),
              QStringLiteral("Dernière tentative de lancement : 16/12/2026 02:00 > OK"));

    // Later reports of the morning, and of the next morning within 24 hours after another
    // cleanup: nothing. Once 24 hours have passed: the next attempt.
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), at(17, 1, 0)));
    for (const TDateTime when : {at(16, 3, 0), at(16, 12, 59), at(17, 1, 59), at(17, 2, 0)}) {
        manual.set(when);
        systemReport();
    }
    QThread::msleep(200);
    EXPECT_EQ(callsOf(closingTool()), 1);
    manual.set(at(17, 2, 0, 1));
    systemReport();
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), at(17, 2, 0, 1));
}

TEST_F(Closing, OnlyInTheMorningAfterARecentCleanup) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    state.PARAM_11_60.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    const struct {
        const char* why;
        TDateTime cleanup;
        TDateTime now;
        int closingOn;
        TRunFlag backRestRunning;
        bool attempted;
    } cases[] = {
        {"cleanup 3 hours ago, 09:00", at(16, 6, 0), at(16, 9, 0), 1, kRunNo, true},
        {"afternoon", at(16, 6, 0), at(16, 13, 0), 1, kRunNo, false},
        {"cleanup 12 hours ago", at(15, 21, 0), at(16, 9, 0), 1, kRunNo, false},
        {"switched off", at(16, 6, 0), at(16, 9, 0), 0, kRunNo, false},
        {"backup/restore running", at(16, 6, 0), at(16, 9, 0), 1, kRunYes, false},
        {"never cleaned", 0, at(16, 9, 0), 1, kRunNo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(settings.writeLastRun(QStringLiteral("CGT"), 0));
        ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), c.cleanup));
        manual.set(c.now);
        state.PARAM_11_60.PRMINTEGER = c.closingOn;
        state.BackRestRunning = c.backRestRunning;
        state.ZUNARunning = kRunYes;
        systemReport();
        EXPECT_EQ(settings.readLastRun(QStringLiteral("CGT")) > 0, c.attempted);
    }
}

TEST_F(Closing, AMissingToolTurnsTheTileRedAndWaitsADay) {
    state.PARAM_60_6.PRMINTEGER = 1;
    state.PARAM_11_60.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), at(16, 1, 0)));
    state.ZUNARunning = kRunYes;
    systemReport();
    EXPECT_EQ(board.level(tileGrandsTotaux), logError);
    EXPECT_TRUE(
        board.hint(tileGrandsTotaux).endsWith(QStringLiteral(" >> Erreur : Programme absent")));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), at(16, 2, 0));
    installTools();
    manual.set(at(16, 3, 0));
    systemReport();
    QThread::msleep(200);
    EXPECT_EQ(callsOf(closingTool()), 0);
}

TEST_F(Closing, AClosingToolThatCannotRunTurnsTheTileRedAndIsLogged) {
    const struct {
        const char* why;
        BrokenTool how;
        QString reason;
    } cases[] = {
        {"no execute right", BrokenTool::NoExecuteRight, platform::errnoText(EACCES)},
        {"missing library", BrokenTool::MissingLibrary, notLoadedText()},
    };
    state.PARAM_60_6.PRMINTEGER = 1;
    state.PARAM_11_60.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    state.ZUNARunning = kRunYes;
    TDateTime when = at(16, 2, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        installBrokenTool(launcherFolder(), QStringLiteral("Sollevant.exe"), c.how);
        ASSERT_TRUE(settings.writeLastRun(QStringLiteral("CGT"), 0));
        ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), when - 1.0 / 24.0));
        manual.set(when);
        systemReport();
        // A program that could not be loaded is known once it has ended: by the next report.
        QThread::msleep(300);
        manual.advanceMs(20000);
        systemReport();
        const QString shown = formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), when);
        EXPECT_EQ(board.level(tileGrandsTotaux), logError);
        EXPECT_EQ(board.hint(tileGrandsTotaux),
                  QStringLiteral("Dernière tentative de lancement : ") + shown +
                      QStringLiteral(" >> Erreur : ") + c.reason);
        EXPECT_TRUE(logged(QStringLiteral("Main"), QStringLiteral("CGT"),
                           QStringLiteral("Impossible de lancer Sollevant.exe : ") + c.reason));
        // An attempt all the same: the next one waits a day.
        EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), when);
        when += 1;
    }
}

// ---- A settings file that cannot be written

namespace {

// The settings file made immutable (which holds for root too, as a read-only file holds for a
// user): every write of the file fails, for the life of the object.
std::unique_ptr<test::ImmutableFile> blockSettingsWrites(const QString& settingsPath) {
    QFile file(settingsPath);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    auto blocked = std::make_unique<test::ImmutableFile>(settingsPath);
    EXPECT_TRUE(blocked->held()) << "chattr cannot make the settings file unwritable here";
    return blocked;
}

bool failedWriteLogged(const QList<SentRecord>& records) {
    for (const SentRecord& record : records)
        if (record.level == logError &&
            record.value.startsWith(QStringLiteral("Echec de l'écriture du fichier de paramètres")))
            return true;
    return false;
}

} // namespace

TEST_F(Verification, RunsOnceInItsWindowWhenItsDateCannotBeWritten) {
    installTools();
    planBackupAt(at(15, 23, 0));
    const auto blocked = blockSettingsWrites(settings.path());
    reportsUntil(at(15, 23, 0), 20);
    const auto calls = standinCalls(verificationTool());
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(1).mid(1), QStringList{QStringLiteral("MAJ")});
    EXPECT_TRUE(failedWriteLogged(records(QStringLiteral("Main"), QStringLiteral("Log"))));
    // The date holds for the run, and the tile shows it.
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Verification")), at(15, 22, 30, 20));
    EXPECT_EQ(board.detail(tileVerification), QStringLiteral("15/12/2026 22:30"));
}

TEST_F(Closing, RunsOnceAfterTheCleanupWhenTheDatesCannotBeWritten) {
    installTools();
    state.PARAM_60_6.PRMINTEGER = 1;
    state.PARAM_11_60.PRMINTEGER = 1;
    planBackupAt(at(16, 23, 0));
    const auto blocked = blockSettingsWrites(settings.path());
    // A backup/restore has just ended: the cleanup, whose date holds, then the closing.
    state.BackRestEnd = true;
    state.ZUNARunning = kRunNo;
    systemReport();
    EXPECT_EQ(callsOf(cleanupTool()), 1);
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("NettoieVostrel")), at(16, 2, 0));
    // The morning's reports every 20 seconds: the closing once.
    state.ZUNARunning = kRunYes;
    reportsUntil(at(16, 2, 10), 20);
    QThread::msleep(300);
    EXPECT_EQ(callsOf(closingTool()), 1);
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), at(16, 2, 0));
    EXPECT_TRUE(failedWriteLogged(records(QStringLiteral("Main"), QStringLiteral("Log"))));
}

// ---- Against the store database

namespace {

TDatabaseSettings serverAccount() {
    TDatabaseSettings account;
    account.server = QString::fromLatin1(kFirebirdHost);
    account.port = firebirdPort();
    return account;
}

struct ParamRow {
    int integer = 0;
    double real = 0;
    QString text;
};

ParamRow paramRow(StoreDatabase& store, int type, int code) {
    QSqlDatabase db = store.connection();
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(
        QStringLiteral("SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM WHERE PRM_TYPE = "
                       "%1 AND PRM_CODE = %2")
            .arg(type)
            .arg(code)))
        << query.lastError().text().toStdString();
    ParamRow row;
    if (query.next())
        row = {query.value(0).toInt(), query.value(1).toDouble(), query.value(2).toString()};
    return row;
}

// The base 1001 of store 42 with the rows the daily report writes.
QStringList storeWithReportRows() {
    QStringList statements{
        QStringLiteral("INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING) VALUES ('IDGENERATEUR', "
                       "'MAG042')"),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (1001, 1)"),
        QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_MAGID) VALUES (1001, "
                       "'MAG042', 42)")};
    const int rows[][3] = {{3001, 60, 3}, {3002, 60, 8}, {3003, 60, 1}, {3004, 3, 36}};
    for (const auto& [id, type, code] : rows) {
        statements.append(
            QStringLiteral("INSERT INTO K (K_ID, K_ENABLED, K_VERSION) VALUES (%1, 1, 0)").arg(id));
        statements.append(QStringLiteral("INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, "
                                         "PRM_POS, PRM_INTEGER, PRM_FLOAT, PRM_STRING) VALUES "
                                         "(%1, %2, %3, 1001, 7, 7.5, 'avant')")
                              .arg(id)
                              .arg(type)
                              .arg(code));
    }
    return statements;
}

class DailyReport : public JobsFixture {
protected:
    DailyReport()
        : JobsFixture(at(15, 9, 0)) {
        store.exec(storeWithReportRows());
        VGSE().Base0 = store.path();
        cycle.jobEnvironment().database = serverAccount();
        cycle.jobEnvironment().smbConf = samba.confPath();
        state.PARAM_60_6.PRMINTEGER = 1;
        state.FDateLastBaseSizesArchivage = 0; // never done in this run
        // Type 60 code 3's text names the archive folder's share.
        state.PARAM_60_3 = {60, 3, QStringLiteral("ARCHIVES"), 0};
        state.PARAM_60_8 = {60, 8, samba.folder(QStringLiteral("stockage")), 0};
        state.PARAM_60_1 = {60, 1, samba.folder(QStringLiteral("archives")), 0};
        state.PARAM_3_36 = {3, 36, QStringLiteral("ancien-serveur"), 0};
        // The disk tile as the system pass leaves it: the database's size and its drive's
        // free space in megabytes.
        board.setTileVisible(tileDisques, true);
        board.setLevel(tileDisques, logInfo);
        board.setInfoValue1(tileDisques, QStringLiteral("1234"));
        board.setInfoValue2(tileDisques, QStringLiteral("56789"));
    }

    // The free megabytes of the disk that holds a path (its whole free space, root's share
    // included), as the report rounds them.
    static qint64 freeMegabytes(const QString& path) {
        struct statvfs disk {};
        EXPECT_EQ(::statvfs(QFile::encodeName(path).constData(), &disk), 0);
        return qint64(disk.f_bfree) * qint64(disk.f_frsize) / (1024 * 1024);
    }

    StoreDatabase store;
    PrivateSamba samba;
};

} // namespace

TEST_F(DailyReport, WritesTheSizesTheFreeSpacesAndTheHostIntoTheBase) {
    state.Base0Size = 1234;
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 60000));
    EXPECT_EQ(paramRow(store, 60, 3).integer, 1234);
    const qint64 storage = freeMegabytes(state.PARAM_60_8.PRMSTRING);
    // In megabytes (the disk may move while the machine builds).
    EXPECT_NEAR(paramRow(store, 60, 8).real, double(storage), 256.0);
    EXPECT_NEAR(paramRow(store, 60, 1).real, double(storage), 256.0);
    EXPECT_EQ(paramRow(store, 3, 36).text, LogEngine().Host());
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, dayNumber(at(15, 9, 0)));
    const auto size = records(QStringLiteral("BaseSize"), QStringLiteral("Base"));
    ASSERT_EQ(size.size(), 1);
    EXPECT_EQ(size.at(0).value, QStringLiteral("1234"));
    EXPECT_TRUE(size.at(0).toServer);
    const auto space = records(QStringLiteral("DiskSpace"), QStringLiteral("Base"));
    ASSERT_EQ(space.size(), 1);
    EXPECT_EQ(space.at(0).value, QStringLiteral("56789"));
    const auto archive = records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage"));
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(archive.at(0).level, logInfo);
    // The archive folder is shared on the network.
    EXPECT_FALSE(samba.shares().isEmpty());

    // Once a day: the next report writes nothing.
    store.exec({QStringLiteral("UPDATE GENPARAM SET PRM_INTEGER = 7 WHERE PRM_ID = 3001")});
    manual.set(at(15, 18, 0));
    systemReport();
    EXPECT_EQ(paramRow(store, 60, 3).integer, 7);
}

TEST_F(DailyReport, TheFirstDayWaitsForTheFirstDatabaseReportThatGotThrough) {
    // The launcher has just started: no database report has handed the base's rows over.
    const TSupervisorState known = state;
    state.FDBFirstPass = true;
    state.BASID.clear();
    for (TGENPARAM* row :
         {&state.PARAM_60_1, &state.PARAM_60_3, &state.PARAM_60_8, &state.PARAM_3_36})
        *row = TGENPARAM();
    state.Base0Size = 1234;
    systemReport();
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, 0);
    EXPECT_TRUE(records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage")).isEmpty());
    EXPECT_TRUE(records(QStringLiteral("BaseSize"), QStringLiteral("Base")).isEmpty());

    // The database report has got through: the next report makes the day's.
    state.FDBFirstPass = false;
    state.BASID = known.BASID;
    state.PARAM_60_1 = known.PARAM_60_1;
    state.PARAM_60_3 = known.PARAM_60_3;
    state.PARAM_60_8 = known.PARAM_60_8;
    state.PARAM_3_36 = known.PARAM_3_36;
    manual.advanceMs(20000);
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 60000));
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, dayNumber(at(15, 9, 0)));
    EXPECT_EQ(paramRow(store, 60, 3).integer, 1234);
    EXPECT_GT(paramRow(store, 60, 1).real, 0.0);
    for (const SentRecord& record :
         records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage")))
        EXPECT_NE(record.level, logError) << record.value.toStdString();
}

TEST_F(DailyReport, AStorageDiskSmallerThanTheBaseIsAWarningAndStillWritten) {
    state.Base0Size = std::numeric_limits<qint32>::max();
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 60000));
    const auto archive = records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage"));
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(archive.at(0).level, logWarning);
    EXPECT_TRUE(archive.at(0).toServer);
    EXPECT_GT(paramRow(store, 60, 8).real, 0.0);
}

TEST_F(DailyReport, AFailingStepDoesNotStopTheOthers) {
    // The storage folder's disk cannot be found (a path that names no disk): 0 is written, and
    // the archive folder's steps still run.
    state.PARAM_60_8.PRMSTRING = QStringLiteral("stockage/relatif");
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 60000));
    EXPECT_DOUBLE_EQ(paramRow(store, 60, 8).real, 0.0);
    EXPECT_GT(paramRow(store, 60, 1).real, 0.0);
    EXPECT_EQ(paramRow(store, 60, 3).integer, 1234);
    bool failureLogged = false;
    for (const SentRecord& record :
         records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage")))
        failureLogged =
            failureLogged || (record.level == logError &&
                              record.value.startsWith(QStringLiteral(
                                  "Impossible de trouver le chemin du lecteur pour le stockage")));
    EXPECT_TRUE(failureLogged);
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, dayNumber(at(15, 9, 0)));
}

// Archive folders that do not exist yet: their disk is the one of the folder they will be made
// in; the archive folder is then made and shared, and nothing is logged as an error.
TEST_F(DailyReport, MissingArchiveFoldersAreMeasuredOnTheirDiskThenMadeAndShared) {
    const QString archives = samba.path(QStringLiteral("nouvelles-archives"));
    const QString storageFolder = samba.path(QStringLiteral("nouveau-stockage"));
    ASSERT_FALSE(QFileInfo::exists(archives));
    ASSERT_FALSE(QFileInfo::exists(storageFolder));
    state.PARAM_60_1.PRMSTRING = archives;
    state.PARAM_60_8.PRMSTRING = storageFolder;
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 60000));
    const qint64 free = freeMegabytes(samba.path(QString()));
    EXPECT_NEAR(paramRow(store, 60, 8).real, double(free), 256.0);
    EXPECT_NEAR(paramRow(store, 60, 1).real, double(free), 256.0);
    EXPECT_TRUE(QFileInfo(archives).isDir());
    const auto share = samba.share(QStringLiteral("ARCHIVES"));
    ASSERT_TRUE(share.has_value());
    EXPECT_EQ(share->path, archives);
    for (const SentRecord& record :
         records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage")))
        EXPECT_NE(record.level, logError) << record.value.toStdString();
}

TEST_F(DailyReport, NotWhileABackupRestoreRuns) {
    state.BackRestRunning = kRunYes;
    systemReport();
    EXPECT_EQ(paramRow(store, 60, 3).integer, 7);
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, 0);
}

namespace {

class BatchTool : public JobsFixture {
protected:
    BatchTool()
        : JobsFixture(at(15, 9, 0)) {
        store.exec(storeWithReportRows() +
                   QStringList{QStringLiteral(
                                   "INSERT INTO cshmodeenc (MEN_ID, MEN_NOM) VALUES (7, 'auto')"),
                               QStringLiteral("INSERT INTO LOCMAGPARAM VALUES (1, 42, 7, 1, 1)")});
        VGSE().Base0 = store.path();
        cycle.jobEnvironment().database = serverAccount();
        installStandin(launcherFolder(), QStringLiteral("dravebatch.exe"),
                       QStringLiteral("sleep_ms=300\n"));
        state.PARAM_60_6.PRMINTEGER = 1;
        state.FTimerFirstPass = true;
        board.setTileVisible(tileDraveBatch, false);
    }
    QString batchTool() const {
        return QDir(launcherFolder()).filePath(QStringLiteral("dravebatch.exe"));
    }
    StoreDatabase store;
};

} // namespace

TEST_F(BatchTool, StartedInAutomaticModeAtTheFirstReportOnly) {
    state.IsBaseProd = true;
    state.PARAM_9_414.PRMINTEGER = -1;
    systemReport();
    // The base is asked off the main thread; its answer starts the tool.
    ASSERT_TRUE(waitFor([&] { return callsOf(batchTool()) > 0; }, 10000));
    EXPECT_TRUE(board.tileVisible(tileDraveBatch));
    const auto calls = standinCalls(batchTool());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).mid(1),
              (QStringList{QStringLiteral("auto"), QStringLiteral("launcher")}));
    EXPECT_FALSE(state.FTimerFirstPass);
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 10000));
    QThread::msleep(500);
    EXPECT_EQ(callsOf(batchTool()), 1);
}

TEST_F(BatchTool, NotStartedWhenTheFirstSystemReportComesBeforeTheDatabase) {
    // Nothing known of the base yet at the first report.
    systemReport();
    // The database report comes next; the batch tool is considered once per run.
    state.IsBaseProd = true;
    state.PARAM_9_414.PRMINTEGER = -1;
    manual.advanceMs(20000);
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 10000));
    QThread::msleep(500);
    EXPECT_EQ(callsOf(batchTool()), 0);
    EXPECT_FALSE(board.tileVisible(tileDraveBatch));
}

// A batch tool of the same name run by another account is not the launcher's: the launcher
// still starts its own.
TEST_F(BatchTool, AToolOfAnotherAccountDoesNotStopTheStart) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 01777), 0);
    const QString theirs = installStandin(elsewhere.path(), QStringLiteral("dravebatch.exe"),
                                          QStringLiteral("sleep_ms=30000\n"));
    QProcess other;
    other.start(QStringLiteral("runuser"),
                {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), theirs});
    ASSERT_TRUE(waitFor([&] { return !runningCopies(theirs).isEmpty(); }, 10000));
    state.IsBaseProd = true;
    state.PARAM_9_414.PRMINTEGER = -1;
    cycle.CallBackThreadWMI();
    EXPECT_TRUE(waitFor([&] { return callsOf(batchTool()) == 1; }, 10000));
    for (qint64 pid : runningCopies(theirs))
        ::kill(pid_t(pid), SIGKILL);
    other.waitForFinished(10000);
}

TEST_F(DailyReport, ADatabaseThatNeverAnswersDoesNotFreezeTheReport) {
    // A listener that takes the connection and never says a word.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    cycle.jobEnvironment().database.port = silent.serverPort();
    cycle.jobEnvironment().parameterWorkBoundMs = 500;
    // The window's timers go on while the report waits.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    systemReport();
    ASSERT_TRUE(waitFor([&] { return cycle.jobs().idle(); }, 60000));
    EXPECT_LT(elapsed.elapsed(), 20000);
    EXPECT_GT(ticks, 20);
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, dayNumber(at(15, 9, 0)));
    const auto failures = records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage"));
    bool unanswered = false;
    for (const SentRecord& record : failures)
        unanswered = unanswered || (record.level == logError &&
                                    record.value.endsWith(QStringLiteral(
                                        "pas de réponse de la base de données dans les 0.5 s")));
    EXPECT_TRUE(unanswered);
    // Nothing was written.
    EXPECT_EQ(paramRow(store, 60, 3).integer, 7);
}

TEST_F(DailyReport, TheProgramsStopCutsItsWritesOnce) {
    // Each write of the report would wait in the database client for its whole bound.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    cycle.jobEnvironment().database.port = silent.serverPort();
    cycle.CallBackThreadWMI();
    // The program is told to stop while the report's first write waits.
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }, 20000));
    EXPECT_FALSE(cycle.jobs().idle());
    cycle.requestStop();
    // The report's writes are cut at once, the one in flight and those after it, each logged.
    EXPECT_TRUE(cycle.jobs().idle());
    const QString cut = QStringLiteral("écriture interrompue par l'arrêt du Launcher");
    int cutWrites = 0;
    for (const SentRecord& record :
         records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage")))
        cutWrites += record.level == logError && record.value.endsWith(cut) ? 1 : 0;
    EXPECT_EQ(cutWrites, 2);
    EXPECT_TRUE(
        records(QStringLiteral("BaseSize"), QStringLiteral("Base")).last().value.endsWith(cut));
    // One write reached the server before the stop; none was started after it.
    int connections = 0;
    while (silent.hasPendingConnections() || silent.waitForNewConnection(500)) {
        delete silent.nextPendingConnection();
        ++connections;
    }
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(paramRow(store, 60, 3).integer, 7);
    // Its connection gone, the client gives up and the stop finds nothing left running.
    EXPECT_TRUE(cycle.jobs().stopParameterWork(QDeadlineTimer(20000)));
}

// The report hands its writes to threads and returns: no other handler of the window runs in
// the middle of it, and the writes' outcomes come in later events.
TEST_F(DailyReport, TheReportReturnsWithoutServingOtherEventsAndItsWritesEndLater) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    cycle.jobEnvironment().database.port = silent.serverPort();
    cycle.jobEnvironment().parameterWorkBoundMs = 300;
    bool inReport = false;
    bool servedInside = false;
    bool served = false;
    QTimer::singleShot(0, [&] {
        served = true;
        servedInside = inReport;
    });
    inReport = true;
    cycle.CallBackThreadWMI();
    inReport = false;
    EXPECT_FALSE(servedInside);
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, dayNumber(at(15, 9, 0)));
    ASSERT_TRUE(waitFor([&] { return served && cycle.jobs().idle(); }, 30000));
    int unanswered = 0;
    for (const SentRecord& record :
         records(QStringLiteral("DiskSpace"), QStringLiteral("Archivage")))
        unanswered +=
            record.level == logError && record.value.endsWith(QStringLiteral(
                                            "pas de réponse de la base de données dans les 0.3 s"))
                ? 1
                : 0;
    EXPECT_EQ(unanswered, 2);
}

// The system pass's display step over given results: the tiles' texts, levels, visibility and
// menus, and the flags the supervision cycle acts on, for what was collected and for what was
// not.
#include "sysmonitor/uThreadWMI.h"

#include "QtPrinters.h"
#include "TestLogEngine.h"

#include "common/Clock.h"
#include "core/PlainBoard.h"

#include <gtest/gtest.h>

using namespace zuna;

namespace {

const QString kDate = QStringLiteral("15/12/2026 10:30");
constexpr qint64 kMiB = 1024 * 1024;

TprocessInfos running(qint64 pid = 4242) {
    TprocessInfos p;
    p.PID = QString::number(pid);
    return p;
}

TServiceInfos service(const char* status) {
    TServiceInfos s;
    s.Status = QString::fromUtf8(status);
    if (!s.Status.isEmpty())
        s.ServiceName = QStringLiteral("svc");
    return s;
}

TDriveInfos drive(const char* id, qint64 freeMiB, qint64 sizeMiB) {
    TDriveInfos d;
    d.DeviceID = QString::fromUtf8(id);
    d.FreeSpace = QString::number(freeMiB * kMiB);
    d.Size = QString::number(sizeMiB * kMiB);
    return d;
}

class PassDisplay : public ::testing::Test {
protected:
    PassDisplay()
        : m_clock(encodeDateTime(2026, 12, 15, 10, 30, 0))
        , m_scoped(m_clock) {
        log.engine().setFileLogLevel(logTrace);
        log.engine().Open();
        inputs.NbProcessors = 4;
        inputs.UpdateVerif = [this] {
            ++updateVerifCalls;
        };
    }

    // The display step alone, over `result`.
    void show(const TWMIPassResult& result) {
        TThreadWMI pass(board, state, inputs);
        pass.result() = result;
        pass.ShowWMIInfos();
    }

    QList<TLogItem> records(const char* key) {
        QList<TLogItem> found;
        for (const TLogItem& item : log.engine().pendingItems())
            if (item.key.bytes() == QByteArray(key))
                found.append(item);
        return found;
    }

    ManualClock m_clock;
    ScopedClock m_scoped;
    test::TestLogEngine log;
    TPlainBoard board;
    TSupervisorState state;
    TWMIPassInputs inputs;
    int updateVerifCalls = 0;
};

} // namespace

TEST_F(PassDisplay, InterbaseLevelsAndPercentages) {
    const struct {
        const char* percent;
        qint32 processors;
        TLogLevel level;
        const char* cpu;
    } cases[] = {
        {"50", 4, logInfo, "CPU: 12,5% (50,0%)"},
        {"80", 4, logInfo, "CPU: 20,0% (80,0%)"},
        {"90", 4, logNotice, "CPU: 22,5% (90,0%)"},
        {"100", 4, logWarning, "CPU: 25,0% (100,0%)"},
        {"120", 4, logNotice, "CPU: 30,0% (120,0%)"},
        {"150", 4, logNotice, "CPU: 37,5% (150,0%)"},
        {"200", 4, logNotice, "CPU: 50,0% (200,0%)"},
        // An unknown processor count counts as one processor.
        {"200", 0, logNotice, "CPU: 200,0% (200,0%)"},
        // A percentage that is no number reads as 0.
        {"", 4, logInfo, "CPU: 0,0% (0,0%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.percent) + " / " + std::to_string(c.processors));
        inputs.NbProcessors = c.processors;
        TprocessInfos server = running();
        server.PercentProcessorTime = QString::fromLatin1(c.percent);
        server.WorkingSetSize = QString::number(1536 * kMiB);
        TWMIPassResult result;
        result.PI_Interbase = server;
        show(result);
        const QString text = QString::fromUtf8(c.cpu) + QStringLiteral("\r\nRAM: 1536,00Mo");
        EXPECT_EQ(board.level(tileInterbase), c.level);
        EXPECT_EQ(board.detail(tileInterbase), text);
        EXPECT_EQ(board.hint(tileInterbase), kDate + QStringLiteral("\r\n") + text);
    }

    // No server process: the tile says so in dark red.
    TWMIPassResult none;
    none.PI_Interbase = TprocessInfos();
    show(none);
    EXPECT_EQ(board.level(tileInterbase), logEmergency);
    EXPECT_EQ(board.detail(tileInterbase), QStringLiteral("Aucun Processus"));
    EXPECT_EQ(board.hint(tileInterbase), QString());

    // Not collected: the tile stays as it was.
    show(TWMIPassResult());
    EXPECT_EQ(board.level(tileInterbase), logEmergency);
    EXPECT_EQ(board.detail(tileInterbase), QStringLiteral("Aucun Processus"));
}

TEST_F(PassDisplay, PostgreSQLTileFollowsItsProcesses) {
    TGroupProcessInfos group;
    group.NbProcess = 3;
    group.SumProcess.WorkingSetSize = QString::number(5369757696LL); // above 4 GiB
    TWMIPassResult result;
    result.PI_PG = group;
    show(result);
    EXPECT_TRUE(board.tileVisible(tilePostgreSQL));
    EXPECT_EQ(board.detail(tilePostgreSQL), QStringLiteral("PROC:3\r\nRAM: 5121,00Mo"));
    EXPECT_EQ(board.hint(tilePostgreSQL), kDate + QStringLiteral("\r\nPROC:3\r\nRAM: 5121,00Mo"));
    EXPECT_EQ(board.level(tilePostgreSQL), logInfo);

    result.PI_PG = TGroupProcessInfos();
    show(result);
    EXPECT_FALSE(board.tileVisible(tilePostgreSQL));
    // Hidden, it keeps its last texts.
    EXPECT_EQ(board.detail(tilePostgreSQL), QStringLiteral("PROC:3\r\nRAM: 5121,00Mo"));

    show(TWMIPassResult());
    EXPECT_FALSE(board.tileVisible(tilePostgreSQL));
}

TEST_F(PassDisplay, ProductServicesByRunState) {
    const struct {
        const char* status;
        bool shown;
        const char* detail; // nullptr: as it was
        TLogLevel level;    // for tiles 8 and 17
        TLogLevel majLevel; // for tile 7
        bool stopItem;      // tags 0 and 2
        bool startItem;     // tag 1
    } cases[] = {
        {"Running", true, "En Cours...", logInfo, logInfo, true, false},
        {"Stopped", true, "Arrêté", logError, logWarning, false, true},
        {"Start Pending", true, nullptr, logTrace, logTrace, true, true},
        {"", false, "Pas installé", logNone, logNone, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString before = QStringLiteral("avant");
        for (int tile : {tileMobilite, tileReprise, tileMajVostrel}) {
            board.setDetail(tile, before);
            board.setLevel(tile, logTrace);
            board.setTileVisible(tile, !c.shown);
        }
        TWMIPassResult result;
        result.SE_MOB = service(c.status);
        result.SE_REPR = service(c.status);
        result.SE_MAJ = service(c.status);
        result.SE_BI = service(c.status);
        show(result);
        const QString detail = c.detail ? QString::fromUtf8(c.detail) : before;
        for (int tile : {tileMobilite, tileReprise}) {
            SCOPED_TRACE(tile);
            EXPECT_EQ(board.tileVisible(tile), c.shown);
            EXPECT_EQ(board.detail(tile), detail);
            EXPECT_EQ(board.level(tile), c.level);
            EXPECT_EQ(board.menuItemEnabled(tile, 0), c.stopItem);
            EXPECT_EQ(board.menuItemEnabled(tile, 1), c.startItem);
            EXPECT_EQ(board.menuItemEnabled(tile, 2), c.stopItem);
        }
        EXPECT_EQ(board.hint(tileMobilite), QStringLiteral("Mobilité"));
        EXPECT_EQ(board.hint(tileReprise), QStringLiteral("Service reprise"));
        EXPECT_EQ(board.tileVisible(tileMajVostrel), c.shown);
        EXPECT_EQ(board.detail(tileMajVostrel), detail);
        EXPECT_EQ(board.level(tileMajVostrel), c.majLevel);
        // BI: only its menu, every item off when the service is not installed.
        const bool installed = c.status[0] != '\0';
        EXPECT_EQ(board.menuItemEnabled(tileBI, 0), installed && c.stopItem);
        EXPECT_EQ(board.menuItemEnabled(tileBI, 1), installed && c.startItem);
        EXPECT_EQ(board.menuItemEnabled(tileBI, 2), installed && c.stopItem);
        EXPECT_FALSE(board.tileVisible(tileBI));
    }
}

TEST_F(PassDisplay, ReplicationServiceTileAndFlag) {
    const struct {
        const char* status;
        const char* detail; // nullptr: the date
        TLogLevel level;
        const char* info;
        TRunFlag running;
    } cases[] = {
        {"", "Pas Installé", logEmergency, "Service ZUNA pas installé", kRunNo},
        {"Stopped", "Service ZUNA Arrêté", logError, "Service ZUNA Arrêté", kRunNo},
        {"Running", nullptr, logInfo, "Service ZUNA OK", kRunYes},
        // Pending: as the previous case left them.
        {"Stop Pending", nullptr, logInfo, "Service ZUNA OK", kRunYes},
        {"Start Pending", nullptr, logInfo, "Service ZUNA OK", kRunYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TZUNAInfos zuna;
        zuna.Status = QString::fromUtf8(c.status);
        TWMIPassResult result;
        result.SE_ZUNA = zuna;
        show(result);
        EXPECT_EQ(board.detail(tileServiceZuna), c.detail ? QString::fromUtf8(c.detail) : kDate);
        EXPECT_EQ(board.level(tileServiceZuna), c.level);
        EXPECT_EQ(board.infoValue1(tileServiceZuna), QString::fromUtf8(c.info));
        EXPECT_EQ(state.ZUNARunning, c.running);
    }
}

TEST_F(PassDisplay, ReplicationLogPathJavaAndRegistrationAddress) {
    TZUNAInfos zuna;
    zuna.Status = QStringLiteral("Running");
    zuna.ConfigDir = QStringLiteral("/opt/zuna/conf");
    zuna.JavaFullVersion = QStringLiteral("jre1.8.0_151");
    zuna.JavaPath = QStringLiteral("/opt/zuna/jre1.8.0_151/bin/java");
    zuna.registration_url = QStringLiteral("http://central.example/sync/central-000");
    TWMIPassResult result;
    result.SE_ZUNA = zuna;
    show(result);
    EXPECT_EQ(state.ZunaLog, QStringLiteral("/opt/zuna/conf/../logs/symmetric.log"));
    EXPECT_EQ(board.detail(tileJava), QStringLiteral("jre1.8.0_151"));
    EXPECT_EQ(board.hint(tileJava), QStringLiteral("/opt/zuna/jre1.8.0_151/bin/java"));
    // An address without port: the logged value ends with ":".
    const QList<TLogItem> logged = records("RegistrationURL");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first().mdl.bytes(), QByteArray("ServiceZUNA"));
    EXPECT_EQ(logged.first().val.bytes(), QByteArray("http://central.example:"));
    EXPECT_EQ(logged.first().lvl, logInfo);
    EXPECT_EQ(logged.first().send, sendWait); // to the log server
    EXPECT_FALSE(logged.first().store);

    // Not installed: the path of the log alone, and the record all the same, empty.
    result.SE_ZUNA = TZUNAInfos();
    show(result);
    EXPECT_EQ(state.ZunaLog, QStringLiteral("/../logs/symmetric.log"));
    EXPECT_EQ(board.detail(tileJava), QString());
    ASSERT_EQ(records("RegistrationURL").size(), 2);
    EXPECT_EQ(records("RegistrationURL").last().val.bytes(), QByteArray());
}

TEST_F(PassDisplay, AnUnreadableConfigurationShowsTheServiceAndKeepsItsFolders) {
    state.ZunaLog = QStringLiteral("/opt/zuna/conf/../logs/symmetric.log");
    board.setDetail(tileJava, QStringLiteral("jre1.8.0_151"));
    TZUNAInfos zuna;
    zuna.Status = QStringLiteral("Running");
    TWMIPassResult result;
    result.SE_ZUNA = zuna;
    result.ZunaConfigError = QStringLiteral("Impossible d'ouvrir le fichier \"x\".");
    show(result);
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    EXPECT_EQ(state.ZunaLog, QStringLiteral("/opt/zuna/conf/../logs/symmetric.log"));
    EXPECT_EQ(board.detail(tileJava), QStringLiteral("jre1.8.0_151"));
    EXPECT_TRUE(records("RegistrationURL").isEmpty());
    // The service runs, but the engine cannot be followed: its tile says so at the error level,
    // and the state it carries to the log servers too.
    EXPECT_EQ(board.level(tileServiceZuna), logError);
    EXPECT_EQ(board.detail(tileServiceZuna), QStringLiteral("Configuration illisible"));
    const QString unreadable = QStringLiteral("Configuration du service ZUNA illisible : "
                                              "Impossible d'ouvrir le fichier \"x\".");
    EXPECT_EQ(board.hint(tileServiceZuna), unreadable);
    EXPECT_EQ(board.infoValue1(tileServiceZuna), unreadable);
    QList<TLogItem> errors = records("Configuration");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().lvl, logError);
    EXPECT_EQ(errors.first().val.bytes(), QByteArray("Impossible d'ouvrir le fichier \"x\"."));
    // To the log servers too, once per change.
    EXPECT_EQ(errors.first().send, sendWait);

    // The same error at the next passes is not logged again (identical records would merge:
    // their count tells).
    show(result);
    show(result);
    errors = records("Configuration");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().nb, 1);
    // Its end is logged once, and the same error coming back is logged again.
    result.ZunaConfigError.clear();
    show(result);
    EXPECT_EQ(board.level(tileServiceZuna), logInfo);
    EXPECT_EQ(board.detail(tileServiceZuna), kDate);
    EXPECT_EQ(board.hint(tileServiceZuna), QString());
    EXPECT_EQ(board.infoValue1(tileServiceZuna), QStringLiteral("Service ZUNA OK"));
    show(result);
    result.ZunaConfigError = QStringLiteral("Impossible d'ouvrir le fichier \"x\".");
    show(result);
    errors = records("Configuration");
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors.at(1).lvl, logInfo);
    EXPECT_EQ(errors.at(1).nb, 1);
    EXPECT_EQ(errors.at(1).send, sendWait);
    // A stopped service keeps its own words; the hint names the configuration as well.
    zuna.Status = QStringLiteral("Stopped");
    result.SE_ZUNA = zuna;
    show(result);
    EXPECT_EQ(board.level(tileServiceZuna), logError);
    EXPECT_EQ(board.detail(tileServiceZuna), QStringLiteral("Service ZUNA Arrêté"));
    EXPECT_EQ(board.infoValue1(tileServiceZuna), QStringLiteral("Service ZUNA Arrêté"));
    EXPECT_EQ(board.hint(tileServiceZuna), unreadable);
    // (Merged with the first, being the same record within the engine's second.)
    EXPECT_EQ(errors.at(0).nb, 2);
}

TEST(BaseOfURL, ProtocolHostAndPort) {
    const struct {
        const char* url;
        const char* base;
    } cases[] = {
        {"", ""},
        {"http://central.vostrel.example:31415/sync/central-000",
         "http://central.vostrel.example:31415"},
        {"https://central.example/sync/central-000", "https://central.example:"},
        {"http://10.0.0.5:8080", "http://10.0.0.5:8080"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseOfURL(QString::fromUtf8(c.url)), QString::fromUtf8(c.base)) << c.url;
}

TEST_F(PassDisplay, DiskTileAgainstTheDatabaseSize) {
    // A database of 30000 MiB on "/srv": twice its size must be free there.
    const struct {
        qint64 freeMiB;
        TLogLevel level;
        const char* suffix;
    } cases[] = {
        {50000, logWarning, " (Erreur : Pas assez de place pour la sauvegarde)"},
        {60000, logInfo, ""},
        {60001, logInfo, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freeMiB);
        TWMIPassResult result;
        result.DRIVES = TDrives{drive("/", 1000, 4000), drive("/srv", c.freeMiB, 100000)};
        result.Base0Drive = QStringLiteral("/srv");
        result.Base0Size = 30000 * kMiB;
        show(result);
        EXPECT_EQ(board.level(tileDisques), c.level);
        EXPECT_EQ(board.detail(tileDisques), kDate);
        EXPECT_EQ(board.hint(tileDisques),
                  QStringLiteral("/ 1000,00 Mo de libre (25,00% de libre) \r\n/srv %1,00 Mo de "
                                 "libre (%2% de libre) %3")
                      .arg(c.freeMiB)
                      .arg(QLocale().toString(c.freeMiB / 1000.0, 'f', 2))
                      .arg(QString::fromUtf8(c.suffix)));
        EXPECT_EQ(board.infoValue1(tileDisques), QStringLiteral("30000"));
        EXPECT_EQ(board.infoValue2(tileDisques), QString::number(c.freeMiB));
        EXPECT_EQ(state.Base0Size, 30000);
    }
}

TEST_F(PassDisplay, DiskTileEdgeCases) {
    // Sizes in megabytes are rounded up; a disk without size shows 0 % free.
    TWMIPassResult result;
    result.DRIVES = TDrives{drive("/", 0, 0), drive("/data", 10, 100)};
    result.DRIVES->last().FreeSpace = QString::number(10 * kMiB + 1);
    result.Base0Drive = QStringLiteral("/data");
    result.Base0Size = kMiB + kMiB / 2;
    show(result);
    EXPECT_EQ(board.infoValue1(tileDisques), QStringLiteral("2"));
    EXPECT_EQ(board.infoValue2(tileDisques), QStringLiteral("11"));
    EXPECT_EQ(state.Base0Size, 2);
    EXPECT_TRUE(board.hint(tileDisques)
                    .startsWith(QStringLiteral(
                        "/ 0,00 Mo de libre (0,00% de libre) \r\n/data 10,00 Mo de libre")));

    // The database on a disk that is not a local fixed disk: the sizes stay, the hint lists the
    // fixed disks.
    result.DRIVES = TDrives{drive("/", 1000, 4000)};
    result.Base0Drive = QStringLiteral("/dev/shm");
    result.Base0Size = 500 * kMiB;
    show(result);
    EXPECT_EQ(board.infoValue1(tileDisques), QStringLiteral("2"));
    EXPECT_EQ(board.infoValue2(tileDisques), QStringLiteral("11"));
    EXPECT_EQ(state.Base0Size, 2);
    EXPECT_EQ(board.level(tileDisques), logInfo);
    EXPECT_EQ(board.hint(tileDisques), QStringLiteral("/ 1000,00 Mo de libre (25,00% de libre) "));

    // A disk that cannot be measured (no right to it, a mount that does not answer) is named
    // while the others are shown, and the steps after it still run.
    board.setDetail(tileDisques, QStringLiteral("avant"));
    board.setLevel(tileDisques, logNotice);
    result.DRIVES = TDrives{drive("/", 1000, 4000), drive("/srv", 1, 1)};
    result.DRIVES->last().FreeSpace = QStringLiteral("NULL");
    result.Base0Drive = QStringLiteral("/");
    result.PI_BackupRest = running();
    show(result);
    EXPECT_EQ(board.detail(tileDisques), kDate);
    EXPECT_EQ(board.level(tileDisques), logInfo);
    EXPECT_EQ(board.hint(tileDisques), QStringLiteral("/ 1000,00 Mo de libre (25,00% de libre) \r\n"
                                                      "/srv : espace non mesurable"));
    EXPECT_EQ(board.infoValue1(tileDisques), QStringLiteral("500"));
    EXPECT_EQ(state.Base0Size, 500);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("En cours..."));
    board.setDetail(tileDisques, QStringLiteral("avant"));

    // No answer about the disks at all: nothing changes either.
    result.DRIVES.reset();
    show(result);
    EXPECT_EQ(board.detail(tileDisques), QStringLiteral("avant"));
}

// Disks and mounts that cannot be measured: named on the tile at every pass, logged once when
// it begins and once when it ends.
TEST_F(PassDisplay, DisksNotMeasuredAreLoggedAtTheirChangesOnly) {
    TWMIPassResult result;
    result.DRIVES = TDrives{drive("/", 1000, 4000), drive("/srv", 1, 1)};
    result.DRIVES->last().Size = QStringLiteral("NULL");
    result.UnreachableMounts = {QStringLiteral("/mnt/nas (fuse.sshfs nas:/export)")};
    for (int pass = 0; pass < 3; ++pass)
        show(result);
    EXPECT_EQ(board.hint(tileDisques),
              QStringLiteral("/ 1000,00 Mo de libre (25,00% de libre) \r\n"
                             "/srv : espace non mesurable\r\n"
                             "/mnt/nas (fuse.sshfs nas:/export) : ne répond pas"));
    QList<TLogItem> logged = records("Montage");
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged.at(0).lvl, logError);
    EXPECT_EQ(logged.at(1).lvl, logError);
    // Identical records would merge: their count says they were made once.
    EXPECT_EQ(logged.at(0).nb, 1);
    EXPECT_EQ(logged.at(1).nb, 1);
    EXPECT_EQ(logged.at(0).send, sendWait); // the log servers hear of it

    // The mount answers again, the disk is still not measured.
    result.UnreachableMounts.clear();
    show(result);
    show(result);
    logged = records("Montage");
    ASSERT_EQ(logged.size(), 3);
    EXPECT_EQ(logged.at(2).lvl, logInfo);
    EXPECT_TRUE(QString::fromUtf8(logged.at(2).val.bytes()).startsWith(QStringLiteral("/mnt/nas")));
    EXPECT_EQ(board.hint(tileDisques), QStringLiteral("/ 1000,00 Mo de libre (25,00% de libre) \r\n"
                                                      "/srv : espace non mesurable"));
}

TEST_F(PassDisplay, BackupRestoreFlags) {
    const struct {
        const char* what;
        TRunFlag before;
        std::optional<TprocessInfos> tool;
        TRunFlag after;
        bool ended;
        const char* detail;
    } cases[] = {
        {"seen running", kRunUnknown, running(), kRunYes, false, "En cours..."},
        {"gone after being seen", kRunYes, TprocessInfos(), kRunNo, true, "Terminé"},
        {"never seen", kRunUnknown, TprocessInfos(), kRunNo, false, "avant"},
        {"still gone", kRunNo, TprocessInfos(), kRunNo, false, "avant"},
        // A look that failed while the tool runs: it still runs as far as anyone knows.
        {"not collected while running", kRunYes, std::nullopt, kRunYes, false, "avant"},
        {"not collected before any look", kRunUnknown, std::nullopt, kRunUnknown, false, "avant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.setDetail(tileBackupRestore, QStringLiteral("avant"));
        board.setLevel(tileBackupRestore, logTrace);
        state.BackRestRunning = c.before;
        state.BackRestEnd = false;
        TWMIPassResult result;
        result.PI_BackupRest = c.tool;
        show(result);
        EXPECT_EQ(state.BackRestRunning, c.after);
        EXPECT_EQ(state.BackRestEnd, c.ended);
        EXPECT_EQ(board.detail(tileBackupRestore), QString::fromUtf8(c.detail));
        EXPECT_EQ(board.level(tileBackupRestore),
                  c.after == kRunYes && c.tool ? logNotice : logTrace);
    }
}

TEST_F(PassDisplay, APassMadeBeforeALaunchDoesNotEndTheRun) {
    state.BackRestRunning = kRunNo;
    // Made before the launcher launches the tool; its look at the processes found none.
    TThreadWMI early(board, state, inputs);
    state.BackRestRunning = kRunYes;
    ++state.BackRestLaunches;
    board.setDetail(tileBackupRestore, QStringLiteral("Lancement..."));
    early.result().PI_BackupRest = TprocessInfos();
    early.ShowWMIInfos();
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_FALSE(state.BackRestEnd);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("Lancement..."));
    // One made after the launch that finds none: the run has ended.
    TThreadWMI later(board, state, inputs);
    later.result().PI_BackupRest = TprocessInfos();
    later.ShowWMIInfos();
    EXPECT_EQ(state.BackRestRunning, kRunNo);
    EXPECT_TRUE(state.BackRestEnd);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("Terminé"));
}

TEST_F(PassDisplay, VerificationAndBatchTool) {
    TWMIPassResult result;
    result.PI_Verification = running();
    result.PI_Dravebatch = running();
    show(result);
    EXPECT_EQ(board.level(tileVerification), logNotice);
    EXPECT_EQ(board.detail(tileVerification), QStringLiteral("En cours..."));
    EXPECT_EQ(state.VerifRunning, kRunYes);
    EXPECT_EQ(board.level(tileDraveBatch), logInfo);
    EXPECT_EQ(board.detail(tileDraveBatch), QStringLiteral("Démarré"));
    EXPECT_EQ(board.hint(tileDraveBatch), QStringLiteral("Dravebatch"));
    EXPECT_TRUE(board.menuItemEnabled(tileDraveBatch, 0));
    EXPECT_FALSE(board.menuItemEnabled(tileDraveBatch, 1));
    EXPECT_FALSE(board.tileVisible(tileDraveBatch)); // its visibility is not the pass's
    EXPECT_EQ(updateVerifCalls, 0);

    // Ended: the tile is redrawn from the last run, once.
    result.PI_Verification = TprocessInfos();
    result.PI_Dravebatch = TprocessInfos();
    show(result);
    EXPECT_EQ(updateVerifCalls, 1);
    EXPECT_EQ(state.VerifRunning, kRunNo);
    EXPECT_EQ(board.level(tileDraveBatch), logError);
    EXPECT_EQ(board.detail(tileDraveBatch), QStringLiteral("Arrêté"));
    EXPECT_FALSE(board.menuItemEnabled(tileDraveBatch, 0));
    EXPECT_TRUE(board.menuItemEnabled(tileDraveBatch, 1));
    board.setLevel(tileVerification, logInfo); // what the redraw does
    show(result);
    EXPECT_EQ(updateVerifCalls, 1);

    // Not collected: the flag stays.
    state.VerifRunning = kRunYes;
    show(TWMIPassResult());
    EXPECT_EQ(state.VerifRunning, kRunYes);
}

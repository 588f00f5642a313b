// The reports of the supervision cycle once a pass has been shown: what goes to the log server,
// what is written to the settings, and how the timers are re-armed, also when a report fails.
#include "dbmonitor/uThreadDB.h"

#include "../metrics/MetricsTestSupport.h"
#include "JobsFixture.h"

#include <stdexcept>

using namespace zuna;
using namespace zuna::test;

namespace {

// A board that fails while a report reads a tile's values, as any error escaping a step would.
class FailingBoard : public TPlainBoard {
public:
    bool failing = false;
    QString infoValue1(int tile) const override {
        if (failing)
            throw std::runtime_error("tile unreadable");
        return TPlainBoard::infoValue1(tile);
    }
};

class Reports : public JobsFixture {
protected:
    Reports()
        : JobsFixture(at(15, 10, 0)) {
        state.PARAM_60_6.PRMINTEGER = 1;
        planBackupAt(at(15, 23, 0));
        // The database row as a pass leaves it.
        const struct {
            TTile tile;
            TLogLevel level;
            const char* date;
        } row[] = {{tileBackupRestore, logInfo, "2026-12-15T01:02:03"},
                   {tileHeartBeat, logWarning, "2026-12-15T09:58:00"},
                   {tileReplication, logInfo, "2026-12-15T09:59:00"}};
        for (const auto& r : row) {
            board.setTileVisible(r.tile, true);
            board.setLevel(r.tile, r.level);
            board.setInfoValue1(r.tile, QString::fromLatin1(r.date));
        }
    }

    // A pass that read the base through.
    TDBInfos through() const {
        TDBInfos result;
        result.LaunchRead = true;
        result.FirstPassRead = true;
        return result;
    }
    TDBInfos refused() const {
        TDBInfos result;
        result.FFailConnection = true;
        return result;
    }
};

class FailingReports : public Reports {
protected:
    FailingBoard failingBoard;
    TSupervisionCycle failingCycle{
        state, failingBoard, {&tmDB, &tmLOG, &tmWMI, &tmSTARTED}, settings, passes};
};

} // namespace

TEST_F(Reports, TheDatabaseRowsDatesGoToTheLogServer) {
    state.FDBFirstPass = false;
    cycle.CallBackThreadDB(through());
    const auto backup = records(QStringLiteral("BackupRestore"), QStringLiteral("dteLastOk"));
    ASSERT_EQ(backup.size(), 1);
    EXPECT_EQ(backup.at(0).value, QStringLiteral("2026-12-15T01:02:03"));
    EXPECT_EQ(backup.at(0).level, logInfo);
    EXPECT_TRUE(backup.at(0).toServer);
    const auto heartbeat = records(QStringLiteral("HeartBeat"), QStringLiteral("dteLast"));
    ASSERT_EQ(heartbeat.size(), 1);
    EXPECT_EQ(heartbeat.at(0).level, logWarning);
    // A replication in order: its last success and its last state.
    EXPECT_EQ(records(QStringLiteral("Replication"), QStringLiteral("dteLastOk")).size(), 1);
    EXPECT_EQ(records(QStringLiteral("Replication"), QStringLiteral("dteLast")).size(), 1);

    // Behind: only its last state, at its level; a hidden tile says nothing.
    // (Counted before and after: the log merges a record equal to one just made.)
    const auto count = [this](const char* module, const char* key) {
        return records(QString::fromLatin1(module), QString::fromLatin1(key)).size();
    };
    const qsizetype replicationOk = count("Replication", "dteLastOk");
    const qsizetype replication = count("Replication", "dteLast");
    const qsizetype heartbeats = count("HeartBeat", "dteLast");
    board.setLevel(tileReplication, logError);
    board.setTileVisible(tileHeartBeat, false);
    cycle.CallBackThreadDB(through());
    EXPECT_EQ(count("Replication", "dteLastOk"), replicationOk);
    EXPECT_EQ(count("Replication", "dteLast"), replication + 1);
    EXPECT_EQ(records(QStringLiteral("Replication"), QStringLiteral("dteLast")).last().level,
              logError);
    EXPECT_EQ(count("HeartBeat", "dteLast"), heartbeats);
}

// A session's start entry that cannot be written is said to the log servers once, and again when
// it is in place; a report that did not look at it says nothing.
TEST_F(Reports, AStartEntryThatCannotBeWrittenIsToldOncePerChange) {
    const auto startRecords = [this] {
        QStringList out;
        for (const SentRecord& record :
             records(QStringLiteral("ThreadDB"), QStringLiteral("Demarrage")))
            out << QStringLiteral("%1 %2 %3")
                       .arg(int(record.level))
                       .arg(record.toServer ? QStringLiteral("sent") : QStringLiteral("local"))
                       .arg(record.value);
        return out;
    };
    TDBInfos checked = through();
    checked.AutostartChecked = true;
    cycle.CallBackThreadDB(checked);
    EXPECT_TRUE(startRecords().isEmpty());

    TDBInfos refusedEntry = checked;
    refusedEntry.AutostartError = QStringLiteral("/etc/xdg/autostart/Launch_Replication.desktop : "
                                                 "Permission denied");
    const QString failure = QStringLiteral("6 sent Démarrage avec la session impossible à "
                                           "enregistrer : ") +
                            refusedEntry.AutostartError;
    for (int pass = 0; pass < 3; ++pass)
        cycle.CallBackThreadDB(refusedEntry);
    EXPECT_EQ(startRecords(), QStringList{failure});
    // A pass that did not read the launch row says nothing either way.
    cycle.CallBackThreadDB(through());
    EXPECT_EQ(startRecords(), QStringList{failure});
    cycle.CallBackThreadDB(checked);
    EXPECT_EQ(startRecords(),
              (QStringList{failure, QStringLiteral("3 sent Démarrage avec la session en place")}));
}

TEST_F(Reports, TheFirstReportThatGotThroughWritesTheIdentityAndSetsTheLogsStore) {
    state.FDBFirstPass = true;
    state.BackRestRunning = kRunUnknown;
    // A first pass refused by the server: nothing written, still a first pass, tmDB on.
    cycle.CallBackThreadDB(refused());
    EXPECT_TRUE(settings.readIdentity().guid.isEmpty());
    EXPECT_TRUE(state.FDBFirstPass);
    EXPECT_TRUE(tmDB.enabled());

    tmDB.setEnabled(false);
    cycle.CallBackThreadDB(through());
    const TBaseIdentity written = settings.readIdentity();
    EXPECT_EQ(written.guid, QStringLiteral("{GUID-0042}"));
    EXPECT_EQ(written.basMagId, QStringLiteral("42"));
    EXPECT_EQ(written.basId, QStringLiteral("1001"));
    EXPECT_EQ(LogEngine().Ref(), QStringLiteral("{GUID-0042}"));
    EXPECT_EQ(LogEngine().Mag(), QStringLiteral("42"));
    EXPECT_FALSE(state.FDBFirstPass);
    // Still unknown whether a backup/restore runs: on, because it was the first.
    EXPECT_TRUE(tmDB.enabled());

    // Later reports: off while a backup/restore runs (or is not known), on otherwise.
    const struct {
        TRunFlag backRestRunning;
        bool enabled;
    } cases[] = {{kRunUnknown, false}, {kRunYes, false}, {kRunNo, true}};
    for (const auto& c : cases) {
        tmDB.setEnabled(false);
        state.BackRestRunning = c.backRestRunning;
        cycle.CallBackThreadDB(through());
        EXPECT_EQ(tmDB.enabled(), c.enabled) << c.backRestRunning;
    }
}

TEST_F(Reports, AFirstPassCutShortKeepsTheSettingsGuidAndTheNextPassIsAFirstPassAgain) {
    // The identity of the settings file, read at the start.
    ASSERT_TRUE(settings.writeIdentity(
        {QStringLiteral("{GUID-0042}"), QStringLiteral("42"), QStringLiteral("1001")}));
    cycle.ReadSettings();
    LogEngine().setRef(state.BasGUID);
    state.FDBFirstPass = true;
    state.BackRestRunning = kRunUnknown;
    tmDB.setEnabled(false);
    // The server restarted in the middle of the pass: an error without a flag word, after the
    // launch row and before the first pass's steps were all read.
    TDBInfos cut;
    cut.FFirstPass = true;
    cut.LaunchRead = true;
    cut.Error = QStringLiteral("connection lost to database");
    cycle.CallBackThreadDB(cut);
    EXPECT_EQ(state.BasGUID, QStringLiteral("{GUID-0042}"));
    EXPECT_EQ(settings.readIdentity().guid, QStringLiteral("{GUID-0042}"));
    EXPECT_EQ(LogEngine().Ref(), QStringLiteral("{GUID-0042}"));
    EXPECT_TRUE(state.FDBFirstPass);
    EXPECT_TRUE(tmDB.enabled());

    // The next pass reads the base through: it hands the base's identity over.
    state.BasGUID = QStringLiteral("{GUID-BASE}");
    tmDB.setEnabled(false);
    cycle.CallBackThreadDB(through());
    EXPECT_FALSE(state.FDBFirstPass);
    EXPECT_EQ(settings.readIdentity().guid, QStringLiteral("{GUID-BASE}"));
    EXPECT_EQ(LogEngine().Ref(), QStringLiteral("{GUID-BASE}"));
}

TEST_F(FailingReports, AFailedDatabaseReportLeavesTheMonitorOff) {
    for (const TTile tile : {tileBackupRestore, tileHeartBeat, tileReplication})
        failingBoard.setTileVisible(tile, true);
    state.FDBFirstPass = false;
    state.BackRestRunning = kRunNo;
    failingBoard.failing = true;
    failingCycle.CallBackThreadDB(through());
    EXPECT_FALSE(tmDB.enabled());
    EXPECT_TRUE(logged(QStringLiteral("Main"), QStringLiteral("Log"),
                       QStringLiteral("CallBackThreadDBError")));
}

TEST_F(Reports, TheServiceAndBiTilesReportTheirState) {
    board.setTileVisible(tileServiceZuna, true);
    board.setLevel(tileServiceZuna, logInfo);
    board.setInfoValue1(tileServiceZuna, QStringLiteral("Service ZUNA OK"));
    // Hidden: its three reports say nothing.
    board.setTileVisible(tileBI, false);
    board.setLevel(tileBI, logEmergency);
    systemReport();
    const auto zuna = records(QStringLiteral("ServiceZuna"), QStringLiteral("Status"));
    ASSERT_EQ(zuna.size(), 1);
    EXPECT_EQ(zuna.at(0).value, QStringLiteral("Service ZUNA OK"));
    EXPECT_TRUE(zuna.at(0).toServer);
    for (const SentRecord& record : records())
        EXPECT_NE(record.module, QStringLiteral("BI"));

    // Shown: its status without value, its last attempt and its last success.
    const qsizetype before = records().size();
    board.setTileVisible(tileBI, true);
    board.setLevel(tileBI, logWarning);
    board.setInfoValue1(tileBI, QStringLiteral("2026-12-14T03:00:00"));
    board.setInfoValue2(tileBI, QStringLiteral("2026-12-15T03:00:00"));
    systemReport();
    QList<SentRecord> status, last, lastOk;
    for (const SentRecord& record : records().mid(before)) {
        if (record.module != QLatin1String("BI"))
            continue;
        (record.key == QLatin1String("Status")    ? status
         : record.key == QLatin1String("DteLast") ? last
                                                  : lastOk)
            .append(record);
    }
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.at(0).value, QString());
    EXPECT_EQ(status.at(0).level, logWarning);
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.at(0).value, QStringLiteral("2026-12-15T03:00:00"));
    ASSERT_EQ(lastOk.size(), 1);
    EXPECT_EQ(lastOk.at(0).value, QStringLiteral("2026-12-14T03:00:00"));
}

TEST_F(FailingReports, AFailedSystemReportStopsAtItsStepAndTheMonitorGoesOn) {
    failingBoard.setTileVisible(tileServiceZuna, true);
    state.FTimerFirstPass = true;
    state.FDateLastBaseSizesArchivage = 0;
    tmWMI.setEnabled(false);
    failingBoard.failing = true;
    failingCycle.CallBackThreadWMI();
    // The tile reports failed: the daily report, the width and the first-report flag wait for
    // the next report; the monitor is on again.
    EXPECT_TRUE(tmWMI.enabled());
    EXPECT_EQ(failingBoard.adjustWidthCalls(), 0);
    EXPECT_TRUE(state.FTimerFirstPass);
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, 0);

    failingBoard.failing = false;
    failingCycle.CallBackThreadWMI();
    EXPECT_EQ(failingBoard.adjustWidthCalls(), 1);
    EXPECT_FALSE(state.FTimerFirstPass);
    EXPECT_EQ(state.FDateLastBaseSizesArchivage, dayNumber(at(15, 10, 0)));
}

TEST_F(Reports, TheMetricsFileFollowsTheReportsAtMostOncePerSpacingAndIsNeverLeftBehind) {
    QTemporaryDir metrics;
    ASSERT_TRUE(metrics.isValid());
    cycle.metrics().setFolder(metrics.path());
    cycle.metricsSpacing() = MetricsWriteSpacing(300);
    const QString file = QDir(metrics.path()).filePath(QStringLiteral("launcher_zuna.prom"));
    const auto heartbeatLevel = [&file]() -> std::optional<double> {
        QFile text(file);
        if (!text.open(QIODevice::ReadOnly))
            return std::nullopt;
        return valueOf(parseExposition(text.readAll()), QStringLiteral("launcher_zuna_tile_level"),
                       {{QStringLiteral("index"), QString::number(tileHeartBeat)}});
    };

    cycle.tmSTARTEDTimer();
    EXPECT_EQ(heartbeatLevel(), double(logWarning));

    // A report right after it: the file waits for the spacing's end...
    manual.advanceMs(100);
    board.setLevel(tileHeartBeat, logError);
    cycle.tmSTARTEDTimer();
    QCoreApplication::processEvents();
    EXPECT_EQ(heartbeatLevel(), double(logWarning));
    // ...and a further one changes nothing of that.
    board.setLevel(tileHeartBeat, logCritical);
    cycle.tmSTARTEDTimer();

    // Then it shows the board as it stands, without any further report.
    manual.advanceMs(200);
    const QDeadlineTimer deadline(5000);
    while (heartbeatLevel() != double(logCritical) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_EQ(heartbeatLevel(), double(logCritical));

    // Once stopped, a waiting write is not made.
    manual.advanceMs(100);
    board.setLevel(tileHeartBeat, logInfo);
    cycle.tmSTARTEDTimer();
    cycle.requestStop();
    manual.advanceMs(1000);
    QThread::msleep(400);
    QCoreApplication::processEvents();
    EXPECT_EQ(heartbeatLevel(), double(logCritical));
}

// The metrics file as the cycle keeps it: the board's shown tiles as they are, the passes' ends
// and durations on the clock, the settings' last runs and what the passes read in Unix seconds,
// values kept across a pass that failed, and the file written readable by node_exporter, its
// failures logged once and its recovery too.
#include "MetricsTestSupport.h"
#include "TestLogEngine.h"

#include "common/Clock.h"
#include "core/PlainBoard.h"
#include "cycle/MetricsFile.h"
#include "dbmonitor/uThreadDB.h"
#include "eventlog/Cp1252.h"
#include "sysmonitor/uThreadWMI.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <tuple>

using namespace zuna;
using namespace zuna::test;

namespace {

// Unix seconds of a local date and time, as Qt reads the machine's zone.
double unix(const QDate& date, const QTime& time) {
    return double(QDateTime(date, time).toMSecsSinceEpoch()) / 1000.0;
}

TDateTime local(const QDate& date, const QTime& time) {
    return fromQDateTime(QDateTime(date, time));
}

const QDate kDay(2026, 3, 10);

// A database pass that got through, with its history and key range.
TDBInfos readDatabase() {
    TDBInfos infos;
    infos.FHisto = THistoEvents(4);
    THistoEvent& backup = infos.FHisto[histoBackupRestore];
    backup.lastSuccess = local(kDay.addDays(-1), QTime(23, 6, 52));
    backup.lastAttempt = local(kDay.addDays(-1), QTime(23, 0));
    infos.FHisto[histoHeartbeat].DATE = local(kDay, QTime(13, 55));
    infos.FHisto[histoReplication].lastPush = local(kDay, QTime(13, 40));
    infos.FHisto[histoReplication].lastPull = 0;
    infos.FKInfos = CalcKInfos(QStringLiteral("[42M_43M]"), 42615000, local(kDay, QTime(14, 0)));
    return infos;
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The values of the records logged under module "Metrics".
QStringList metricsRecords(const TLog& engine) {
    QStringList values;
    for (const TLogItem& item : engine.pendingItems()) {
        if (QString::fromLatin1(item.mdl.bytes()) == QLatin1String("Metrics")) {
            for (int i = 0; i < item.nb; ++i)
                values.append(QString::number(item.lvl) + QLatin1Char(' ') +
                              fromCp1252(item.val.bytes()));
        }
    }
    return values;
}

} // namespace

TEST(MetricsFile, TheTilesAreTheBoardsShownOnesAsTheyStand) {
    TPlainBoard board;
    TSupervisorState state;
    QTemporaryDir dir;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    board.setLevel(tileReplication, logError);
    board.setTileVisible(tileAutresInfos, false);
    board.setTileVisible(tileBI, true);
    board.setLevel(tileBI, logEmergency);
    board.setTitle(tileJava, QStringLiteral("Java 17.0.2"));

    QList<MetricsSnapshot::Tile> expected;
    for (int tile = 0; tile < kTileCount; ++tile) {
        if (board.tileVisible(tile))
            expected.append({tile, board.title(tile), int(board.level(tile))});
    }
    // The board at start shows 13 tiles; one hidden, one shown since.
    ASSERT_EQ(expected.size(), 13);
    const MetricsSnapshot s = MetricsFile().snapshot(state, board, settings);
    ASSERT_EQ(s.tiles.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected.at(i).index);
        EXPECT_EQ(s.tiles.at(i).index, expected.at(i).index);
        EXPECT_EQ(s.tiles.at(i).caption, expected.at(i).caption);
        EXPECT_EQ(s.tiles.at(i).level, expected.at(i).level);
    }
    const auto levelOf = [&s](int index) {
        for (const MetricsSnapshot::Tile& tile : s.tiles) {
            if (tile.index == index)
                return tile.level;
        }
        return -1;
    };
    EXPECT_EQ(levelOf(tileReplication), 6);
    EXPECT_EQ(levelOf(tileBI), 8);
    EXPECT_EQ(levelOf(tileAutresInfos), -1);
    EXPECT_EQ(levelOf(tileDisques), 4);
    EXPECT_EQ(s.tiles.at(2).caption, QStringLiteral("Java 17.0.2"));
}

TEST(MetricsFile, PassesRunsAndReadingsInUnixSeconds) {
    ManualClock manual(local(kDay, QTime(14, 0)));
    ScopedClock installed(manual);
    TestLogEngine log;
    TPlainBoard board;
    TSupervisorState state;
    state.FStartTime = local(kDay, QTime(9, 30, 15));
    state.BasGUID = QStringLiteral("{GUID}");
    state.BasMAGID = QStringLiteral("42");
    QTemporaryDir dir;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("Verification"),
                                      local(kDay.addDays(-1), QTime(22, 30))));
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), local(kDay, QTime(0, 15))));

    MetricsFile metrics;
    metrics.setVersion(QStringLiteral("1.0.0.1"));
    const quint64 started = manual.tickMs();
    manual.advanceMs(1500);
    metrics.passEnded(MetricsMonitor::System, started, false);
    manual.advanceMs(500);
    metrics.passEnded(MetricsMonitor::Database, manual.tickMs() - 250, true);
    metrics.databaseRead(readDatabase());
    TWMIPassResult system;
    system.DRIVES = TDrives{{QString(), QStringLiteral("/"), QString(), QStringLiteral("1000"),
                             QString(), QStringLiteral("4000")},
                            // Numbers that cannot be read: the disk is left out.
                            {QString(), QStringLiteral("/mnt/odd"), QString(),
                             QStringLiteral("beaucoup"), QString(), QStringLiteral("10")}};
    system.Base0Size = 5000;
    metrics.systemRead(system);
    // Records for the servers, waiting on the send list.
    log.engine().Open();
    for (int i = 0; i < 2; ++i)
        log.engine().Log(QStringLiteral("Main"), QStringLiteral("Status"),
                         QStringLiteral("à envoyer %1").arg(i), logWarning, true, 0, ltServer);
    log.engine().getNewItems();
    ASSERT_EQ(log.engine().recordsWaitingToSend(), 2u);

    const MetricsSnapshot s = metrics.snapshot(state, board, settings);
    EXPECT_EQ(s.guid, QStringLiteral("{GUID}"));
    EXPECT_EQ(s.store, QStringLiteral("42"));
    EXPECT_EQ(s.version, QStringLiteral("1.0.0.1"));
    EXPECT_EQ(s.startTime, unix(kDay, QTime(9, 30, 15)));
    ASSERT_EQ(s.passes.size(), 2);
    // In the monitors' order, whatever the order of their reports.
    EXPECT_EQ(s.passes.at(0).monitor, QStringLiteral("database"));
    EXPECT_EQ(s.passes.at(0).endTime, unix(kDay, QTime(14, 0, 2)));
    EXPECT_EQ(s.passes.at(0).durationSeconds, 0.25);
    EXPECT_TRUE(s.passes.at(0).success);
    EXPECT_EQ(s.passes.at(1).monitor, QStringLiteral("system"));
    EXPECT_EQ(s.passes.at(1).endTime, unix(kDay, QTime(14, 0, 1, 500)));
    EXPECT_EQ(s.passes.at(1).durationSeconds, 1.5);
    EXPECT_FALSE(s.passes.at(1).success);
    EXPECT_EQ(s.recordsWaiting, 2);
    EXPECT_EQ(s.backupRestoreLastSuccess, unix(kDay.addDays(-1), QTime(23, 6, 52)));
    EXPECT_EQ(s.backupRestoreLastAttempt, unix(kDay.addDays(-1), QTime(23, 0)));
    EXPECT_EQ(s.replicationLastHeartbeat, unix(kDay, QTime(13, 55)));
    EXPECT_EQ(s.replicationLastPush, unix(kDay, QTime(13, 40)));
    // Read, and never: 0.
    EXPECT_EQ(s.replicationLastPull, 0.0);
    ASSERT_TRUE(s.keyRangeUsedPercent);
    EXPECT_DOUBLE_EQ(*s.keyRangeUsedPercent, 615000.0 / 999999.0 * 100.0);
    EXPECT_EQ(s.verificationLastRun, unix(kDay.addDays(-1), QTime(22, 30)));
    EXPECT_EQ(s.cleanupLastSuccess, unix(kDay, QTime(0, 15)));
    EXPECT_EQ(s.closingLastAttempt, 0.0);
    ASSERT_EQ(s.disks.size(), 1);
    EXPECT_EQ(s.disks.at(0).mountPoint, QStringLiteral("/"));
    EXPECT_EQ(s.disks.at(0).freeBytes, 1000);
    EXPECT_EQ(s.disks.at(0).sizeBytes, 4000);
    EXPECT_EQ(s.databaseSizeBytes, 5000);
}

TEST(MetricsFile, WhatAPassReadIsKeptWhenTheNextOneFails) {
    TPlainBoard board;
    TSupervisorState state;
    QTemporaryDir dir;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    MetricsFile metrics;
    // Nothing read yet: unknown, not 0.
    MetricsSnapshot s = metrics.snapshot(state, board, settings);
    EXPECT_FALSE(s.backupRestoreLastSuccess);
    EXPECT_FALSE(s.keyRangeUsedPercent);
    EXPECT_FALSE(s.databaseSizeBytes);
    EXPECT_TRUE(s.disks.isEmpty());
    EXPECT_TRUE(s.passes.isEmpty());

    metrics.databaseRead(readDatabase());
    TWMIPassResult system;
    system.DRIVES = TDrives{{QString(), QStringLiteral("/"), QString(), QStringLiteral("1000"),
                             QString(), QStringLiteral("4000")}};
    system.Base0Size = 5000;
    metrics.systemRead(system);

    // A database that could not be reached and a disk query that failed change nothing; a
    // database file that is gone is no size at all.
    TDBInfos failed;
    failed.FFailConnection = true;
    metrics.databaseRead(failed);
    TDBInfos unread; // no history: the pass did not get to it
    metrics.databaseRead(unread);
    TWMIPassResult noDisks;
    noDisks.Base0Size = 0;
    metrics.systemRead(noDisks);
    s = metrics.snapshot(state, board, settings);
    ASSERT_TRUE(s.backupRestoreLastSuccess);
    EXPECT_GT(*s.backupRestoreLastSuccess, 1e9);
    ASSERT_TRUE(s.keyRangeUsedPercent);
    EXPECT_EQ(s.disks.size(), 1);
    EXPECT_FALSE(s.databaseSizeBytes);

    // A later pass without the key generator's row leaves the range unknown.
    TDBInfos noRange = readDatabase();
    noRange.FKInfos = TKInfos();
    metrics.databaseRead(noRange);
    EXPECT_FALSE(metrics.snapshot(state, board, settings).keyRangeUsedPercent);
}

TEST(MetricsFile, WithoutAFolderNoFileIsWritten) {
    TPlainBoard board;
    TSupervisorState state;
    QTemporaryDir dir;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    MetricsFile metrics;
    EXPECT_TRUE(metrics.path().isEmpty());
    EXPECT_TRUE(metrics.write(state, board, settings));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(MetricsFile, TheFileIsReadableByOthersAndAFailureIsLoggedOnceUntilItChanges) {
    TestLogEngine log;
    log.engine().Open();
    TPlainBoard board;
    TSupervisorState state;
    state.BasGUID = QStringLiteral("{GUID}");
    QTemporaryDir dir;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    const QString folder = dir.filePath(QStringLiteral("node-exporter"));
    MetricsFile metrics;
    metrics.setFolder(folder);
    EXPECT_EQ(metrics.path(), folder + QStringLiteral("/launcher_zuna.prom"));

    // The folder does not exist: three failed writes, one record.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(metrics.write(state, board, settings));
    QStringList records = metricsRecords(log.engine());
    ASSERT_EQ(records.size(), 1) << records.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(records.at(0).startsWith(QStringLiteral("6 Echec de l'écriture du fichier des "
                                                        "métriques ") +
                                         metrics.path()))
        << records.at(0).toStdString();

    // Once it exists: written, readable by the collector's account, nothing left beside it.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(metrics.write(state, board, settings));
    EXPECT_TRUE(metrics.write(state, board, settings));
    EXPECT_EQ(modeOf(metrics.path()), mode_t(0644));
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("launcher_zuna.prom")});
    const QList<MetricSample> samples = parseExposition(readAll(metrics.path()));
    EXPECT_EQ(samplesOf(samples, QStringLiteral("launcher_zuna_tile_level")).size(), 13);
    records = metricsRecords(log.engine());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(1),
              QStringLiteral("3 Fichier des métriques de nouveau écrit : ") + metrics.path());

    // Another failure, for another reason: logged again, and the file written last is kept.
    const QByteArray before = readAll(metrics.path());
    state.BasMAGID = QStringLiteral("43"); // something to write
    ImmutableFile unwritable(metrics.path());
    ASSERT_TRUE(unwritable.held()) << "chattr cannot make the metrics file unwritable here";
    EXPECT_FALSE(metrics.write(state, board, settings));
    EXPECT_FALSE(metrics.write(state, board, settings));
    EXPECT_EQ(metricsRecords(log.engine()).size(), 3);
    EXPECT_EQ(readAll(metrics.path()), before);
}

// A write whose text is the file's already writes nothing: the file keeps its inode and its last
// modification; a change is written, and so is a file that went away.
TEST(MetricsFile, NothingIsWrittenWhenTheTextIsTheFilesAlready) {
    TestLogEngine log;
    log.engine().Open();
    TPlainBoard board;
    TSupervisorState state;
    state.BasGUID = QStringLiteral("{GUID}");
    QTemporaryDir dir;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    MetricsFile metrics;
    metrics.setFolder(dir.path());
    const auto stateOf = [&metrics] {
        struct stat info {};
        ::stat(QFile::encodeName(metrics.path()).constData(), &info);
        return std::tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    ASSERT_TRUE(metrics.write(state, board, settings));
    const auto first = stateOf();
    EXPECT_TRUE(metrics.write(state, board, settings));
    EXPECT_EQ(stateOf(), first);

    state.BasMAGID = QStringLiteral("43");
    EXPECT_TRUE(metrics.write(state, board, settings));
    EXPECT_NE(stateOf(), first);
    EXPECT_TRUE(readAll(metrics.path()).contains("store=\"43\""));

    ASSERT_TRUE(QFile::remove(metrics.path()));
    EXPECT_TRUE(metrics.write(state, board, settings));
    EXPECT_TRUE(readAll(metrics.path()).contains("store=\"43\""));
}

TEST(MetricsFile, WritesAreSpacedAndOneAskedTooSoonWaitsForTheSpacingsEnd) {
    MetricsWriteSpacing spacing(15000);
    // {the tick a write is asked at, how long it waits}; a write that goes counts as the last.
    const struct {
        quint64 tick;
        quint64 wait;
    } asks[] = {
        {1000, 0},                 // the first goes at once
        {1001, 14999},             // right after it
        {9000, 7000},              // asked again: still counted from the write, not from the ask
        {15999, 1},    {16000, 0}, // the spacing's end
        {30000, 1000}, {31000, 0}, {100000, 0}, // a write long after the last goes at once
    };
    for (const auto& a : asks)
        EXPECT_EQ(spacing.ask(a.tick), a.wait) << a.tick;
}

// The replication log watcher's runs on real files: what a run reads, which records it sends
// at which level, what tile 1 shows, and where the next run starts.
#include "LogWatchFixture.h"
#include "TestEnv.h"

#include "platform/FileIdentity.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFileInfo>

namespace zuna::test {
namespace {

using logwatch::TLogRunResult;

// The suffixes rise in the order in which the first-run test expects these messages back. The text
// must match the fixture log byte for byte, since records are compared by value.
const QByteArray kPull2 = "Pull data received from central:000:000 on queue default. 12 rows and 3 "
                          "batches were processed.";
const QByteArray kPush3 = "Push data sent to central:000:000. 4 rows and 1 batches were processed.";
const QByteArray kRouting4 = "Routing took longer than expected: 35012 ms";
const QByteArray kRefused5 = "Could not communicate with central:000:000 at "
                             "http://central.vostrel.example:31415/sync/central-000 because: "
                             "Connection refused";
// Neither a pull nor a push message, so no Replication record is expected for it. The word
// "failure" is what gets this information line sent at all.
const QByteArray kGap7 = "failure of gap detection reported on last run, retrying";
// A pull that moved nothing still counts: zero rows and zero batches are expected as both a SymLog
// and a Replication record.
const QByteArray kPull8 = "Pull data received from central:000:000 on queue default. 0 rows and 0 "
                          "batches were processed.";

// The level is an argument because a record carries the highest level its run has reached so far,
// which can be above the level written on its own line.
Record symLog(const QByteArray& key, const QByteArray& value, TLogLevel level) {
    return {"SymLog", key, value, level, ltServer};
}
// The second record a PullService or PushService line gives, with the same text and level as its
// SymLog record and directly after it.
Record status(const QByteArray& value, TLogLevel level) {
    return {"Replication", "Status", value, level, ltServer};
}

// Several tests resume from byte 1247, the exact size of this file, so any edit to the fixture,
// even of its line ends, means changing those numbers too.
QByteArray fixtureLog() {
    return readAll(fixturesDir() + QStringLiteral("/zuna/logs/symmetric.log"));
}

// Reads the settings file itself. savedPosition() can answer from a position held in memory, so it
// cannot prove what text reached the disk.
QString settingsValue(const QString& path, const QString& key) {
    return platform::ProfileFile(path).readString(QStringLiteral("ZUNA"), key);
}

class ThreadLogTest : public LogWatchTest {};

TEST_F(ThreadLogTest, FirstRunReadsTheWholeFileSendsEveryWarningAndErrorAndKeepsWhereItStopped) {
    const QByteArray content = fixtureLog();
    // Stops here if the fixture has changed size, because the positions and the tile hint below
    // are written out as 1247.
    ASSERT_EQ(content.size(), 1247);
    write(content);

    const TLogRunResult result = run();
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.start, 0);
    EXPECT_EQ(result.position, 1247);
    EXPECT_EQ(result.lines, 8);
    EXPECT_EQ(result.matched, 7); // the stack trace's line is not one of the engine's
    // One event is counted per matched line, but only six of the seven lines give the ten records
    // below: two each for the four PullService and PushService lines, one each for RouterService
    // and DataGapFastDetector. The remaining matched line sends nothing.
    EXPECT_EQ(result.eventCount, 7);
    EXPECT_EQ(result.highest, logError);
    // The records carry the highest level of the run so far: after the error, the pull line
    // and the "failure" line go at logError.
    EXPECT_EQ(
        records(),
        (QList<Record>{symLog("PullService", kPull2, logInfo), status(kPull2, logInfo),
                       symLog("PushService", kPush3, logInfo), status(kPush3, logInfo),
                       symLog("RouterService", kRouting4, logWarning),
                       symLog("PushService", kRefused5, logError), status(kRefused5, logError),
                       symLog("DataGapFastDetector", kGap7, logError),
                       symLog("PullService", kPull8, logError), status(kPull8, logError)}));

    // The newest line of level warning or above: the information line that mentions a failure.
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("15/12/2026 10:01"));
    // The number in brackets is where the run stopped, not where the shown line lies: another line
    // follows this one, yet the hint has 1247, the end of the file.
    EXPECT_EQ(board.hint(tileZunaLog), QString::fromLatin1(kGap7) + QStringLiteral(" [1247]"));
    // The tile takes the level of the event it shows, not the run's highest. The failure line
    // counts as logWarning here, although its record went out at logError and result.highest is
    // logError.
    EXPECT_EQ(board.level(tileZunaLog), logWarning);

    // The position in decimal, beside the file's identity.
    EXPECT_TRUE(result.positionSaved);
    EXPECT_EQ(settingsValue(iniPath(), QStringLiteral("LOG_POSITION")), QStringLiteral("1247"));
    const TLogPosition saved = savedPosition();
    EXPECT_EQ(saved.offset, 1247);
    EXPECT_TRUE(saved.fileKnown);
    // The identity is taken afresh from the log on disk, so the saved device and inode are checked
    // against the file itself and not against what the run reported.
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto identity = platform::fileIdentity(file);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(saved.device, identity->device);
    EXPECT_EQ(saved.inode, identity->inode);
}

TEST_F(ThreadLogTest, ANextRunReadsOnlyWhatWasAppendedAndLeavesTheTileWithoutNewLines) {
    write(fixtureLog());
    run();
    // Taking the records also empties the list; without this call the first run's records would
    // still be there when the second run is checked.
    records();

    // Marker values that no line of the log could produce, so a run that touched the tile would
    // show.
    board.setDetail(tileZunaLog, QStringLiteral("avant"));
    board.setHint(tileZunaLog, QStringLiteral("avant"));
    board.setLevel(tileZunaLog, logCritical);
    TLogRunResult result = run();
    EXPECT_EQ(result.start, 1247);
    EXPECT_EQ(result.position, 1247);
    EXPECT_EQ(result.lines, 0);
    EXPECT_TRUE(result.events.isEmpty());
    // False here means no write was needed, not that one failed: the position did not move.
    EXPECT_FALSE(result.positionSaved);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("avant"));
    EXPECT_EQ(board.hint(tileZunaLog), QStringLiteral("avant"));
    EXPECT_EQ(board.level(tileZunaLog), logCritical);

    // The two lines differ on purpose: a PushService information line gives two records, while a
    // RouterService one without a failure gives none, yet still counts as read and can take the
    // tile.
    const QByteArray added =
        logLine("2026-12-15 10:02:00,000", "INFO", "PushService", "Push data sent, run 2") +
        logLine("2026-12-15 10:02:30,500", "INFO", "RouterService", "Routed 3 batches");
    append(added);
    result = run();
    EXPECT_EQ(result.start, 1247);
    EXPECT_EQ(result.position, 1247 + added.size());
    EXPECT_EQ(result.lines, 2);
    // A new run starts again from logInfo.
    EXPECT_EQ(records(), (QList<Record>{symLog("PushService", "Push data sent, run 2", logInfo),
                                        status("Push data sent, run 2", logInfo)}));
    // Information only: the newest line.
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("15/12/2026 10:02"));
    EXPECT_EQ(board.hint(tileZunaLog),
              QStringLiteral("Routed 3 batches [%1]").arg(1247 + added.size()));
    EXPECT_EQ(board.level(tileZunaLog), logInfo);
    EXPECT_EQ(savedPosition().offset, 1247 + added.size());
}

TEST_F(ThreadLogTest, AMissingLogChangesNothing) {
    LauncherSettings settings(iniPath());
    // Offset, file known, device, inode. A position is stored first so that the byte comparison
    // below would catch a run that reset or rewrote it when the log is absent.
    ASSERT_TRUE(settings.writeLogPosition({123, true, 7, 8}));
    const QByteArray before = readAll(iniPath());
    board.setDetail(tileZunaLog, QStringLiteral("avant"));
    board.setLevel(tileZunaLog, logWarning);

    const TLogRunResult result = run();
    EXPECT_FALSE(result.opened);
    EXPECT_FALSE(result.positionSaved);
    EXPECT_TRUE(result.events.isEmpty());
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(readAll(iniPath()), before);
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("avant"));
    EXPECT_EQ(board.level(tileZunaLog), logWarning);
}

TEST_F(ThreadLogTest, ARunAskedToStopEndsBeforeReadingAndKeepsItsPlace) {
    write(fixtureLog());
    // Built by hand because the stop request has to come between construction and Execute().
    // Execute() must honour a request made before it starts, not clear it.
    logwatch::TThreadLOG pass(kGuid, logPath(), iniPath(), board);
    pass.requestStop();
    pass.Execute();
    EXPECT_EQ(pass.result().lines, 0);
    EXPECT_EQ(pass.result().position, 0);
    EXPECT_TRUE(records().isEmpty());
    // Nothing was stored, so the offset reads as zero and the following run starts at the first
    // line.
    EXPECT_EQ(savedPosition().offset, 0);
    // The next run reads it all.
    EXPECT_EQ(run().lines, 8);
}

TEST_F(ThreadLogTest, APathThatIsAFolderChangesNothing) {
    // A folder takes the log's name, so the path exists but cannot be read as a log. It must end
    // like a missing file, without even creating the settings file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("symmetric.log")));
    const TLogRunResult result = run();
    EXPECT_FALSE(result.opened);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_FALSE(QFile::exists(iniPath()));
}

// The failure is the board's business (the cycle's check of the writes, once per change), not a
// record of every run; the lines go out all the same.
TEST_F(ThreadLogTest, ASettingsFileThatCannotBeWrittenGoesToTheWriteHealthAndTheLinesStillGoOut) {
    write(logLine("2026-12-15 10:00:00,000", "WARN", "RouterService", "Slow"));
    // The parent folder does not exist, so the write fails whatever rights the user running the
    // tests has.
    const QString unwritable = dir.filePath(QStringLiteral("no-such-folder/launcher-zuna.ini"));
    logwatch::TThreadLOG pass(kGuid, logPath(), unwritable, board);
    pass.Execute();
    pass.Display();
    EXPECT_FALSE(pass.result().positionSaved);
    // The run's own position still moves to the end of the log; only storing it failed.
    EXPECT_EQ(pass.result().position, QFileInfo(logPath()).size());
    // Exactly one record: the failed write must not add one of its own.
    EXPECT_EQ(records(), QList<Record>{symLog("RouterService", "Slow", logWarning)});
    const auto problem = LogEngine().writeHealth().problem(TWriteTarget::Settings);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->path, unwritable);
    EXPECT_FALSE(problem->reason.isEmpty());
    EXPECT_EQ(board.hint(tileZunaLog), QStringLiteral("Slow [%1]").arg(pass.result().position));
}

TEST_F(ThreadLogTest, AFileCutShorterThanThePositionIsReadFromItsStart) {
    write(fixtureLog());
    run();
    records();
    // The same file (same inode), emptied and written again.
    const QByteArray shorter =
        logLine("2026-12-16 00:00:01,000", "WARN", "RouterService", "First line again") +
        logLine("2026-12-16 00:00:02,000", "INFO", "PullService", "Pulled again");
    // Truncating keeps the inode, so the file's identity still matches and only the size, now
    // below the saved 1247, tells the run to start over.
    write(shorter, QIODevice::WriteOnly | QIODevice::Truncate);
    // The test depends on this: with 1247 bytes or more, the size would no longer show that the
    // file was cut.
    ASSERT_LT(shorter.size(), 1247);

    const TLogRunResult result = run();
    EXPECT_EQ(result.start, 0);
    EXPECT_EQ(result.position, shorter.size());
    EXPECT_EQ(records(), (QList<Record>{symLog("RouterService", "First line again", logWarning),
                                        symLog("PullService", "Pulled again", logWarning),
                                        status("Pulled again", logWarning)}));
    EXPECT_EQ(board.hint(tileZunaLog), QStringLiteral("First line again [%1]").arg(shorter.size()));
    EXPECT_EQ(savedPosition().offset, shorter.size());
}

TEST_F(ThreadLogTest, AfterAnErrorThePushStatusLinesOfTheSameRunGoAtErrorLevel) {
    // The last line is information from another component. The error before it raises the level of
    // records that are sent, but does not cause this line to be sent.
    write(logLine("2026-12-15 11:00:00,000", "ERROR", "RouterService", "Routing failed") +
          logLine("2026-12-15 11:00:01,000", "INFO", "PushService", "Push data sent") +
          logLine("2026-12-15 11:00:02,000", "INFO", "StatisticManager", "Statistics flushed"));
    run();
    EXPECT_EQ(records(), (QList<Record>{symLog("RouterService", "Routing failed", logError),
                                        symLog("PushService", "Push data sent", logError),
                                        status("Push data sent", logError)}));
    // The error is the newest line of level warning or above.
    EXPECT_EQ(board.hint(tileZunaLog).left(15), QStringLiteral("Routing failed "));
    EXPECT_EQ(board.level(tileZunaLog), logError);
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("15/12/2026 11:00"));
}

TEST_F(ThreadLogTest, TheTileShowsTheNewestWarningOverLaterInformation) {
    const QByteArray content =
        logLine("2026-12-15 12:00:00,000", "WARN", "RouterService", "Old warning") +
        logLine("2026-12-15 12:05:00,000", "WARN", "PurgeService", "Newest warning") +
        logLine("2026-12-15 12:10:00,000", "INFO", "RouterService", "Later information") +
        logLine("2026-12-15 12:15:00,000", "INFO", "PullService", "Latest pull");
    write(content);
    const TLogRunResult result = run();
    // Four lines leave two events: the newest of level warning or above, then the newest
    // information. 12:05 replaces 12:00 and 12:15 replaces 12:10. The size is asserted first
    // because at() needs both entries.
    ASSERT_EQ(result.events.size(), 2);
    EXPECT_EQ(result.events.at(0).TEXT, QStringLiteral("Newest warning"));
    EXPECT_EQ(result.events.at(1).TEXT, QStringLiteral("Latest pull"));
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("15/12/2026 12:05"));
    EXPECT_EQ(board.hint(tileZunaLog), QStringLiteral("Newest warning [%1]").arg(content.size()));
    EXPECT_EQ(board.level(tileZunaLog), logWarning);
}

// Calls ShowLastEvent directly with hand-made events, so the choice is tested without a log, a run
// or a settings file.
TEST(ShowLastEvent, ChoosesTheNewestWarningOrElseTheNewestEventAndLeavesTheTileWithoutOne) {
    const TDateTime noon = encodeDateTime(2026, 12, 15, 12, 0, 0);
    const TDateTime one = encodeDateTime(2026, 12, 15, 13, 7, 0);
    struct Case {
        const char* name;
        logwatch::TLogEvents events;
        QString detail;
        QString hint;
        TLogLevel level;
    };
    // Once an event reaches logWarning, time decides and not severity: in the third row the
    // warning of 13:07 wins over the error of 12:00. The last row expects the values set
    // beforehand, since an empty list must leave the tile alone.
    const Case cases[] = {
        {"information only: the newest",
         {{noon, QStringLiteral("a"), logInfo}, {one, QStringLiteral("b"), logInfo}},
         QStringLiteral("15/12/2026 13:07"),
         QStringLiteral("b [42]"),
         logInfo},
        {"an error before information",
         {{noon, QStringLiteral("a"), logError}, {one, QStringLiteral("b"), logInfo}},
         QStringLiteral("15/12/2026 12:00"),
         QStringLiteral("a [42]"),
         logError},
        {"the newest of two warnings",
         {{noon, QStringLiteral("a"), logError}, {one, QStringLiteral("b"), logWarning}},
         QStringLiteral("15/12/2026 13:07"),
         QStringLiteral("b [42]"),
         logWarning},
        {"no event", {}, QStringLiteral("before"), QStringLiteral("before"), logCritical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh board for each row, so nothing shown by one case can satisfy the next.
        TPlainBoard board;
        board.setDetail(tileZunaLog, QStringLiteral("before"));
        board.setHint(tileZunaLog, QStringLiteral("before"));
        // No event in the table has this level, so finding it afterwards means the tile was left
        // as it was.
        board.setLevel(tileZunaLog, logCritical);
        // The 42 is an arbitrary position that should appear only between the brackets of the
        // hint.
        logwatch::ShowLastEvent(c.events, 42, board);
        EXPECT_EQ(board.detail(tileZunaLog), c.detail);
        EXPECT_EQ(board.hint(tileZunaLog), c.hint);
        EXPECT_EQ(board.level(tileZunaLog), c.level);
        // No other tile is touched.
        EXPECT_EQ(board.detail(tileServiceZuna), QString());
    }
}

} // namespace
} // namespace zuna::test

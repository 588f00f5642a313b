// Where a run of the log watcher starts and stops: only whole lines, a position beyond 32 bits,
// reads of bounded size, a rotated file, and a log written while it is read.
#include "LogWatchFixture.h"
#include "ReplicationLog.h"
#include "TestEnv.h"

#include "platform/FileIdentity.h"
#include "platform/ProfileFile.h"

#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <string>

namespace zuna::test {
namespace {

using logwatch::TLogRunResult;
using logwatch::TThreadLOG;

Record symLog(const QByteArray& key, const QByteArray& value, TLogLevel level) {
    return {"SymLog", key, value, level, ltServer};
}

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The records the numbered lines [first, end) of the generated log give, each run starting at
// logInfo; only module, key and value are compared (the level depends on where runs start).
QList<Record> expectedRecords(std::uint64_t first, std::uint64_t end) {
    QList<Record> out;
    for (std::uint64_t n = first; n < end; ++n) {
        const ReplicationLogLine line = replicationLogLine(n);
        if (line.level.empty())
            continue;
        const bool service = line.component == "PullService" || line.component == "PushService";
        const bool failure = line.message.find("failure") != std::string::npos;
        if (line.level != "INFO" || service || failure)
            out.append({"SymLog", bytesOf(line.component), bytesOf(line.message), logNone});
        if (service)
            out.append({"Replication", "Status", bytesOf(line.message), logNone});
    }
    return out;
}

QList<Record> withoutLevels(QList<Record> records) {
    for (Record& r : records)
        r.level = logNone;
    return records;
}

class ReadPositionTest : public LogWatchTest {
protected:
    platform::TFileIdentity identityOfLog() {
        QFile file(logPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const auto identity = platform::fileIdentity(file);
        EXPECT_TRUE(identity.has_value());
        return identity.value_or(platform::TFileIdentity{});
    }
};

TEST_F(ReadPositionTest, ALineStillBeingWrittenIsLeftWholeForTheNextRun) {
    const QByteArray first =
        logLine("2026-12-15 10:00:00,000", "WARN", "RouterService", "Complete line");
    const QByteArray half = "2026-12-15 10:00:01,000 WARN [magasin-0042] [Pus";
    write(first + half);

    TLogRunResult result = run();
    EXPECT_EQ(result.position, first.size());
    EXPECT_EQ(result.lines, 1);
    EXPECT_EQ(records(), (QList<Record>{symLog("RouterService", "Complete line", logWarning)}));
    EXPECT_EQ(savedPosition().offset, first.size());

    // The writer finishes the line: the next run reads it whole.
    append("hService] [push-1] Push data sent, 4 rows\n");
    result = run();
    EXPECT_EQ(result.start, first.size());
    EXPECT_EQ(result.lines, 1);
    EXPECT_EQ(records(),
              (QList<Record>{symLog("PushService", "Push data sent, 4 rows", logWarning),
                             {"Replication", "Status", "Push data sent, 4 rows", logWarning}}));
    EXPECT_EQ(board.hint(tileZunaLog),
              QStringLiteral("Push data sent, 4 rows [%1]").arg(result.position));
}

TEST_F(ReadPositionTest, APositionBeyondFourGibibytesIsKeptAndReadFrom) {
    // A sparse file: 5 GiB of hole, then the engine's lines.
    const qint64 hole = 5LL * 1024 * 1024 * 1024;
    {
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(hole));
    }
    const QByteArray lines =
        logLine("2026-12-15 10:00:00,000", "WARN", "RouterService", "Beyond 4 GiB") +
        logLine("2026-12-15 10:00:01,000", "INFO", "PushService", "Pushed beyond 4 GiB");
    append(lines);
    const platform::TFileIdentity identity = identityOfLog();
    LauncherSettings settings(iniPath());
    ASSERT_TRUE(settings.writeLogPosition({hole, true, identity.device, identity.inode}));

    TLogRunResult result = run();
    EXPECT_EQ(result.start, hole);
    EXPECT_EQ(result.position, hole + lines.size());
    EXPECT_EQ(records(),
              (QList<Record>{symLog("RouterService", "Beyond 4 GiB", logWarning),
                             symLog("PushService", "Pushed beyond 4 GiB", logWarning),
                             {"Replication", "Status", "Pushed beyond 4 GiB", logWarning}}));
    EXPECT_EQ(board.hint(tileZunaLog),
              QStringLiteral("Beyond 4 GiB [%1]").arg(hole + lines.size()));
    // Decimal, all 64 bits of it.
    EXPECT_EQ(platform::ProfileFile(iniPath()).readString(QStringLiteral("ZUNA"),
                                                          QStringLiteral("LOG_POSITION")),
              QString::number(hole + lines.size()));

    const QByteArray more = logLine("2026-12-15 10:00:02,000", "ERROR", "PurgeService", "Later");
    append(more);
    result = run();
    EXPECT_EQ(result.start, hole + lines.size());
    EXPECT_EQ(result.lines, 1);
    EXPECT_EQ(records(), (QList<Record>{symLog("PurgeService", "Later", logError)}));
    EXPECT_EQ(savedPosition().offset, hole + lines.size() + more.size());
}

TEST_F(ReadPositionTest, ManyReadsGiveEveryLineOnceWhereverTheReadsCutThem) {
    // Lines of varying length over many reads, and more than the buffer holds.
    std::string content;
    std::uint64_t count = 0;
    while (content.size() < static_cast<std::size_t>(TThreadLOG::kLongestLine) * 5 / 2)
        content += replicationLogLine(count++).text;
    write(bytesOf(content));

    const TLogRunResult result = run();
    EXPECT_EQ(result.position, static_cast<qint64>(content.size()));
    EXPECT_EQ(result.lines, static_cast<qint64>(count));
    EXPECT_EQ(result.cutLines, 0);
    const QList<Record> got = records();
    EXPECT_EQ(result.records, got.size());
    expectSameRecords(withoutLevels(got), expectedRecords(0, count));
    // Once an error was seen, every later record of the run carries logError.
    bool errorSeen = false;
    for (const Record& r : got) {
        if (errorSeen) {
            EXPECT_EQ(r.level, logError);
        }
        errorSeen = errorSeen || r.level == logError;
    }
    EXPECT_TRUE(errorSeen);
}

TEST_F(ReadPositionTest, ALineLongerThanTheBufferIsHandledByItsStartAndTheNextLinesAsUsual) {
    const QByteArray longMessage(3 * TThreadLOG::kLongestLine, 'm');
    const QByteArray longLine =
        logLine("2026-12-15 10:00:00,000", "WARN", "RouterService", longMessage);
    const QByteArray after = logLine("2026-12-15 10:00:01,000", "WARN", "PurgeService", "After");
    write(logLine("2026-12-15 09:59:59,000", "WARN", "PurgeService", "Before") + longLine + after);

    const TLogRunResult result = run();
    EXPECT_EQ(result.cutLines, 1);
    EXPECT_EQ(result.lines, 3);
    EXPECT_EQ(result.position, QFileInfo(logPath()).size());
    const QList<Record> got = records();
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got.at(0), symLog("PurgeService", "Before", logWarning));
    // The long line's start, as far as a record holds it.
    EXPECT_EQ(got.at(1).key, QByteArray("RouterService"));
    EXPECT_EQ(got.at(1).value, QByteArray(255, 'm'));
    // The cut is noted in the local log file.
    EXPECT_EQ(got.at(2).module, QByteArray("SymLog"));
    EXPECT_EQ(got.at(2).key, QByteArray("Log"));
    EXPECT_EQ(got.at(2).dest, ltLocal);
    EXPECT_EQ(got.at(2).level, logWarning);
    EXPECT_TRUE(got.at(2).value.contains("1048576")) << got.at(2).value.constData();
    EXPECT_EQ(got.at(3), symLog("PurgeService", "After", logWarning));
}

TEST_F(ReadPositionTest, ARotatedFileLargerThanTheOldPositionIsReadFromItsStart) {
    std::string old;
    for (std::uint64_t n = 0; n < 50; ++n)
        old += replicationLogLine(n).text;
    write(bytesOf(old));
    run();
    records();
    const platform::TFileIdentity oldIdentity = identityOfLog();

    // The engine starts a new file under the same name, which has already outgrown the old
    // position by the time the watcher looks.
    std::string fresh;
    for (std::uint64_t n = 1000; fresh.size() < old.size() * 2; ++n)
        fresh += replicationLogLine(n).text;
    const QString next = dir.filePath(QStringLiteral("symmetric.log.new"));
    {
        QFile file(next);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytesOf(fresh)), static_cast<qint64>(fresh.size()));
    }
    ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("symmetric.log")),
                              dir.filePath(QStringLiteral("symmetric.log.1"))));
    ASSERT_TRUE(QFile::rename(next, logPath()));
    const platform::TFileIdentity newIdentity = identityOfLog();
    ASSERT_FALSE(newIdentity == oldIdentity);

    const TLogRunResult result = run();
    EXPECT_EQ(result.start, 0);
    EXPECT_EQ(result.position, static_cast<qint64>(fresh.size()));
    std::uint64_t end = 1000;
    for (std::size_t size = 0; size < fresh.size(); ++end)
        size += replicationLogLine(end).text.size();
    expectSameRecords(withoutLevels(records()), expectedRecords(1000, end));
    const TLogPosition saved = savedPosition();
    EXPECT_EQ(saved.offset, static_cast<qint64>(fresh.size()));
    EXPECT_EQ(saved.device, newIdentity.device);
    EXPECT_EQ(saved.inode, newIdentity.inode);
}

TEST_F(ReadPositionTest, APositionSavedWithoutItsFileStillCountsForTheSameFile) {
    // Settings written before the file's identity was kept: the size alone decides.
    std::string content;
    for (std::uint64_t n = 0; n < 20; ++n)
        content += replicationLogLine(n).text;
    write(bytesOf(content));
    platform::ProfileFile settings(iniPath());
    ASSERT_TRUE(settings.writeInteger(QStringLiteral("ZUNA"), QStringLiteral("LOG_POSITION"),
                                      static_cast<qint64>(content.size())));
    const QByteArray added = logLine("2026-12-15 10:00:00,000", "WARN", "RouterService", "New");
    append(added);

    const TLogRunResult result = run();
    EXPECT_EQ(result.start, static_cast<qint64>(content.size()));
    EXPECT_EQ(records(), (QList<Record>{symLog("RouterService", "New", logWarning)}));
    EXPECT_TRUE(savedPosition().fileKnown);
}

TEST_F(ReadPositionTest, ALogWrittenInPiecesWhileRunsFollowEachOtherGivesEveryLineOnce) {
    const std::uint64_t lines = 4000;
    write(QByteArray());
    QProcess writer;
    writer.start(QStringLiteral(ZUNA_LOG_WRITER_EXE),
                 {logPath(), QStringLiteral("0"), QString::number(lines)});
    ASSERT_TRUE(writer.waitForStarted());

    QList<Record> got;
    int runs = 0;
    int runsEndingMidLine = 0;
    for (;;) {
        // One more run once the writer is done, for what it wrote last.
        const bool done = writer.state() == QProcess::NotRunning || writer.waitForFinished(1);
        const TLogRunResult result = run();
        ++runs;
        if (result.position < QFileInfo(logPath()).size())
            ++runsEndingMidLine;
        got += records();
        if (done)
            break;
    }
    ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();

    expectSameRecords(withoutLevels(got), expectedRecords(0, lines));
    EXPECT_EQ(savedPosition().offset, QFileInfo(logPath()).size());
    // The runs did meet the writer in the middle of its work.
    EXPECT_GT(runs, 10);
    EXPECT_GT(runsEndingMidLine, 0);
    RecordProperty("runs", runs);
    RecordProperty("runs_ending_mid_line", runsEndingMidLine);
}

// A settings file that cannot be written (here made immutable, which holds for root too, as a
// read-only file holds for a user): the position is kept in memory by the settings, no line is
// read and sent twice, the failure goes to the write health that the board shows (not logged by
// every run), and the position reaches the file with the first write that can.
TEST_F(ReadPositionTest, AnUnwritableSettingsFileKeepsThePositionInMemory) {
    const QByteArray stamp = "2026-12-15 10:00:00,000";
    write(logLine(stamp, "ERROR", "RouterService", "premier"));
    {
        QFile ini(iniPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[ZUNA]\n");
    }
    ImmutableFile unwritable(iniPath());
    ASSERT_TRUE(unwritable.held()) << "chattr cannot make the settings file unwritable here";
    const auto runOnce = [&] {
        TThreadLOG pass(kGuid, logPath(), iniPath(), board);
        pass.Execute();
        pass.Display();
        return pass.result();
    };
    const WriteHealth& health = LogEngine().writeHealth();

    TLogRunResult result = runOnce();
    EXPECT_FALSE(result.positionSaved);
    EXPECT_EQ(records(),
              (QList<Record>{{"SymLog", "RouterService", "premier", logError, ltServer}}));
    const auto problem = health.problem(TWriteTarget::Settings);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->path, iniPath());

    append(logLine(stamp, "ERROR", "RouterService", "second"));
    result = runOnce();
    // Only the new line.
    EXPECT_EQ(records(),
              (QList<Record>{{"SymLog", "RouterService", "second", logError, ltServer}}));
    result = runOnce();
    EXPECT_TRUE(records().isEmpty());
    // Read back from memory by the program, not in the file.
    EXPECT_EQ(savedPosition().offset, QFileInfo(logPath()).size());
    EXPECT_FALSE(readAll(iniPath()).contains("LOG_POSITION"));

    // Writable again: the next run that moves on saves the position, and the health clears.
    ASSERT_TRUE(unwritable.release());
    append(logLine(stamp, "ERROR", "RouterService", "troisieme"));
    result = runOnce();
    EXPECT_TRUE(result.positionSaved);
    EXPECT_EQ(records(),
              (QList<Record>{{"SymLog", "RouterService", "troisieme", logError, ltServer}}));
    EXPECT_EQ(savedPosition().offset, QFileInfo(logPath()).size());
    EXPECT_FALSE(health.problem(TWriteTarget::Settings));
}

} // namespace
} // namespace zuna::test

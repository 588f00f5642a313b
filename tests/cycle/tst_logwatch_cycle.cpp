// The replication log watcher in the supervision cycle: tmLOG starts a run once the log's path
// and the base's GUID are known, with the timer off until the run's completion.
#include "core/PlainBoard.h"
#include "cycle/SupervisionCycle.h"
#include "logwatch/uThreadLog.h"

#include "TestEnv.h"

#include "TestLogEngine.h"
#include <QFileInfo>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zuna;

namespace {

const QString kGuid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
const QString kShownHint =
    QStringLiteral("failure of gap detection reported on last run, retrying [1247]");

class LogCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(test::fixturesDir() + QStringLiteral("/zuna/logs/symmetric.log"),
                                logPath()));
        tmLOG.setTag(30);
        tmLOG.setInterval(1000);
        tmLOG.setEnabled(true);
    }
    QString logPath() const { return dir.filePath(QStringLiteral("symmetric.log")); }
    QString iniPath() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }

    QTemporaryDir dir;
    test::TestLogEngine log;
    TSupervisorState state;
    TPlainBoard board;
    TTimer tmDB, tmLOG, tmWMI, tmSTARTED;
    LauncherSettings settings{iniPath()};
    TPassSet passes;
    TSupervisionCycle cycle{state, board, {&tmDB, &tmLOG, &tmWMI, &tmSTARTED}, settings, passes};
};

TEST_F(LogCycleTest, NothingStartsUntilBothThePathAndTheGuidAreKnown) {
    const struct {
        const char* name;
        bool path;
        bool guid;
    } cases[] = {{"no path", false, true}, {"no GUID", true, false}, {"neither", false, false}};
    const QString counter = board.statusText(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.ZunaLog = c.path ? logPath() : QString();
        state.BasGUID = c.guid ? kGuid : QString();
        cycle.tmLOGTimer();
        EXPECT_TRUE(tmLOG.enabled());
        EXPECT_EQ(tmLOG.interval(), 1000);
        EXPECT_EQ(board.statusText(2), counter);
        EXPECT_EQ(passes.running(), 0);
        EXPECT_EQ(cycle.FLog, nullptr);
    }
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(LogCycleTest, ARunStartsWithTheTimerOffAndItsCompletionSwitchesTheTimerOnAgain) {
    state.ZunaLog = logPath();
    state.BasGUID = kGuid;
    const int counter = board.statusText(2).toInt();
    cycle.tmLOGTimer();
    EXPECT_FALSE(tmLOG.enabled());
    EXPECT_EQ(tmLOG.interval(), 30000);
    EXPECT_EQ(board.statusText(2).toInt(), counter + 1);
    ASSERT_NE(cycle.FLog, nullptr);
    EXPECT_EQ(cycle.FLog->GUID(), kGuid);
    EXPECT_EQ(cycle.FLog->LogFile(), logPath());
    EXPECT_EQ(cycle.FLog->IniFile(), iniPath());
    EXPECT_EQ(passes.running(), 1);

    ASSERT_TRUE(test::waitFor([&] { return cycle.FLog == nullptr; }, 20000));
    EXPECT_TRUE(tmLOG.enabled());
    EXPECT_EQ(tmLOG.interval(), 30000);
    EXPECT_EQ(passes.running(), 0);
    EXPECT_EQ(board.detail(tileZunaLog), QStringLiteral("15/12/2026 10:01"));
    EXPECT_EQ(board.hint(tileZunaLog), kShownHint);
    EXPECT_EQ(board.level(tileZunaLog), logWarning);
    EXPECT_EQ(settings.readLogPosition().offset, 1247);

    // The next tick starts the next run, which finds nothing new.
    cycle.tmLOGTimer();
    EXPECT_EQ(board.statusText(2).toInt(), counter + 2);
    ASSERT_TRUE(test::waitFor([&] { return cycle.FLog == nullptr; }, 20000));
    EXPECT_TRUE(tmLOG.enabled());
    EXPECT_EQ(board.hint(tileZunaLog), kShownHint);
}

// A settings file the cycle cannot write (made immutable, which holds for root as a read-only
// file does for a user): the next run goes on from where the last one ended, in memory, and
// sends nothing twice.
TEST_F(LogCycleTest, ARunAfterAPositionThatCouldNotBeSavedSendsNothingTwice) {
    qsizetype replicationRecords = 0;
    log.engine().setOnLog([&](TLog*, const TLogItem& item) {
        replicationRecords += item.mdl.bytes() == "SymLog" ? 1 : 0;
    });
    log.engine().setDeboublonage(false);
    log.engine().Open();
    {
        QFile ini(iniPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[ZUNA]\n");
    }
    const test::ImmutableFile unwritable(iniPath());
    ASSERT_TRUE(unwritable.held()) << "chattr cannot make the settings file unwritable here";
    state.ZunaLog = logPath();
    state.BasGUID = kGuid;
    QList<qsizetype> perRun;
    for (int run = 0; run < 2; ++run) {
        cycle.tmLOGTimer();
        ASSERT_TRUE(test::waitFor([&] { return cycle.FLog == nullptr; }, 20000));
        log.engine().getNewItems();
        perRun.append(replicationRecords);
        replicationRecords = 0;
    }
    EXPECT_GT(perRun.at(0), 0);
    EXPECT_EQ(perRun.at(1), 0);
    // Kept in memory for the program, not in the file.
    EXPECT_EQ(settings.readLogPosition().offset, QFileInfo(logPath()).size());
    EXPECT_FALSE(test::readAll(iniPath()).contains("LOG_POSITION"));
}

} // namespace

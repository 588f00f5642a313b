// Crash safety of the pending-record store, on a real process killed at random moments: while
// it appends (the log server refuses everything, as in a long outage) and while it marks what
// was delivered and compacts the store (a server takes every batch, with a small compaction
// threshold). bench_logstore --crash runs the same for hundreds of kills.
#include "LogCrashRound.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

using namespace zuna;
using zuna::test::CrashRound;
using zuna::test::CrashSeries;

TEST(LogStoreCrash, AKilledWriterNeverLosesAStoredRecordNorReadsATornOne) {
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    const struct {
        const char* name;
        QStringList arguments;
        int rounds;
    } modes[] = {
        {"server refusing", {QStringLiteral("refuse")}, 15},
        {"server taking every batch",
         {QStringLiteral("deliver"), QStringLiteral("10"), QStringLiteral("16384")},
         20},
    };
    int tornEnds = 0;
    int compactionsCut = 0;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        QTemporaryDir dir;
        CrashSeries series(QStringLiteral(ZUNA_LOG_CRASHER_EXE), dir.path(), mode.arguments);
        qint64 passes = 0;
        for (int round = 0; round < mode.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const CrashRound r = series.round(random);
            ASSERT_TRUE(r.started);
            ASSERT_TRUE(r.tookUpTheStore);
            passes += r.passes;
            compactionsCut += r.compactionCut ? 1 : 0;
            // Only the end of an append the kill cut short, dropped.
            for (const QString& problem : r.problems)
                EXPECT_TRUE(problem.startsWith(
                    QStringLiteral("loadItems : incomplete record at the end of ") +
                    series.store()))
                    << problem.toStdString();
            tornEnds += r.problems.isEmpty() ? 0 : 1;
            EXPECT_EQ(r.tornRead, 0);
            EXPECT_EQ(r.storedLost, 0) << "stored up to " << r.stored << ", delivered before "
                                       << r.waitingFrom << ", read " << r.first << " to " << r.last;
        }
        EXPECT_GT(passes, mode.rounds);
        // No half-written copies are left beside the store once it was read.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  QStringList{QStringLiteral("crasher.log.tmp")});
    }
    RecordProperty("torn_ends", tornEnds);
    RecordProperty("compactions_cut", compactionsCut);
}

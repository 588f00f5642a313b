// The shape the supervisor's jobs take: a job reads and writes the supervisor's state and the
// board from a report of the cycle, takes its time from the clock and keeps its last run in the
// settings file, so that a test drives it with a plain board and a manual clock. The job here
// is made up; the launcher's own jobs follow the same pattern.
#include "common/Clock.h"
#include "eventlog/LogCall.h"
#include "core/LauncherSettings.h"
#include "core/PlainBoard.h"
#include "core/SupervisorState.h"

#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace zuna;

namespace {

// Runs once a day at the first report after noon, while the replication service runs, and not
// within 300 seconds of its last run; shows its run on tile 13.
class NoonJob {
public:
    NoonJob(TSupervisorState& state, TBoard& board, LauncherSettings& settings)
        : m_state(state)
        , m_board(board)
        , m_settings(settings) {}

    // One report of the cycle; true when the job ran.
    bool report() {
        const TDateTime now = zuna::clock().now();
        const TDateTime noon = dateOf(now) + 0.5;
        if (m_state.ZUNARunning != kRunYes || !(now > noon))
            return false;
        const TDateTime last = m_settings.readLastRun(QStringLiteral("Noon"));
        if (isRealDate(last) &&
            (dayNumber(last) == dayNumber(now) || secondsBetween(last, now) <= 300))
            return false;
        if (!m_settings.writeLastRun(QStringLiteral("Noon"), now))
            return false; // logged by the settings; the next report tries again
        m_board.setLevel(tileNettoieVostrel, logInfo);
        m_board.setDetail(tileNettoieVostrel,
                          formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), now));
        Log({.module = QStringLiteral("Main"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Noon"),
             .value = QStringLiteral("Start"),
             .level = logInfo,
             .send = ltServer});
        return true;
    }

private:
    TSupervisorState& m_state;
    TBoard& m_board;
    LauncherSettings& m_settings;
};

} // namespace

TEST(JobShape, AMadeUpJobRunsOnceAtTheFirstReportAfterItsTime) {
    QTemporaryDir dir;
    test::TestLogEngine log;
    log.engine().Open();
    ManualClock manual(encodeDateTime(2026, 12, 15, 11, 59, 20));
    ScopedClock installed(manual);
    TSupervisorState state;
    state.BasGUID = QStringLiteral("{GUID}");
    TPlainBoard board;
    LauncherSettings settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    NoonJob job(state, board, settings);

    // Reports every 20 seconds from 11:59:20; the service is not known yet at first.
    QList<int> ranAt; // seconds after 11:59:20
    for (int report = 0; report < 12; ++report) {
        if (report == 2)
            state.ZUNARunning = kRunYes;
        if (job.report())
            ranAt.append(report * 20);
        manual.advanceMs(20000);
    }
    // 12:00:00 exactly is not after noon; 12:00:20 is.
    EXPECT_EQ(ranAt, (QList<int>{60}));
    EXPECT_EQ(board.level(tileNettoieVostrel), logInfo);
    EXPECT_EQ(board.detail(tileNettoieVostrel), QStringLiteral("15/12/2026 12:00"));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Noon")),
                     encodeDateTime(2026, 12, 15, 12, 0, 20));

    // The next day, once more.
    manual.set(encodeDateTime(2026, 12, 16, 12, 0, 1));
    EXPECT_TRUE(job.report());
    EXPECT_FALSE(job.report());
    int records = 0;
    for (const TLogItem& item : log.engine().pendingItems())
        records += item.key.bytes() == "Noon" ? item.nb : 0;
    EXPECT_EQ(records, 2);
}

#pragma once

#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/SupervisorState.h"
#include "core/TTimer.h"
#include "cycle/JobEnvironment.h"

#include <functional>

namespace zuna {

// The nightly backup/restore around the stopped replication service: in the five minutes after
// the planned time, the service "ZUNA" is stopped, then the product's tool is launched; when the
// system pass sees the tool end, the service is started again, the cleanup tool runs and the
// database monitor resumes. Runs on the main thread inside the system report.
class TBackupRestore {
public:
    // The window's seconds: no new analysis within this of a launch, and the length of the
    // window after the planned time.
    static constexpr qint64 kGuardSeconds = 300;
    // Limit of the cleanup tool's run.
    static constexpr int kCleanupLimitSeconds = 3600;

    TBackupRestore(TSupervisorState& state, TBoard& board, LauncherSettings& settings,
                   const TJobEnvironment& environment, TTimer& tmDB,
                   std::function<void()> updateVerif);

    // The schedule from a database pass: stored whole; the verification is planned 30 minutes
    // before it, and its tile redrawn.
    void SetBackupTime(const TPlanifTime& value);

    // System report step 3: stop the service, or launch the tool, in the window after the
    // planned time.
    void LaunchAnalysis();
    // System report step 4: after a run the system pass saw end, the service, the cleanup and
    // the database monitor.
    void FollowUp();

    // Launches the tool; true when it was launched.
    bool LanceBackRest();
    void LanceNettoieVostrel();

    // The tool's path: "Kapstel.Exe" in the first installation folder holding a "vostrel.ini",
    // else in the current folder; letter case ignored, exact name first.
    QString toolPath() const;

private:
    void restartServiceLeftStopped(TDateTime now);

    TSupervisorState& m_state;
    TBoard& m_board;
    LauncherSettings& m_settings;
    const TJobEnvironment& m_environment;
    TTimer& m_tmDB;
    std::function<void()> m_updateVerif;
};

} // namespace zuna

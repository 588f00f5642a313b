#pragma once

#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/SupervisorState.h"
#include "core/TTimer.h"
#include "cycle/JobEnvironment.h"
#include "cycle/ServiceControl.h"
#include "platform/ProgramRunner.h"

#include <functional>

namespace zuna {

// The nightly backup/restore around the stopped replication service: in the five minutes after
// the planned time, the service "ZUNA" is stopped, then the product's tool is launched; when the
// system pass sees the tool end, the service is started again, the cleanup tool runs and the
// database monitor resumes. Runs on the main thread inside the system report; the service's
// stop and start run on threads of their own (TServiceControl) and their results come back in
// later events. A stop the service manager refuses (rights) launches nothing that night.
class TBackupRestore {
public:
    // The window's seconds: no new analysis within this of a launch, and the length of the
    // window after the planned time.
    static constexpr qint64 kGuardSeconds = 300;
    // Limit of the cleanup tool's run.
    static constexpr int kCleanupLimitSeconds = 3600;

    TBackupRestore(TSupervisorState& state, TBoard& board, LauncherSettings& settings,
                   const TJobEnvironment& environment, TServiceControl& services, TTimer& tmDB,
                   std::function<void()> updateVerif);

    // The schedule from a database pass: stored whole, except while a run whose service was
    // stopped waits for its tool (the window it started in is kept, across midnight too); the
    // verification is planned 30 minutes before the new plan, and its tile redrawn.
    void SetBackupTime(const TPlanifTime& value);

    // System report step 3: stop the service, or launch the tool, in the window after the
    // planned time (five minutes of real time, so that a plan in the hour the clocks skip still
    // has one).
    void LaunchAnalysis();
    // System report step 4: after a run the system pass saw end, the service, the cleanup and
    // the database monitor; a tool that could not be loaded is a failed run instead. Until the
    // service runs again after a run, each report starts it again.
    void FollowUp();

    // Launches the tool; true when it was launched. A start that fails is a failed
    // backup/restore: logged with its reason, tile 3 in error, nothing launched.
    bool LanceBackRest();
    void LanceNettoieVostrel();

    // The tool's path: "Kapstel.Exe" in the first installation folder holding a "vostrel.ini",
    // else in the current folder; letter case ignored, exact name first.
    QString toolPath() const;

    // The service must still be started again (a start after a backup/restore failed).
    bool zunaRestartDue() const { return m_restartDue; }

private:
    // How a start of the service came out, for the records' words.
    enum class ZunaStart { Started, AlreadyRunning, NotInstalled, Failed };

    void restartServiceLeftStopped();
    // The stop of the service for the window of `planned` has ended.
    void zunaStopEnded(TDateTime planned, const TServiceResult& result);
    // The launch did not happen (the tool could not start, or not be loaded): logged with
    // `reason`, shown on tile 3; the service is then started again as after a tool that could not
    // be launched.
    void launchFailed(const QString& tool, const QString& reason);
    // Starts the service "ZUNA" and hands how it came out to `then`, on the main thread. It runs
    // afterwards when started, already running (the manager refuses to start it) or not
    // installed (nothing to start).
    void startZuna(std::function<void(ZunaStart, const TServiceResult&)> then);
    // A start of the service that failed: `text` and the manager's reason to the log server,
    // tile 0 in error (unless the start was refused, which the tile says), and a new start at
    // each following report.
    void zunaNotRestarted(const QString& text, const TServiceResult& result);
    // A record of the service's restart to the log server.
    void logZunaRestart(const QString& text, TLogLevel level);
    void retryZunaRestart();

    TSupervisorState& m_state;
    TBoard& m_board;
    LauncherSettings& m_settings;
    const TJobEnvironment& m_environment;
    TServiceControl& m_services;
    TTimer& m_tmDB;
    std::function<void()> m_updateVerif;
    // The tool as the launcher launched it, kept to learn how it ended: one the dynamic loader
    // cannot load ends at once with kNotLoadedExitCode.
    platform::RunningProgram m_tool;
    // BRDernier before that launch, back in force when the launch turns out not to have run.
    TDateTime m_launchedBefore = 0;
    bool m_restartDue = false;
    // The planned run whose stop of the service the manager refused: nothing more is tried in
    // its window.
    TDateTime m_stopRefusedFor = 0;
};

} // namespace zuna

#pragma once

#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/SupervisorState.h"
#include "cycle/JobEnvironment.h"
#include "cycle/ParameterWork.h"
#include "platform/ProgramRunner.h"

#include <functional>

namespace zuna {

// The maintenance jobs that the system report runs besides the backup/restore: the database
// verification half an hour before it, the grand-totals closing once a day in the morning
// after a cleanup, the daily report of the database size and the archive disks' free space,
// and the first automatic start of the batch exchange tool. Main thread only.
class TMaintenanceJobs {
public:
    TMaintenanceJobs(TSupervisorState& state, TBoard& board, LauncherSettings& settings,
                     const TJobEnvironment& environment);

    // Refreshes the verification schedule and tile 11 from the last run and the next planned
    // one.
    void UpdateVerif();
    // Runs the verification when it is due (twice: without argument, then "MAJ"); true when
    // it ran.
    bool IsHeureVerification();
    // Runs the verification tool once with argument `a` ("" or "MAJ") and waits for it, the
    // event loop turning.
    bool LanceVerification(const QString& a);
    // "quildane.exe" in the parent folder of the database file's folder; empty when missing.
    QString verificationToolPath() const;

    // System report step 5: the closing, at most once in 24 hours, the morning after a
    // cleanup of the last 12 hours. A closing tool launched before that could not be loaded is
    // reported here.
    void GrandTotalsSchedule();
    void LanceCGT();

    // System report step 7: once per calendar day, not while the backup/restore runs, and not
    // before a database report has got through. Its measures and writes run off the main
    // thread, one after the other, each step's outcome handled in a later event.
    void DailyReport();

    // System report step 8, the first report only: the batch tool in automatic mode, once the
    // base, asked off the main thread, has said so.
    void LanceDravebatchAuto();

    // Sends one tile's state to the log server: the first shown tile of the services row with
    // that title; for "BaseSize" while no backup/restore runs, also writes the database size
    // into the base's parameter row type 60 code 3 (off the main thread; a failure is logged
    // when it comes).
    void LogTileState(const QString& title, const QString& module, const QString& key) {
        (void)sendTileState(title, module, key, {});
    }

    // No work on the base's parameters in flight or waiting for its outcome.
    bool idle() const { return m_work.pending() == 0; }
    // The program's stop: the work in flight counts as cut, and no further work starts.
    void requestStop() { m_work.requestStop(); }
    // At the program's stop: no further work on the base's parameters; waits until `deadline`
    // for the work in flight. False when some is left running.
    [[nodiscard]] bool stopParameterWork(QDeadlineTimer deadline) {
        return m_work.stopAll(deadline);
    }

private:
    void logFailure(const QString& module, const QString& key, const QString& text);
    // LogTileState; true when it started a write, whose end runs `then`.
    bool sendTileState(const QString& title, const QString& module, const QString& key,
                       std::function<void()> then);
    // The daily report's steps after the database size, each started by the one before.
    void dailyDiskSpace();
    void dailyStorageWrite(qint32 storage);
    void dailyArchive();
    void dailyArchiveWrite(qint32 archive);
    // One value written into the base's row (type, code); `done` gets the outcome.
    void writeParameter(qint32 type, qint32 code, const QVariant& value, TypeValue kind,
                        TParameterWork::TDone done);
    // The batch tool started, the base having asked for it.
    void startDravebatch();
    // The closing tool launched last, once ended: one that could not be loaded is a failure.
    void closingToolEnded();
    // The closing tool did not run: tile 15 in error with `reason`, and the log server told.
    void closingFailed(const QString& reason);

    TSupervisorState& m_state;
    TBoard& m_board;
    LauncherSettings& m_settings;
    const TJobEnvironment& m_environment;
    TParameterWork m_work;
    // The closing tool as launched, kept to learn how it ended.
    platform::RunningProgram m_closingTool;
};

} // namespace zuna

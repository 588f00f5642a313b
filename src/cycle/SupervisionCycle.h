#pragma once

#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/PassThread.h"
#include "core/SupervisorState.h"
#include "core/TTimer.h"
#include "cycle/BackupRestore.h"
#include "cycle/JobEnvironment.h"
#include "cycle/MaintenanceJobs.h"
#include "cycle/MetricsFile.h"
#include "cycle/MonitorWatch.h"
#include "cycle/ServiceControl.h"
#include "cycle/WriteCheck.h"
#include "logwatch/uThreadLog.h"

#include <QTimer>

#include <memory>

namespace zuna {

struct TDBInfos;

// The four timers of the main window that drive the supervision.
struct TCycleTimers {
    TTimer* tmDB = nullptr;
    TTimer* tmLOG = nullptr;
    TTimer* tmWMI = nullptr;
    TTimer* tmSTARTED = nullptr;
};

// The supervisor's decisions, without a screen: the settings it reads and writes, the timers'
// handlers and the reports. It works on the state, the board, the timers and the passes that
// the main window owns, and takes time from the clock, so that a test drives it with a plain
// board and a manual clock.
class TSupervisionCycle {
public:
    TSupervisionCycle(TSupervisorState& state, TBoard& board, const TCycleTimers& timers,
                      LauncherSettings& settings, TPassSet& passes);

    // Base identity, the monitors' intervals and the metrics' folder; each monitor's timer is on
    // when its interval lies in 10..1000.
    void ReadSettings();
    // The identity's non-empty keys and the intervals as read (out-of-range values unchanged).
    void WriteSettings();

    // The minute report: the uptime, and the worst shown tile (from logError) or "Launcher OK"
    // to the log server.
    void tmSTARTEDTimer();

    // Starts a database pass on the installation record's database; tmDB stays off until its
    // report.
    void tmDBTimer();
    // The database report, once the pass has been shown: on the first pass that got through
    // (no shutdown, connection or rights problem, the base's identity and parameters read) the
    // event log's store and reference and the identity in the settings; the dates of the database
    // row's tiles to the log server; tmDB re-armed unless a backup/restore runs. An error leaves
    // tmDB off.
    void CallBackThreadDB(const TDBInfos& result);
    // The BackupTime setter: the backup/restore schedule handed over by every database pass
    // that got through, and the verification's schedule derived from it.
    void SetBackupTime(const TPlanifTime& value) { m_backupRestore.SetBackupTime(value); }
    // Starts a system pass, at every tick of tmWMI and at every action of a tile's menu, even
    // while an earlier pass has not reported; the next tick comes a full interval later.
    void tmWMITimer();
    // The system report and job scheduler, run once a system pass has shown its results. Its
    // end, normal or not, switches tmWMI back on.
    void CallBackThreadWMI();
    // Redraws the verification tile from the last run and the next planned one (the system
    // pass calls it once the verification tool has ended).
    void UpdateVerif() { m_jobs.UpdateVerif(); }

    // The replication log watcher: once the log's path and the base's GUID are both known,
    // starts one run with tmLOG off; its completion switches tmLOG on again, so runs never
    // overlap.
    void tmLOGTimer();
    void CallBackThreadLOG();

    // The program's stop: the timers off, the waits for the tools ended (the tools run on), and
    // no further step of a report nor pass report runs. What is in flight ends with the
    // window's stop of the passes.
    void requestStop();
    bool stopping() const { return m_stopping; }
    // The log run in flight, none between runs.
    logwatch::TThreadLOG* FLog = nullptr;

    TSupervisorState& state() { return m_state; }
    TBoard& board() { return m_board; }
    const TCycleTimers& timers() const { return m_timers; }
    LauncherSettings& settings() { return m_settings; }
    TPassSet& passes() { return m_passes; }
    // Where the jobs find the tools, the services and the disks; the window sets it before the
    // first tick, tests point it at their own folders and doubles.
    TJobEnvironment& jobEnvironment() { return m_environment; }
    TBackupRestore& backupRestore() { return m_backupRestore; }
    // The starts, stops and restarts of the product's services, with their refusals.
    TServiceControl& serviceControl() { return m_services; }
    // A tile's menu asks for an operation on its service; a system pass follows its end.
    void serviceMenuAction(TServiceVerb verb, const QString& service);
    TMaintenanceJobs& jobs() { return m_jobs; }
    // The metrics file, rewritten at the end of every pass's report and of the minute report,
    // at most once per spacing (MetricsWriteSpacing).
    MetricsFile& metrics() { return m_metrics; }
    MetricsWriteSpacing& metricsSpacing() { return m_metricsSpacing; }

    // Whether the monitors answer: the database's passes, the system's passes, the service
    // manager the system pass asks, the replication log's runs; and whether the launcher's own
    // files can be written (TWriteCheck). Looked at by every system tick and every minute
    // report.
    void checkMonitors();
    const TMonitorWatch& databaseWatch() const { return m_databaseWatch; }
    const TMonitorWatch& systemWatch() const { return m_systemWatch; }
    const TMonitorWatch& servicesWatch() const { return m_servicesWatch; }
    const TMonitorWatch& logWatch() const { return m_logWatch; }

private:
    // The dates of the database row's shown tiles, to the log server.
    void databaseTileReports();
    // Step 6 of the system report: the tiles whose state the log server follows.
    void tileReports();
    // Rewrites the metrics file now, or at the end of the write spacing (its failures are logged
    // by it).
    void writeMetrics();

    TSupervisorState& m_state;
    TBoard& m_board;
    TCycleTimers m_timers;
    LauncherSettings& m_settings;
    TPassSet& m_passes;
    TJobEnvironment m_environment;
    TServiceControl m_services;
    TBackupRestore m_backupRestore;
    TMaintenanceJobs m_jobs;
    MetricsFile m_metrics;
    MetricsWriteSpacing m_metricsSpacing;
    // The write that waits for the spacing's end.
    QTimer m_metricsLater;
    // The database's status panel before the pass in flight: a change is logged.
    QString m_statusBeforeDBPass;
    bool m_stopping = false;
    // The error that ended the last database pass, logged when it changes.
    QString m_lastDatabaseError;
    TMonitorWatch m_databaseWatch;
    TMonitorWatch m_systemWatch;
    TMonitorWatch m_servicesWatch;
    TMonitorWatch m_logWatch;
    TWriteCheck m_writeCheck;
};

} // namespace zuna

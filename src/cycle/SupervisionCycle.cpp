#include "cycle/SupervisionCycle.h"

#include "common/Clock.h"
#include "dbmonitor/uThreadDB.h"
#include "eventlog/LogCall.h"
#include "logwatch/uThreadLog.h"
#include "sysmonitor/uInstallation.h"
#include "sysmonitor/uThreadWMI.h"

#include <algorithm>
#include <exception>

namespace zuna {

namespace {

// The record of a report that ended on an error.
void logReportError(const QString& guid, const QString& text) {
    Log({.module = QStringLiteral("Main"),
         .ref = guid,
         .key = QStringLiteral("Log"),
         .value = text,
         .level = logError});
}

} // namespace

TSupervisionCycle::TSupervisionCycle(TSupervisorState& state, TBoard& board,
                                     const TCycleTimers& timers, LauncherSettings& settings,
                                     TPassSet& passes)
    : m_state(state)
    , m_board(board)
    , m_timers(timers)
    , m_settings(settings)
    , m_passes(passes)
    , m_services(board)
    , m_backupRestore(state, board, settings, m_environment, m_services, *timers.tmDB,
                      [this] { UpdateVerif(); })
    , m_jobs(state, board, settings, m_environment)
    , m_databaseWatch(QStringLiteral("Le serveur de base de données"),
                      {tileBackupRestore, tileReplication, tileHeartBeat, tilePlageK})
    , m_systemWatch(QStringLiteral("Le moniteur système"), {tileDisques, tileInterbase})
    , m_servicesWatch(QStringLiteral("Le gestionnaire de services"), {tileServiceZuna})
    , m_logWatch(QStringLiteral("La lecture du journal de réplication"), {tileZunaLog})
    , m_writeCheck(board, settings) {
    m_environment.stopping = [this] {
        return m_stopping;
    };
    m_metricsLater.setSingleShot(true);
    QObject::connect(&m_metricsLater, &QTimer::timeout, &m_metricsLater, [this] {
        if (!m_stopping)
            writeMetrics();
    });
}

void TSupervisionCycle::requestStop() {
    m_stopping = true;
    for (TTimer* timer : {m_timers.tmDB, m_timers.tmLOG, m_timers.tmWMI, m_timers.tmSTARTED})
        timer->setEnabled(false);
    m_metricsLater.stop();
}

void TSupervisionCycle::ReadSettings() {
    const TBaseIdentity identity = m_settings.readIdentity();
    m_state.BasGUID = identity.guid;
    m_state.BasMAGID = identity.basMagId;
    m_state.BASID = identity.basId;
    const TMonitorIntervals intervals = m_settings.readIntervals();
    m_timers.tmDB->setTag(intervals.tmDB);
    m_timers.tmLOG->setTag(intervals.tmLOG);
    m_timers.tmWMI->setTag(intervals.tmWMI);
    for (TTimer* timer : {m_timers.tmDB, m_timers.tmLOG, m_timers.tmWMI})
        timer->setEnabled(intervalInRange(timer->tag()));
    m_metrics.setFolder(m_settings.metricsFolder());
}

void TSupervisionCycle::writeMetrics() {
    const quint64 wait = m_metricsSpacing.ask(zuna::clock().tickMs());
    if (wait > 0) {
        // One waiting write serves every report until then.
        if (!m_metricsLater.isActive())
            m_metricsLater.start(std::chrono::milliseconds(wait));
        return;
    }
    m_metricsLater.stop();
    (void)m_metrics.write(m_state, m_board, m_settings);
}

void TSupervisionCycle::WriteSettings() {
    // A failure is logged by the settings; the next first pass of a run writes them again.
    if (!m_settings.writeIdentity({m_state.BasGUID, m_state.BasMAGID, m_state.BASID}))
        return;
    (void)m_settings.writeIntervals(
        {m_timers.tmDB->tag(), m_timers.tmLOG->tag(), m_timers.tmWMI->tag()});
}

void TSupervisionCycle::checkMonitors() {
    const quint64 tick = zuna::clock().tickMs();
    m_databaseWatch.check(tick, m_timers.tmDB->tag(), m_board, m_state.BasGUID);
    m_systemWatch.check(tick, m_timers.tmWMI->tag(), m_board, m_state.BasGUID);
    m_logWatch.check(tick, m_timers.tmLOG->tag(), m_board, m_state.BasGUID);
    m_writeCheck.check(LogEngine().writeHealth(), m_state.BasGUID);
}

void TSupervisionCycle::tmSTARTEDTimer() {
    m_timers.tmSTARTED->setEnabled(false);
    if (m_stopping)
        return;
    checkMonitors();
    const qint64 seconds = secondsBetween(m_state.FStartTime, zuna::clock().now());
    QString uptime;
    if (seconds / 86400 >= 1)
        uptime = QStringLiteral("%1 j ").arg(seconds / 86400);
    uptime +=
        formatDateTime(QStringLiteral("hh:nn:ss"), static_cast<double>(seconds % 86400) / 86400.0);
    m_board.setStatusText(4, uptime);

    // Ties keep the tile of the lower index.
    TLogLevel worst = logInfo;
    QString worstTitle;
    for (int tile = 0; tile < kTileCount; ++tile) {
        if (m_board.tileVisible(tile) && m_board.level(tile) > worst) {
            worst = m_board.level(tile);
            worstTitle = m_board.title(tile);
        }
    }
    // A monitor that does not answer is never "Launcher OK", whatever its tiles show now.
    for (const TMonitorWatch* watch :
         {&m_databaseWatch, &m_systemWatch, &m_servicesWatch, &m_logWatch}) {
        if (worst < logError && !watch->answering()) {
            worst = logError;
            worstTitle = watch->why();
        }
    }
    if (worst >= logError)
        Log({.module = QStringLiteral("Main"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Status"),
             .value = worstTitle,
             .level = worst,
             .send = ltServer});
    else
        Log({.module = QStringLiteral("Main"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Status"),
             .value = QStringLiteral("Launcher OK"),
             .level = logInfo,
             .send = ltServer});
    m_timers.tmSTARTED->setEnabled(true);
    writeMetrics();
}

void TSupervisionCycle::tmDBTimer() {
    m_timers.tmDB->setEnabled(false);
    if (m_stopping)
        return;
    m_board.incrementCounter(1);
    auto* pass = new TThreadDB(m_state.FDBFirstPass, TDataMod(m_settings.database()), m_board,
                               m_state, [this](const TPlanifTime& value) { SetBackupTime(value); });
    pass->setIBFILE(VGSE().Base0);
    pass->setAttentionBase0(VGSE().AttentionBase0);
    m_timers.tmDB->setIntervalSeconds(m_timers.tmDB->tag());
    m_statusBeforeDBPass = m_board.statusText(0);
    // The result outlives the pass, which is freed before its report runs.
    const std::shared_ptr<const TDBInfos> result = pass->result();
    const quint64 started = zuna::clock().tickMs();
    if (m_passes.start(pass, [this, result, started] {
            m_databaseWatch.passEnded();
            // It reported: the server answered, whatever it said.
            m_databaseWatch.answered(m_state.BasGUID);
            // Read to its end: no shutdown, connection or rights problem, no error on the way.
            m_metrics.passEnded(MetricsMonitor::Database, started,
                                result->normalBranch() && result->Error.isEmpty() &&
                                    !result->FHisto.isEmpty());
            m_metrics.databaseRead(*result);
            CallBackThreadDB(*result);
        }))
        m_databaseWatch.passStarted(started);
}

void TSupervisionCycle::CallBackThreadDB(const TDBInfos& result) {
    if (m_stopping)
        return;
    try {
        const bool firstPass = m_state.FDBFirstPass;
        if (result.Error != m_lastDatabaseError) {
            Log({.module = QStringLiteral("ThreadDB"),
                 .ref = m_state.BasGUID,
                 .key = QStringLiteral("ReadDBInfos"),
                 .value = result.Error.isEmpty() ? QStringLiteral("Lecture de la base complète")
                                                 : result.Error,
                 .level = result.Error.isEmpty() ? logInfo : logWarning});
            m_lastDatabaseError = result.Error;
        }
        const QString status = m_board.statusText(0);
        if (status != m_statusBeforeDBPass)
            Log({.module = QStringLiteral("ThreadDB"),
                 .ref = m_state.BasGUID,
                 .key = QStringLiteral("Status"),
                 .value = status,
                 .level = result.normalBranch() ? logInfo : logError});
        // A first pass that did not get through (the server still starting, a shutdown) or was
        // cut short before it had read the base's identity and parameters has handed over
        // nothing: the next pass is a first pass again, and the settings' GUID stays.
        const bool handedOver = firstPass && result.normalBranch() && result.FirstPassRead;
        if (handedOver) {
            LogEngine().setMag(m_state.BasMAGID);
            LogEngine().setRef(m_state.BasGUID);
            WriteSettings();
            Log({.module = QStringLiteral("ThreadDB"),
                 .ref = m_state.BasGUID,
                 .key = QStringLiteral("Identification"),
                 .value = m_board.caption()});
            for (int tile : tilesOfRow(TBoardRow::Database))
                Log({.module = QStringLiteral("ThreadDB"),
                     .ref = m_state.BasGUID,
                     .key = m_board.title(tile),
                     .value = m_board.detail(tile),
                     .level = std::max(m_board.level(tile), logInfo)});
        }
        databaseTileReports();
        if (result.AutostartChecked && result.AutostartError != m_state.AutostartErrorLogged) {
            // Without the entry the launcher does not start with the next session: said once,
            // and again when it is mended.
            Log({.module = QStringLiteral("ThreadDB"),
                 .ref = m_state.BasGUID,
                 .key = QStringLiteral("Demarrage"),
                 .value = result.AutostartError.isEmpty()
                              ? QStringLiteral("Démarrage avec la session en place")
                              : QStringLiteral("Démarrage avec la session impossible à "
                                               "enregistrer : ") +
                                    result.AutostartError,
                 .level = result.AutostartError.isEmpty() ? logInfo : logError,
                 .send = ltBoth});
            m_state.AutostartErrorLogged = result.AutostartError;
        }
        // While a backup/restore runs (or before the system pass has said whether it does),
        // the monitor waits for the backup/restore's follow-up; until a pass got through it
        // keeps trying.
        if (m_state.BackRestRunning == kRunNo || firstPass)
            m_timers.tmDB->setEnabled(true);
        if (handedOver)
            m_state.FDBFirstPass = false;
    } catch (...) {
        // Whatever escapes the report is logged here, never let into the event loop.
        logReportError(m_state.BasGUID, QStringLiteral("CallBackThreadDBError"));
    }
    writeMetrics();
}

void TSupervisionCycle::databaseTileReports() {
    const auto send = [this](const QString& module, const QString& key, const QString& value,
                             TLogLevel level) {
        Log({.module = module,
             .ref = m_state.BasGUID,
             .key = key,
             .value = value,
             .level = level,
             .send = ltServer});
    };
    const QString lastOk = QStringLiteral("dteLastOk");
    const QString last = QStringLiteral("dteLast");
    for (int tile : tilesOfRow(TBoardRow::Database)) {
        if (!m_board.tileVisible(tile))
            continue;
        const QString title = m_board.title(tile);
        const QString date = m_board.infoValue1(tile);
        const TLogLevel level = m_board.level(tile);
        if (title == QLatin1String("Backup Restore")) {
            send(QStringLiteral("BackupRestore"), lastOk, date, logInfo);
        } else if (title == QLatin1String("HeartBeat")) {
            send(QStringLiteral("HeartBeat"), last, date, level);
        } else if (title == QStringLiteral("Réplication")) {
            const QString module = QStringLiteral("Replication");
            if (level == logInfo) {
                send(module, lastOk, date, logInfo);
                send(module, last, date, logInfo);
            } else {
                send(module, last, date, level);
            }
        }
    }
}

void TSupervisionCycle::tmWMITimer() {
    if (m_stopping)
        return;
    checkMonitors();
    // A pass that has not reported within its interval is late or stuck (a call that does not
    // return): no second one is stacked behind it; the watch shows it once three intervals are
    // past.
    const quint64 tick = zuna::clock().tickMs();
    if (m_systemWatch.inFlight() > 0 &&
        m_systemWatch.oldestFor(tick) >= quint64(qMax<qint64>(m_timers.tmWMI->tag(), 1)) * 1000U)
        return;
    m_board.incrementCounter(3);
    TWMIPassInputs inputs;
    inputs.Base0 = VGSE().Base0;
    inputs.NbProcessors = VGSE().OSInfos.NbProcessors;
    inputs.UpdateVerif = [this] {
        UpdateVerif();
    };
    // The service manager answered the pass, or did not (its queries failed).
    inputs.ServicesAnswered = [this](bool answered) {
        if (answered)
            m_servicesWatch.answered(m_state.BasGUID);
        else
            m_servicesWatch.failed(QStringLiteral("Le gestionnaire de services ne répond pas : "
                                                  "état des services inconnu"),
                                   m_board, m_state.BasGUID);
    };
    auto* pass = new TThreadWMI(m_board, m_state, std::move(inputs));
    // The timer keeps running: a new pass starts at every tick, unless one is still late.
    m_timers.tmWMI->setIntervalSeconds(m_timers.tmWMI->tag());
    const std::shared_ptr<const TWMIPassResult> result = pass->sharedResult();
    if (m_passes.start(pass, [this, result, started = tick] {
            m_systemWatch.passEnded();
            m_systemWatch.answered(m_state.BasGUID);
            // Every query answered (what they found is the tiles' business).
            const TWMIPassResult& r = *result;
            const bool complete = r.DRIVES && r.SE_ZUNA && r.SE_MAJ && r.SE_MOB && r.SE_REPR &&
                                  r.SE_BI && r.PI_BackupRest && r.PI_Vostrel && r.PI_Interbase &&
                                  r.PI_Verification && r.PI_PG && r.PI_Dravebatch;
            m_metrics.passEnded(MetricsMonitor::System, started, complete);
            m_metrics.systemRead(r);
            CallBackThreadWMI();
        }))
        m_systemWatch.passStarted(tick);
}

void TSupervisionCycle::CallBackThreadWMI() {
    if (m_stopping)
        return;
    // Whatever happens below, the system monitor goes on, unless the program is stopping.
    struct SwitchOn {
        TTimer* timer;
        const bool& stopping;
        ~SwitchOn() {
            if (!stopping)
                timer->setEnabled(true);
        }
    } switchOn{m_timers.tmWMI, m_stopping};
    // The pass has redrawn the services' tiles: a refusal of the service manager stays on its
    // tile until an operation on that service is done.
    m_services.showRefusals();
    // The steps in their order; an error ends the report there, and the next one runs them all
    // again. The verification and the cleanup wait for their tool with the event loop turning:
    // reports handled meanwhile see the running flags the jobs set before they wait.
    try {
        // A stop that came during a step's wait ends the report there.
        if (m_state.PARAM_60_6.PRMINTEGER != 1)
            m_jobs.IsHeureVerification();
        if (m_stopping)
            return;
        m_backupRestore.LaunchAnalysis();
        m_backupRestore.FollowUp();
        if (m_stopping)
            return;
        m_jobs.GrandTotalsSchedule();
        tileReports();
        m_jobs.DailyReport();
        if (m_stopping)
            return;
        // Read here, not at the start: a report run inside a wait above may have been the
        // first. The batch tool is considered once per run: the flag is cleared before its
        // start, whose question to the base lets other reports run meanwhile.
        if (m_state.FTimerFirstPass) {
            m_state.FTimerFirstPass = false;
            m_jobs.LanceDravebatchAuto();
        }
        m_board.adjustWidth();
        m_state.FTimerFirstPass = false;
    } catch (const std::exception& e) {
        logReportError(m_state.BasGUID,
                       QStringLiteral("CallBackThreadWMIError : ") + QString::fromUtf8(e.what()));
    } catch (...) {
        // Whatever escapes the report is logged here, never let into the event loop.
        logReportError(m_state.BasGUID,
                       QStringLiteral("CallBackThreadWMIError : exception inconnue"));
    }
    writeMetrics();
}

void TSupervisionCycle::serviceMenuAction(TServiceVerb verb, const QString& service) {
    if (m_stopping)
        return;
    // The tile shows the service's new state as soon as the operation has ended.
    m_services.run(verb, service, m_environment.serviceManager, m_state.BasGUID,
                   [this](const TServiceResult&) {
                       if (!m_stopping)
                           tmWMITimer();
                   });
}

void TSupervisionCycle::tileReports() {
    const QString bi = QStringLiteral("BI");
    const QString status = QStringLiteral("Status");
    m_jobs.LogTileState(QStringLiteral("Service ZUNA"), QStringLiteral("ServiceZuna"), status);
    m_jobs.LogTileState(bi, bi, status);
    m_jobs.LogTileState(bi, bi, QStringLiteral("DteLast"));
    m_jobs.LogTileState(bi, bi, QStringLiteral("DteLastOk"));
}

void TSupervisionCycle::tmLOGTimer() {
    if (m_stopping || m_state.ZunaLog.isEmpty() || m_state.BasGUID.isEmpty())
        return;
    m_timers.tmLOG->setEnabled(false);
    m_board.incrementCounter(2);
    auto* pass =
        new logwatch::TThreadLOG(m_state.BasGUID, m_state.ZunaLog, m_settings.path(), m_board);
    FLog = pass;
    m_timers.tmLOG->setIntervalSeconds(m_timers.tmLOG->tag());
    const std::shared_ptr<const logwatch::TLogRunResult> result = pass->sharedResult();
    const quint64 started = zuna::clock().tickMs();
    // Refused only once the program is stopping (the pass is then freed at once).
    if (!m_passes.start(pass, [this, result, started] {
            m_logWatch.passEnded();
            m_logWatch.answered(m_state.BasGUID);
            m_metrics.passEnded(MetricsMonitor::ReplicationLog, started,
                                result->opened && !result->readFailed);
            CallBackThreadLOG();
        }))
        FLog = nullptr;
    else
        m_logWatch.passStarted(zuna::clock().tickMs());
}

void TSupervisionCycle::CallBackThreadLOG() {
    FLog = nullptr;
    if (!m_stopping)
        m_timers.tmLOG->setEnabled(true);
    writeMetrics();
}

} // namespace zuna

#include "cycle/BackupRestore.h"

#include "common/Clock.h"
#include "control/LaunchProcess.h"
#include "control/ServiceControler.h"
#include "control/uExecNettoieVostrel.h"
#include "eventlog/LogCall.h"
#include "eventlog/LogFormat.h"
#include "platform/ProgramFiles.h"
#include "platform/ProgramRunner.h"
#include "sysmonitor/uInstallation.h"

#include <QDir>

namespace zuna {

namespace {

const QString kMain = QStringLiteral("Main");
const QString kZuna = QStringLiteral("ZUNA");
const QString kTool = QStringLiteral("Kapstel.Exe");

} // namespace

TBackupRestore::TBackupRestore(TSupervisorState& state, TBoard& board, LauncherSettings& settings,
                               const TJobEnvironment& environment, TServiceControl& services,
                               TTimer& tmDB, std::function<void()> updateVerif)
    : m_state(state)
    , m_board(board)
    , m_settings(settings)
    , m_environment(environment)
    , m_services(services)
    , m_tmDB(tmDB)
    , m_updateVerif(std::move(updateVerif)) {}

void TBackupRestore::SetBackupTime(const TPlanifTime& value) {
    m_state.BackupTime = value;
    // A run whose window has begun (the service stopped for it) and whose tool is not launched
    // yet keeps that window: a pass after midnight would otherwise move a plan of 23:57 to the
    // next evening, the service already stopped.
    const TDateTime started = m_state.ZunaStoppedFor;
    if (started != 0 && m_state.BRDernier < started && m_state.BackRestRunning != kRunYes) {
        const qint64 since = millisecondsSince(started);
        if (since > 0 && since / 1000 < kGuardSeconds)
            m_state.BackupTime.Prochain = started;
    }
    m_state.VerifTime.Prochain = value.Prochain - 1.0 / 48.0;
    if (m_updateVerif)
        m_updateVerif();
}

QString TBackupRestore::toolPath() const {
    for (const QString& folder : m_environment.installDirs) {
        if (platform::findFileIgnoringCase(folder, QStringLiteral("vostrel.ini")).isEmpty())
            continue;
        const QString found = platform::findFileIgnoringCase(folder, kTool);
        return found.isEmpty() ? platform::withTrailingSeparator(folder) + kTool : found;
    }
    // No installation folder: the bare name, from the launcher's current folder.
    const QString found = platform::findFileIgnoringCase(QDir::currentPath(), kTool);
    return found.isEmpty() ? QDir::current().filePath(kTool) : found;
}

void TBackupRestore::LaunchAnalysis() {
    if (m_state.BackRestRunning != kRunNo)
        return;
    const TDateTime now = clock().now();
    restartServiceLeftStopped();
    // A launch is under way and the system pass has not yet seen the tool.
    if (m_state.BRDernier != 0 && secondsBetween(m_state.BRDernier, now) <= kGuardSeconds)
        return;
    const TDateTime planned = m_state.BackupTime.Prochain;
    const qint64 since = millisecondsSince(planned);
    if (since <= 0 || since / 1000 >= kGuardSeconds)
        return;
    // The stop asked at an earlier report has not ended yet, or was refused: nothing to do in
    // this window but wait, or nothing at all.
    if (m_services.busy(kZuna) || m_stopRefusedFor == planned)
        return;
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("Analyse Stop ZUNA Ou Lance BR")});
    if (m_state.ZUNARunning == kRunNo) {
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Log"),
             .value = QStringLiteral("Lance B/R")});
        LanceBackRest();
    } else if (m_state.ZUNARunning == kRunYes) {
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Log"),
             .value = QStringLiteral("Stop ZUNA")});
        // Remembered before the stop: a stop that half succeeds still needs the restart.
        m_state.ZunaStoppedFor = planned;
        m_services.run(
            TServiceVerb::Stop, kZuna, m_environment.serviceManager, m_state.BasGUID,
            [this, planned](const TServiceResult& result) { zunaStopEnded(planned, result); });
    }
}

void TBackupRestore::zunaStopEnded(TDateTime planned, const TServiceResult& result) {
    // Done, or not done for a reason that may pass (the next report sees the service and tries
    // again in the window; the window's end starts it again if needed).
    if (!result.refused())
        return;
    // Refused: the service never stopped, so there is nothing to start again and no tool to
    // launch tonight; the reason goes with the backup/restore's record.
    if (m_state.ZunaStoppedFor == planned)
        m_state.ZunaStoppedFor = 0;
    m_stopRefusedFor = planned;
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Lancement"),
         .value = QStringLiteral("Sauvegarde non lancée : arrêt du service ZUNA refusé par le "
                                 "gestionnaire de services (droits insuffisants) : ") +
                  result.reason,
         .level = logError,
         .send = ltServer});
    m_board.setLevel(tileBackupRestore, logError);
    m_board.setDetail(tileBackupRestore, QStringLiteral("Droits insuffisants"));
}

void TBackupRestore::restartServiceLeftStopped() {
    // The service was stopped for a backup/restore whose tool could not be launched in its
    // window (missing, refused by the system, database path warning): start it again once the
    // window has closed, so that the store does not stay without replication.
    const TDateTime planned = m_state.ZunaStoppedFor;
    if (planned == 0)
        return;
    const qint64 since = millisecondsSince(planned);
    if (since <= 0 || since / 1000 < kGuardSeconds)
        return;
    // Launched: the follow-up starts the service when the tool ends.
    if (m_state.BRDernier >= planned)
        return;
    // A stop still on its way: its end is waited for.
    if (m_services.busy(kZuna))
        return;
    m_state.ZunaStoppedFor = 0;
    startZuna([this](ZunaStart outcome, const TServiceResult& result) {
        switch (outcome) {
        case ZunaStart::Started:
            logZunaRestart(QStringLiteral("Sauvegarde non lancée : service ZUNA redémarré"),
                           logError);
            break;
        case ZunaStart::AlreadyRunning:
        case ZunaStart::NotInstalled:
            // Never stopped (its stop did not get through): it was not started again either.
            logZunaRestart(QStringLiteral("Sauvegarde non lancée : le service ZUNA n'a pas été "
                                          "arrêté"),
                           logError);
            break;
        case ZunaStart::Failed:
            zunaNotRestarted(QStringLiteral("Sauvegarde non lancée : le service ZUNA n'a pas pu "
                                            "être redémarré"),
                             result);
            break;
        }
    });
}

void TBackupRestore::startZuna(std::function<void(ZunaStart, const TServiceResult&)> then) {
    m_services.run(TServiceVerb::Start, kZuna, m_environment.serviceManager, m_state.BasGUID,
                   [then = std::move(then)](const TServiceResult& result) {
                       // The manager refuses to start a service that runs: started meanwhile, it
                       // is where it should be. One that is not installed has nothing to start.
                       ZunaStart outcome = ZunaStart::Failed;
                       if (result)
                           outcome = ZunaStart::Started;
                       else if (!result.refused() && result.seen == TServiceCheck::Running)
                           outcome = ZunaStart::AlreadyRunning;
                       else if (!result.refused() && result.seen == TServiceCheck::NotInstalled)
                           outcome = ZunaStart::NotInstalled;
                       then(outcome, result);
                   });
}

void TBackupRestore::zunaNotRestarted(const QString& text, const TServiceResult& result) {
    m_restartDue = true;
    logZunaRestart(result.reason.isEmpty() ? text : text + QStringLiteral(" : ") + result.reason,
                   logError);
    // A refusal is on the tile already, in its own words.
    if (result.refused())
        return;
    m_board.setLevel(tileServiceZuna, logError);
    m_board.setDetail(tileServiceZuna, QStringLiteral("Redémarrage impossible"));
}

void TBackupRestore::logZunaRestart(const QString& text, TLogLevel level) {
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("ServiceZUNA"),
         .value = text,
         .level = level,
         .send = ltServer});
}

void TBackupRestore::retryZunaRestart() {
    startZuna([this](ZunaStart outcome, const TServiceResult& result) {
        if (outcome == ZunaStart::Failed) {
            zunaNotRestarted(QStringLiteral("Le service ZUNA n'a pas pu être redémarré"), result);
            return;
        }
        m_restartDue = false;
        // Started here or by someone else since the start that failed: it runs again.
        logZunaRestart(QStringLiteral("Service ZUNA redémarré"), logInfo);
    });
}

bool TBackupRestore::LanceBackRest() {
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("LanceBackRest"),
         .value = QStringLiteral("Start")});
    if (VGSE().AttentionBase0) {
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("LanceBackRest"),
             .value = QStringLiteral("Mauvaise Base0"),
             .level = logWarning});
        return false;
    }
    const QString tool = toolPath();
    if (!QFileInfo(tool).isFile()) {
        Log({.module = QStringLiteral("BackupRestore"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("dteLast"),
             .value = QString(),
             .level = logError,
             .send = ltServer});
        return false;
    }
    const TDateTime before = m_state.BRDernier;
    m_state.BackRestRunning = kRunYes;
    m_state.BRDernier = clock().now();
    m_board.setLevel(tileBackupRestore, logNotice);
    m_board.setDetail(tileBackupRestore, QStringLiteral("Lancement..."));
    // Started and left to run: the system passes follow it.
    platform::RunningProgram program;
    if (!program.start(tool, {QStringLiteral("AUTO")}, QString())) {
        // Nothing runs: not a launch, and the window goes on as without the tool.
        m_state.BackRestRunning = kRunNo;
        m_state.BRDernier = before;
        launchFailed(tool, program.errorText());
        return false;
    }
    ++m_state.BackRestLaunches;
    m_tool = std::move(program);
    m_launchedBefore = before;
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("dteLast"),
         .value = DateTimeToISO(m_state.BRDernier),
         .level = logInfo,
         .send = ltServer});
    return true;
}

void TBackupRestore::launchFailed(const QString& tool, const QString& reason) {
    // As for a tool that is missing, with the system's reason beside it.
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("dteLast"),
         .value = QString(),
         .level = logError,
         .send = ltServer});
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Lancement"),
         .value = QStringLiteral("Impossible de lancer %1 : %2").arg(tool, reason),
         .level = logError,
         .send = ltServer});
    m_board.setLevel(tileBackupRestore, logError);
    m_board.setDetail(tileBackupRestore, QStringLiteral("Echec du lancement"));
}

void TBackupRestore::FollowUp() {
    // The tool the launcher launched, collected once it has ended.
    const bool launchedEnded = m_tool.isStarted() && m_tool.waitForEnd(0);
    if (m_state.BackRestRunning == kRunNo && m_state.BackRestEnd) {
        if (launchedEnded && m_tool.exitCode() == kNotLoadedExitCode) {
            // Started but never loaded: no backup/restore ran, so no cleanup nor closing; the
            // launch counts as not made, and the service is started again once the window is
            // over, as after a tool that could not be launched.
            const QString tool = toolPath();
            m_tool = platform::RunningProgram();
            m_state.BackRestEnd = false;
            m_state.BRDernier = m_launchedBefore;
            launchFailed(tool, notLoadedText());
            m_tmDB.setEnabled(true);
            return;
        }
        if (launchedEnded)
            m_tool = platform::RunningProgram();
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Log"),
             .value = QStringLiteral("Start ZUNA")});
        m_state.ZunaStoppedFor = 0;
        // Cleared before the start, whose end comes in a later event, and before the cleanup,
        // whose wait lets other reports run: they must not repeat this.
        m_state.BackRestEnd = false;
        startZuna([this](ZunaStart outcome, const TServiceResult& result) {
            if (outcome == ZunaStart::Failed)
                zunaNotRestarted(QStringLiteral("Le service ZUNA n'a pas pu être redémarré après "
                                                "la sauvegarde"),
                                 result);
            else
                m_restartDue = false;
            LanceNettoieVostrel();
            m_tmDB.setEnabled(true);
        });
        return;
    }
    // Each following report starts the service again until it runs; not while a backup/restore
    // runs, nor while a window has it stopped for its tool, nor while a start is on its way.
    if (m_restartDue && m_state.BackRestRunning == kRunNo && m_state.ZunaStoppedFor == 0 &&
        !m_services.busy(kZuna))
        retryZunaRestart();
}

void TBackupRestore::LanceNettoieVostrel() {
    const QString module = QStringLiteral("LanceNettoieVostrel");
    Log({.module = module,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Status"),
         .value = QStringLiteral("Start")});
    if (VGSE().AttentionBase0) {
        Log({.module = module,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Status"),
             .value = QStringLiteral("Mauvaise Base0"),
             .level = logWarning});
        return;
    }
    if (ExecNettoieVostrel(kCleanupLimitSeconds, m_state.PARAM_11_60.PRMSTRING, m_state.BasGUID,
                           m_environment.launcherFolder, m_environment.stopping)) {
        const TDateTime now = clock().now();
        (void)m_settings.writeLastRun(QStringLiteral("NettoieVostrel"), now);
        m_board.setDetail(tileNettoieVostrel,
                          formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), now));
        m_board.setLevel(tileNettoieVostrel, logInfo);
        Log({.module = module,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Status"),
             .value = QString(),
             .level = logInfo});
    } else {
        Log({.module = module,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Status"),
             .value = QStringLiteral("[processus interrompu]"),
             .level = logWarning});
    }
}

} // namespace zuna

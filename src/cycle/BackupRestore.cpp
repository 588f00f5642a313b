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
                               const TJobEnvironment& environment, TTimer& tmDB,
                               std::function<void()> updateVerif)
    : m_state(state)
    , m_board(board)
    , m_settings(settings)
    , m_environment(environment)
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
        ServiceStop(QString(), kZuna, m_environment.serviceManager);
    }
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
    m_state.ZunaStoppedFor = 0;
    if (startZuna())
        logZunaRestart(QStringLiteral("Sauvegarde non lancée : service ZUNA redémarré"), logError);
    else
        zunaNotRestarted(QStringLiteral("Sauvegarde non lancée : le service ZUNA n'a pas pu être "
                                        "redémarré"));
}

bool TBackupRestore::startZuna() {
    if (ServiceStart(QString(), kZuna, m_environment.serviceManager))
        return true;
    // The manager refuses to start a service that runs: started meanwhile, it is where it should
    // be. One that is not installed has nothing to start.
    const TServiceCheck check = ServiceCheck(QString(), kZuna, m_environment.serviceManager);
    return check == TServiceCheck::Running || check == TServiceCheck::NotInstalled;
}

void TBackupRestore::zunaNotRestarted(const QString& text) {
    m_restartDue = true;
    logZunaRestart(text, logError);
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
    if (startZuna()) {
        m_restartDue = false;
        logZunaRestart(QStringLiteral("Service ZUNA redémarré"), logInfo);
    } else {
        zunaNotRestarted(QStringLiteral("Le service ZUNA n'a pas pu être redémarré"));
    }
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
        // Until the database monitor is on again, whatever ends the follow-up.
        struct FollowingUp {
            bool& flag;
            explicit FollowingUp(bool& f)
                : flag(f) {
                flag = true;
            }
            ~FollowingUp() { flag = false; }
        } followingUp(m_followingUp);
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Log"),
             .value = QStringLiteral("Start ZUNA")});
        const bool started = startZuna();
        m_state.ZunaStoppedFor = 0;
        // Cleared before the cleanup, whose wait lets other reports run: they must not repeat
        // this.
        m_state.BackRestEnd = false;
        if (!started)
            zunaNotRestarted(QStringLiteral("Le service ZUNA n'a pas pu être redémarré après la "
                                            "sauvegarde"));
        else
            m_restartDue = false;
        LanceNettoieVostrel();
        m_tmDB.setEnabled(true);
        return;
    }
    // Each following report starts the service again until it runs; not while a backup/restore
    // runs, nor while a window has it stopped for its tool.
    if (m_restartDue && m_state.BackRestRunning == kRunNo && m_state.ZunaStoppedFor == 0)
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

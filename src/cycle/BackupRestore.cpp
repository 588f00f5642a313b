#include "cycle/BackupRestore.h"

#include "common/Clock.h"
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
    restartServiceLeftStopped(now);
    // A launch is under way and the system pass has not yet seen the tool.
    if (m_state.BRDernier != 0 && secondsBetween(m_state.BRDernier, now) <= kGuardSeconds)
        return;
    const TDateTime planned = m_state.BackupTime.Prochain;
    if (!(now > planned) || secondsBetween(now, planned) >= kGuardSeconds)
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

void TBackupRestore::restartServiceLeftStopped(TDateTime now) {
    // The service was stopped for a backup/restore whose tool could not be launched in its
    // window (missing, database path warning): start it again once the window has closed, so
    // that the store does not stay without replication.
    const TDateTime planned = m_state.ZunaStoppedFor;
    if (planned == 0 || !(now > planned) || secondsBetween(now, planned) < kGuardSeconds)
        return;
    m_state.ZunaStoppedFor = 0;
    if (m_state.BRDernier >= planned)
        return; // launched: the follow-up starts the service when the tool ends
    const bool started = ServiceStart(QString(), kZuna, m_environment.serviceManager);
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("ServiceZUNA"),
         .value = started
                      ? QStringLiteral("Sauvegarde non lancée : service ZUNA redémarré")
                      : QStringLiteral("Sauvegarde non lancée : le service ZUNA n'a pas pu être "
                                       "redémarré"),
         .level = logError,
         .send = ltServer});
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
    m_state.BackRestRunning = kRunYes;
    m_state.BRDernier = clock().now();
    m_board.setLevel(tileBackupRestore, logNotice);
    m_board.setDetail(tileBackupRestore, QStringLiteral("Lancement..."));
    Log({.module = QStringLiteral("BackupRestore"),
         .ref = m_state.BasGUID,
         .key = QStringLiteral("dteLast"),
         .value = DateTimeToISO(m_state.BRDernier),
         .level = logInfo,
         .send = ltServer});
    // Started and left to run: the system passes follow it.
    platform::RunningProgram program;
    program.start(tool, {QStringLiteral("AUTO")}, QString());
    return true;
}

void TBackupRestore::FollowUp() {
    if (m_state.BackRestRunning != kRunNo || !m_state.BackRestEnd)
        return;
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("Start ZUNA")});
    ServiceStart(QString(), kZuna, m_environment.serviceManager);
    m_state.ZunaStoppedFor = 0;
    // Cleared before the cleanup, whose wait lets other reports run: they must not repeat this.
    m_state.BackRestEnd = false;
    LanceNettoieVostrel();
    m_tmDB.setEnabled(true);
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

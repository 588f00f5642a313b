#include "cycle/MaintenanceJobs.h"

#include "common/Clock.h"
#include "control/ExeControler.h"
#include "control/LaunchProcess.h"
#include "dbmonitor/uUpdateDB.h"
#include "eventlog/LogCall.h"
#include "platform/ProcessTable.h"
#include "platform/ProgramFiles.h"
#include "platform/ProgramRunner.h"
#include "sysmonitor/uArchivage.h"
#include "sysmonitor/uInstallation.h"

#include <QFileInfo>

#include <cmath>
#include <memory>

namespace zuna {

namespace {

const QString kMain = QStringLiteral("Main");
const QString kDateMinutes = QStringLiteral("dd/mm/yyyy hh:nn");

// What the daily report's measure of an archive disk found, on the thread that measured it.
struct TArchiveMeasure {
    platform::DriveType type = platform::DriveType::Unknown;
    bool measured = false;
    qint32 amount = 0;
    QString error;
};

} // namespace

TMaintenanceJobs::TMaintenanceJobs(TSupervisorState& state, TBoard& board,
                                   LauncherSettings& settings, const TJobEnvironment& environment)
    : m_state(state)
    , m_board(board)
    , m_settings(settings)
    , m_environment(environment) {}

void TMaintenanceJobs::logFailure(const QString& module, const QString& key, const QString& text) {
    Log({.module = module, .ref = m_state.BasGUID, .key = key, .value = text, .level = logError});
}

void TMaintenanceJobs::writeParameter(qint32 type, qint32 code, const QVariant& value,
                                      TypeValue kind, TParameterWork::TDone done) {
    m_work.start(
        [base = VGSE().Base0, database = m_environment.database, basId = m_state.BASID.toInt(),
         type, code, value, kind] {
            TupdateDB update(base, basId, database);
            update.UpdateGenParam(type, code, value, kind);
            return TUpdateOutcome{update.failed(), update.Error(), false};
        },
        m_environment.parameterWorkBoundMs, std::move(done));
}

// ---- Verification

void TMaintenanceJobs::UpdateVerif() {
    const TDateTime now = clock().now();
    TPlanifTime& verif = m_state.VerifTime;
    verif.Dernier = m_settings.readLastRun(QStringLiteral("Verification"));
    m_board.setLevel(tileVerification,
                     secondsBetween(now, verif.Dernier) <= 86400 ? logInfo : logWarning);
    // Once more than five minutes past (in real time), the next verification is the next day's.
    if (millisecondsSince(verif.Prochain) > 5 * 60000)
        verif.Prochain += 1;
    QString hint;
    m_board.setDetail(tileVerification, QStringLiteral(" "));
    if (verif.Dernier > 0) {
        const QString last = formatDateTime(QStringLiteral("dd/mm/yyyy HH:mm"), verif.Dernier);
        m_board.setDetail(tileVerification, last);
        hint = QStringLiteral("Dernier  : ") + last + QStringLiteral("\r\n");
    }
    hint += QStringLiteral("Prochain : ") +
            formatDateTime(QStringLiteral("dd/mm/yyyy HH:mm"), verif.Prochain);
    m_board.setHint(tileVerification, hint);
}

bool TMaintenanceJobs::IsHeureVerification() {
    if (m_state.VerifRunning != kRunNo)
        return false;
    const TPlanifTime& verif = m_state.VerifTime;
    if (verif.Prochain < 100)
        return false;
    const TDateTime now = clock().now();
    if (minutesBetween(now, verif.Dernier) <= 30)
        return false;
    // Thirty minutes of real time from the planned one: a plan in the hour the clocks skip has
    // its window from the moment they land on, one in the hour they repeat has it once.
    const qint64 since = millisecondsSince(verif.Prochain);
    if (since <= 0 || since / 60000 > 30)
        return false;
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("IsHeureVerification")});
    if (!LanceVerification(QString()))
        return false;
    LanceVerification(QStringLiteral("MAJ"));
    return true;
}

QString TMaintenanceJobs::verificationToolPath() const {
    // For /srv/vostrel/bases/store.fdb the tool is /srv/vostrel/quildane.exe.
    const QString bases = platform::folderOf(VGSE().Base0);
    if (bases.isEmpty())
        return {};
    return platform::findFileIgnoringCase(platform::folderOf(bases),
                                          QStringLiteral("quildane.exe"));
}

bool TMaintenanceJobs::LanceVerification(const QString& a) {
    if (m_state.BasGUID.isEmpty())
        return false;
    if (VGSE().AttentionBase0) {
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("LanceVerification"),
             .value = QStringLiteral("Mauvaise Base0")});
        return false;
    }
    const QString tool = verificationToolPath();
    if (tool.isEmpty())
        return false;
    // Set before the wait: reports handled inside it must not start the tool again.
    m_state.VerifRunning = kRunYes;
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Verif"),
         .value = QStringLiteral("Démarrage de quildane.exe")});
    const QString key = QStringLiteral("Verif ") + a;
    platform::RunningProgram program = ShellLaunch(tool, a, true, LaunchDirOf(tool));
    if (program.isStarted()) {
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = key,
             .value = QStringLiteral("Execution de ") + tool + QLatin1Char(' ') + a,
             .send = ltServer});
        (void)m_settings.writeLastRun(QStringLiteral("Verification") + a, clock().now());
        const int code = WaitProcessEnd(program, false, 100, m_environment.stopping);
        if (code == kWaitInterrupted) {
            // The store's tool goes on; the launcher stops without waiting for it, nor for the
            // second run.
            Log({.module = kMain,
                 .ref = m_state.BasGUID,
                 .key = key,
                 .value = QStringLiteral("Attente interrompue par l'arrêt du Launcher : "
                                         "quildane.exe continue"),
                 .level = logWarning,
                 .send = ltServer});
            return false;
        }
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = key,
             .value = QStringLiteral("Verification a retourné %1").arg(code),
             .send = ltServer});
    } else {
        // The file went between the look-up and the start.
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = key,
             .value = QStringLiteral("Quildane.exe non trouvé"),
             .level = logError,
             .send = ltServer});
    }
    m_board.setLevel(tileVerification, logNotice);
    if (a.isEmpty())
        m_state.VerifTime.Dernier = m_settings.readLastRun(QStringLiteral("Verification"));
    UpdateVerif();
    return true;
}

// ---- Grand-totals closing

void TMaintenanceJobs::closingToolEnded() {
    // A closing tool that started but could not be loaded did not run: its tile says so.
    if (!m_closingTool.isStarted() || !m_closingTool.waitForEnd(0))
        return;
    const bool notLoaded = m_closingTool.exitCode() == kNotLoadedExitCode;
    m_closingTool = platform::RunningProgram();
    if (notLoaded)
        closingFailed(notLoadedText());
}

void TMaintenanceJobs::closingFailed(const QString& reason) {
    m_board.setHint(tileGrandsTotaux, QStringLiteral("Dernière tentative de lancement : ") +
                                          formatDateTime(kDateMinutes, m_state.FLastCGT) +
                                          QStringLiteral(" >> Erreur : ") + reason);
    m_board.setLevel(tileGrandsTotaux, logError);
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("CGT"),
         .value = QStringLiteral("Impossible de lancer Sollevant.exe : ") + reason,
         .level = logError,
         .send = ltServer});
}

void TMaintenanceJobs::GrandTotalsSchedule() {
    closingToolEnded();
    const TDateTime now = clock().now();
    m_state.FLastCGT = m_settings.readLastRun(QStringLiteral("CGT"));
    const TDateTime cleanup = m_settings.readLastRun(QStringLiteral("NettoieVostrel"));
    const bool recentCleanup = cleanup > 100 && secondsBetween(now, cleanup) < 43200;
    const bool morning = secondsBetween(now, dateOf(now)) < 46800;
    if (m_state.PARAM_11_60.PRMINTEGER == 1 && m_state.BackRestRunning == kRunNo && morning &&
        recentCleanup && secondsBetween(now, m_state.FLastCGT) > 86400)
        LanceCGT();
}

void TMaintenanceJobs::LanceCGT() {
    // An attempt counts as a run even when it fails: the next one comes a day later at best.
    m_state.FLastCGT = clock().now();
    (void)m_settings.writeLastRun(QStringLiteral("CGT"), m_state.FLastCGT);
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("CGT"),
         .value = QStringLiteral("Start"),
         .send = ltServer});
    if (VGSE().AttentionBase0) {
        Log({.module = kMain,
             .ref = m_state.BasGUID,
             .key = QStringLiteral("CGT"),
             .value = QStringLiteral("Mauvaise Base0"),
             .level = logWarning,
             .send = ltServer});
        return;
    }
    const QString when = formatDateTime(kDateMinutes, m_state.FLastCGT);
    m_board.setDetail(tileGrandsTotaux, when);
    QString hint = QStringLiteral("Dernière tentative de lancement : ") + when;
    const QString folder = platform::withTrailingSeparator(m_environment.launcherFolder);
    const QString tool = platform::findFileIgnoringCase(folder, QStringLiteral("Sollevant.exe"));
    if (!tool.isEmpty()) {
        // Started and left to run; kept to learn whether it could be loaded.
        platform::RunningProgram program = ShellLaunch(tool, QString(), true, folder);
        if (!program.isStarted()) {
            closingFailed(program.errorText());
            return;
        }
        m_closingTool = std::move(program);
        m_board.setLevel(tileGrandsTotaux, logInfo);
        hint += QStringLiteral(" > OK");
    } else {
        hint += QStringLiteral(" >> Erreur : Programme absent");
        m_board.setLevel(tileGrandsTotaux, logError);
    }
    m_board.setHint(tileGrandsTotaux, hint);
}

// ---- Daily size and space report

namespace {

const QString kDiskSpace = QStringLiteral("DiskSpace");
const QString kArchivage = QStringLiteral("Archivage");
// The archive disks may be network mounts that do not answer: they are measured, and the
// archive folder shared, off the main thread and within a bound.
const QString kDiskPastBound =
    QStringLiteral("pas de réponse du disque dans les %1 s, la mesure continue sans lui");

// Measures off the main thread, within the disks' bound, the free space of the disk that holds
// `path`: where the archives are stored, on a removable, fixed or network disk; or the archive
// folder, on a fixed disk only, then kept shared on the network. `then` gets what was found.
void measureArchiveDisk(TParameterWork& work, const TSupervisorState& state,
                        const TJobEnvironment& environment, const QString& path, bool archiveFolder,
                        std::function<void(const TUpdateOutcome&, const TArchiveMeasure&)> then) {
    auto measure = std::make_shared<TArchiveMeasure>();
    work.start(
        [measure, path, archiveFolder, state, environment] {
            measure->type = DriveTypeOfPath(path, environment.procRoot, environment.sysRoot);
            const bool measurable =
                measure->type == platform::DriveType::Fixed ||
                (!archiveFolder && (measure->type == platform::DriveType::Removable ||
                                    measure->type == platform::DriveType::Network));
            if (!measurable)
                return TUpdateOutcome{};
            try {
                const Tarchivage archiving(state, environment.smbConf);
                measure->amount = archiving.EspaceDisque(path, tedLibre, tuoMoctet);
                measure->measured = true;
                if (archiveFolder)
                    archiving.checkNetworkArchivage();
            } catch (const std::exception& e) {
                measure->error = QString::fromUtf8(e.what());
            }
            return TUpdateOutcome{};
        },
        environment.diskWorkBoundMs,
        [measure, then = std::move(then)](const TUpdateOutcome& outcome) {
            then(outcome, *measure);
        },
        kDiskPastBound);
}

} // namespace

void TMaintenanceJobs::DailyReport() {
    const TDateTime now = clock().now();
    if (m_state.FDateLastBaseSizesArchivage >= dayNumber(now) || m_state.BackRestRunning != kRunNo)
        return;
    // Its rows and the base's key come from the first database report that got through: until
    // then the day's report waits.
    if (m_state.FDBFirstPass)
        return;
    // Done for the day whatever happens below; marked first, since the steps below end in later
    // events, while other reports run.
    m_state.FDateLastBaseSizesArchivage = dayNumber(now);
    // Each step catches its own errors, so that one failure does not stop the others; a value
    // that was not measured is written as 0.

    // 1: the database's size, from the disk tile; the next steps once it is written.
    bool writing = false;
    try {
        writing = sendTileState(QStringLiteral("Disques"), QStringLiteral("BaseSize"),
                                QStringLiteral("Base"), [this] { dailyDiskSpace(); });
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("BaseSize"), QStringLiteral("Base"),
                   QStringLiteral("Erreur lors de la mise à jour du genparam type 60 code 3 : ") +
                       QString::fromUtf8(e.what()));
    }
    if (!writing)
        dailyDiskSpace();
}

void TMaintenanceJobs::dailyDiskSpace() {
    // 2: the database drive's free space, from the disk tile.
    LogTileState(QStringLiteral("Disques"), kDiskSpace, QStringLiteral("Base"));

    // 3: where the archives are stored (not measured once the program is stopping).
    if (m_work.stopping()) {
        dailyStorageWrite(0);
        return;
    }
    measureArchiveDisk(
        m_work, m_state, m_environment, m_state.PARAM_60_8.PRMSTRING, false,
        [this](const TUpdateOutcome& outcome, const TArchiveMeasure& measure) {
            const QString failure =
                QStringLiteral("Erreur lors de la mise à jour de l'espace disque de "
                               "stockage de l'archivage : ");
            qint32 storage = 0;
            if (outcome.failed) {
                logFailure(kDiskSpace, kArchivage, failure + outcome.error);
            } else if (measure.measured) {
                storage = measure.amount;
                Log({.module = kDiskSpace,
                     .ref = m_state.BasGUID,
                     .key = kArchivage,
                     .value = QString::number(storage),
                     .level = storage < m_state.Base0Size ? logWarning : logInfo,
                     .send = ltServer});
            } else if (!measure.error.isEmpty()) {
                logFailure(kDiskSpace, kArchivage, failure + measure.error);
            } else {
                Log({.module = kDiskSpace,
                     .ref = m_state.BasGUID,
                     .key = kArchivage,
                     .value = QStringLiteral("Impossible de trouver le chemin du lecteur pour le "
                                             "stockage de l'archive"),
                     .level = logError,
                     .send = ltServer});
            }
            dailyStorageWrite(storage);
        });
}

void TMaintenanceJobs::dailyStorageWrite(qint32 storage) {
    // 4: that space, and the server's host name when it changed.
    const QString host = LogEngine().Host();
    const bool hostChanged = m_state.PARAM_3_36.PRMSTRING != host;
    m_work.start(
        [base = VGSE().Base0, basId = m_state.BASID.toInt(), database = m_environment.database,
         storageRow = m_state.PARAM_60_8, hostRow = m_state.PARAM_3_36, storage, host,
         hostChanged] {
            TupdateDB update(base, basId, database);
            update.UpdateGenParam(storageRow.PRMTYPE, storageRow.PRMCODE, storage,
                                  TypeValue::TypeFloat);
            bool failed = update.failed();
            if (hostChanged) {
                update.UpdateGenParam(hostRow.PRMTYPE, hostRow.PRMCODE, host,
                                      TypeValue::TypeString);
                failed = failed || update.failed();
            }
            return TUpdateOutcome{failed, update.Error(), false};
        },
        m_environment.parameterWorkBoundMs,
        [this](const TUpdateOutcome& outcome) {
            if (outcome.failed)
                logFailure(
                    kDiskSpace, kArchivage,
                    QStringLiteral("Erreur lors de la mise à jour du genparam archivage : ") +
                        outcome.error);
            dailyArchive();
        });
}

void TMaintenanceJobs::dailyArchive() {
    // 5: the archive folder, kept shared on the network: its disk is measured (the one of the
    // folder it will be made in when it does not exist yet), then the folder is made and shared.
    if (m_work.stopping()) {
        dailyArchiveWrite(0);
        return;
    }
    measureArchiveDisk(
        m_work, m_state, m_environment, m_state.PARAM_60_1.PRMSTRING, true,
        [this](const TUpdateOutcome& outcome, const TArchiveMeasure& measure) {
            const QString failure =
                QStringLiteral("Erreur lors de la mise à jour de l'espace disque archivage : ");
            qint32 archive = 0;
            if (outcome.failed) {
                logFailure(kDiskSpace, kArchivage, failure + outcome.error);
            } else if (measure.type != platform::DriveType::Fixed) {
                Log({.module = kDiskSpace,
                     .ref = m_state.BasGUID,
                     .key = kArchivage,
                     .value = QStringLiteral("Impossible de trouver le chemin du lecteur"),
                     .level = logError,
                     .send = ltServer});
            } else {
                if (measure.measured)
                    archive = measure.amount;
                if (!measure.error.isEmpty())
                    logFailure(kDiskSpace, kArchivage, failure + measure.error);
            }
            dailyArchiveWrite(archive);
        });
}

void TMaintenanceJobs::dailyArchiveWrite(qint32 archive) {
    // 6: its free space.
    writeParameter(m_state.PARAM_60_1.PRMTYPE, m_state.PARAM_60_1.PRMCODE, archive,
                   TypeValue::TypeFloat, [this](const TUpdateOutcome& outcome) {
                       if (outcome.failed)
                           logFailure(kDiskSpace, kArchivage,
                                      QStringLiteral("Erreur lors de la mise à jour du genparam "
                                                     "archivage : ") +
                                          outcome.error);
                   });
}

// ---- Batch tool

void TMaintenanceJobs::LanceDravebatchAuto() {
    if (!m_state.IsBaseProd || m_state.PARAM_9_414.PRMINTEGER != -1)
        return;
    m_work.start(
        [base = VGSE().Base0, basId = m_state.BASID.toInt(), database = m_environment.database,
         magId = m_state.BasMAGID.toInt()] {
            TupdateDB update(base, basId, database);
            const bool automatic = update.IsDravebatchAuto(magId);
            return TUpdateOutcome{update.failed(), update.Error(), automatic};
        },
        m_environment.parameterWorkBoundMs,
        [this](const TUpdateOutcome& outcome) {
            if (outcome.failed) {
                logFailure(QStringLiteral("Dravebatch"), QStringLiteral("Lancement automatique"),
                           QStringLiteral("Erreur lors du lancement automatique de Dravebatch : ") +
                               outcome.error);
                return;
            }
            if (outcome.answer)
                startDravebatch();
        });
}

void TMaintenanceJobs::startDravebatch() {
    m_board.setTileVisible(tileDraveBatch, true);
    const QString name = QStringLiteral("dravebatch.exe");
    // Another account's batch tool is not the launcher's.
    if (IsExeRunning(name, platform::ProcessTable(m_environment.procRoot), true))
        return;
    const QString folder = platform::withTrailingSeparator(m_environment.launcherFolder);
    QString tool = platform::findFileIgnoringCase(folder, name);
    if (tool.isEmpty())
        tool = folder + name;
    platform::RunningProgram program;
    if (!program.start(tool, platform::splitWindowsArguments(QStringLiteral("auto launcher")),
                       QString())) {
        logFailure(QStringLiteral("Dravebatch"), QStringLiteral("Lancement automatique"),
                   QStringLiteral("Erreur lors du lancement automatique de Dravebatch : ") +
                       program.errorText());
        return;
    }
    Log({.module = kMain,
         .ref = m_state.BasGUID,
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("Démarrage de DraveBatch en mode automatique"),
         .level = logTrace});
}

// ---- Tile reports

bool TMaintenanceJobs::sendTileState(const QString& title, const QString& module,
                                     const QString& key, std::function<void()> then) {
    const TSupervisorState& state = m_state;
    const TBoard& board = m_board;
    int tile = -1;
    for (int index : tilesOfRow(TBoardRow::Services)) {
        if (board.tileVisible(index) && board.title(index) == title) {
            tile = index;
            break;
        }
    }
    if (tile < 0)
        return false;
    const QString bi = QStringLiteral("BI");
    QString value = board.infoValue1(tile);
    if (module == QLatin1String("DiskSpace") || (module == bi && key == QLatin1String("DteLast")))
        value = board.infoValue2(tile);
    else if (module == bi && key == QLatin1String("Status"))
        value.clear();
    Log({.module = module,
         .ref = state.BasGUID,
         .key = key,
         .value = value,
         .level = board.level(tile),
         .send = ltServer});
    if (module != QLatin1String("BaseSize") || state.BackRestRunning != kRunNo)
        return false;
    writeParameter(state.PARAM_60_3.PRMTYPE, state.PARAM_60_3.PRMCODE, value.toInt(),
                   TypeValue::TypeInteger,
                   [this, module, key, then = std::move(then)](const TUpdateOutcome& outcome) {
                       // A write that fails is logged, not dropped.
                       if (outcome.failed)
                           Log({.module = module,
                                .ref = m_state.BasGUID,
                                .key = key,
                                .value = QStringLiteral("Erreur lors de la mise à jour du "
                                                        "genparam type 60 code 3 : ") +
                                         outcome.error,
                                .level = logError});
                       if (then)
                           then();
                   });
    return true;
}

} // namespace zuna

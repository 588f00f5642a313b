#include "sysmonitor/uThreadWMI.h"

#include "common/Clock.h"
#include "common/DateTime.h"
#include "eventlog/LogCall.h"
#include "platform/Mounts.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"

#include <QLocale>
#include <QUrl>

#include <cmath>
#include <limits>
#include <memory>

namespace zuna {

namespace {

const QString kRunning = QStringLiteral("Running");
const QString kStopped = QStringLiteral("Stopped");
const QString kCrLf = QStringLiteral("\r\n");
constexpr double kMega = 1024.0 * 1024.0;

bool runs(const TprocessInfos& process) {
    return !process.PID.isEmpty();
}

// A number for the tiles' texts, with the locale's decimal separator (a comma on French servers)
// and no grouping of thousands.
QString fixed(double value, int decimals) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

// A text read as a 64-bit integer, 0 when it is not one.
qint64 integerOr0(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

// The service menu's items: stop (0) and restart (2) unless stopped, start (1) unless running.
void enableServiceMenu(TBoard& board, int tile, const QString& status) {
    board.setMenuItemEnabled(tile, 0, status != kStopped);
    board.setMenuItemEnabled(tile, 1, status != kRunning);
    board.setMenuItemEnabled(tile, 2, status != kStopped);
}

} // namespace

QString BaseOfURL(const QString& url) {
    if (url.isEmpty())
        return {};
    const QUrl parsed(url);
    const int port = parsed.port();
    return parsed.scheme() + QStringLiteral("://") + parsed.host() + QLatin1Char(':') +
           (port < 0 ? QString() : QString::number(port));
}

TThreadWMI::TThreadWMI(TBoard& board, TSupervisorState& state, TWMIPassInputs inputs,
                       QObject* parent)
    : TPassThread(parent)
    , m_board(board)
    , m_state(state)
    , m_inputs(std::move(inputs))
    , m_launchesBefore(state.BackRestLaunches) {}

void TThreadWMI::Execute() {
    TWmiSources sources = m_inputs.sources;
    // One connection to the service manager for the pass's service queries, made on the pass's
    // thread, which alone uses it.
    std::unique_ptr<platform::ServiceManager> manager;
    if (!sources.serviceManager) {
        manager = std::make_unique<platform::ServiceManager>();
        sources.serviceManager = manager.get();
    }
    // The disks, the base's drive and the network mounts from one reading of the mount table,
    // the pass's own.
    const platform::Mounts mounts(sources.procRoot, sources.sysRoot);
    sources.mounts = &mounts;
    ReadDrives(sources);
    if (stopRequested())
        return;
    ReadServices(sources);
    if (stopRequested())
        return;
    ReadProcesses(sources);
}

void TThreadWMI::ReadDrives(const TWmiSources& sources) {
    bool ok = false;
    TDrives drives = GetDrives(sources, &ok);
    if (ok)
        m_result->DRIVES = std::move(drives);
    // Execute's reading of the table, which the disks' query took too.
    const platform::Mounts& mounts = *sources.mounts;
    m_result->Base0Drive = mounts.mountPointOf(m_inputs.Base0);
    m_result->Base0Size = GetFileSize64(m_inputs.Base0);
    // The network mounts are no disks of the tile, but one that does not answer is named on
    // it: each is asked once, within the bound, and one still stuck since an earlier pass is
    // not asked again (BoundedCall.h).
    for (const platform::MountEntry& mount :
         mounts.networkMounts().value_or(QList<platform::MountEntry>())) {
        if (stopRequested())
            return;
        bool noAnswer = false;
        if (!platform::diskSpaceOf(mount.mountPoint, nullptr, &noAnswer) && noAnswer)
            m_result->UnreachableMounts.append(
                QStringLiteral("%1 (%2 %3)").arg(mount.mountPoint, mount.fileSystem, mount.source));
    }
}

void TThreadWMI::ReadServices(const TWmiSources& sources) {
    const TWatchedNames& names = m_inputs.names;
    // The five services' units asked for together; each query below then takes its answer
    // (the replication service's query asks for "ZUNA").
    sources.serviceManager->prefetch({QStringLiteral("ZUNA"), names.serviceMaj,
                                      names.serviceMobilite, names.serviceReprise,
                                      names.serviceBI});
    bool ok = false;
    TZUNAInfos zuna = GetZUNAInfos(sources, &ok, &m_result->ZunaConfigError);
    if (ok)
        m_result->SE_ZUNA = std::move(zuna);
    const auto service = [&sources](const QString& name, std::optional<TServiceInfos>& into) {
        bool read = false;
        TServiceInfos infos = GetServiceInfos(name, sources, &read);
        if (read)
            into = std::move(infos);
    };
    service(names.serviceMaj, m_result->SE_MAJ);
    service(names.serviceMobilite, m_result->SE_MOB);
    service(names.serviceReprise, m_result->SE_REPR);
    service(names.serviceBI, m_result->SE_BI);
    // A manager handed in outlives the pass: no answer of this pass may serve a later call.
    sources.serviceManager->dropPrefetched();
}

void TThreadWMI::ReadProcesses(const TWmiSources& machine) {
    const TWatchedNames& names = m_inputs.names;
    // One walk of the process table for the six programs' look-ups and their counters that
    // follow; a table that cannot be listed is left to the look-ups, which then fail.
    TWmiSources sources = machine;
    std::optional<platform::WatchedProcesses> watched;
    if (!sources.watchedProcesses) {
        // The tools the launcher starts itself count under its account or root only: one of
        // the same name started by another account must not pass for the night's backup (the
        // database monitor paused, the cleanup run after it). The servers run under accounts of
        // their own and are known by name.
        watched = platform::ProcessTable(machine.procRoot)
                      .watched({names.backupRestore, names.vostrel, names.verification,
                                names.interbase, names.postgres, names.dravebatch},
                               {names.backupRestore, names.verification, names.dravebatch});
        if (watched)
            sources.watchedProcesses = &*watched;
    }
    const auto program = [&sources](const QString& name, std::optional<TprocessInfos>& into) {
        bool ok = false;
        TprocessInfos infos = GetProcessInfos(name, 2, sources, &ok);
        if (ok)
            into = std::move(infos);
    };
    program(names.backupRestore, m_result->PI_BackupRest);
    program(names.vostrel, m_result->PI_Vostrel);
    program(names.verification, m_result->PI_Verification);
    program(names.interbase, m_result->PI_Interbase);
    bool ok = false;
    TGroupProcessInfos group = GetGroupProcessInfos(names.postgres, sources, &ok);
    if (ok)
        m_result->PI_PG = std::move(group);
    program(names.dravebatch, m_result->PI_Dravebatch);
}

void TThreadWMI::ShowWMIInfos() {
    const QString date = formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), clock().now());
    // The service's folders are known only once its configuration was read.
    const bool zunaComplete = m_result->SE_ZUNA && m_result->ZunaConfigError.isEmpty();

    // 1. The replication engine's log file.
    if (zunaComplete) {
        const QString log = m_result->SE_ZUNA->ConfigDir + QStringLiteral("/../logs/symmetric.log");
        if (m_state.ZunaLog != log)
            m_state.ZunaLog = log;
    }
    showPostgreSQL(date); // 2
    showInterbase(date);  // 3
    // 4. Mobilité and Service Reprise.
    showService(tileMobilite, m_result->SE_MOB, QStringLiteral("Mobilité"), logError);
    showService(tileReprise, m_result->SE_REPR, QStringLiteral("Service reprise"), logError);
    showBIMenu();     // 5
    showDravebatch(); // 6
    // 7. The update service: no hint, and stopped is only a warning.
    showService(tileMajVostrel, m_result->SE_MAJ, QString(), logWarning);
    showZunaService(date); // 8
    showZunaConfiguration();
    logZunaConfigChange();
    if (zunaComplete) {
        // 9. The registration address, on every pass, also when empty.
        Log({.module = QStringLiteral("ServiceZUNA"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("RegistrationURL"),
             .value = BaseOfURL(m_result->SE_ZUNA->registration_url),
             .level = logInfo,
             .send = ltServer});
        // 10. Java.
        m_board.setDetail(tileJava, m_result->SE_ZUNA->JavaFullVersion);
        m_board.setHint(tileJava, m_result->SE_ZUNA->JavaPath);
    }
    showVerification();  // 11
    showDisks(date);     // 12
    showBackupRestore(); // 13
    if (m_inputs.ServicesAnswered)
        m_inputs.ServicesAnswered(m_result->SE_ZUNA.has_value());
}

void TThreadWMI::showPostgreSQL(const QString& date) {
    if (!m_result->PI_PG)
        return;
    const TGroupProcessInfos& pg = *m_result->PI_PG;
    if (pg.NbProcess < 1) {
        m_board.setTileVisible(tilePostgreSQL, false);
        return;
    }
    m_board.setTileVisible(tilePostgreSQL, true);
    const double memory = double(integerOr0(pg.SumProcess.WorkingSetSize)) / kMega;
    const QString text =
        QStringLiteral("PROC:%1\r\nRAM: %2Mo").arg(pg.NbProcess).arg(fixed(memory, 2));
    m_board.setDetail(tilePostgreSQL, text);
    m_board.setHint(tilePostgreSQL, date + kCrLf + text);
    m_board.setLevel(tilePostgreSQL, logInfo);
}

void TThreadWMI::showInterbase(const QString& date) {
    if (!m_result->PI_Interbase)
        return;
    const TprocessInfos& server = *m_result->PI_Interbase;
    if (!runs(server)) {
        m_board.setLevel(tileInterbase, logEmergency);
        m_board.setDetail(tileInterbase, QStringLiteral("Aucun Processus"));
        m_board.setHint(tileInterbase, QString());
        return;
    }
    const double memory = double(integerOr0(server.WorkingSetSize)) / kMega;
    const qint64 percent = integerOr0(server.PercentProcessorTime);
    TLogLevel level = logInfo;
    if (percent > 80)
        level = logNotice;
    // Exactly one processor's worth, and only that, is a warning.
    if (percent == 100)
        level = logWarning;
    m_board.setLevel(tileInterbase, level);
    const int processors = m_inputs.NbProcessors > 0 ? m_inputs.NbProcessors : 1;
    const QString text = QStringLiteral("CPU: %1% (%2%)\r\nRAM: %3Mo")
                             .arg(fixed(double(percent) / processors, 1), fixed(double(percent), 1),
                                  fixed(memory, 2));
    m_board.setDetail(tileInterbase, text);
    m_board.setHint(tileInterbase, date + kCrLf + text);
}

void TThreadWMI::showService(int tile, const std::optional<TServiceInfos>& service,
                             const QString& hint, TLogLevel stoppedLevel) {
    if (!service)
        return;
    const QString& status = service->Status;
    if (!hint.isEmpty())
        m_board.setHint(tile, hint);
    if (!status.isEmpty()) {
        m_board.setTileVisible(tile, true);
    } else {
        m_board.setDetail(tile, QStringLiteral("Pas installé"));
        m_board.setLevel(tile, logNone);
        m_board.setTileVisible(tile, false);
    }
    if (status == kStopped) {
        m_board.setDetail(tile, QStringLiteral("Arrêté"));
        m_board.setLevel(tile, stoppedLevel);
    } else if (status == kRunning) {
        m_board.setDetail(tile, QStringLiteral("En Cours..."));
        m_board.setLevel(tile, logInfo);
    }
    // A tile without a service menu has no item to change.
    enableServiceMenu(m_board, tile, status);
}

void TThreadWMI::showBIMenu() {
    if (!m_result->SE_BI)
        return;
    const QString& status = m_result->SE_BI->Status;
    if (!status.isEmpty()) {
        enableServiceMenu(m_board, tileBI, status);
        return;
    }
    for (int tag : {0, 1, 2})
        m_board.setMenuItemEnabled(tileBI, tag, false);
}

void TThreadWMI::showDravebatch() {
    if (!m_result->PI_Dravebatch)
        return;
    const bool running = runs(*m_result->PI_Dravebatch);
    m_board.setHint(tileDraveBatch, QStringLiteral("Dravebatch"));
    m_board.setLevel(tileDraveBatch, running ? logInfo : logError);
    m_board.setDetail(tileDraveBatch,
                      running ? QStringLiteral("Démarré") : QStringLiteral("Arrêté"));
    m_board.setMenuItemEnabled(tileDraveBatch, 0, running);
    m_board.setMenuItemEnabled(tileDraveBatch, 1, !running);
}

void TThreadWMI::showZunaService(const QString& date) {
    if (!m_result->SE_ZUNA)
        return;
    const QString& status = m_result->SE_ZUNA->Status;
    if (status.isEmpty()) {
        m_board.setDetail(tileServiceZuna, QStringLiteral("Pas Installé"));
        m_board.setLevel(tileServiceZuna, logEmergency);
        m_board.setInfoValue1(tileServiceZuna, QStringLiteral("Service ZUNA pas installé"));
        m_state.ZUNARunning = kRunNo;
    } else if (status == kStopped) {
        m_board.setDetail(tileServiceZuna, QStringLiteral("Service ZUNA Arrêté"));
        m_board.setLevel(tileServiceZuna, logError);
        m_board.setInfoValue1(tileServiceZuna, QStringLiteral("Service ZUNA Arrêté"));
        m_state.ZUNARunning = kRunNo;
    } else if (status == kRunning) {
        m_board.setDetail(tileServiceZuna, date);
        m_board.setLevel(tileServiceZuna, logInfo);
        m_board.setInfoValue1(tileServiceZuna, QStringLiteral("Service ZUNA OK"));
        m_state.ZUNARunning = kRunYes;
    }
    // A pending state leaves the tile and the flag as they were.
}

void TThreadWMI::showZunaConfiguration() {
    if (!m_result->SE_ZUNA)
        return;
    const QString& error = m_result->ZunaConfigError;
    if (error.isEmpty()) {
        m_board.setHint(tileServiceZuna, QString());
        return;
    }
    // The engine cannot be followed (no log, no ports, no addresses): whatever its run state,
    // the tile and the state it carries to the log servers say so.
    const QString text = QStringLiteral("Configuration du service ZUNA illisible : ") + error;
    m_board.setHint(tileServiceZuna, text);
    // A service stopped or not installed already says what matters most.
    if (m_board.level(tileServiceZuna) >= logError)
        return;
    m_board.setLevel(tileServiceZuna, logError);
    m_board.setDetail(tileServiceZuna, QStringLiteral("Configuration illisible"));
    m_board.setInfoValue1(tileServiceZuna, text);
}

void TThreadWMI::showVerification() {
    if (!m_result->PI_Verification)
        return;
    if (runs(*m_result->PI_Verification)) {
        m_board.setLevel(tileVerification, logNotice);
        m_board.setDetail(tileVerification, QStringLiteral("En cours..."));
        m_state.VerifRunning = kRunYes;
        return;
    }
    // A run has just ended: the tile shows the last run and the next planned one again.
    if (m_board.level(tileVerification) == logNotice && m_inputs.UpdateVerif)
        m_inputs.UpdateVerif();
    m_state.VerifRunning = kRunNo;
}

void TThreadWMI::logZunaConfigChange() {
    // The same error at every pass is one record, not one every 20 seconds; the log servers
    // hear of each change.
    if (!m_result->SE_ZUNA)
        return;
    const QString& error = m_result->ZunaConfigError;
    if (error == m_state.ZunaConfigErrorLogged)
        return;
    if (!error.isEmpty())
        Log({.module = QStringLiteral("ServiceZUNA"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Configuration"),
             .value = error,
             .level = logError,
             .send = ltBoth});
    else
        Log({.module = QStringLiteral("ServiceZUNA"),
             .ref = m_state.BasGUID,
             .key = QStringLiteral("Configuration"),
             .value = QStringLiteral("Configuration du service ZUNA lue"),
             .level = logInfo,
             .send = ltBoth});
    m_state.ZunaConfigErrorLogged = error;
}

void TThreadWMI::logDiskChanges(const QStringList& notMeasured) {
    const QStringList& before = m_state.DisksNotMeasured;
    for (const QString& disk : notMeasured) {
        if (!before.contains(disk))
            Log({.module = QStringLiteral("Disques"),
                 .ref = m_state.BasGUID,
                 .key = QStringLiteral("Montage"),
                 .value = disk,
                 .level = logError,
                 .send = ltBoth});
    }
    for (const QString& disk : before) {
        if (!notMeasured.contains(disk))
            Log({.module = QStringLiteral("Disques"),
                 .ref = m_state.BasGUID,
                 .key = QStringLiteral("Montage"),
                 .value = disk + QStringLiteral(" : de nouveau mesurable"),
                 .level = logInfo,
                 .send = ltBoth});
    }
    m_state.DisksNotMeasured = notMeasured;
}

void TThreadWMI::showDisks(const QString& date) {
    if (!m_result->DRIVES)
        return;
    // A disk that cannot be measured (no right to it, or a mount that does not answer) is named
    // while the others are shown.
    TLogLevel level = logInfo;
    QStringList notMeasured;
    QString hint;
    std::optional<qint64> base0Megabytes;
    QString freeOfBase0Disk;
    const double base0 = double(m_result->Base0Size) / kMega;
    const TDrives& drives = *m_result->DRIVES;
    for (qsizetype i = 0; i < drives.size(); ++i) {
        const TDriveInfos& drive = drives.at(i);
        bool freeOk = false;
        bool sizeOk = false;
        const qint64 freeBytes = drive.FreeSpace.toLongLong(&freeOk);
        const qint64 sizeBytes = drive.Size.toLongLong(&sizeOk);
        if (!freeOk || !sizeOk) {
            notMeasured.append(drive.DeviceID + QStringLiteral(" : espace non mesurable"));
            continue;
        }
        const double free = double(freeBytes) / kMega;
        const double size = double(sizeBytes) / kMega;
        // A disk without size has nothing free.
        const double percent = size > 0 ? free * 100.0 / size : 0.0;
        QString error;
        if (drive.DeviceID == m_result->Base0Drive) {
            base0Megabytes = qint64(std::ceil(base0));
            freeOfBase0Disk = QString::number(qint64(std::ceil(free)));
            if (2.0 * base0 > free) {
                level = logWarning;
                error = QStringLiteral(" (Erreur : Pas assez de place pour la sauvegarde)");
            }
        }
        if (!hint.isEmpty())
            hint += kCrLf;
        hint += QStringLiteral("%1 %2 Mo de libre (%3% de libre) %4")
                    .arg(drive.DeviceID, fixed(free, 2), fixed(percent, 2), error);
    }
    for (const QString& mount : std::as_const(m_result->UnreachableMounts))
        notMeasured.append(mount + QStringLiteral(" : ne répond pas"));
    for (const QString& line : std::as_const(notMeasured)) {
        if (!hint.isEmpty())
            hint += kCrLf;
        hint += line;
    }
    logDiskChanges(notMeasured);
    m_board.setDetail(tileDisques, date);
    m_board.setLevel(tileDisques, level);
    m_board.setHint(tileDisques, hint);
    if (base0Megabytes) {
        m_board.setInfoValue1(tileDisques, QString::number(*base0Megabytes));
        m_board.setInfoValue2(tileDisques, freeOfBase0Disk);
        m_state.Base0Size =
            qint32(qMin<qint64>(*base0Megabytes, std::numeric_limits<qint32>::max()));
    }
}

void TThreadWMI::showBackupRestore() {
    if (!m_result->PI_BackupRest)
        return;
    if (runs(*m_result->PI_BackupRest)) {
        m_board.setLevel(tileBackupRestore, logNotice);
        m_board.setDetail(tileBackupRestore, QStringLiteral("En cours..."));
        m_state.BackRestRunning = kRunYes;
        return;
    }
    // Seen running before and gone now: the run has ended and its follow-up is due. Unless the
    // launcher launched the tool after this pass was made: the pass may have looked at the
    // processes before the tool was there, and says nothing of it.
    if (m_state.BackRestRunning == kRunYes && m_state.BackRestLaunches != m_launchesBefore)
        return;
    if (m_state.BackRestRunning == kRunYes) {
        m_board.setDetail(tileBackupRestore, QStringLiteral("Terminé"));
        m_state.BackRestEnd = true;
    }
    m_state.BackRestRunning = kRunNo;
}

} // namespace zuna

#pragma once

#include "core/Board.h"
#include "core/PassThread.h"
#include "core/SupervisorState.h"
#include "sysmonitor/uInstallation.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zuna {

// What the system pass looks for, under the names these have on Linux: the product's programs
// keep their file names (compared ignoring letter case), the database server is Firebird's
// "firebird" process and PostgreSQL's processes are "postgres".
struct TWatchedNames {
    QString backupRestore;
    QString vostrel;
    QString verification;
    QString interbase;
    QString postgres;
    QString dravebatch;
    QString serviceMaj;
    QString serviceMobilite;
    QString serviceReprise;
    QString serviceBI;
};

inline const TWatchedNames kWatchedNames = {
    .backupRestore = QStringLiteral("Kapstel.exe"),
    .vostrel = QStringLiteral("Vostrel.exe"),
    .verification = QStringLiteral("quildane.exe"),
    .interbase = QStringLiteral("firebird"),
    .postgres = QStringLiteral("postgres"),
    .dravebatch = QStringLiteral("dravebatch.exe"),
    .serviceMaj = QStringLiteral("SerMAJVOSTREL"),
    .serviceMobilite = QStringLiteral("VostrelMobiliteSvr"),
    .serviceReprise = QStringLiteral("VostrelServiceReprises"),
    .serviceBI = QStringLiteral("Service_BI_Vostrel"),
};

// What one system pass collected. A record that could not be collected (its query failed) is
// empty: the display then leaves the tiles and flags it drives as they were, so that a failed
// look is never taken for "nothing runs".
struct TWMIPassResult {
    std::optional<TprocessInfos> PI_BackupRest;
    std::optional<TprocessInfos> PI_Vostrel;
    std::optional<TprocessInfos> PI_Interbase;
    std::optional<TprocessInfos> PI_Verification;
    std::optional<TGroupProcessInfos> PI_PG;
    std::optional<TprocessInfos> PI_Dravebatch;
    std::optional<TZUNAInfos> SE_ZUNA;
    // Why the replication service's configuration could not be read; SE_ZUNA then holds the
    // service alone (its states), without its folders, ports or addresses.
    QString ZunaConfigError;
    std::optional<TServiceInfos> SE_MAJ;
    std::optional<TServiceInfos> SE_MOB;
    std::optional<TServiceInfos> SE_REPR;
    std::optional<TServiceInfos> SE_BI;
    std::optional<TDrives> DRIVES;
    // The database file: the mount point of the file system that holds it (compared with the
    // disks' DeviceID) and its size in bytes.
    QString Base0Drive;
    qint64 Base0Size = 0;
    // The network mounts that did not answer within their bound, each as
    // "<mount point> (<file system> <source>)".
    QStringList UnreachableMounts;
};

// What a pass is given when it is made.
struct TWMIPassInputs {
    // Where the machine is read. Without a service manager, the pass makes one on its thread.
    TWmiSources sources;
    // What it looks for (tests give names of their own, that nothing else on the machine bears).
    TWatchedNames names = kWatchedNames;
    // The database file (Base0 of the installation record).
    QString Base0;
    // Logical processors of the installation record; 0 (unknown) counts as 1.
    qint32 NbProcessors = 0;
    // Redraws the verification tile from the last run and the next planned one, once the
    // verification tool is seen ended.
    std::function<void()> UpdateVerif;
    // Told at the end of the display whether the service manager answered the pass's queries
    // (the replication service's could be read), so that one that does not is shown.
    std::function<void(bool)> ServicesAnswered;
};

// The registration address cut to its protocol, host and port ("http://host:31415"); a port
// that the address does not give leaves the text ending with ":". Empty for an empty address.
QString BaseOfURL(const QString& url);

// One system pass: the disks, the services and the programs of the server, collected on the
// pass's thread, then shown on the board and handed to the supervisor's state.
class TThreadWMI : public TPassThread {
public:
    TThreadWMI(TBoard& board, TSupervisorState& state, TWMIPassInputs inputs,
               QObject* parent = nullptr);

    // ReadDrives, ReadServices, ReadProcesses, in that order; each record that cannot be
    // collected stays empty and the others are still collected.
    void Execute() override;
    void Display() override { ShowWMIInfos(); }
    // Applies the result to the board and the state (main thread).
    void ShowWMIInfos();

    // The steps of Execute, each filling its records of the result.
    void ReadDrives(const TWmiSources& sources);
    void ReadServices(const TWmiSources& sources);
    void ReadProcesses(const TWmiSources& sources);

    TWMIPassResult& result() { return *m_result; }
    // The result, shared with whoever must read it once the pass is gone.
    std::shared_ptr<const TWMIPassResult> sharedResult() const { return m_result; }
    const TWMIPassInputs& inputs() const { return m_inputs; }

private:
    void showPostgreSQL(const QString& date);
    void showInterbase(const QString& date);
    // A product service's tile: shown when installed, its run state, its menu's items.
    void showService(int tile, const std::optional<TServiceInfos>& service, const QString& hint,
                     TLogLevel stoppedLevel);
    void showBIMenu();
    void showDravebatch();
    void showZunaService(const QString& date);
    // A configuration of the replication service that cannot be read, on its tile.
    void showZunaConfiguration();
    void showVerification();
    void showDisks(const QString& date);
    // One log record per change of the disks and mounts that cannot be measured or do not
    // answer.
    void logDiskChanges(const QStringList& notMeasured);
    // The replication service's configuration error, logged (to the log servers too) when it
    // appears or changes, and its end.
    void logZunaConfigChange();
    void showBackupRestore();

    TBoard& m_board;
    TSupervisorState& m_state;
    TWMIPassInputs m_inputs;
    std::shared_ptr<TWMIPassResult> m_result = std::make_shared<TWMIPassResult>();
    // The launches of the backup/restore tool when the pass was made (main thread).
    quint64 m_launchesBefore = 0;
};

} // namespace zuna

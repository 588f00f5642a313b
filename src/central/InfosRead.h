#pragma once

#include "core/LauncherSettings.h"
#include "core/PassThread.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zuna {

// How far a reading of the information window went: each step is one statement, in this order,
// and a database error ends the reading at the step where it happened.
enum TBaseTabStep {
    btsNone,       // no connection
    btsConnected,  // the database is open
    btsIdentity,   // the base's identity was read
    btsVersion,    // the product version was read
    btsGenerator,  // the key generator was read
    btsBackupTime, // the backup time was read
    btsTriggers,   // the replication triggers were counted (the node step then ran)
};

// What the information window reads from the store database. A value is present only when its
// statement returned exactly one row.
struct TBaseTabValues {
    TBaseTabStep reached = btsNone;

    bool identityFound = false;
    qint64 basId = 0; // 0 without a single identity row: the backup time of base 0 is read
    QString basIdent;
    QString sender;
    QString guid;
    QString plage;
    QString nomPourNous;

    std::optional<QString> version;
    std::optional<qint64> generalId;
    std::optional<QString> backupTime; // "HH:mm"
    std::optional<qint64> triggers;
    // The replication node; nodeFailed when its statement failed (no replication tables).
    std::optional<QString> nodeId;
    bool nodeFailed = false;

    // The database error that ended the reading (password masked): never shown.
    QString error;
    // Any other failure that ended it (a value that cannot be read as its kind): shown.
    QString failure;
};

class TDBConnection;

// The statements of the reading, line by line as the product's tools write them (trailing
// blanks included).
QStringList infosIdentitySql();
QStringList infosVersionSql();
QStringList infosGeneratorSql();
QStringList infosBackupSql();
QStringList infosTriggersSql();
QStringList infosNodeSql();

// Runs the statements on a connection of this thread (opened first), in order; a failure ends
// the reading, except the replication node's, whose failure is a finding.
void ReadBaseTabValues(TDBConnection& connection, TBaseTabValues& infos);

// Reads `databaseFile` on the server of `settings` with a connection of its own, made and
// dropped on the calling thread.
TBaseTabValues ReadBaseTabValues(const QString& databaseFile, const TDatabaseSettings& settings);

// The reading on a thread of its own, so that a server that does not answer never holds the
// window. Display hands the result to `out` on the main thread.
class TInfosReadPass : public TPassThread {
    Q_OBJECT
public:
    TInfosReadPass(QString databaseFile, TDatabaseSettings settings,
                   std::shared_ptr<TBaseTabValues> out);

    void Execute() override;
    void Display() override;

private:
    QString m_databaseFile;
    TDatabaseSettings m_settings;
    TBaseTabValues m_result;
    std::shared_ptr<TBaseTabValues> m_out;
};

} // namespace zuna

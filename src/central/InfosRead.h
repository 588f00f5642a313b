#pragma once

#include "supervisor/base/LauncherSettings.h"
#include "supervisor/base/PassThread.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

namespace zuna {

// How far a reading of the information window went: each step is one statement, in this order,
// and a database error ends the reading at the step where it happened.
enum TDBInfosStep {
    disNone,       // no connection
    disConnected,  // the database is open
    disIdentity,   // the base's identity was read
    disVersion,    // the product version was read
    disGenerator,  // the key generator was read
    disBackupTime, // the backup time was read
    disTriggers,   // the replication triggers were counted (the node step then ran)
};

// What the information window reads from the store database. A value is present only when its
// statement returned exactly one row.
struct TDBInfos {
    TDBInfosStep reached = disNone;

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

    // The database error that ended the reading, for a test's eyes (never shown).
    QString error;
};

// The statements of the reading, as the product's tools write them (trailing blanks included),
// one line of text per line.
QString infosIdentitySql();
QString infosVersionSql();
QString infosGeneratorSql();
QString infosBackupSql();
QString infosTriggersSql();
QString infosNodeSql();

// Runs the statements on an open connection of this thread, in order; a failing statement
// ends the reading (the replication node's aside, whose failure is a finding).
void ReadDBInfos(const QSqlDatabase& db, TDBInfos& infos);

// Opens a connection of its own to `databaseFile` on the server of `settings`, reads, and
// removes the connection, all on the calling thread.
TDBInfos ReadDBInfos(const QString& databaseFile, const TDatabaseSettings& settings);

// The reading on a thread of its own, so that a server that does not answer never holds the
// window. Display hands the result to `out` on the main thread.
class TInfosReadPass : public TPassThread {
    Q_OBJECT
public:
    TInfosReadPass(QString databaseFile, TDatabaseSettings settings, std::shared_ptr<TDBInfos> out);

    void Execute() override;
    void Display() override;

private:
    QString m_databaseFile;
    TDatabaseSettings m_settings;
    TDBInfos m_result;
    std::shared_ptr<TDBInfos> m_out;
};

} // namespace zuna

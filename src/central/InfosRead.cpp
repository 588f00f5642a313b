#include "central/InfosRead.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

namespace zuna {

namespace {

QString lines(const QStringList& parts) {
    return parts.join(QLatin1Char('\n'));
}

// Runs the query. False on a database error (kept in `error`); `row` holds the record only when
// exactly one row came back.
bool runOneRow(QSqlQuery& query, bool prepared, const QString& sql, std::optional<QSqlRecord>& row,
               QString& error) {
    row.reset();
    const bool ran = prepared ? query.exec() : query.exec(sql);
    if (!ran) {
        error = query.lastError().text();
        return false;
    }
    if (!query.next())
        return true;
    QSqlRecord first = query.record();
    if (!query.next())
        row = std::move(first);
    if (query.lastError().isValid()) {
        error = query.lastError().text();
        row.reset();
        return false;
    }
    return true;
}

} // namespace

QString infosIdentitySql() {
    return lines({QStringLiteral("SELECT BAS_ID, BAS_IDENT, BAS_NOM, BAS_PLAGE, BAS_SENDER, "
                                 "BAS_NOMPOURNOUS, BAS_GUID FROM GENPARAMBASE        "),
                  QStringLiteral(" JOIN GENBASES ON BAS_IDENT=PAR_STRING "),
                  QStringLiteral(" JOIN K ON K_ID=BAS_ID AND K_ENABLED=1 "),
                  QStringLiteral("WHERE PAR_NOM='IDGENERATEUR'         ")});
}

QString infosVersionSql() {
    return lines({QStringLiteral("SELECT * FROM GENVERSION        "),
                  QStringLiteral("ORDER BY VER_DATE DESC ROWS 1   ")});
}

QString infosGeneratorSql() {
    return QStringLiteral("SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE ");
}

QString infosBackupSql() {
    return lines({QStringLiteral("SELECT * FROM GenLaunch "),
                  QStringLiteral("Join k on (K_ID = LAU_ID and K_Enabled=1) "),
                  QStringLiteral("  WHERE LAU_BASID=:BASID")});
}

QString infosTriggersSql() {
    return QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG=0 AND "
                          "RDB$TRIGGER_NAME LIKE 'SYM_%' AND RDB$RELATION_NAME NOT LIKE 'SYM_%'");
}

QString infosNodeSql() {
    return QStringLiteral("SELECT NODE_ID FROM SYM_NODE_IDENTITY ");
}

void ReadDBInfos(const QSqlDatabase& db, TDBInfos& infos) {
    infos.reached = disConnected;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    std::optional<QSqlRecord> row;

    if (!runOneRow(query, false, infosIdentitySql(), row, infos.error))
        return;
    if (row) {
        infos.identityFound = true;
        infos.basId = row->value(QStringLiteral("BAS_ID")).toLongLong();
        infos.basIdent = row->value(QStringLiteral("BAS_IDENT")).toString();
        infos.sender = row->value(QStringLiteral("BAS_SENDER")).toString();
        infos.guid = row->value(QStringLiteral("BAS_GUID")).toString();
        infos.plage = row->value(QStringLiteral("BAS_PLAGE")).toString();
        infos.nomPourNous = row->value(QStringLiteral("BAS_NOMPOURNOUS")).toString();
    }
    infos.reached = disIdentity;

    if (!runOneRow(query, false, infosVersionSql(), row, infos.error))
        return;
    if (row)
        infos.version = row->value(QStringLiteral("VER_VERSION")).toString();
    infos.reached = disVersion;

    if (!runOneRow(query, false, infosGeneratorSql(), row, infos.error))
        return;
    if (row)
        infos.generalId = row->value(0).toLongLong();
    infos.reached = disGenerator;

    if (!query.prepare(infosBackupSql())) {
        infos.error = query.lastError().text();
        return;
    }
    query.bindValue(QStringLiteral(":BASID"), infos.basId);
    if (!runOneRow(query, true, {}, row, infos.error))
        return;
    if (row) {
        infos.backupTime = QStringLiteral("23:00");
        if (row->value(QStringLiteral("LAU_BACK")).toInt() == 1) {
            // A time that is not set reads as midnight, as a zero date-time would.
            const QDateTime at = row->value(QStringLiteral("LAU_BACKTIME")).toDateTime();
            infos.backupTime =
                at.isValid() ? at.toString(QStringLiteral("HH:mm")) : QStringLiteral("00:00");
        }
    }
    infos.reached = disBackupTime;

    if (!runOneRow(query, false, infosTriggersSql(), row, infos.error))
        return;
    if (row)
        infos.triggers = row->value(0).toLongLong();
    infos.reached = disTriggers;

    // A database without the replication engine has no node table: that is what this step
    // tells, not an error of the reading.
    QString nodeError;
    if (!runOneRow(query, false, infosNodeSql(), row, nodeError)) {
        infos.nodeFailed = true;
        return;
    }
    if (row)
        infos.nodeId = row->value(QStringLiteral("NODE_ID")).toString();
}

TDBInfos ReadDBInfos(const QString& databaseFile, const TDatabaseSettings& settings) {
    TDBInfos infos;
    // A connection of its own, on this thread, never shared with the monitor's.
    const QString name =
        QStringLiteral("Infos_Frm-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        db.setHostName(settings.server);
        db.setPort(settings.port);
        db.setDatabaseName(databaseFile);
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        if (db.open()) {
            ReadDBInfos(db, infos);
            db.close();
        } else {
            infos.error = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return infos;
}

TInfosReadPass::TInfosReadPass(QString databaseFile, TDatabaseSettings settings,
                               std::shared_ptr<TDBInfos> out)
    : m_databaseFile(std::move(databaseFile))
    , m_settings(std::move(settings))
    , m_out(std::move(out)) {}

void TInfosReadPass::Execute() {
    m_result = ReadDBInfos(m_databaseFile, m_settings);
}

void TInfosReadPass::Display() {
    *m_out = m_result;
}

} // namespace zuna

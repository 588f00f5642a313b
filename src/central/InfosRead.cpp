/*
 * Fills one TBaseTabValues by running fixed SQL statements one after another through a single
 * query object. Each step stores its values first and moves `reached` forward last, so after an
 * exception it names the last step that finished. The identity step has to come before the backup
 * step, which takes basId as its parameter. TInfosReadPass does this work into its own m_result
 * and copies it to the shared output only in Display, so a half-filled result is not seen there.
 */
#include "central/InfosRead.h"

#include "common/DateTime.h"
#include "dbmonitor/uDataMod.h"

#include <exception>

namespace zuna {

namespace {

// The same query serves every step, so the previous statement's text must be cleared or the new
// lines would be added behind it.
void setLines(TDBQuery& query, const QStringList& lines) {
    query.clear();
    for (const QString& line : lines)
        query.add(line);
}

} // namespace

// The PAR_STRING of the IDGENERATEUR parameter selects the base by its BAS_IDENT, and the join on
// K drops a base whose K row is not enabled.
QStringList infosIdentitySql() {
    return {QStringLiteral("SELECT BAS_ID, BAS_IDENT, BAS_NOM, BAS_PLAGE, BAS_SENDER, "
                           "BAS_NOMPOURNOUS, BAS_GUID FROM GENPARAMBASE        "),
            QStringLiteral(" JOIN GENBASES ON BAS_IDENT=PAR_STRING "),
            QStringLiteral(" JOIN K ON K_ID=BAS_ID AND K_ENABLED=1 "),
            QStringLiteral("WHERE PAR_NOM='IDGENERATEUR'         ")};
}

// ROWS 1 keeps the latest VER_DATE alone, so the one-row test of the reading fails only on an
// empty table.
QStringList infosVersionSql() {
    return {QStringLiteral("SELECT * FROM GENVERSION        "),
            QStringLiteral("ORDER BY VER_DATE DESC ROWS 1   ")};
}

// An increment of 0 returns the generator's current value without advancing it; RDB$DATABASE
// serves as a table of exactly one row.
QStringList infosGeneratorSql() {
    return {QStringLiteral("SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE ")};
}

QStringList infosBackupSql() {
    return {QStringLiteral("SELECT * FROM GenLaunch "),
            QStringLiteral("Join k on (K_ID = LAU_ID and K_Enabled=1) "),
            QStringLiteral("  WHERE LAU_BASID=:BASID")};
}

// A count gives a row even when nothing matches, so without such triggers the reading stores 0
// rather than leaving the value absent.
QStringList infosTriggersSql() {
    return {QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG=0 AND "
                           "RDB$TRIGGER_NAME LIKE 'SYM_%' AND RDB$RELATION_NAME NOT LIKE 'SYM_%'")};
}

QStringList infosNodeSql() {
    return {QStringLiteral("SELECT NODE_ID FROM SYM_NODE_IDENTITY ")};
}

void ReadBaseTabValues(TDBConnection& connection, TBaseTabValues& infos) {
    TDBQuery query(connection);
    try {
        connection.open();
        infos.reached = btsConnected;

        setLines(query, infosIdentitySql());
        query.open();
        // With no row or several, the fields keep their defaults and the reading goes on.
        // `reached` still becomes btsIdentity, so only identityFound tells whether the values are
        // real.
        if (query.recordCount() == 1) {
            const TDBRow& row = query.first();
            infos.identityFound = true;
            infos.basId = row.asInteger(QStringLiteral("BAS_ID"));
            infos.basIdent = row.asString(QStringLiteral("BAS_IDENT"));
            infos.sender = row.asString(QStringLiteral("BAS_SENDER"));
            infos.guid = row.asString(QStringLiteral("BAS_GUID"));
            infos.plage = row.asString(QStringLiteral("BAS_PLAGE"));
            infos.nomPourNous = row.asString(QStringLiteral("BAS_NOMPOURNOUS"));
        }
        infos.reached = btsIdentity;

        setLines(query, infosVersionSql());
        query.open();
        if (query.recordCount() == 1)
            infos.version = query.first().asString(QStringLiteral("VER_VERSION"));
        infos.reached = btsVersion;

        setLines(query, infosGeneratorSql());
        query.open();
        if (query.recordCount() == 1)
            infos.generalId = query.first().firstAsLargeInt();
        infos.reached = btsGenerator;

        setLines(query, infosBackupSql());
        query.setParam(QStringLiteral(":BASID"), infos.basId);
        query.open();
        if (query.recordCount() == 1) {
            const TDBRow& row = query.first();
            // A single launch row without LAU_BACK = 1 gives "23:00"; with LAU_BACK = 1 and a time
            // of 02:30 it gives "02:30". No row, or more than one, leaves the value absent.
            infos.backupTime = QStringLiteral("23:00");
            if (row.asInteger(QStringLiteral("LAU_BACK")) == 1)
                infos.backupTime = formatDateTime(QStringLiteral("hh:nn"),
                                                  row.asDateTime(QStringLiteral("LAU_BACKTIME")));
        }
        infos.reached = btsBackupTime;

        setLines(query, infosTriggersSql());
        query.open();
        if (query.recordCount() == 1)
            infos.triggers = query.first().firstAsLargeInt();
        infos.reached = btsTriggers;
    } catch (const EIBNativeException& error) {
        // Values stored by the earlier steps stay in `infos`, and the return also skips the node
        // statement below.
        infos.error = error.message();
        return;
    } catch (const std::exception& error) {
        infos.failure = QString::fromUtf8(error.what());
        return;
    }

    // A database without the replication engine has no node table: that is what this step
    // tells, not a failure of the reading.
    try {
        setLines(query, infosNodeSql());
        query.open();
        if (query.recordCount() == 1)
            infos.nodeId = query.first().asString(QStringLiteral("NODE_ID"));
    } catch (const std::exception&) {
        infos.nodeFailed = true;
    }
}

TBaseTabValues ReadBaseTabValues(const QString& databaseFile, const TDatabaseSettings& settings) {
    TBaseTabValues infos;
    // A connection of its own, on this thread, never shared with the monitor's pass.
    const TDataMod dataMod(settings);
    // Locals are destroyed in reverse order, so the connection goes before the data module it was
    // built from.
    TDBConnection connection(dataMod, databaseFile);
    ReadBaseTabValues(connection, infos);
    return infos;
}

TInfosReadPass::TInfosReadPass(QString databaseFile, TDatabaseSettings settings,
                               std::shared_ptr<TBaseTabValues> out)
    : m_databaseFile(std::move(databaseFile))
    , m_settings(std::move(settings))
    , m_out(std::move(out)) {}

void TInfosReadPass::Execute() {
    m_result = ReadBaseTabValues(m_databaseFile, m_settings);
}

// Until this runs, `*m_out` holds whatever the caller put there. The shared pointer keeps the
// target alive while the pass exists; it must not be null.
void TInfosReadPass::Display() {
    *m_out = m_result;
}

} // namespace zuna

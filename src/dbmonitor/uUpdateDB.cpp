/*
 * Runs the launcher's few statements on the store database and turns every failure into a stored
 * text. The constructor connects first and only then looks up a missing base key, because that
 * lookup needs the connection. Public calls clear the failure flag, check that the connection is
 * open, and report through fail(), so the caller reads the outcome from failed() and Error().
 * Texts that come from a QSqlError pass through the password mask before they are kept.
 */
#include "dbmonitor/uUpdateDB.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace zuna {

namespace {

// The text of a failure, with the account's password never in it.
QString errorText(const QSqlError& error, const TDataMod& dataMod) {
    return dataMod.maskPassword(error.text().trimmed());
}

// A statement that raises nothing: false with the error's text.
bool run(QSqlQuery& query, const QString& text, const QList<QPair<QString, QVariant>>& params,
         QString* error, const TDataMod& dataMod) {
    if (!query.prepare(text)) {
        *error = errorText(query.lastError(), dataMod);
        return false;
    }
    // Values are bound by placeholder name, so the order of the list is free, but each name must
    // be spelled as in the statement, colon included.
    for (const auto& [name, value] : params)
        query.bindValue(name, value);
    if (!query.exec()) {
        *error = errorText(query.lastError(), dataMod);
        return false;
    }
    return true;
}

} // namespace

TupdateDB::TupdateDB(const QString& aDatabase, qint32 aBASID, const TDatabaseSettings& settings)
    : FBasId(aBASID)
    , FDatabasePath(aDatabase)
    , m_dataMod(settings) {
    // Without a path m_connection stays null: database() then gives an invalid handle, and later
    // calls fail with the "base non connectée" text.
    if (FDatabasePath.isEmpty())
        return;
    Connect();
    if (FBasId == 0)
        ReadBasId();
}

// The connection is closed and removed with it.
TupdateDB::~TupdateDB() = default;

void TupdateDB::fail(const QString& text) {
    FError = text;
    m_failed = true;
}

void TupdateDB::Connect() {
    // The object exists before open() is tried, so a refused connection leaves m_connection set
    // but not open. Callers must therefore test isOpen(), not the pointer.
    m_connection = std::make_unique<TDBConnection>(m_dataMod, FDatabasePath);
    try {
        m_connection->open();
    } catch (const EIBNativeException& e) {
        // Kept apart from FError, which later failures overwrite, so that notConnectedText() can
        // still give the database's reason.
        m_connectionError = e.message();
        fail(QStringLiteral("Connexion à la base impossible : ") + m_connectionError);
    }
}

QString TupdateDB::notConnectedText() const {
    // The database's own words when the connection was refused (password masked).
    return m_connectionError.isEmpty() ? QStringLiteral("base non connectée") : m_connectionError;
}

QSqlDatabase TupdateDB::database() const {
    return m_connection ? m_connection->database() : QSqlDatabase();
}

void TupdateDB::ReadBasId() {
    QSqlQuery query(database());
    QString error;
    const QString text = QStringLiteral("SELECT BAS_ID FROM GENPARAMBASE        \n"
                                        " JOIN GENBASES ON BAS_IDENT=PAR_STRING \n"
                                        " JOIN K ON K_ID=BAS_ID AND K_ENABLED=1 \n"
                                        "WHERE PAR_NOM='IDGENERATEUR'         ");
    if (!run(query, text, {}, &error, m_dataMod)) {
        fail(QStringLiteral("Impossible de récupérer le BAS_ID dans la BDD : ") + error);
        return;
    }
    int rows = 0;
    qint32 basId = 0;
    while (query.next()) {
        ++rows;
        basId = query.value(0).toInt();
    }
    // Zero rows or several leave the key at 0 and are not reported as a failure.
    if (rows == 1)
        FBasId = basId;
}

void TupdateDB::UpdateGenParam(qint32 aType, qint32 aCode, const QVariant& aValue,
                               TypeValue aTypeValue) {
    m_failed = false;
    // Common start of this call's error texts: type 11 and code 60 give "... TYPE 11 CODE 60 : ",
    // followed by the reason.
    const QString failure =
        QStringLiteral("Impossible mettre à jour le GENPARAM TYPE %1 CODE %2 : ")
            .arg(aType)
            .arg(aCode);
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        fail(failure + notConnectedText());
        return;
    }
    // One transaction for the row and its mark, committed together.
    if (!db.transaction()) {
        fail(failure + errorText(db.lastError(), m_dataMod));
        return;
    }
    QString error;
    QSqlQuery query(db);
    if (!run(query,
             QStringLiteral("SELECT PRM_ID FROM GENPARAM \n"
                            "WHERE prm_type = :prm_type AND prm_code = :prm_code AND prm_pos = "
                            ":BASID"),
             {{QStringLiteral(":prm_type"), aType},
              {QStringLiteral(":prm_code"), aCode},
              {QStringLiteral(":BASID"), static_cast<qint64>(FBasId)}},
             &error, m_dataMod)) {
        // Each early exit from here on ends the transaction, so the next call can begin its own on
        // the same connection.
        db.rollback();
        fail(failure + error);
        return;
    }
    // Only the first matching row is used; no row gives 0. The result set is then released, since
    // the same query object runs the next statements.
    const qint64 k = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    if (k <= 0) {
        // The base has no such row: nothing to write, and no failure.
        db.rollback();
        return;
    }
    QString column;
    QVariant value;
    // Only one of the three value columns is written. The column text comes from these literals
    // and the value is bound, so no caller data enters the SQL. Conversion follows QVariant: for
    // an integer "12" gives 12, while "abc" gives 0 without an error.
    switch (aTypeValue) {
    case TypeValue::TypeString:
        column = QStringLiteral("PRM_STRING = :param_value");
        value = aValue.toString();
        break;
    case TypeValue::TypeInteger:
        column = QStringLiteral("PRM_INTEGER = :param_value");
        value = aValue.toInt();
        break;
    case TypeValue::TypeFloat:
        column = QStringLiteral("PRM_FLOAT = :param_value");
        value = aValue.toDouble();
        break;
    }
    // The && skips the mark when the update fails, so `error` holds the first failure. If either
    // statement fails, both are rolled back.
    const bool written =
        run(query,
            QStringLiteral("UPDATE GENPARAM SET \n") + column +
                QStringLiteral("\nWHERE prm_id = :prm_id "),
            {{QStringLiteral(":param_value"), value}, {QStringLiteral(":prm_id"), k}}, &error,
            m_dataMod) &&
        run(query, QStringLiteral("EXECUTE PROCEDURE PR_UPDATEK(:k_id,0)"),
            {{QStringLiteral(":k_id"), k}}, &error, m_dataMod);
    if (!written) {
        db.rollback();
        fail(failure + error);
        return;
    }
    if (!db.commit())
        fail(failure + errorText(db.lastError(), m_dataMod));
}

// False means either "not automatic" or "could not be read"; failed() tells the two apart.
bool TupdateDB::IsDravebatchAuto(qint32 aBasMagID) {
    m_failed = false;
    QSqlDatabase db = database();
    const QString failure = QStringLiteral("Impossible de récupérer le paramétrage du lancement "
                                           "automatique de Dravebatch dans la BDD : ");
    if (!db.isOpen()) {
        fail(failure + notConnectedText());
        return false;
    }
    QSqlQuery query(db);
    QString error;
    if (!run(query,
             QStringLiteral("SELECT lmp_id, LMP_DRAVEECH, LMP_DRAVERET \n"
                            "FROM LOCMAGPARAM \n"
                            "JOIN cshmodeenc ON men_id = lmp_menid \n"
                            "WHERE lmp_magid = :BAS_MAGID AND lmp_id <> 0 AND lmp_draveech = 1 "
                            "AND lmp_draveret = 1 "),
             {{QStringLiteral(":BAS_MAGID"), static_cast<qint64>(aBasMagID)}}, &error, m_dataMod)) {
        fail(failure + error);
        return false;
    }
    int rows = 0;
    // Rows are counted by stepping through them: one gives true, none or two give false.
    while (query.next())
        ++rows;
    return rows == 1;
}

} // namespace zuna

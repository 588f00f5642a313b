/*
 * Runs SQL through Qt's QIBASE driver and turns the results into typed values. A connection is
 * registered under its own name, a query collects its text and parameters, and open() connects if
 * needed, executes, and copies the result into rows that outlive the Qt query. The row getters
 * then convert by column name. Driver failures raise EIBNativeException with the password masked,
 * and values that do not convert raise EConvertError.
 */
#include "dbmonitor/uDataMod.h"

#include "platform/TerminationSignals.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <limits>

namespace zuna {

namespace {

// The driver's tag and text, then the server's: the server's words never begin the message.
QString errorText(const QSqlError& error) {
    // Both texts go in through a single arg call, so a "%2" inside the driver's text is not taken
    // for a placeholder.
    return QStringLiteral("[QIBASE] %1 : %2")
        .arg(error.driverText().trimmed(), error.databaseText().trimmed());
}

} // namespace

EIBNativeException::EIBNativeException(const QString& message)
    : std::runtime_error(message.toStdString()) {}

EConvertError::EConvertError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

TDataMod::TDataMod(TDatabaseSettings settings)
    : m_settings(std::move(settings)) {}

QString TDataMod::maskPassword(const QString& text) const {
    // Replacing an empty string would insert the mask around every character: "ab" would become
    // "****a****b****".
    if (m_settings.password.isEmpty())
        return text;
    QString masked = text;
    return masked.replace(m_settings.password, QStringLiteral("****"));
}

TDBConnection::TDBConnection(const TDataMod& dataMod, const QString& databasePath)
    : m_dataMod(dataMod) {
    static QAtomicInteger<quint64> serial;
    // Unique in the process: two threads (a pass and the information window) never share one.
    m_name = QStringLiteral("zuna-db-%1").arg(serial.fetchAndAddRelaxed(1));
    // This registers the connection without connecting; the attachment happens in
    // TDBConnection::open().
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    const TDatabaseSettings& settings = dataMod.settings();
    db.setHostName(settings.server);
    db.setPort(settings.port);
    db.setDatabaseName(databasePath);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
}

// The inner block destroys the local handle before removeDatabase, which Qt requires to be called
// with no handle or query still using the connection. The rollback ends the transaction started by
// beginReads().
TDBConnection::~TDBConnection() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        // Nothing to keep: a connection already lost fails here and is closed all the same.
        if (m_reading && db.isOpen())
            (void)db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

void TDBConnection::open() {
    QSqlDatabase db = database();
    if (!db.isValid())
        throw EIBNativeException(QStringLiteral("Pilote QIBASE indisponible"));
    // The result is kept and tested later, so that the signals are taken back after a failed
    // attempt too.
    const bool opened = db.open();
    // The database client's first attachment takes the termination signals over.
    platform::reclaimTerminationSignals();
    if (!opened)
        throw EIBNativeException(m_dataMod.maskPassword(errorText(db.lastError())));
}

// Has no effect on a connection that is not open yet, so it must follow open() or a first query.
// If the transaction cannot start, m_reading stays false: the destructor then rolls nothing back,
// and a later call tries again.
void TDBConnection::beginReads() {
    QSqlDatabase db = database();
    if (!m_reading && db.isOpen())
        m_reading = db.transaction();
}

QSqlDatabase TDBConnection::database() const {
    // The false argument stops Qt from opening the connection as a side effect of looking it up.
    return QSqlDatabase::database(m_name, false);
}

TDBRow::TDBRow(QSqlRecord record)
    : m_record(std::move(record)) {}

// An unknown column throws, which keeps it distinct from a null value, read by the typed getters
// as 0 or an empty string.
QVariant TDBRow::value(const QString& column) const {
    const int index = m_record.indexOf(column);
    if (index < 0)
        throw EConvertError(QStringLiteral("Champ '%1' introuvable").arg(column));
    return m_record.value(index);
}

// Null gives 0. Text is trimmed first, so " 42 " gives 42, while blank text throws.
qint64 TDBRow::toLargeInt(const QVariant& value, const QString& column) {
    if (value.isNull())
        return 0;
    bool ok = false;
    const qint64 result = value.typeId() == QMetaType::QString
                              ? value.toString().trimmed().toLongLong(&ok)
                              : value.toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' n'est pas une valeur entière valide pour le "
                                           "champ %2")
                                .arg(value.toString(), column));
    return result;
}

// The value is read in 64 bits and then checked, so 2147483648 throws where a plain cast would
// wrap to a negative number.
qint32 TDBRow::asInteger(const QString& column) const {
    const QVariant v = value(column);
    const qint64 wide = toLargeInt(v, column);
    if (wide < std::numeric_limits<qint32>::min() || wide > std::numeric_limits<qint32>::max())
        throw EConvertError(QStringLiteral("%1 hors des limites d'un entier pour le champ %2")
                                .arg(wide)
                                .arg(column));
    return static_cast<qint32>(wide);
}

qint64 TDBRow::asLargeInt(const QString& column) const {
    return toLargeInt(value(column), column);
}

QString TDBRow::asString(const QString& column) const {
    const QVariant v = value(column);
    if (v.isNull())
        return {};
    QString text = v.toString();
    // Removes the padding of fixed-width columns: "AB  " becomes "AB". Leading spaces are kept.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

TDateTime TDBRow::asDateTime(const QString& column) const {
    const QVariant v = value(column);
    if (v.isNull())
        return 0;
    TDateTime date = 0;
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        date = fromQDateTime(v.toDateTime());
        break;
    case QMetaType::QDate:
        date = fromQDateTime(v.toDate().startOfDay());
        break;
    case QMetaType::QTime:
        // A time alone becomes a fraction of a day, so 06:00 gives 0.25. It returns here, without
        // the date range check below.
        return static_cast<double>(v.toTime().msecsSinceStartOfDay()) / kMsPerDay;
    default: {
        bool ok = false;
        date = v.toDouble(&ok);
        // A number is taken directly as a date-time, but text is refused even when it reads as a
        // number, such as "45000".
        if (v.typeId() == QMetaType::QString || !ok)
            throw EConvertError(QStringLiteral("'%1' n'est pas une date valide pour le champ %2")
                                    .arg(v.toString(), column));
    }
    }
    // A date the date-time cannot stand for (before the year 100, not a number, far beyond
    // 9999) is refused as a value that is no date: every conversion of it would break.
    if (!isValidDateTime(date))
        throw EConvertError(QStringLiteral("%1 hors des limites d'une date pour le champ %2")
                                .arg(v.toString(), column));
    return date;
}

double TDBRow::asFloat(const QString& column) const {
    const QVariant v = value(column);
    if (v.isNull())
        return 0;
    bool ok = false;
    const double number =
        v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' n'est pas un nombre valide pour le champ %2")
                                .arg(v.toString(), column));
    return number;
}

// Serves results whose column name the caller does not need, such as a single computed value. A
// null there gives 0, as in the named getters.
qint64 TDBRow::firstAsLargeInt() const {
    if (m_record.isEmpty())
        throw EConvertError(QStringLiteral("Aucune colonne"));
    return toLargeInt(m_record.value(0), m_record.fieldName(0));
}

TDBQuery::TDBQuery(TDBConnection& connection)
    : m_connection(connection) {}

void TDBQuery::clear() {
    m_lines.clear();
    m_params.clear();
    m_rows.clear();
}

void TDBQuery::add(const QString& line) {
    m_lines.append(line);
}

void TDBQuery::setParam(const QString& name, const QVariant& value) {
    // Parameters are bound in the order they were added, so a name set twice takes its last value.
    // clear() must come before the object is reused for another statement.
    m_params.append({name, value});
}

// Can be called again with the same text and parameters, since the rows of the previous run are
// dropped first. After an exception, m_rows may hold the rows fetched before the failure.
void TDBQuery::open() {
    m_rows.clear();
    // The handle shares the registered connection, so it sees the connection opened just below.
    QSqlDatabase db = m_connection.database();
    // The connection opens with the first statement when it is not open yet.
    if (!db.isOpen())
        m_connection.open();
    QSqlQuery query(db);
    // Rows are read once, in order, which lets the driver avoid caching the result; it has to be
    // set before the statement is executed.
    query.setForwardOnly(true);
    const TDataMod& dataMod = m_connection.dataMod();
    if (!query.prepare(text()))
        throw EIBNativeException(dataMod.maskPassword(errorText(query.lastError())));
    for (const auto& [name, value] : std::as_const(m_params))
        query.bindValue(name, value);
    if (!query.exec())
        throw EIBNativeException(dataMod.maskPassword(errorText(query.lastError())));
    while (query.next())
        m_rows.append(TDBRow(query.record()));
    // next() returns false at the end of the rows and on a fetch error alike; the last error tells
    // a complete result from one cut short.
    if (query.lastError().isValid())
        throw EIBNativeException(dataMod.maskPassword(errorText(query.lastError())));
}

} // namespace zuna

#pragma once

#include "common/DateTime.h"
#include "core/LauncherSettings.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

namespace zuna {

// A failure reported by the Firebird server or its client library; the message holds the
// server's own text (password masked).
class EIBNativeException : public std::runtime_error {
public:
    explicit EIBNativeException(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// A value that cannot be read as asked (a text where a number or a date is expected).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The store database's connection settings: the Firebird server and the account of the
// settings file's section "Database". The database path is given anew for every use.
class TDataMod {
public:
    explicit TDataMod(TDatabaseSettings settings);

    const TDatabaseSettings& settings() const { return m_settings; }
    // The text with every occurrence of the password replaced, so that no error text that is
    // shown or logged can carry it.
    QString maskPassword(const QString& text) const;

private:
    TDatabaseSettings m_settings;
};

// One connection of the calling thread to one database with the data module's settings: a
// QIBASE connection of its own name, added at construction and closed and removed at
// destruction whatever happened in between, so that none stays open between two uses. Qt SQL
// connections belong to the thread that made them: make, use and drop it on one thread.
class TDBConnection {
public:
    TDBConnection(const TDataMod& dataMod, const QString& databasePath);
    ~TDBConnection();
    TDBConnection(const TDBConnection&) = delete;
    TDBConnection& operator=(const TDBConnection&) = delete;

    // Raises EIBNativeException when the server cannot be reached or refuses the account.
    void open();
    // The statements that follow, up to the connection's end, read in one transaction of the
    // connection, ended when it closes. Without it each statement runs in a transaction of its
    // own: two more exchanges with the server for every statement, and no common view of the
    // base. A transaction that cannot start leaves them so. Only for reads: the connection's
    // end never keeps what a statement would have written.
    void beginReads();
    QSqlDatabase database() const;
    const TDataMod& dataMod() const { return m_dataMod; }

private:
    const TDataMod& m_dataMod;
    QString m_name;
    bool m_reading = false;
};

// One fetched row. Readers take a column by name: NULL reads as 0, empty text or date 0; a
// value of another kind that cannot be converted raises EConvertError.
class TDBRow {
public:
    explicit TDBRow(QSqlRecord record);

    qint32 asInteger(const QString& column) const;
    qint64 asLargeInt(const QString& column) const;
    // Trailing blanks of fixed-width text are dropped.
    QString asString(const QString& column) const;
    TDateTime asDateTime(const QString& column) const;
    double asFloat(const QString& column) const;
    // The first column as a 64-bit integer.
    qint64 firstAsLargeInt() const;

private:
    QVariant value(const QString& column) const;
    static qint64 toLargeInt(const QVariant& value, const QString& column);

    QSqlRecord m_record;
};

// A statement as the monitor writes it: lines added one after the other (sent joined by line
// breaks) and named parameters (":BASID") bound by name. open() runs a select and fetches all
// its rows, so that a step can tell whether exactly one came back.
class TDBQuery {
public:
    explicit TDBQuery(TDBConnection& connection);

    void clear();
    void add(const QString& line);
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    void setParam(const QString& name, const QVariant& value);

    // Raises EIBNativeException when the server fails the statement.
    void open();
    qsizetype recordCount() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    const QList<TDBRow>& rows() const { return m_rows; }
    const TDBRow& first() const { return m_rows.first(); }

private:
    TDBConnection& m_connection;
    QStringList m_lines;
    QList<QPair<QString, QVariant>> m_params;
    QList<TDBRow> m_rows;
};

} // namespace zuna

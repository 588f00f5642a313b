#pragma once

#include "common/uLauncherCommun.h"
#include "dbmonitor/uDataMod.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace zuna {

// Writes the launcher's observations into the base's parameter rows (GENPARAM) and asks whether
// the batch exchange tool runs in automatic mode. It has a read-write connection of its own,
// opened by the constructor and closed by the destructor, and never raises: each failure leaves
// its text in Error(). Created, used and freed on one thread.
class TupdateDB {
public:
    // Connects when the path is not empty; with a base key of 0, reads it from the base.
    TupdateDB(const QString& aDatabase, qint32 aBASID, const TDatabaseSettings& settings);
    ~TupdateDB();
    TupdateDB(const TupdateDB&) = delete;
    TupdateDB& operator=(const TupdateDB&) = delete;

    qint32 BASID() const { return FBasId; }
    const QString& DatabasePath() const { return FDatabasePath; }
    // The text of the last failure; a later success does not clear it.
    const QString& Error() const { return FError; }
    // Whether the last call failed (its text is in Error()).
    bool failed() const { return m_failed; }

    // Writes one value into the base's row (type, code), then marks the row changed with
    // PR_UPDATEK and commits. A row the base does not have changes nothing.
    void UpdateGenParam(qint32 aType, qint32 aCode, const QVariant& aValue, TypeValue aTypeValue);
    // True when exactly one store setting asks for the batch tool in automatic mode.
    bool IsDravebatchAuto(qint32 aBasMagID);

private:
    void Connect();
    // The open connection, or an invalid one.
    QSqlDatabase database() const;
    void ReadBasId();
    void fail(const QString& text);
    // Why there is no connection to write with.
    QString notConnectedText() const;

    qint32 FBasId = 0;
    QString FDatabasePath;
    QString FError;
    TDataMod m_dataMod;
    std::unique_ptr<TDBConnection> m_connection;
    bool m_failed = false;
    // The database's reason when the connection could not be made, password masked.
    QString m_connectionError;
};

} // namespace zuna

#pragma once

// What the information window's tests share: store databases filled like the demo's, the
// window's settings for the test server, and a wait for the window's reading.
#include "supervisor/Infos_Frm.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

namespace zuna::test {

// The statements of a data script of isql (comments, statements ended by ";", COMMIT).
inline QStringList sqlStatements(QString text) {
    text.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                   QRegularExpression::DotMatchesEverythingOption));
    QStringList statements;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString statement = part.trimmed();
        if (!statement.isEmpty() && statement.compare(QLatin1String("COMMIT"), Qt::CaseInsensitive))
            statements.append(statement);
    }
    return statements;
}

// The demo installation's own store data (demo/store-data.sql), as the demo shows it.
inline void fillFromTheDemo(StoreDatabase& store) {
    const QStringList statements = sqlStatements(demoStoreData());
    ASSERT_FALSE(statements.isEmpty());
    store.exec(statements);
}

// A store like the demo's with values of the tests' own: one production base "MAG042" with
// its identity, backup time at 23:00, two product versions, the key generator and the
// replication node (the store must have the replication tables).
inline void fillLikeTheDemo(StoreDatabase& store) {
    store.exec({
        QStringLiteral("INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING) VALUES ('IDGENERATEUR', "
                       "'MAG042')"),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (1001, 1)"),
        QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_NOM, BAS_PLAGE, BAS_SENDER, "
                       "BAS_GUID, BAS_NOMPOURNOUS) VALUES (1001, 'MAG042', 'Magasin 42', "
                       "'[42000000_42999999]', 'MAG042', "
                       "'{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}', 'LYON-CENTRE')"),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (2001, 1)"),
        QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID, LAU_BACK, LAU_BACKTIME) VALUES "
                       "(2001, 1001, 1, '1899-12-30 23:00:00')"),
        QStringLiteral("INSERT INTO GENVERSION (VER_VERSION, VER_DATE) VALUES ('24.2.0.87', "
                       "'2026-04-14 08:00:00')"),
        QStringLiteral("INSERT INTO GENVERSION (VER_VERSION, VER_DATE) VALUES ('24.3.0.112', "
                       "'2026-10-02 08:00:00')"),
        QStringLiteral("SET GENERATOR GENERAL_ID TO 42001234"),
        QStringLiteral("INSERT INTO SYM_NODE_IDENTITY (NODE_ID) VALUES ('MAG042')"),
    });
}

inline TDatabaseSettings testDatabase() {
    TDatabaseSettings database;
    database.server = QString::fromLatin1(kFirebirdHost);
    database.port = firebirdPort();
    database.user = QString::fromLatin1(kStoreUser);
    database.password = QString::fromLatin1(kStorePassword);
    return database;
}

inline TInfosSettings infosSettings(const QString& centralUrl, int centralTimeoutMs = 10000) {
    TInfosSettings settings;
    settings.database = testDatabase();
    settings.centralUrl = centralUrl;
    settings.centralTimeoutMs = centralTimeoutMs;
    return settings;
}

// Waits (bounded) for the window to show what it read.
inline bool waitLoaded(QSignalSpy& loaded, int timeoutMs = 30000) {
    return !loaded.isEmpty() || loaded.wait(timeoutMs);
}

} // namespace zuna::test

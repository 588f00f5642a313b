#pragma once

// What the information window's tests share: store databases filled like the demo's, the
// window's settings for the test server, and a wait for the window's reading.
#include "central/Infos_Frm.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

namespace zuna::test {

// The statements of a data script of isql (comments, statements ended by ";", COMMIT).
inline QStringList sqlStatements(const QString& path) {
    QString text = QString::fromUtf8(readAll(path));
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

// The demo installation's store: one production base "MAG042" with its identity, backup time,
// product version, key generator and replication node.
inline void fillLikeTheDemo(StoreDatabase& store) {
    const QStringList statements =
        sqlStatements(sourceDir() + QStringLiteral("/demo/store-data.sql"));
    ASSERT_FALSE(statements.isEmpty());
    store.exec(statements);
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
    return {testDatabase(), centralUrl, centralTimeoutMs};
}

// Waits (bounded) for the window to show what it read.
inline bool waitLoaded(QSignalSpy& loaded, int timeoutMs = 30000) {
    return !loaded.isEmpty() || loaded.wait(timeoutMs);
}

} // namespace zuna::test

// The store database server of the tests, reached over TCP as the launcher reaches it.
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

using namespace zuna::test;

// Checks what the other database tests rest on: the store account can read the generator, the two
// templates differ by their replication tables, and a refused right and a closed port each give a
// recognisable error. The cases create their own store and share no state.
TEST(FirebirdSmoke, StoreAccountReadsTheKeyGenerator) {
    StoreDatabase store;
    store.exec({QStringLiteral("SET GENERATOR GENERAL_ID TO 4200")});
    QSqlDatabase db = store.connection();
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery query(db);
    // An increment of 0 reads the generator without moving it, hence exactly 4200.
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE ")))
        << query.lastError().text().toStdString();
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toLongLong(), 4200);
}

TEST(FirebirdSmoke, TemplatesDifferByTheReplicationTables) {
    for (bool withSym : {true, false}) {
        StoreDatabase store(withSym);
        QSqlDatabase db = store.connection();
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        // Firebird keeps unquoted names in upper case, so the name is compared that way.
        ASSERT_TRUE(query.exec(QStringLiteral(
            "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SYM_NODE_IDENTITY'")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), withSym ? 1 : 0);
    }
}

TEST(FirebirdSmoke, AccountWithoutRightsGetsTheServersNoPermissionMessage) {
    StoreDatabase store;
    QSqlDatabase db = store.connection(QString::fromLatin1(kNoRightsUser),
                                       QString::fromLatin1(kNoRightsPassword));
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery query(db);
    // The connection opens for this account; the refusal comes only with the statement.
    EXPECT_FALSE(query.exec(QStringLiteral("SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE ")));
    EXPECT_TRUE(query.lastError().text().contains(QStringLiteral("no permission")))
        << query.lastError().text().toStdString();
}

TEST(FirebirdSmoke, ClosedPortFailsToEstablishAConnection) {
    const quint16 port = unusedLocalPort();

    StoreDatabase store;
    QSqlDatabase db = store.connection();
    // The port has to change before open(), which is when it is used.
    db.setPort(port);
    EXPECT_FALSE(db.open());
    EXPECT_TRUE(db.lastError().text().contains(QStringLiteral("Failed to establish a connection")))
        << db.lastError().text().toStdString();
}

// The parameter updates against the real Firebird server: the row found by type, code and base,
// the value written in its column, the row marked changed by the product's procedure, and the
// batch tool's automatic mode.
#include "dbmonitor/uUpdateDB.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

using namespace zuna;
using namespace zuna::test;

namespace {

TDatabaseSettings account() {
    TDatabaseSettings settings;
    settings.server = QString::fromLatin1(kFirebirdHost);
    settings.port = firebirdPort();
    return settings;
}

// The base 1001 "MAG042" with its K rows, and parameter rows (id, type, code, position,
// enabled).
QStringList base(const QList<std::tuple<int, int, int, int, int>>& parameters) {
    QStringList statements{
        QStringLiteral("INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING) VALUES ('IDGENERATEUR', "
                       "'MAG042')"),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (1001, 1)"),
        QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_MAGID) VALUES (1001, "
                       "'MAG042', 42)")};
    for (const auto& [id, type, code, position, enabled] : parameters) {
        statements.append(QStringLiteral("INSERT INTO K (K_ID, K_ENABLED, K_VERSION) VALUES "
                                         "(%1, %2, 0)")
                              .arg(id)
                              .arg(enabled));
        statements.append(QStringLiteral("INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, "
                                         "PRM_POS, PRM_INTEGER, PRM_FLOAT, PRM_STRING) VALUES "
                                         "(%1, %2, %3, %4, 7, 7.5, 'avant')")
                              .arg(id)
                              .arg(type)
                              .arg(code)
                              .arg(position));
    }
    return statements;
}

struct Row {
    int integer = 0;
    double real = 0;
    QString text;
    int version = 0; // K_VERSION: how many times PR_UPDATEK marked it
};

Row rowOf(StoreDatabase& store, int id) {
    QSqlDatabase db = store.connection();
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING, K_VERSION "
                                          "FROM GENPARAM JOIN K ON K_ID = PRM_ID WHERE PRM_ID = %1")
                               .arg(id)))
        << query.lastError().text().toStdString();
    Row row;
    if (query.next())
        row = {query.value(0).toInt(), query.value(1).toDouble(), query.value(2).toString(),
               query.value(3).toInt()};
    return row;
}

} // namespace

TEST(UpdateDB, WritesEachKindOfValueAndMarksTheRowChanged) {
    StoreDatabase store;
    store.exec(base({{3001, 60, 3, 1001, 1}, {3002, 60, 8, 1001, 1}, {3003, 3, 36, 1001, 1}}));
    {
        // Base key 0: read from the base.
        TupdateDB update(store.path(), 0, account());
        EXPECT_EQ(update.BASID(), 1001);
        update.UpdateGenParam(60, 3, 2048, TypeValue::TypeInteger);
        // Free megabytes arrive as an integer and are written as a floating-point value.
        update.UpdateGenParam(60, 8, 51234, TypeValue::TypeFloat);
        update.UpdateGenParam(3, 36, QStringLiteral("serveur-mag42"), TypeValue::TypeString);
        EXPECT_FALSE(update.failed());
        EXPECT_TRUE(update.Error().isEmpty()) << update.Error().toStdString();
    }
    const Row size = rowOf(store, 3001);
    EXPECT_EQ(size.integer, 2048);
    EXPECT_DOUBLE_EQ(size.real, 7.5);
    EXPECT_EQ(size.text, QStringLiteral("avant"));
    EXPECT_EQ(size.version, 1);
    const Row space = rowOf(store, 3002);
    EXPECT_DOUBLE_EQ(space.real, 51234.0);
    EXPECT_EQ(space.integer, 7);
    EXPECT_EQ(space.version, 1);
    EXPECT_EQ(rowOf(store, 3003).text, QStringLiteral("serveur-mag42"));
}

TEST(UpdateDB, FindsTheRowWithoutItsRegisterAndOnlyTheFirstOfTwo) {
    StoreDatabase store;
    // A row hidden by K_ENABLED is still found (the search does not join K); two rows for one
    // parameter: the first returned is written. A row of another base is left alone.
    store.exec(base({{3001, 60, 6, 1001, 0},
                     {3010, 60, 1, 1001, 1},
                     {3011, 60, 1, 1001, 1},
                     {3020, 60, 1, 2002, 1}}));
    TupdateDB update(store.path(), 1001, account());
    update.UpdateGenParam(60, 6, 1, TypeValue::TypeInteger);
    update.UpdateGenParam(60, 1, 900, TypeValue::TypeFloat);
    EXPECT_FALSE(update.failed()) << update.Error().toStdString();
    EXPECT_EQ(rowOf(store, 3001).integer, 1);
    const int written =
        (rowOf(store, 3010).real == 900.0 ? 1 : 0) + (rowOf(store, 3011).real == 900.0 ? 1 : 0);
    EXPECT_EQ(written, 1);
    EXPECT_DOUBLE_EQ(rowOf(store, 3020).real, 7.5);
}

TEST(UpdateDB, AParameterTheBaseDoesNotHaveChangesNothing) {
    StoreDatabase store;
    store.exec(base({{3001, 60, 3, 1001, 1}}));
    TupdateDB update(store.path(), 1001, account());
    // The record of a parameter the first pass did not find: type 0, code 0.
    update.UpdateGenParam(0, 0, 5, TypeValue::TypeInteger);
    EXPECT_FALSE(update.failed());
    EXPECT_TRUE(update.Error().isEmpty());
    EXPECT_EQ(rowOf(store, 3001).integer, 7);
    EXPECT_EQ(rowOf(store, 3001).version, 0);
}

TEST(UpdateDB, FailuresLeaveTheirTextAndNeverRaise) {
    {
        // No database path: nothing connected, every write fails with its text.
        TupdateDB update(QString(), 1001, account());
        update.UpdateGenParam(60, 3, 10, TypeValue::TypeInteger);
        EXPECT_TRUE(update.failed());
        EXPECT_TRUE(update.Error().startsWith(
            QStringLiteral("Impossible mettre à jour le GENPARAM TYPE 60 CODE 3 : ")))
            << update.Error().toStdString();
    }
    StoreDatabase store;
    store.exec(base({{3001, 60, 3, 1001, 1}}));
    {
        TDatabaseSettings wrong = account();
        wrong.password = QStringLiteral("mauvais-mot");
        // With base key 0 the identity read fails too, and its text replaces the connection's.
        TupdateDB update(store.path(), 0, wrong);
        EXPECT_TRUE(update.Error().startsWith(
            QStringLiteral("Impossible de récupérer le BAS_ID dans la BDD : ")))
            << update.Error().toStdString();
        TupdateDB known(store.path(), 1001, wrong);
        EXPECT_TRUE(known.Error().startsWith(QStringLiteral("Connexion à la base impossible : ")))
            << known.Error().toStdString();
        EXPECT_FALSE(known.Error().contains(QStringLiteral("mauvais-mot")));
        // A call without the connection says why the database refused it, in its own words.
        const QString refused =
            known.Error().mid(QStringLiteral("Connexion à la base impossible : ").size());
        ASSERT_FALSE(refused.isEmpty());
        EXPECT_FALSE(known.IsDravebatchAuto(42));
        EXPECT_TRUE(known.Error().endsWith(QStringLiteral(" : ") + refused))
            << known.Error().toStdString();
        known.UpdateGenParam(60, 3, 10, TypeValue::TypeInteger);
        EXPECT_TRUE(known.failed());
        EXPECT_EQ(known.Error(),
                  QStringLiteral("Impossible mettre à jour le GENPARAM TYPE 60 CODE 3 : ") +
                      refused);
        EXPECT_FALSE(known.Error().contains(QStringLiteral("mauvais-mot")));
    }
    {
        // The password in the server's own words (the database's path holds it) stays masked.
        TupdateDB update(QStringLiteral("/nulle-part/plomvet-magasin.fdb"), 1001, account());
        update.UpdateGenParam(60, 3, 10, TypeValue::TypeInteger);
        EXPECT_TRUE(update.Error().startsWith(
            QStringLiteral("Impossible mettre à jour le GENPARAM TYPE 60 CODE 3 : ")))
            << update.Error().toStdString();
        EXPECT_TRUE(update.Error().contains(QStringLiteral("****-magasin.fdb")))
            << update.Error().toStdString();
        EXPECT_FALSE(update.Error().contains(QStringLiteral("plomvet")))
            << update.Error().toStdString();
    }
    EXPECT_EQ(rowOf(store, 3001).integer, 7);
}

TEST(UpdateDB, TheBatchToolIsAutomaticForExactlyOneStoreSetting) {
    const struct {
        const char* label;
        QStringList rows; // LOCMAGPARAM rows
        bool automatic;
    } cases[] = {
        {"none", {}, false},
        {"one", {QStringLiteral("INSERT INTO LOCMAGPARAM VALUES (1, 42, 7, 1, 1)")}, true},
        {"two",
         {QStringLiteral("INSERT INTO LOCMAGPARAM VALUES (1, 42, 7, 1, 1)"),
          QStringLiteral("INSERT INTO LOCMAGPARAM VALUES (2, 42, 7, 1, 1)")},
         false},
        {"exchange only",
         {QStringLiteral("INSERT INTO LOCMAGPARAM VALUES (1, 42, 7, 1, 0)")},
         false},
        {"another store",
         {QStringLiteral("INSERT INTO LOCMAGPARAM VALUES (1, 43, 7, 1, 1)")},
         false},
    };
    for (const auto& c : cases) {
        StoreDatabase store;
        store.exec(base({}) +
                   QStringList{QStringLiteral(
                       "INSERT INTO cshmodeenc (MEN_ID, MEN_NOM) VALUES (7, 'auto')")} +
                   c.rows);
        TupdateDB update(store.path(), 1001, account());
        EXPECT_EQ(update.IsDravebatchAuto(42), c.automatic) << c.label;
        EXPECT_FALSE(update.failed()) << c.label << ": " << update.Error().toStdString();
    }
}

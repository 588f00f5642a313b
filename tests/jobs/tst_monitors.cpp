// Monitors that stop answering: a database server that takes the connection and never says a
// word, a service manager that does not answer. Each shows on its tiles at the error level with
// a text naming what does not answer, is logged once when it begins and once when it ends, keeps
// the minute report from saying "Launcher OK", and its tiles come back with its next pass.
#include "JobsFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace zuna;
using namespace zuna::test;

namespace {

class Monitors : public JobsFixture {
protected:
    Monitors()
        : JobsFixture(at(15, 10, 0)) {
        for (int tile = 0; tile < kTileCount; ++tile)
            board.setLevel(tile, logInfo);
    }

    QList<SentRecord> watchRecords() const {
        return records(QStringLiteral("Main"), QStringLiteral("Moniteur"));
    }
    // The last minute report's status.
    SentRecord lastStatus() const {
        const QList<SentRecord> status = records(QStringLiteral("Main"), QStringLiteral("Status"));
        return status.isEmpty() ? SentRecord() : status.last();
    }
};

} // namespace

TEST_F(Monitors, ADatabaseServerThatNeverAnswersIsShownAndLoggedOnce) {
    // A listener that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QFile ini(settings.path());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Database]\nServer=127.0.0.1\nPort=%1\n")
                  .arg(silent.serverPort())
                  .toUtf8());
    ini.close();
    tmDB.setTag(10);
    cycle.tmDBTimer();
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }, 30000))
        << "no database pass came";

    // Within three intervals it may still be slow.
    manual.advanceMs(29000);
    cycle.tmSTARTEDTimer();
    EXPECT_TRUE(cycle.databaseWatch().answering());
    EXPECT_EQ(lastStatus().value, QStringLiteral("Launcher OK"));

    manual.advanceMs(2000);
    cycle.tmSTARTEDTimer();
    EXPECT_FALSE(cycle.databaseWatch().answering());
    // The database's own tiles; the state they carry for the log server is unknown, not the
    // last pass's.
    for (int tile : {tileReplication, tileHeartBeat, tilePlageK}) {
        EXPECT_EQ(board.level(tile), logError) << tile;
        EXPECT_EQ(board.detail(tile), QStringLiteral("Pas de réponse")) << tile;
        EXPECT_TRUE(board.hint(tile).startsWith(
            QStringLiteral("Le serveur de base de données ne répond pas")))
            << board.hint(tile).toStdString();
        EXPECT_EQ(board.infoValue1(tile),
                  QStringLiteral("état inconnu : le serveur de base de données ne répond pas"))
            << tile;
    }
    // The backup/restore's tile says nothing of the database's silence: no failed backup.
    EXPECT_EQ(board.level(tileBackupRestore), logInfo);
    // The minute report names the database, not a tile that reads as a failed backup.
    EXPECT_TRUE(lastStatus().value.startsWith(
        QStringLiteral("Le serveur de base de données ne répond pas")))
        << lastStatus().value.toStdString();
    EXPECT_GE(lastStatus().level, logError);
    // The next minute reports do not log it again.
    manual.advanceMs(60000);
    cycle.tmSTARTEDTimer();
    manual.advanceMs(60000);
    cycle.tmSTARTEDTimer();
    QList<SentRecord> watch = watchRecords();
    ASSERT_EQ(watch.size(), 1);
    EXPECT_EQ(watch.at(0).level, logError);
    EXPECT_TRUE(watch.at(0).toServer);
    EXPECT_NE(lastStatus().value, QStringLiteral("Launcher OK"));

    // The server goes away: the pass ends and reports, and the tiles show what it found.
    while (silent.hasPendingConnections())
        delete silent.nextPendingConnection();
    silent.close();
    ASSERT_TRUE(waitFor([&] { return passes.running() == 0; }, 60000));
    EXPECT_TRUE(cycle.databaseWatch().answering());
    EXPECT_EQ(board.detail(tileHeartBeat), QStringLiteral("Pb INTERBASE"));
    watch = watchRecords();
    ASSERT_EQ(watch.size(), 2);
    EXPECT_EQ(watch.at(1).level, logInfo);
}

TEST_F(Monitors, AServiceManagerThatStopsAnsweringIsShownAndNoPassIsStacked) {
    tmWMI.setTag(20);
    // Answering: the replication service runs.
    cycle.tmWMITimer();
    ASSERT_TRUE(waitFor([&] { return passes.running() == 0; }, 60000));
    EXPECT_TRUE(cycle.servicesWatch().answering());
    EXPECT_EQ(board.level(tileServiceZuna), logInfo);

    // The service manager stops answering: the pass waits for its queries' time-outs.
    systemd->suspend();
    manual.advanceMs(20000);
    cycle.tmWMITimer();
    ASSERT_EQ(passes.running(), 1);
    const QString started = board.statusText(3);
    // A tick while it is late starts no second pass.
    manual.advanceMs(21000);
    cycle.tmWMITimer();
    EXPECT_EQ(passes.running(), 1);
    EXPECT_EQ(board.statusText(3), started);
    // Three intervals: the system monitor is shown as not answering.
    manual.advanceMs(40000);
    cycle.tmSTARTEDTimer();
    EXPECT_FALSE(cycle.systemWatch().answering());
    EXPECT_EQ(board.level(tileDisques), logError);
    EXPECT_TRUE(board.hint(tileDisques).startsWith(QStringLiteral("Le moniteur système")))
        << board.hint(tileDisques).toStdString();
    EXPECT_NE(lastStatus().value, QStringLiteral("Launcher OK"));

    // The pass ends once its queries have failed: the service manager is shown as not
    // answering, and the replication service's state as unknown.
    ASSERT_TRUE(waitFor([&] { return passes.running() == 0; }, 120000));
    EXPECT_TRUE(cycle.systemWatch().answering());
    EXPECT_FALSE(cycle.servicesWatch().answering());
    EXPECT_EQ(board.level(tileServiceZuna), logError);
    EXPECT_TRUE(
        board.hint(tileServiceZuna).startsWith(QStringLiteral("Le gestionnaire de services")))
        << board.hint(tileServiceZuna).toStdString();
    // The report sent the service's state as unknown, not as the last good pass's.
    const QList<SentRecord> zuna = records(QStringLiteral("ServiceZuna"), QStringLiteral("Status"));
    ASSERT_FALSE(zuna.isEmpty());
    EXPECT_EQ(zuna.last().value,
              QStringLiteral("état inconnu : le gestionnaire de services ne répond pas"));
    EXPECT_EQ(zuna.last().level, logError);
    manual.advanceMs(1000);
    cycle.tmSTARTEDTimer();
    EXPECT_EQ(lastStatus().value,
              QStringLiteral("Le gestionnaire de services ne répond pas : état des services "
                             "inconnu"));

    // It answers again: the next pass brings the tile back.
    const auto zunaOk = [this] {
        qsizetype count = 0;
        for (const SentRecord& record :
             records(QStringLiteral("ServiceZuna"), QStringLiteral("Status")))
            count += record.value == QStringLiteral("Service ZUNA OK") ? 1 : 0;
        return count;
    };
    const qsizetype zunaOkBefore = zunaOk();
    systemd->resume();
    manual.advanceMs(20000);
    cycle.tmWMITimer();
    ASSERT_TRUE(waitFor([&] { return passes.running() == 0; }, 60000));
    EXPECT_TRUE(cycle.servicesWatch().answering());
    EXPECT_EQ(board.level(tileServiceZuna), logInfo);
    // (Counted: the log merges a record equal to one made just before.)
    EXPECT_EQ(zunaOk(), zunaOkBefore + 1);
    // Each change logged once: the system monitor late, the service manager silent (the late
    // pass's display), the system monitor back (its report), the service manager back.
    const QList<SentRecord> watch = watchRecords();
    ASSERT_EQ(watch.size(), 4);
    const struct {
        const char* begins;
        TLogLevel level;
    } expected[] = {{"Le moniteur système ne répond pas", logError},
                    {"Le gestionnaire de services ne répond pas", logError},
                    {"Le moniteur système répond de nouveau", logInfo},
                    {"Le gestionnaire de services répond de nouveau", logInfo}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(watch.at(i).value.startsWith(QString::fromUtf8(expected[i].begins)))
            << watch.at(i).value.toStdString();
        EXPECT_EQ(watch.at(i).level, expected[i].level) << i;
    }
}

// A base without the replication engine's tables ends every database pass on the same error:
// it is logged when it appears or changes, not at every pass.
TEST_F(Monitors, ThePassErrorOfABaseWithoutReplicationTablesIsLoggedAtItsChangesOnly) {
    StoreDatabase store(false);
    VGSE().Base0 = store.path();
    // As the program starts: its first pass reads the base's node, and finds no engine there.
    state.FDBFirstPass = true;
    QFile ini(settings.path());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Database]\nServer=127.0.0.1\nPort=%1\nUser=%2\nPassword=%3\n")
                  .arg(firebirdPort())
                  .arg(QString::fromLatin1(kStoreUser), QString::fromLatin1(kStorePassword))
                  .toUtf8());
    ini.close();
    QStringList errors;
    for (int pass = 0; pass < 4; ++pass) {
        cycle.tmDBTimer();
        ASSERT_TRUE(waitFor([&] { return passes.running() == 0; }, 60000));
        manual.advanceMs(60000);
    }
    for (const SentRecord& record :
         records(QStringLiteral("ThreadDB"), QStringLiteral("ReadDBInfos")))
        errors.append(record.value);
    // The first pass ends on the missing tables, the later ones on the heartbeat's table: two
    // records for four passes.
    ASSERT_EQ(errors.size(), 2) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(errors.at(0), QStringLiteral("Zuna n'est pas installé sur la Base"));
}

// A database monitor whose timer is off with no pass in flight, outside a backup/restore, has
// stopped: after three of its intervals the watch shows it as not answering. While a
// backup/restore runs it is paused on purpose.
TEST_F(Monitors, ADatabaseMonitorLeftOffOutsideABackupRestoreIsShownAsNotAnswering) {
    tmDB.setTag(60);
    tmDB.setEnabled(false);
    state.BackRestRunning = kRunYes;
    cycle.tmSTARTEDTimer();
    manual.advanceMs(400000);
    cycle.tmSTARTEDTimer();
    EXPECT_TRUE(cycle.databaseWatch().answering());
    EXPECT_EQ(lastStatus().value, QStringLiteral("Launcher OK"));

    state.BackRestRunning = kRunNo;
    cycle.tmSTARTEDTimer();
    manual.advanceMs(179000);
    cycle.tmSTARTEDTimer();
    EXPECT_TRUE(cycle.databaseWatch().answering());
    manual.advanceMs(2000);
    cycle.tmSTARTEDTimer();
    EXPECT_FALSE(cycle.databaseWatch().answering());
    EXPECT_EQ(cycle.databaseWatch().why(),
              QStringLiteral("Le serveur de base de données n'est plus surveillé : aucune passe "
                             "prévue depuis 181 s"));
    EXPECT_TRUE(lastStatus().value.startsWith(QStringLiteral("Le serveur de base de données")))
        << lastStatus().value.toStdString();
    EXPECT_GE(lastStatus().level, logError);
    EXPECT_EQ(board.level(tileHeartBeat), logError);
    const QList<SentRecord> watch = watchRecords();
    ASSERT_EQ(watch.size(), 1);
    EXPECT_TRUE(watch.at(0).toServer);
}

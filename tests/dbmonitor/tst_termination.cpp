// A stop of the server (SIGTERM) after the database client's first attachment: the signal reaches
// the program's orderly stop and nothing else. The Firebird client puts a handler of its own in
// front at its first attachment, whose shutdown of every connection on a thread of its own races
// the program's stop and its exit (a crash at the end, now and then, under load).
#include "DbPassSupport.h"

#include "dbmonitor/uDataMod.h"
#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <csignal>

using namespace zuna;
using namespace zuna::test;

TEST(TerminationSignals, TheDatabaseClientDoesNotTakeTheStopOver) {
    platform::TerminationSignals termination;
    struct sigaction ours {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &ours), 0);
    int received = 0;
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested,
                     [&received](int number) { received = number; });

    StoreDatabase store;
    const TDataMod dataMod(storeSettings());
    TDBConnection connection(dataMod, store.path());
    connection.open();
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0) << number;
        EXPECT_EQ(now.sa_handler, ours.sa_handler) << number;
    }

    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(waitFor(
        [&received] {
            QCoreApplication::processEvents();
            return received == SIGTERM;
        },
        5000));
    // Time for a shutdown of the client's own, had it started, to cut the attachment.
    QThread::msleep(500);
    QSqlQuery query(connection.database());
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT 1 FROM RDB$DATABASE")) && query.next())
        << query.lastError().text().toStdString();
}

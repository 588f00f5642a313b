// The real program and a log server that is not ours: Python's standard HTTP server, whose
// handler reads the request as any HTTP server would and decodes the body as JSON.
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "../support/LauncherProcess.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>

using namespace zuna;
using zuna::test::LauncherProcess;
using zuna::test::storeRecords;
using zuna::test::waitFor;

namespace {

// Runs the launcher three times on the same folder, twice with its log server down and once with
// it up, and checks that the waiting records pile up, then arrive without duplicates. The lambda
// in the test does one whole run and takes the condition to wait for before stopping. That
// condition counts "Main" records either in the store or in the server's output file. The server
// has to use the port already written in the settings, and has to outlive the third run, whose
// last record is sent while the launcher stops.
const QString kGuid = QStringLiteral("{5D3C2B1A-0F9E-4D8C-B7A6-958473625140}");

// The main window's records waiting in the store.
int storedMainRecords(const QString& store) {
    int count = 0;
    for (const TLogItem& item : storeRecords(store))
        count += fromCp1252(item.mdl.bytes()) == QLatin1String("Main") ? 1 : 0;
    return count;
}

// Reads the output file again at each call, so it can be polled while the server is still adding
// to it.
QList<QJsonObject> receivedMainRecords(const QString& path) {
    QList<QJsonObject> out;
    for (const QJsonObject& record : zuna::test::logServerRecords(path)) {
        if (record.value(QStringLiteral("mdl")).toString() == QLatin1String("Main"))
            out.append(record);
    }
    return out;
}

} // namespace

TEST(LauncherLogServer, RecordsWaitInTheStoreWhileTheServerIsDownAndArriveOnceWhenItIsUp) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const quint16 port = zuna::test::unusedLocalPort();
    zuna::test::writeLauncherSettings(folder.filePath(QStringLiteral("launcher-zuna.ini")), kGuid,
                                      port);
    const QString store = folder.filePath(QStringLiteral("launcher-zuna.log.tmp"));
    const QString received = folder.filePath(QStringLiteral("received.jsonl"));

    // One run of the launcher: started, its records waited for, stopped with SIGTERM.
    auto run = [&](const std::function<bool()>& ready) {
        // A new process each time on the same folder: the settings and the store carry over from
        // one run to the next.
        LauncherProcess launcher(dir.path());
        launcher.environment().insert(QStringLiteral("VOSTREL_REGISTRY"),
                                      folder.filePath(QStringLiteral("registry.ini")));
        launcher.start();
        // A failing ASSERT returns from the lambda, not from the test, which is also why the
        // lambda must return void.
        ASSERT_TRUE(launcher.waitUntilRunning());
        ASSERT_TRUE(waitFor(ready, 30000));
        ASSERT_TRUE(launcher.terminate());
        EXPECT_EQ(launcher.process().exitCode(), 0);
    };

    // The server is down: the start records wait in the store, and survive a restart.
    run([&] { return storedMainRecords(store) >= 2; });
    // A run makes three records: two at the start and one at the stop. The first run therefore
    // waits for 2 and ends with 3; the second waits for 3 + 2 = 5 and ends with 6.
    EXPECT_EQ(storedMainRecords(store), 3);
    run([&] { return storedMainRecords(store) >= 5; });
    EXPECT_EQ(storedMainRecords(store), 6);
    EXPECT_FALSE(QFile::exists(received));

    // The server is up: everything arrives, the stop record at the end of the run.
    QProcess server;
    server.start(QStringLiteral("python3"),
                 {zuna::test::logServerScript(), QString::number(port), received});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(waitFor(
        [&] {
            // No event loop runs here, so this call is what lets QProcess collect the output, for
            // at most 50 ms per attempt.
            server.waitForReadyRead(50);
            return server.readAllStandardOutput().contains("ready");
        },
        20000));
    // Eight is the 6 records left in the store plus the 2 of this start. The ninth, the stop
    // record, comes during terminate().
    run([&] { return receivedMainRecords(received).size() >= 8; });
    server.kill();
    server.waitForFinished(10000);

    const QList<QJsonObject> records = receivedMainRecords(received);
    QSet<QString> seen;
    QStringList kinds;
    for (const QJsonObject& record : records) {
        // The three runs send the same keys and values, so the date is what tells their records
        // apart.
        const QString identity = record.value(QStringLiteral("date")).toString() +
                                 record.value(QStringLiteral("key")).toString() +
                                 record.value(QStringLiteral("val")).toString();
        EXPECT_FALSE(seen.contains(identity)) << "sent twice: " << identity.toStdString();
        seen.insert(identity);
        EXPECT_EQ(record.value(QStringLiteral("app")).toString(), QStringLiteral("LauncherZUNA"));
        EXPECT_EQ(record.value(QStringLiteral("ref")).toString(), kGuid);
        EXPECT_EQ(record.value(QStringLiteral("mag")).toString(), QStringLiteral("42"));
        // The value of this record is the program's version, so only its key goes into the list.
        if (record.value(QStringLiteral("key")).toString() == QLatin1String("Version"))
            kinds.append(QStringLiteral("Version"));
        else
            kinds.append(record.value(QStringLiteral("val")).toString() + QLatin1Char('/') +
                         QString::number(record.value(QStringLiteral("lvl")).toInt()) +
                         QLatin1Char('/') +
                         QString::number(record.value(QStringLiteral("freq")).toInt()));
    }
    // Sorting makes the comparison independent of the order of arrival, which is not checked.
    kinds.sort();
    EXPECT_EQ(kinds,
              (QStringList{QStringLiteral("Démarrage en cours .../3/86400"),
                           QStringLiteral("Démarrage en cours .../3/86400"),
                           QStringLiteral("Démarrage en cours .../3/86400"),
                           QStringLiteral("Launcher arrêté/5/3600"),
                           QStringLiteral("Launcher arrêté/5/3600"),
                           QStringLiteral("Launcher arrêté/5/3600"), QStringLiteral("Version"),
                           QStringLiteral("Version"), QStringLiteral("Version")}));
    // storeRecords leaves out records marked as delivered, so zero means that nothing waits, not
    // that the file is empty.
    EXPECT_EQ(storedMainRecords(store), 0);
}

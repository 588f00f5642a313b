// Transmission to the log servers: the request's bytes, failover, reply lines, batches, back-off
// and the final sends.
#include "LogPeer.h"
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace zuna;
using zuna::test::LogPeer;
using zuna::test::storeRecords;
using zuna::test::TempEngine;
using zuna::test::useServers;

namespace {

const QByteArray kRejected = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";

TLogServer serverAt(quint16 port) {
    return {QStringLiteral("logs"), QStringLiteral("127.0.0.1"), port};
}

void logServer(TLog& log, const QString& value, TLogLevel level = logInfo) {
    log.Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"), value, level,
            true, 0, ltServer);
}

// The JSON array in a captured request's body.
QJsonArray batchOf(const QByteArray& request) {
    const qsizetype body = request.indexOf("\r\n\r\n");
    return QJsonDocument::fromJson(request.mid(body + 4).trimmed()).array();
}

// Waiting records for the server making one full batch: just over 262144 characters.
void logFullBatch(TLog& log) {
    for (int i = 0; i < 1400; ++i) {
        logServer(log, QStringLiteral("%1 ").arg(i, 5, 10, QLatin1Char('0')) +
                           QString(194, QLatin1Char('x')));
        if (i % 500 == 499)
            log.getNewItems();
    }
    log.getNewItems();
}

// The peak of this process's resident memory since the last reset, in kB; a reset brings it
// down to the memory in use.
qint64 peakResidentKb() {
    for (const QByteArray& line :
         zuna::test::readAll(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool resetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

QStringList sendStates(const TLog& log) {
    QStringList out;
    for (const TLogItem& item : log.sendItems())
        out.append(QString::number(item.send));
    return out;
}

} // namespace

TEST(LogSend, TheRequestForABatchOfTwoRecordsByteForByte) {
    ManualClock clock(encodeDateTime(2018, 4, 26, 15, 32, 43, 7));
    ScopedClock scoped(clock);
    LogPeer peer;
    TempEngine engine;
    engine->setHost(QStringLiteral("caisse-1"));
    engine->setApp(QStringLiteral("LauncherZUNA"));
    useServers(engine, {serverAt(peer.port())});
    engine->setMag(QStringLiteral("42"));
    engine->setSendLogLevel(logTrace);
    engine->Open();
    engine->Log(QStringLiteral("Main"), QStringLiteral("G-1"), QStringLiteral("Status"),
                QStringLiteral("Démarrage en cours ..."), logInfo, true, -1, ltBoth);
    clock.advanceMs(1000);
    engine->Log(QStringLiteral("Main"), QStringLiteral("G-1"), QStringLiteral("Version"),
                QStringLiteral("1.0/2 \"x\""), logTrace, true, 0, ltServer);
    engine->getNewItems();
    ASSERT_TRUE(engine->sendPendingItems());
    ASSERT_TRUE(peer.waitForRequests(1));

    const QByteArray batch =
        "[{\"date\":\"2018-04-26 15:32:43\",\"host\":\"caisse-1\",\"app\":\"LauncherZUNA\","
        "\"mdl\":\"Main\",\"ref\":\"G-1\",\"mag\":\"42\",\"key\":\"Status\","
        "\"val\":\"D\\u00E9marrage en cours ...\",\"lvl\":3,\"ovl\":true,\"freq\":86400},"
        "{\"date\":\"2018-04-26 15:32:44\",\"host\":\"caisse-1\",\"app\":\"LauncherZUNA\","
        "\"mdl\":\"Main\",\"ref\":\"G-1\",\"mag\":\"42\",\"key\":\"Version\","
        "\"val\":\"1.0\\/2 \\\"x\\\"\",\"lvl\":2,\"ovl\":true,\"freq\":0}]";
    const QByteArray expected = "POST /monitor/monitor.php?act=log HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\n"
                                "Content-Length: " +
                                QByteArray::number(batch.size() + 3) +
                                "\r\n"
                                "\r\n\r\n" +
                                batch + "\r\n";
    EXPECT_EQ(peer.requests().first(), expected);

    // Delivered: done, then off the list; the server stays the first choice.
    EXPECT_EQ(sendStates(*engine), (QStringList{QStringLiteral("3"), QStringLiteral("3")}));
    engine->purgeSentItems();
    EXPECT_TRUE(engine->sendItems().isEmpty());
    EXPECT_EQ(engine->CurrentServer(), 0);
}

TEST(LogSend, NothingToSendIsASuccessWithoutAConnection) {
    LogPeer peer;
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->Open();
    EXPECT_TRUE(engine->sendPendingItems()); // empty list
    logServer(*engine, QStringLiteral("once"));
    engine->getNewItems();
    EXPECT_TRUE(engine->sendPendingItems());
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(engine->sendPendingItems()); // every record done, not purged yet
    EXPECT_EQ(peer.connections(), 1);
}

TEST(LogSend, WithoutAServerRecordsCountAsDelivered) {
    TempEngine engine;
    {
        QFile ini(engine->ConfigFileName());
        ini.open(QIODevice::WriteOnly);
        ini.write("[Log]\nnbServers=0\n");
    }
    engine->Open();
    logServer(*engine, QStringLiteral("nowhere"));
    engine->getNewItems();
    EXPECT_TRUE(engine->sendPendingItems());
    engine->purgeSentItems();
    EXPECT_TRUE(engine->sendItems().isEmpty());
}

TEST(LogSend, OnlyAnExactHttp11OkStatusLineDeliversTheBatch) {
    struct Case {
        const char* name;
        QByteArray reply; // empty: never answers
        bool delivered;
        const char* error; // start of LastError after the attempt
    };
    const Case cases[] = {
        {"ok", "HTTP/1.1 200 OK\r\n\r\n", true, ""},
        {"blanks around", "  HTTP/1.1 200 OK \t\r\n", true, ""},
        {"line feed only", "HTTP/1.1 200 OK\n", true, ""},
        {"protocol 1.0", "HTTP/1.0 200 OK\r\n\r\n", false, ""},
        {"created", "HTTP/1.1 201 Created\r\n\r\n", false, ""},
        {"letter case", "http/1.1 200 ok\r\n", false, ""},
        {"no line end", "HTTP/1.1 200 OK", false, "sendBufferToServer : Send : "},
        {"never answers", "", false, "sendBufferToServer : Send : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPeer peer(c.reply);
        TempEngine engine;
        useServers(engine, {serverAt(peer.port())});
        engine->setReadTimeoutMs(300);
        engine->Open();
        logServer(*engine, QStringLiteral("v"));
        engine->getNewItems();
        EXPECT_EQ(engine->sendPendingItems(), c.delivered);
        EXPECT_EQ(sendStates(*engine),
                  QStringList{QString::number(c.delivered ? sendDone : sendWait)});
        if (*c.error) {
            EXPECT_TRUE(engine->LastError().startsWith(QLatin1String(c.error)))
                << engine->LastError().toStdString();
        }
        EXPECT_EQ(peer.connections(), 1);
    }
}

TEST(LogSend, ARefusingServerIsAConnectErrorAndTheNextServerIsTried) {
    LogPeer second;
    TempEngine engine;
    int errors = 0;
    engine->setOnInternalError([&errors](TLog*) { ++errors; });
    useServers(engine, {serverAt(zuna::test::unusedLocalPort()), serverAt(second.port())});
    engine->Open();
    logServer(*engine, QStringLiteral("v"));
    engine->getNewItems();
    EXPECT_TRUE(engine->sendPendingItems());
    EXPECT_TRUE(engine->LastError().startsWith(QStringLiteral("sendBufferToServer : Connect : ")));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(engine->CurrentServer(), 1);
    EXPECT_EQ(second.connections(), 1);
}

TEST(LogSend, TheLastServerThatAcceptedIsTriedFirstUntilEveryServerFromItFails) {
    LogPeer first(kRejected);
    LogPeer second;
    TempEngine engine;
    useServers(engine, {serverAt(first.port()), serverAt(second.port())});
    engine->Open();
    auto attempt = [&engine](const QString& value) {
        logServer(*engine, value);
        engine->getNewItems();
        const bool sent = engine->sendPendingItems();
        engine->purgeSentItems();
        return sent;
    };
    EXPECT_TRUE(attempt(QStringLiteral("a")));
    EXPECT_EQ(engine->CurrentServer(), 1);
    EXPECT_EQ(first.connections(), 1);

    EXPECT_TRUE(attempt(QStringLiteral("b")));
    EXPECT_EQ(first.connections(), 1); // not tried
    EXPECT_EQ(second.connections(), 2);

    // Server 1 fails too: the attempt fails without going back to server 0...
    second.setReply(kRejected);
    EXPECT_FALSE(attempt(QStringLiteral("c")));
    EXPECT_EQ(first.connections(), 1);
    EXPECT_EQ(second.connections(), 3);
    EXPECT_EQ(engine->CurrentServer(), 0);
    EXPECT_EQ(sendStates(*engine), QStringList{QString::number(sendWait)});
    // ...and the next attempt starts from it.
    first.setReply("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(attempt(QStringLiteral("d")));
    EXPECT_EQ(first.connections(), 2);
    EXPECT_EQ(second.connections(), 3);
    ASSERT_TRUE(first.waitForRequests(2));
    // Both waiting records went in that batch.
    EXPECT_EQ(batchOf(first.requests().last()).size(), 2);
    EXPECT_TRUE(engine->sendItems().isEmpty());
}

TEST(LogSend, ThreeServersFromTheCurrentOneOnly) {
    LogPeer peers[3] = {LogPeer(kRejected), LogPeer(kRejected), LogPeer(kRejected)};
    TempEngine engine;
    useServers(engine,
               {serverAt(peers[0].port()), serverAt(peers[1].port()), serverAt(peers[2].port())});
    engine->Open();
    engine->setCurrentServer(1);
    logServer(*engine, QStringLiteral("v"));
    engine->getNewItems();
    EXPECT_FALSE(engine->sendPendingItems());
    EXPECT_EQ(peers[0].connections(), 0);
    EXPECT_EQ(peers[1].connections(), 1);
    EXPECT_EQ(peers[2].connections(), 1);
    EXPECT_EQ(engine->CurrentServer(), 0);

    EXPECT_FALSE(engine->sendPendingItems());
    for (const LogPeer& peer : peers)
        EXPECT_GE(peer.connections(), 1);
    EXPECT_EQ(peers[0].connections(), 1);
    EXPECT_EQ(peers[2].connections(), 2);
}

// 3000 waiting records of about 200 characters: batches of just over 262144 characters, one
// each pass once a second has gone by, every record once, in order.
TEST(LogSend, ThreeThousandRecordsGoInSeveralBatchesOnePerSecond) {
    ManualClock clock(encodeDateTime(2026, 6, 1, 8, 0, 0));
    ScopedClock scoped(clock);
    LogPeer peer;
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->setLogKeepDays(0);
    engine->Open();
    for (int i = 0; i < 3000; ++i) {
        logServer(*engine, QStringLiteral("%1 ").arg(i, 5, 10, QLatin1Char('0')) +
                               QString(194, QLatin1Char('x')));
        if (i % 500 == 499)
            engine->getNewItems();
    }
    // The first attempt comes with the first pass.
    clock.advanceMs(1);
    engine->runPass();
    int passes = peer.connections();
    EXPECT_EQ(passes, 1);
    while (!engine->sendItems().isEmpty() && passes < 20) {
        const int before = peer.connections();
        clock.advanceMs(500);
        engine->runPass(); // within the second since the last batch
        EXPECT_EQ(peer.connections(), before);
        clock.advanceMs(501);
        engine->runPass();
        EXPECT_EQ(peer.connections(), before + 1);
        ++passes;
    }
    ASSERT_TRUE(peer.waitForRequests(passes));
    const QList<QByteArray> requests = peer.requests();
    EXPECT_GE(requests.size(), 4);
    int next = 0;
    for (qsizetype r = 0; r < requests.size(); ++r) {
        const QByteArray body = requests[r].mid(requests[r].indexOf("\r\n\r\n") + 4).trimmed();
        const QJsonArray batch = QJsonDocument::fromJson(body).array();
        ASSERT_FALSE(batch.isEmpty());
        for (const QJsonValue& record : batch)
            EXPECT_EQ(record.toObject().value(QStringLiteral("val")).toString().left(5).toInt(),
                      next++);
        // "[" + objects: more than the limit, but not before the last record was added.
        const qsizetype lastObject =
            QJsonDocument(batch.last().toObject()).toJson(QJsonDocument::Compact).size();
        if (r + 1 < requests.size()) {
            EXPECT_GT(body.size() - 1, 262144);
        }
        EXPECT_LE(body.size() - 1 - lastObject - 1, 262144);
    }
    EXPECT_EQ(next, 3000);
}

TEST(LogSend, FailedAttemptsBackOffUpTo64Seconds) {
    ManualClock clock(encodeDateTime(2026, 6, 1, 8, 0, 0));
    ScopedClock scoped(clock);
    LogPeer peer(kRejected);
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->setLogKeepDays(0);
    engine->Open();
    logServer(*engine, QStringLiteral("v"));
    // One pass every 250 ms for 6 minutes; when did the attempts come?
    QList<quint64> attempts;
    const quint64 start = clock.tickMs();
    for (int i = 0; i < 4 * 360; ++i) {
        clock.advanceMs(250);
        const int before = peer.connections();
        engine->runPass();
        if (peer.connections() > before)
            attempts.append((clock.tickMs() - start) / 250);
        if (attempts.size() == 9)
            peer.setReply("HTTP/1.1 200 OK\r\n\r\n");
        if (attempts.size() == 10)
            logServer(*engine, QStringLiteral("after the success"));
    }
    QList<quint64> gaps; // in quarters of a second
    for (qsizetype i = 1; i < attempts.size(); ++i)
        gaps.append(attempts[i] - attempts[i - 1]);
    ASSERT_GE(gaps.size(), 10);
    // 2, 4, 8 ... 64 s after failures (a pass starts just after each deadline), 1 s after success.
    EXPECT_EQ(gaps.mid(0, 10), (QList<quint64>{9, 17, 33, 65, 129, 257, 257, 257, 257, 5}));
}

TEST(LogSend, TheShutdownSendsWhatRemainsOrStoresIt) {
    ManualClock clock(encodeDateTime(2026, 6, 1, 8, 0, 0));
    ScopedClock scoped(clock);
    for (const bool serverUp : {true, false}) {
        SCOPED_TRACE(serverUp ? "server up" : "server down");
        LogPeer peer(kRejected);
        if (serverUp)
            peer.setReply("HTTP/1.1 200 OK\r\n\r\n");
        TempEngine engine;
        useServers(engine, {serverAt(peer.port())});
        engine->setSendOnClose(true);
        engine->setFinalSendDelay(3);
        engine->setLogKeepDays(0);
        engine->Open();
        logServer(*engine, QStringLiteral("last words"));
        engine->Close();
        const QString store = engine->StorageFileName();
        engine.engine.reset();
        // Down: one attempt a second for the final delay, then the store keeps the record.
        EXPECT_EQ(peer.connections(), serverUp ? 1 : 3);
        EXPECT_EQ(storeRecords(store).size(), serverUp ? 0 : 1);
    }
}

// A link of 8 KiB/s (64 kbit/s): a full batch takes over 30 seconds to go through. The write
// has a time-out of its own, growing with the request's size, and the 30 seconds of the reply
// count from its end: the batch is delivered.
TEST(LogSend, ASlowLinkReceivesAFullBatchAndItsReplyIsRead) {
    LogPeer peer("HTTP/1.1 200 OK\r\n\r\n", {.readRate = 8192, .receiveBuffer = 4096});
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->Open();
    logFullBatch(*engine);
    ASSERT_TRUE(engine->sendPendingItems()) << engine->LastError().toStdString();
    ASSERT_TRUE(peer.waitForRequests(1));
    const QByteArray request = peer.requests().first();
    const QJsonArray batch = batchOf(request);
    const qsizetype body = request.size() - request.indexOf("\r\n\r\n") - 4;
    EXPECT_GT(body - 4, 262144); // CR LF, the batch, CR LF
    EXPECT_TRUE(request.contains("Content-Length: " + QByteArray::number(body - 1) + "\r\n"));
    // The records of the batch delivered, the others waiting for the next one.
    const QStringList states = sendStates(*engine);
    EXPECT_EQ(states.count(QString::number(sendDone)), batch.size());
    EXPECT_EQ(states.count(QString::number(sendWait)), 1400 - batch.size());
}

// A peer that takes nothing: the write gives up at its own time-out (here 0.5 s and 1 MiB/s)
// and the records wait for the next attempt.
TEST(LogSend, AStalledWriteFailsAtItsOwnTimeOut) {
    LogPeer peer("HTTP/1.1 200 OK\r\n\r\n", {.receiveBuffer = 4096, .neverReads = true});
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->setWriteTimeout(500, 1 << 20);
    engine->Open();
    logFullBatch(*engine);
    EXPECT_FALSE(engine->sendPendingItems());
    EXPECT_TRUE(engine->LastError().startsWith(QStringLiteral("sendBufferToServer : Send : ")))
        << engine->LastError().toStdString();
    const QStringList states = sendStates(*engine);
    EXPECT_EQ(states.count(QString::number(sendWait)), states.size());
    EXPECT_EQ(peer.connections(), 1);
}

// A peer that answers with megabytes and no line feed: the launcher reads a few kilobytes of
// it, counts the send as failed and holds no more memory than before.
TEST(LogSend, AReplyWithoutALineFeedIsAFailedSendThatCostsNoMemory) {
    LogPeer peer({}, {.flood = qint64(256) << 20});
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->setReadTimeoutMs(10000);
    engine->Open();
    logServer(*engine, QStringLiteral("v"));
    engine->getNewItems();
    ASSERT_TRUE(resetPeakResident());
    const qint64 before = peakResidentKb();
    EXPECT_FALSE(engine->sendPendingItems());
    const qint64 grown = peakResidentKb() - before;
    EXPECT_LT(grown, 16 * 1024) << grown << " kB";
    EXPECT_EQ(engine->LastError(),
              QStringLiteral(
                  "sendBufferToServer : Send : the reply's first line is longer than 4096 bytes"));
    EXPECT_EQ(sendStates(*engine), QStringList{QString::number(sendWait)});
    // The peer counts what it wrote once its write returns, which may be after the launcher
    // has read it.
    EXPECT_TRUE(test::waitFor([&peer] { return peer.flooded() > 4096; }, 10000)) << peer.flooded();
}

// The caller's work goes on while a server keeps the attempt waiting: between the slices of the
// wait for its reply, and between one server and the next (whose connect cannot be sliced).
TEST(LogSend, TheCallersWorkRunsWhileAServerKeepsTheAttemptWaitingAndBetweenServers) {
    LogPeer hanging(QByteArray{});
    LogSender sender;
    sender.setReadTimeoutMs(600);
    QStringList steps;
    LogBatch batch;
    TLogItem item;
    batch.add(item);
    const bool delivered = sender.deliver(
        batch.closed(), {serverAt(hanging.port()), serverAt(zuna::test::unusedLocalPort())},
        [&steps](const QString& failure) {
            steps.append(failure.section(QLatin1Char(':'), 1, 1).trimmed());
        },
        QDeadlineTimer(QDeadlineTimer::Forever), nullptr,
        [&steps] { steps.append(QStringLiteral("meanwhile")); });
    EXPECT_FALSE(delivered);
    // Several slices of the 600 ms wait for the reply, the reply's failure, the work between
    // the servers, then the second server's refusal.
    const qsizetype sendFailure = steps.indexOf(QStringLiteral("Send"));
    ASSERT_GE(sendFailure, 3) << steps.join(QLatin1Char(' ')).toStdString();
    for (qsizetype i = 0; i < sendFailure; ++i)
        EXPECT_EQ(steps[i], QStringLiteral("meanwhile"));
    EXPECT_EQ(steps.mid(sendFailure),
              (QStringList{QStringLiteral("Send"), QStringLiteral("meanwhile"),
                           QStringLiteral("Connect")}))
        << steps.join(QLatin1Char(' ')).toStdString();
}

// A program that logs steadily, for the crash-safety test of the pending-record store: it opens
// an event-log engine on the files of a folder, then logs numbered records meant for a log
// server, runs a pass of the engine after every few, and says on its standard output which
// record the last completed pass took and the first one still waiting for the server. The test
// kills it at random moments.
//
//   zuna-log-crasher <folder> [refuse | deliver] [records a pass] [compaction bytes]
//
// refuse (the default): the server refuses every connection, so that every record waits, as in
// a long outage. deliver: a server of its own takes every batch, so that the store marks what
// was delivered and compacts itself often (with a small compaction threshold).
#include "../eventlog/LogCrashRound.h"
#include "../eventlog/LogPeer.h"

#include "eventlog/uLog.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zuna-log-crasher <folder> [refuse | deliver] [records a "
                             "pass] [compaction bytes]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool deliver = argc > 2 && qstrcmp(argv[2], "deliver") == 0;
    const int perPass = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 10;
    const qint64 compactionBytes = argc > 4 ? QByteArray(argv[4]).toLongLong() : 0;

    std::unique_ptr<zuna::test::LogPeer> server;
    zuna::TLog engine;
    engine.setConfigFileName(folder.filePath(QStringLiteral("crasher.ini")));
    engine.setStorageFileName(folder.filePath(QStringLiteral("crasher.log.tmp")));
    engine.setLogFileName(folder.filePath(QStringLiteral("logs/log_{%APP}_{%DATE}.log")));
    engine.setAutoRun(false);
    engine.setMaxLogItems(zuna::test::kCrasherListLimit);
    if (compactionBytes > 0)
        engine.setStoreCompactionBytes(compactionBytes);
    engine.readIni();
    if (deliver) {
        server = std::make_unique<zuna::test::LogPeer>();
        engine.setServers(
            {{QStringLiteral("taking"), QStringLiteral("127.0.0.1"), server->port()}});
    } else {
        // Port 1 on the loopback refuses at once: every record stays on the send list.
        engine.setServers({{QStringLiteral("refusing"), QStringLiteral("127.0.0.1"), 1}});
    }
    engine.Open();

    // The records of this program only: the engine may add its own (a load's problems).
    const auto sequenceOf = [](const zuna::TLogItem& item) -> qint64 {
        if (QByteArray(item.key.chars, item.key.length) != "seq")
            return -1;
        return QByteArray(item.val.chars, item.val.length).toLongLong();
    };
    qint64 next = 1;
    for (const zuna::TLogItem& item : engine.sendItems())
        next = std::max(next, sequenceOf(item) + 1);
    std::printf("loaded %lld\n", next - 1);
    std::fflush(stdout);

    for (;;) {
        for (int i = 0; i < perPass; ++i, ++next)
            engine.Log(QStringLiteral("Crash"), QStringLiteral("seq"), QString::number(next),
                       zuna::logInfo, true, 0, zuna::ltBoth);
        engine.runPass();
        // Delivered in order: what is older than the first record still waiting reached the
        // server.
        qint64 waitingFrom = next;
        for (const zuna::TLogItem& item : engine.sendItems()) {
            const qint64 sequence = sequenceOf(item);
            if (sequence > 0 && item.send != zuna::sendDone)
                waitingFrom = std::min(waitingFrom, sequence);
        }
        std::printf("pass %lld waiting %lld\n", next - 1, waitingFrom);
        std::fflush(stdout);
    }
}

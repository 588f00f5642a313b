// A program that logs steadily, for the crash-safety test of the pending-record store: it opens
// an event-log engine on the files of a folder, then logs numbered records meant for a log
// server that refuses them, runs a pass of the engine after every ten, and says on its standard
// output which record the last completed pass took. The test kills it at random moments.
//
//   zuna-log-crasher <folder>
#include "eventlog/uLog.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zuna-log-crasher <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    zuna::TLog engine;
    engine.setConfigFileName(folder.filePath(QStringLiteral("crasher.ini")));
    engine.setStorageFileName(folder.filePath(QStringLiteral("crasher.log.tmp")));
    engine.setLogFileName(folder.filePath(QStringLiteral("logs/log_{%APP}_{%DATE}.log")));
    engine.setAutoRun(false);
    engine.setMaxLogItems(60000);
    engine.readIni();
    // Port 1 on the loopback refuses at once: every record stays on the send list.
    engine.setServers({{QStringLiteral("refusing"), QStringLiteral("127.0.0.1"), 1}});
    engine.Open();

    qint64 next = 1;
    for (const zuna::TLogItem& item : engine.sendItems())
        next = std::max(next, QByteArray(item.val.chars, item.val.length).toLongLong() + 1);
    std::printf("loaded %lld\n", next - 1);
    std::fflush(stdout);

    for (;;) {
        for (int i = 0; i < 10; ++i, ++next)
            engine.Log(QStringLiteral("Crash"), QStringLiteral("seq"), QString::number(next),
                       zuna::logInfo, true, 0, zuna::ltBoth);
        engine.runPass();
        std::printf("pass %lld\n", next - 1);
        std::fflush(stdout);
    }
}

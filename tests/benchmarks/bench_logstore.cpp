// Peak memory of loading the pending-record store, by the store's size. Each load runs in a
// child process (this program with "--load <store>") that reports its peak resident set size;
// the yardsticks, measured in the same run, are the same child loading an empty store (the
// program's own footprint) and the size of the records that the two lists may hold.
//
//   bench_logstore [largest number of records, 200000 by default]
#include "eventlog/uLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

constexpr quint16 kListLimit = 10000;

// A store of `count` records, each for the file and the server.
bool writeStore(const QString& path, int count) {
    zuna::TLogItem header;
    header.app.assign("LOGFILE");
    header.key.assign("VERSION");
    header.val.assign("4");
    header.nb = 0;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(header.image());
    zuna::TLogItem item;
    item.date = 46371.5;
    item.key.assign("Status");
    item.store = true;
    item.send = zuna::sendWait;
    for (int i = 0; i < count; ++i) {
        item.val.assign(QByteArray("Disque fixe local / : ") + QByteArray::number(i));
        file.write(item.image());
    }
    return file.error() == QFileDevice::NoError;
}

// The child: loads the store and prints its peak resident set in kB, the time of the load in
// ms and the lists' sizes.
int loadStore(const QString& path) {
    zuna::TLog engine;
    engine.setStorageFileName(path);
    engine.setConfigFileName(path + QStringLiteral(".ini"));
    engine.setLogFileName(path + QStringLiteral(".logs/log_{%DATE}.log"));
    engine.setAutoRun(false);
    engine.setSynchronized(false);
    engine.readIni();
    engine.setServers({});
    engine.setMaxLogItems(kListLimit);
    QElapsedTimer timer;
    timer.start();
    engine.Open();
    const qint64 ms = timer.elapsed();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %lld %lld %lld\n", usage.ru_maxrss, static_cast<long long>(ms),
                static_cast<long long>(engine.fileItems().size()),
                static_cast<long long>(engine.sendItems().size()));
    std::fflush(stdout);
    std::_Exit(0); // the store is left as it was
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--load"))
        return loadStore(arguments.at(2));
    const int largest = arguments.size() > 1 ? arguments.at(1).toInt() : 200000;

    QTemporaryDir dir;
    const double listsMb =
        2.0 * kListLimit * static_cast<double>(sizeof(zuna::TLogItem)) / (1024.0 * 1024.0);
    std::printf("records the lists may hold: %d each, %.1f MB of records at most\n", kListLimit,
                listsMb);
    std::printf("%10s %10s %14s %16s %10s %12s\n", "records", "store MB", "peak RSS MB",
                "over empty MB", "load ms", "lists");
    double emptyMb = 0;
    for (int count : {0, 1000, 10000, 100000, largest}) {
        const QString path = dir.filePath(QStringLiteral("store-%1.log.tmp").arg(count));
        if (!writeStore(path, count)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        QProcess child;
        child.start(app.applicationFilePath(), {QStringLiteral("--load"), path});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the load of %d records failed\n", count);
            return 1;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().simplified().split(' ');
        if (figures.size() != 4)
            return 1;
        const double peakMb = figures.at(0).toDouble() / 1024.0;
        if (count == 0)
            emptyMb = peakMb;
        std::printf("%10d %10.1f %14.1f %16.1f %10s %6s/%-6s\n", count,
                    QFile(path).size() / (1024.0 * 1024.0), peakMb, peakMb - emptyMb,
                    figures.at(1).constData(), figures.at(2).constData(),
                    figures.at(3).constData());
        std::fflush(stdout);
        QFile::remove(path);
    }
    return 0;
}

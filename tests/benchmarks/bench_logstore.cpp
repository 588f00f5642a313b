// The pending-record store while the log servers cannot be reached: the real engine, driven
// pass by pass on a simulated clock, its server refusing every connection, through
//   - a day at the launcher's record rate (kDefaultRate below), with the send list's limit at
//     10,000 (the default) and at 65,535;
//   - a burst of 900 records a second until the store holds the limit (10,000, then 65,535);
// and for each: the bytes written to the disk (/proc/self/io write_bytes of a child process that
// runs nothing else), per byte of record taken into the store and per byte of the backlog it
// keeps at the end, the forced writes (fsync and fdatasync) per simulated minute, and the load
// of the final store by a new engine at start (page cache warm; the median of five), beside the
// time the same number of records' memory takes alone, allocated and filled. With --landed,
// the same program built against the landed code (logstore_landed.sh builds it) runs the same
// scenarios in the same run, side by side.
// write_bytes counts the pages a process dirties: the folder must be on a disk, not a tmpfs
// (the program says which file system it is).
//
//   bench_logstore [--folder <folder>] [--landed <bench_logstore of the landed code>]
//                  [--budget <GB>] [--only day|burst] [--crash <kills>] [--memory [records]]
//
// --budget: a landed run stops once it has written that much (8 GB by default), and says when.
// --crash: kills the store's writer (zuna-log-crasher) that many times at random moments, half
// of them while it appends through a long outage, half while a server takes every batch and
// the store is marked and compacted often, and counts what the store gave back.
// --memory: the peak memory of loading stores of 0 to 200,000 records, each in a child process.
#include "../eventlog/LogCrashRound.h"
#include "../eventlog/LogPeer.h"

#include "common/Clock.h"
#include "eventlog/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <sys/resource.h>

// Every forced write of this process, counted on its way to the C library.
namespace {
std::atomic<qint64> g_syncs{0};

template <typename F>
F realFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync(int fd) {
    static const auto real = realFunction<int (*)(int)>("fsync");
    ++g_syncs;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = realFunction<int (*)(int)>("fdatasync");
    ++g_syncs;
    return real(fd);
}

namespace {

constexpr qint64 kImage = zuna::TLogItem::kImageSize;

// The launcher's records for the log servers while it runs unattended, as the demo's store sends
// them (26 a minute in 8 passes of the engine): what each timer's work sends, on its period.
struct Cadence {
    int periodSeconds;
    int offsetSeconds;
    int records;
};
const Cadence kDefaultRate[] = {
    {20, 5, 6},  // system pass: services, BI and registration address (18 a minute)
    {60, 8, 4},  // database pass: backup/restore, heartbeat and replication dates
    {60, 0, 1},  // minute report: "Launcher OK"
    {20, 12, 1}, // replication log pass: its warnings and errors (3 a minute)
};

struct Scenario {
    const char* name;
    quint16 limit;
    qint64 seconds;     // simulated; 0: until the store holds the limit
    int burstPerSecond; // 0: the launcher's rate
    bool serverUp = false;
};
const Scenario kScenarios[] = {
    // For comparison: an hour with a server that takes every batch, the idle launcher's lot.
    {"up", 10000, 3600, 0, true}, {"day", 10000, 86400, 0}, {"day", 65535, 86400, 0},
    {"burst", 10000, 0, 900},     {"burst", 65535, 0, 900},
};

struct ProcIo {
    qint64 writeBytes = 0;
    qint64 cancelled = 0;
};

ProcIo procIo() {
    ProcIo io;
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            io.writeBytes = line.mid(12).trimmed().toLongLong();
        else if (line.startsWith("cancelled_write_bytes:"))
            io.cancelled = line.mid(22).trimmed().toLongLong();
    }
    return io;
}

std::unique_ptr<zuna::TLog> engineIn(const QString& folder, quint16 limit) {
    auto engine = std::make_unique<zuna::TLog>();
    engine->setConfigFileName(QDir(folder).filePath(QStringLiteral("bench.ini")));
    engine->setStorageFileName(QDir(folder).filePath(QStringLiteral("bench.log.tmp")));
    engine->setLogFileName(QDir(folder).filePath(QStringLiteral("logs/log_{%DATE}.log")));
    engine->setAutoRun(false);
    engine->setSynchronized(false);
    engine->setFinalSendDelay(0);
    engine->readIni();
    // Port 1 on the loopback refuses at once: the servers cannot be reached.
    engine->setServers({{QStringLiteral("logs"), QStringLiteral("127.0.0.1"), 1}});
    engine->setMaxLogItems(limit);
    engine->setSendLogLevel(zuna::logTrace);
    return engine;
}

// The child: one scenario in `folder`, on a simulated clock. Prints "checkpoint" lines every two
// simulated hours and a "result" line.
int runOutage(const QString& name, quint16 limit, const QString& folder, qint64 budget) {
    const Scenario* scenario = nullptr;
    for (const Scenario& s : kScenarios) {
        if (name == QLatin1String(s.name) && s.limit == limit)
            scenario = &s;
    }
    if (!scenario)
        return 2;
    QDir().mkpath(folder);
    zuna::ManualClock clock(zuna::encodeDateTime(2026, 12, 18, 18, 0, 0));
    zuna::ScopedClock installed(clock);
    auto engine = engineIn(folder, limit);
    std::unique_ptr<zuna::test::LogPeer> server;
    if (scenario->serverUp) {
        server = std::make_unique<zuna::test::LogPeer>();
        engine->setServers({{QStringLiteral("logs"), QStringLiteral("127.0.0.1"), server->port()}});
    }
    engine->Open();
    const ProcIo start = procIo();
    const qint64 syncsAtStart = g_syncs.load();
    qint64 taken = 0;
    qint64 second = 0;
    bool stopped = false;
    const auto written = [&start] {
        return procIo().writeBytes - start.writeBytes;
    };
    const auto report = [&](const char* what) {
        const ProcIo now = procIo();
        std::printf(
            "%s seconds %lld taken %lld backlog %lld written %lld cancelled %lld syncs %lld "
            "size %lld stopped %d\n",
            what, static_cast<long long>(second), static_cast<long long>(taken),
            static_cast<long long>(engine->recordsWaitingToSend()),
            static_cast<long long>(now.writeBytes - start.writeBytes),
            static_cast<long long>(now.cancelled - start.cancelled),
            static_cast<long long>(g_syncs.load() - syncsAtStart),
            static_cast<long long>(QFile(engine->StorageFileName()).size()), stopped ? 1 : 0);
        std::fflush(stdout);
    };
    const QString value = QStringLiteral("Disque fixe local / : 12,5 Go libres, relevé %1");
    for (;;) {
        ++second;
        clock.advanceMs(1000);
        int records = 0;
        if (scenario->burstPerSecond > 0) {
            records = scenario->burstPerSecond;
        } else {
            for (const Cadence& c : kDefaultRate) {
                if (second % c.periodSeconds == c.offsetSeconds % c.periodSeconds)
                    records += c.records;
            }
        }
        for (int i = 0; i < records; ++i)
            engine->Log(QStringLiteral("Bench"), QStringLiteral("Status"), value.arg(taken + i),
                        zuna::logInfo, true, 0, zuna::ltServer);
        taken += records;
        // The engine thread runs a pass a second while records come, and one a minute for its
        // cleanup and the next attempt to send.
        if (records > 0 || second % 60 == 0)
            engine->runPass();
        if (scenario->seconds > 0 && second % 7200 == 0)
            report("checkpoint");
        if (budget > 0 && written() > budget) {
            stopped = true;
            break;
        }
        if (scenario->seconds > 0 ? second >= scenario->seconds
                                  : engine->recordsWaitingToSend() >= limit)
            break;
    }
    report("result");
    std::_Exit(0); // the store is left as the last pass wrote it
}

// The child: loads a store as the program does at start and prints the time of the load in ms
// and the records on the send list.
int loadStore(const QString& folder, quint16 limit) {
    auto engine = engineIn(folder, limit);
    QElapsedTimer timer;
    timer.start();
    engine->Open();
    const qint64 ms = timer.elapsed();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("load ms %lld records %lld rss %ld\n", static_cast<long long>(ms),
                static_cast<long long>(engine->sendItems().size()), usage.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(0);
}

// "word value word value ..." of the line that starts with `head`.
std::map<QByteArray, qint64> fieldsOf(const QByteArray& output, const QByteArray& head) {
    std::map<QByteArray, qint64> fields;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith(head + ' '))
            continue;
        const QList<QByteArray> words = line.mid(head.size() + 1).split(' ');
        for (qsizetype i = 0; i + 1 < words.size(); i += 2)
            fields[words[i]] = words[i + 1].toLongLong();
    }
    return fields;
}

QByteArray runChild(const QString& program, const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed\n", qPrintable(program),
                     qPrintable(arguments.join(QLatin1Char(' '))));
        return {};
    }
    return child.readAllStandardOutput();
}

struct Outcome {
    std::map<QByteArray, qint64> result;
    QList<std::map<QByteArray, qint64>> checkpoints;
    std::map<QByteArray, qint64> load;
};

Outcome runScenario(const QString& program, const Scenario& s, const QString& folder,
                    qint64 budget) {
    Outcome outcome;
    const QByteArray output =
        runChild(program, {QStringLiteral("--outage"), QString::fromLatin1(s.name),
                           QString::number(s.limit), folder, QString::number(budget)});
    outcome.result = fieldsOf(output, "result");
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("checkpoint "))
            outcome.checkpoints.append(fieldsOf(line, "checkpoint"));
    }
    // The load at start: the median of five, each in a new child.
    QList<std::map<QByteArray, qint64>> loads;
    for (int i = 0; i < 5; ++i)
        loads.append(fieldsOf(
            runChild(program, {QStringLiteral("--load"), folder, QString::number(s.limit)}),
            "load"));
    std::sort(loads.begin(), loads.end(),
              [](const auto& a, const auto& b) { return a.at("ms") < b.at("ms"); });
    outcome.load = loads.at(2);
    return outcome;
}

// The child: what memory alone costs the load of `count` records here, the yardstick of the load
// times: as many records allocated and filled one by one as the engine does, nothing read.
int touchRecords(qint64 count) {
    zuna::TLogItem model;
    model.date = 46371.5;
    model.key.assign("Status");
    model.send = zuna::sendWait;
    const QByteArray image = model.image();
    std::vector<std::shared_ptr<zuna::TLogItem>> records;
    records.reserve(static_cast<std::size_t>(count));
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 0; i < count; ++i)
        records.push_back(
            std::make_shared<zuna::TLogItem>(zuna::TLogItem::fromImage(image.constData())));
    std::printf("touch ms %lld records %lld\n", static_cast<long long>(timer.elapsed()),
                static_cast<long long>(records.size()));
    std::fflush(stdout);
    std::_Exit(0);
}

// The median of five runs of the memory yardstick for `count` records.
qint64 touchMs(qint64 count) {
    QList<qint64> times;
    for (int i = 0; i < 5; ++i)
        times.append(fieldsOf(runChild(QCoreApplication::applicationFilePath(),
                                       {QStringLiteral("--touch"), QString::number(count)}),
                              "touch")["ms"]);
    std::sort(times.begin(), times.end());
    return times.at(2);
}

double ratio(qint64 bytes, qint64 records) {
    return records > 0 ? double(bytes) / double(records * kImage) : 0.0;
}

void printRow(const char* build, const Outcome& o) {
    const auto& r = o.result;
    const auto at = [&r](const char* key) {
        const auto found = r.find(key);
        return found == r.end() ? qint64(0) : found->second;
    };
    const double minutes = double(at("seconds")) / 60.0;
    std::printf("  %-7s %9lld %8lld %9.1f %11.2f %11.2f %8.2f %9.1f %8lld %s\n", build,
                static_cast<long long>(at("taken")), static_cast<long long>(at("backlog")),
                double(at("written")) / 1e6, ratio(at("written"), at("taken")),
                ratio(at("written"), at("backlog")), minutes > 0 ? at("syncs") / minutes : 0.0,
                double(at("size")) / 1e6,
                static_cast<long long>(o.load.count("ms") ? o.load.at("ms") : -1),
                at("stopped") ? qPrintable(QStringLiteral("(stopped by the budget after %1 h)")
                                               .arg(at("seconds") / 3600.0, 0, 'f', 1))
                              : "");
}

void printCheckpoints(const char* build, const Outcome& o) {
    for (const auto& c : o.checkpoints) {
        std::printf("    %-7s at %5.1f h: backlog %6lld, written %9.1f MB, %8.2f bytes per byte of "
                    "backlog, %6.2f per byte taken\n",
                    build, c.at("seconds") / 3600.0, static_cast<long long>(c.at("backlog")),
                    c.at("written") / 1e6, ratio(c.at("written"), c.at("backlog")),
                    ratio(c.at("written"), c.at("taken")));
    }
}

int runOutages(const QString& folder, const QString& landed, qint64 budget, const QString& only) {
    const QStorageInfo storage(folder);
    std::printf("folder %s on %s (%s)\n", qPrintable(folder), storage.device().constData(),
                storage.fileSystemType().constData());
    if (storage.fileSystemType() == "tmpfs")
        std::printf("  a tmpfs: write_bytes stays 0 there, the figures below mean nothing\n");
    std::printf("  build     taken  backlog  written MB  per byte    per byte  fsyncs/  store MB  "
                "load ms\n");
    std::printf("                                          taken    of backlog    min\n");
    for (const Scenario& s : kScenarios) {
        if (!only.isEmpty() && only != QLatin1String(s.name))
            continue;
        std::printf("%s, limit %u%s\n", s.name, s.limit,
                    s.burstPerSecond > 0
                        ? qPrintable(QStringLiteral(", %1 records a second").arg(s.burstPerSecond))
                    : s.serverUp ? ", the launcher's rate for 1 h, the server taking all"
                                 : ", the launcher's rate for 24 h");
        std::fflush(stdout);
        const QString tag = QStringLiteral("%1-%2").arg(QLatin1String(s.name)).arg(s.limit);
        const Outcome mine = runScenario(QCoreApplication::applicationFilePath(), s,
                                         QDir(folder).filePath(tag + QStringLiteral("-new")), 0);
        printRow("new", mine);
        std::optional<Outcome> before;
        if (!landed.isEmpty()) {
            before = runScenario(landed, s, QDir(folder).filePath(tag + QStringLiteral("-landed")),
                                 budget);
            printRow("landed", *before);
        }
        const qint64 backlog = mine.result.count("backlog") ? mine.result.at("backlog") : 0;
        if (backlog > 0)
            std::printf("  load yardstick: %lld records' memory allocated and filled alone, %lld "
                        "ms\n",
                        static_cast<long long>(backlog), static_cast<long long>(touchMs(backlog)));
        printCheckpoints("new", mine);
        if (before)
            printCheckpoints("landed", *before);
        std::fflush(stdout);
    }
    return 0;
}

#ifdef ZUNA_LOG_CRASHER_EXE
int runCrashes(const QString& folder, int kills) {
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    std::printf("crash test: %d kills of zuna-log-crasher at random moments (20 to 400 ms of "
                "writing), seed %u\n",
                kills, seed);
    std::printf("  %-40s %6s %10s %12s %9s %9s %9s\n", "writer", "kills", "torn ends",
                "compactions", "records", "torn", "stored");
    std::printf("  %-40s %6s %10s %12s %9s %9s %9s\n", "", "", "dropped", "cut short", "read",
                "read", "lost");
    const struct {
        const char* name;
        QStringList arguments;
    } modes[] = {
        {"outage, 10 records a pass", {QStringLiteral("refuse"), QStringLiteral("10")}},
        // Appends of 640 KB: a kill lands in one more often.
        {"outage, 1000 records a pass", {QStringLiteral("refuse"), QStringLiteral("1000")}},
        {"server taking all, compaction at 16 KiB",
         {QStringLiteral("deliver"), QStringLiteral("50"), QStringLiteral("16384")}},
        {"server taking all, compaction at 1 MiB",
         {QStringLiteral("deliver"), QStringLiteral("200"), QStringLiteral("1048576")}},
    };
    bool sound = true;
    for (const auto& mode : modes) {
        QTemporaryDir dir(QDir(folder).filePath(QStringLiteral("crash-XXXXXX")));
        zuna::test::CrashSeries series(QStringLiteral(ZUNA_LOG_CRASHER_EXE), dir.path(),
                                       mode.arguments);
        int rounds = 0;
        int tornEnds = 0;
        int compactionsCut = 0;
        int failed = 0;
        qint64 read = 0;
        qint64 tornRead = 0;
        qint64 lost = 0;
        for (int i = 0; i < kills / 4; ++i) {
            const zuna::test::CrashRound r = series.round(random);
            ++rounds;
            failed += r.started && r.tookUpTheStore ? 0 : 1;
            tornEnds += r.problems.isEmpty() ? 0 : 1;
            compactionsCut += r.compactionCut ? 1 : 0;
            read += r.read;
            tornRead += r.tornRead;
            lost += r.storedLost;
        }
        std::printf("  %-40s %6d %10d %12d %9lld %9lld %9lld%s\n", mode.name, rounds, tornEnds,
                    compactionsCut, static_cast<long long>(read), static_cast<long long>(tornRead),
                    static_cast<long long>(lost),
                    failed ? qPrintable(QStringLiteral("  (%1 runs went wrong)").arg(failed)) : "");
        std::fflush(stdout);
        sound = sound && tornRead == 0 && lost == 0 && failed == 0;
    }
    return sound ? 0 : 1;
}
#endif

// A store of earlier versions holding `count` records, each for the file and the server.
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

// Peak memory of loading stores by their size, each load in a child process, beside the same
// child loading an empty store (the program's own footprint) and the size of the records that
// the two lists may hold.
int measureMemory(const QString& folder, int largest) {
    constexpr quint16 kListLimit = 10000;
    const double listsMb = 2.0 * kListLimit * double(sizeof(zuna::TLogItem)) / (1024.0 * 1024.0);
    std::printf("records the lists may hold: %d each, %.1f MB of records at most\n", kListLimit,
                listsMb);
    std::printf("%10s %10s %14s %16s %10s %10s\n", "records", "store MB", "peak RSS MB",
                "over empty MB", "load ms", "send list");
    double emptyMb = 0;
    for (int count : {0, 1000, 10000, 100000, largest}) {
        const QString sub = QDir(folder).filePath(QStringLiteral("memory-%1").arg(count));
        QDir().mkpath(sub);
        const QString path = QDir(sub).filePath(QStringLiteral("bench.log.tmp"));
        if (!writeStore(path, count)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        const auto load =
            fieldsOf(runChild(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--load"), sub, QString::number(kListLimit)}),
                     "load");
        if (!load.count("rss"))
            return 1;
        const double peakMb = load.at("rss") / 1024.0;
        if (count == 0)
            emptyMb = peakMb;
        std::printf("%10d %10.1f %14.1f %16.1f %10lld %10lld\n", count,
                    QFile(path).size() / (1024.0 * 1024.0), peakMb, peakMb - emptyMb,
                    static_cast<long long>(load.at("ms")),
                    static_cast<long long>(load.at("records")));
        std::fflush(stdout);
        QFile::remove(path);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args.at(1) == QLatin1String("--outage"))
        return runOutage(args.at(2), quint16(args.at(3).toUInt()), args.at(4),
                         args.at(5).toLongLong());
    if (args.size() == 4 && args.at(1) == QLatin1String("--load"))
        return loadStore(args.at(2), quint16(args.at(3).toUInt()));
    if (args.size() == 3 && args.at(1) == QLatin1String("--touch"))
        return touchRecords(args.at(2).toLongLong());

    QString folder;
    QString landed;
    QString only;
    qint64 budget = qint64(8) << 30;
    int kills = 0;
    int memoryRecords = 0;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--folder"))
            folder = next, ++i;
        else if (a == QLatin1String("--landed"))
            landed = next, ++i;
        else if (a == QLatin1String("--budget"))
            budget = qint64(next.toDouble() * double(qint64(1) << 30)), ++i;
        else if (a == QLatin1String("--only"))
            only = next, ++i;
        else if (a == QLatin1String("--crash"))
            kills = next.toInt(), ++i;
        else if (a == QLatin1String("--memory")) {
            memoryRecords = 200000;
            if (!next.isEmpty() && !next.startsWith(QLatin1String("--")))
                memoryRecords = next.toInt(), ++i;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    // A folder on a disk: /var/tmp is one on the usual Debian set-up, /tmp may be a tmpfs.
    QTemporaryDir scratch(QDir(folder.isEmpty() ? QStringLiteral("/var/tmp") : folder)
                              .filePath(QStringLiteral("bench_logstore-XXXXXX")));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(folder));
        return 1;
    }
    if (memoryRecords > 0)
        return measureMemory(scratch.path(), memoryRecords);
    if (kills > 0) {
#ifdef ZUNA_LOG_CRASHER_EXE
        return runCrashes(scratch.path(), kills);
#else
        std::fprintf(stderr, "built without the crasher\n");
        return 2;
#endif
    }
    return runOutages(scratch.path(), landed, budget, only);
}

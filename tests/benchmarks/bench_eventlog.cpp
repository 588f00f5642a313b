// What a Log call costs its caller while the engine thread writes the day's file: median and
// 99.9th percentile in nanoseconds, from 1 and from 4 threads, with the same message through
// spdlog's asynchronous logger (a file sink, default queue and overflow policy) as a yardstick.
// Everything runs twice, each time in a child process: with TZ unset, as on a store server
// (local time from /etc/localtime), and with TZ=Europe/Paris. The local clock's reading that
// every record takes (the zone's offset included) is measured alone too, by batches of a
// thousand readings, since one reading is shorter than the steady clock's resolution.
//
//   bench_eventlog [calls per thread at full speed]
//
// Two kinds of load:
//   - "same message", full speed: every call repeats the last one (merged into one pending
//     record by the engine);
//   - "distinct messages", paced to 900 calls a second in all: every call a new record, the
//     engine's rate limit (MaxItems pending records per pass) never reached.
#include "common/Clock.h"
#include "eventlog/uLog.h"

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median = 0;
    double p999 = 0;
    double max = 0;
    std::size_t samples = 0;
};

Figures figuresOf(std::vector<std::int64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    Figures f;
    f.samples = ns.size();
    if (ns.empty())
        return f;
    f.median = static_cast<double>(ns[ns.size() / 2]);
    f.p999 = static_cast<double>(ns[std::min(ns.size() - 1, ns.size() * 999 / 1000)]);
    f.max = static_cast<double>(ns.back());
    return f;
}

// Runs `call(thread, i)` `calls` times on each of `threads` threads, `perSecond` calls a second
// in all (0: full speed), and gives the duration of every call.
std::vector<std::int64_t> measure(int threads, int calls, int perSecond,
                                  const std::function<void(int, int)>& call) {
    std::vector<std::vector<std::int64_t>> samples(threads);
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto& mine = samples[t];
            mine.reserve(calls);
            start.arrive_and_wait();
            const auto begin = Clock::now();
            const auto step = perSecond > 0
                                  ? std::chrono::nanoseconds(1'000'000'000LL * threads / perSecond)
                                  : std::chrono::nanoseconds(0);
            for (int i = 0; i < calls; ++i) {
                if (perSecond > 0)
                    std::this_thread::sleep_until(begin + step * i);
                const auto before = Clock::now();
                call(t, i);
                const auto after = Clock::now();
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count());
            }
        });
    }
    for (auto& w : workers)
        w.join();
    std::vector<std::int64_t> all;
    for (auto& s : samples)
        all.insert(all.end(), s.begin(), s.end());
    return all;
}

void report(const char* what, int threads, std::vector<std::int64_t> ns) {
    const Figures f = figuresOf(ns);
    std::printf("%-40s %d thread%s  median %8.0f ns  p99.9 %10.0f ns  max %10.0f ns  (%zu calls)\n",
                what, threads, threads == 1 ? " " : "s", f.median, f.p999, f.max, f.samples);
    std::fflush(stdout);
}

// Where the local clock's readings go, so that they are not optimised away.
volatile TDateTime g_sink = 0;

const QString kValue = QStringLiteral("Service ZUNA démarré, 3 processus Java, 512 Mo");

// One set of measurements, in the time-zone set-up this process was started with.
int measureAll(int fullSpeedCalls) {
    const int pacedCalls = 3600; // 4 s at 900 calls a second
    QTemporaryDir dir;

    // An empty pair of clock readings: what the measurement itself adds.
    report("clock reading alone", 1, measure(1, fullSpeedCalls, 0, [](int, int) {}));
    {
        constexpr int kBatch = 1000;
        std::vector<std::int64_t> ns =
            measure(1, std::max(1, fullSpeedCalls / 100), 0, [](int, int) {
                TDateTime sum = 0;
                for (int i = 0; i < kBatch; ++i)
                    sum += zuna::clock().now();
                g_sink = sum;
            });
        for (std::int64_t& n : ns)
            n /= kBatch;
        report("local clock reading, per reading", 1, std::move(ns));
    }

    zuna::TLog engine;
    engine.setConfigFileName(dir.filePath(QStringLiteral("bench.ini")));
    engine.setStorageFileName(dir.filePath(QStringLiteral("bench.log.tmp")));
    engine.setLogFileName(dir.filePath(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
    engine.setSynchronized(false);
    engine.readIni();
    engine.setServers({});
    engine.setApp(QStringLiteral("LauncherZUNA"));
    engine.setFileLogFormat(zuna::kLauncherLogElements);
    engine.Open();

    auto logSame = [&engine](int, int) {
        engine.Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"), kValue,
                   zuna::logInfo, true, 0, zuna::ltLocal);
    };
    auto logDistinct = [&engine](int t, int i) {
        engine.Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"),
                   kValue + QString::number(t * 1000000 + i), zuna::logInfo, true, 0,
                   zuna::ltLocal);
    };
    for (int threads : {1, 4})
        report("TLog::Log, same message, full speed", threads,
               measure(threads, fullSpeedCalls, 0, logSame));
    for (int threads : {1, 4})
        report("TLog::Log, distinct, 900/s", threads,
               measure(threads, pacedCalls / threads, 900, logDistinct));

    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::basic_logger_mt<spdlog::async_factory>(
        "bench", dir.filePath(QStringLiteral("spdlog.log")).toStdString());
    const std::string value = kValue.toStdString();
    auto spdSame = [&logger, &value](int, int) {
        logger->info("Main | Status | {}", value);
    };
    auto spdDistinct = [&logger, &value](int t, int i) {
        logger->info("Main | Status | {}{}", value, t * 1000000 + i);
    };
    for (int threads : {1, 4})
        report("spdlog async, same message, full speed", threads,
               measure(threads, fullSpeedCalls, 0, spdSame));
    for (int threads : {1, 4})
        report("spdlog async, distinct, 900/s", threads,
               measure(threads, pacedCalls / threads, 900, spdDistinct));
    spdlog::shutdown();
    return 0;
}

// Runs this program again as a child with TZ unset or set.
int runChild(const QString& calls, const char* zone) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (zone)
        env.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    else
        env.remove(QStringLiteral("TZ"));
    std::printf("== TZ %s\n", zone ? zone : "unset");
    std::fflush(stdout);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), calls});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::printf("measurement failed\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 2 && args[1] == QLatin1String("--measure"))
        return measureAll(args[2].toInt());
    const QString calls = args.size() > 1 ? args[1] : QStringLiteral("200000");
    return runChild(calls, nullptr) | runChild(calls, "Europe/Paris");
}

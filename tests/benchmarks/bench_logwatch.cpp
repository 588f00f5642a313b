// The replication log watcher's first run over a large log (no read position yet: the whole
// file is read), beside `grep -cP` with the same expression on the same file as a yardstick:
// wall time and peak memory (maximum resident set) of each, each in a process of its own.
//
//   bench_logwatch [size in MiB, default 1024] [folder for the files, default a temporary one]
//
// The log is generated with the lines of tests/support/ReplicationLog.h (about 10 % pull and
// push status lines, 2 % warnings, 1 % errors with their stack traces, the rest information).
// A second log of a sixteenth of the size shows whether memory grows with the file. The watcher
// runs with an event-log engine opened as the launcher opens it (its thread running, no log
// server), so the records it sends cost what they cost in the launcher. grep runs in the C
// locale (bytes, as the watcher matches) and in C.UTF-8.
#include "ReplicationLog.h"

#include "eventlog/uLog.h"
#include "logwatch/LogLineExpression.h"
#include "logwatch/uThreadLog.h"
#include "supervisor/base/PlainBoard.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double seconds = 0;
    long maxRssKiB = 0;
    std::string output;
};

// Runs a program and gives its wall time, its peak resident memory and its standard output.
Figures runMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LC_ALL=", 0) != 0)
            envText.push_back(entry);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (const std::string& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    Figures f;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        f.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.maxRssKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    return f;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Writes a log of at least `bytes` bytes; gives its number of lines.
std::uint64_t generate(const std::string& path, std::uint64_t bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::uint64_t written = 0;
    std::uint64_t n = 0;
    std::string chunk;
    while (written < bytes) {
        chunk.clear();
        while (chunk.size() < (1u << 20))
            chunk += zuna::test::replicationLogLine(n++).text;
        std::fwrite(chunk.data(), 1, chunk.size(), out);
        written += chunk.size();
    }
    std::fclose(out);
    return n;
}

// The child: one watcher run, the first over this log, with an engine as the launcher opens it.
// Prints the run's figures and the time ReadNewLines took.
int watch(const QString& logFile, const QString& folder) {
    const QDir dir(folder);
    QFile::remove(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    zuna::TLog engine;
    engine.setConfigFileName(dir.filePath(QStringLiteral("engine.ini")));
    engine.setStorageFileName(dir.filePath(QStringLiteral("launcher-zuna.log.tmp")));
    engine.setLogFileName(dir.filePath(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
    engine.setFinalSendDelay(0);
    engine.readIni();
    engine.setServers({});
    engine.setFileLogFormat(zuna::kLauncherLogElements);
    zuna::ScopedLogEngine installed(engine);
    engine.Open();

    zuna::TPlainBoard board;
    zuna::logwatch::TThreadLOG pass(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
                                    logFile, dir.filePath(QStringLiteral("launcher-zuna.ini")),
                                    board);
    const auto start = Clock::now();
    pass.Execute();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const zuna::logwatch::TLogRunResult& r = pass.result();
    std::printf("%.3f %lld %lld %lld %lld %lld\n", seconds, static_cast<long long>(r.lines),
                static_cast<long long>(r.matched), static_cast<long long>(r.records),
                static_cast<long long>(r.position), static_cast<long long>(r.cutLines));
    engine.Close();
    return 0;
}

struct WatchRun {
    Figures process;
    double readSeconds = 0;
    long long lines = 0, matched = 0, records = 0, position = 0, cut = 0;
};

WatchRun runWatcher(const std::string& self, const std::string& log, const std::string& folder) {
    WatchRun run;
    run.process = runMeasured({self, "--watch", log, folder}, {});
    std::sscanf(run.process.output.c_str(), "%lf %lld %lld %lld %lld %lld", &run.readSeconds,
                &run.lines, &run.matched, &run.records, &run.position, &run.cut);
    return run;
}

void benchmarkFile(const std::string& self, const std::string& log, const std::string& folder,
                   std::uint64_t size, int rounds) {
    const std::string pattern = zuna::logwatch::kLogLinePattern;
    std::printf("\n%s: %.1f MiB\n", log.c_str(), static_cast<double>(size) / (1 << 20));
    std::vector<double> grepC, grepUtf8, watchProcess, watchRead;
    long grepCRss = 0, grepUtf8Rss = 0, watchRss = 0;
    std::string grepCount;
    WatchRun last;
    for (int round = 0; round < rounds; ++round) {
        const Figures c = runMeasured({"grep", "-cP", pattern, log}, {"LC_ALL=C"});
        const Figures u = runMeasured({"grep", "-cP", pattern, log}, {"LC_ALL=C.UTF-8"});
        last = runWatcher(self, log, folder);
        grepC.push_back(c.seconds);
        grepUtf8.push_back(u.seconds);
        watchProcess.push_back(last.process.seconds);
        watchRead.push_back(last.readSeconds);
        grepCRss = std::max(grepCRss, c.maxRssKiB);
        grepUtf8Rss = std::max(grepUtf8Rss, u.maxRssKiB);
        watchRss = std::max(watchRss, last.process.maxRssKiB);
        grepCount = trimmed(c.output);
        if (trimmed(u.output) != grepCount)
            std::printf("  grep's counts differ between locales: %s / %s\n", grepCount.c_str(),
                        trimmed(u.output).c_str());
    }
    auto best = [](std::vector<double> v) {
        return *std::min_element(v.begin(), v.end());
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("  %-34s %8s %8s %10s\n", "", "best s", "median s", "peak MiB");
    std::printf("  %-34s %8.3f %8.3f %10.1f\n", "grep -cP, LC_ALL=C", best(grepC), median(grepC),
                grepCRss / 1024.0);
    std::printf("  %-34s %8.3f %8.3f %10.1f\n", "grep -cP, LC_ALL=C.UTF-8", best(grepUtf8),
                median(grepUtf8), grepUtf8Rss / 1024.0);
    std::printf("  %-34s %8.3f %8.3f %10.1f\n", "watcher, whole process", best(watchProcess),
                median(watchProcess), watchRss / 1024.0);
    std::printf("  %-34s %8.3f %8.3f\n", "watcher, ReadNewLines alone", best(watchRead),
                median(watchRead));
    std::printf("  ratio watcher process / grep (C): best %.2f, median %.2f\n",
                best(watchProcess) / best(grepC), median(watchProcess) / median(grepC));
    std::printf("  lines %lld, matched %lld (grep: %s), records sent %lld, position %lld, cut "
                "lines %lld\n",
                last.lines, last.matched, grepCount.c_str(), last.records, last.position, last.cut);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--watch") == 0)
        return watch(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    QTemporaryDir temporary;
    const std::string folder = argc > 2 ? std::string(argv[2]) : temporary.path().toStdString();
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const int rounds = 3;

    std::printf("PCRE2 JIT: %s\n", zuna::logwatch::TLogLineMatcher::jitCompiled() ? "yes" : "no");
    // The process alone, on an empty log: what the memory figures hold besides the reading.
    const std::string empty = folder + "/empty.log";
    generate(empty, 0);
    const WatchRun idle = runWatcher(self, empty, folder);
    std::printf("watcher process on an empty log: %.3f s, peak %.1f MiB\n", idle.process.seconds,
                idle.process.maxRssKiB / 1024.0);

    for (const std::uint64_t bytes : {(mib << 20) / 16, mib << 20}) {
        const std::string log = folder + "/symmetric-" + std::to_string(bytes >> 20) + ".log";
        const auto start = Clock::now();
        const std::uint64_t lines = generate(log, bytes);
        std::printf("\ngenerated %s: %llu lines in %.1f s\n", log.c_str(),
                    static_cast<unsigned long long>(lines),
                    std::chrono::duration<double>(Clock::now() - start).count());
        std::FILE* probe = std::fopen(log.c_str(), "rb");
        std::fseek(probe, 0, SEEK_END);
        const auto size = static_cast<std::uint64_t>(std::ftell(probe));
        std::fclose(probe);
        benchmarkFile(self, log, folder, size, rounds);
        std::remove(log.c_str());
    }
    std::remove(empty.c_str());
    return 0;
}

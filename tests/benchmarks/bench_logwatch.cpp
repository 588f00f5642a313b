// The replication log watcher's first run over a large log (no read position yet: the whole
// file is read), beside `grep -cP` with the same expression on the same file as a yardstick:
// wall time, processor time and peak memory (maximum resident set) of each, each in a process of
// its own. On a machine shared with other work the processor times are the ones to compare.
//
//   bench_logwatch [size in MiB, default 1024] [folder for the files, default a temporary one]
//
// The log is generated with the lines of tests/support/ReplicationLog.h (about 10 % pull and
// push status lines, 2 % warnings, 1 % errors with their stack traces, the rest information).
// A second log of a sixteenth of the size shows whether memory grows with the file. The watcher
// runs with an event-log engine opened as the launcher opens it (its thread running, no log
// server), so the records it sends cost what they cost in the launcher; and once more with the
// engine not opened (every record refused at once), which shows the watcher's own share, the
// engine's lists (up to maxLogItems records waiting for a server) being bounded but not small.
// grep runs in the C locale (bytes, as the watcher matches) and in C.UTF-8; `cat` to /dev/null,
// reading the file and nothing else, is the floor that no reader of it goes below.
#include "ReplicationLog.h"

#include "core/PlainBoard.h"
#include "eventlog/uLog.h"
#include "logwatch/LogLineExpression.h"
#include "logwatch/uThreadLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double seconds = 0;    // wall
    double cpuSeconds = 0; // user and system
    long peakKiB = 0;
    std::string output;
};

// The peak resident memory of a running process (VmHWM), 0 when it cannot be read. The kernel's
// own figure for a child (ru_maxrss) also counts the memory of the parent it was forked from,
// which here is larger than grep, so the child's is sampled while it runs: its peak comes with
// its first buffers and stays.
long peakOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    std::FILE* status = std::fopen(path, "r");
    if (!status)
        return 0;
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// Runs a program and gives its wall and processor time, its peak resident memory and its
// standard output (or sends that output to /dev/null when `discard`).
Figures runMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    bool discard = false) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (discard)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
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
    int status = 0;
    struct rusage usage {};
    // posix_spawn returns once the child runs its own program: from here on its figures are its
    // own. Its output is one short line, which the pipe holds until it is read.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        f.peakKiB = std::max(f.peakKiB, peakOf(pid));
        ::usleep(2000);
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        f.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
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

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The child: one watcher run, the first over this log, with an engine as the launcher opens it.
// Prints the run's figures and the time ReadNewLines took.
int watch(const QString& logFile, const QString& folder, bool engineOpen) {
    const QDir dir(folder);
    // A first run: no read position, and no records left waiting by an earlier run.
    QFile::remove(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    QFile::remove(dir.filePath(QStringLiteral("launcher-zuna.log.tmp")));
    zuna::TLog engine;
    engine.setConfigFileName(dir.filePath(QStringLiteral("engine.ini")));
    engine.setStorageFileName(dir.filePath(QStringLiteral("launcher-zuna.log.tmp")));
    engine.setLogFileName(dir.filePath(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
    engine.setFinalSendDelay(0);
    engine.readIni();
    engine.setServers({});
    engine.setFileLogFormat(zuna::kLauncherLogElements);
    zuna::ScopedLogEngine installed(engine);
    if (engineOpen)
        engine.Open();

    zuna::TPlainBoard board;
    zuna::logwatch::TThreadLOG pass(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
                                    logFile, dir.filePath(QStringLiteral("launcher-zuna.ini")),
                                    board);
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    pass.Execute();
    const double cpu = threadCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const zuna::logwatch::TLogRunResult& r = pass.result();
    std::printf("%.3f %.3f %lld %lld %lld %lld %lld %ld\n", seconds, cpu,
                static_cast<long long>(r.lines), static_cast<long long>(r.matched),
                static_cast<long long>(r.records), static_cast<long long>(r.position),
                static_cast<long long>(r.cutLines), peakOf(::getpid()));
    engine.Close();
    return 0;
}

struct WatchRun {
    Figures process;
    double readSeconds = 0;
    double readCpuSeconds = 0;
    long long lines = 0, matched = 0, records = 0, position = 0, cut = 0;
    long selfPeakKiB = 0;
};

WatchRun runWatcher(const std::string& self, const std::string& log, const std::string& folder,
                    bool engineOpen = true) {
    WatchRun run;
    run.process = runMeasured({self, engineOpen ? "--watch" : "--watch-quiet", log, folder}, {});
    std::sscanf(run.process.output.c_str(), "%lf %lf %lld %lld %lld %lld %lld %ld",
                &run.readSeconds, &run.readCpuSeconds, &run.lines, &run.matched, &run.records,
                &run.position, &run.cut, &run.selfPeakKiB);
    return run;
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Series {
    std::vector<double> wall, cpu;
    long peakKiB = 0;
    void add(double w, double c, long peak) {
        wall.push_back(w);
        cpu.push_back(c);
        peakKiB = std::max(peakKiB, peak);
    }
    void print(const char* what) const {
        std::printf("  %-30s %8.3f %8.3f %8.3f %8.3f", what, best(wall), median(wall), best(cpu),
                    median(cpu));
        if (peakKiB > 0)
            std::printf(" %9.1f", peakKiB / 1024.0);
        std::printf("\n");
    }
};

void benchmarkFile(const std::string& self, const std::string& log, const std::string& folder,
                   std::uint64_t size, int rounds) {
    const std::string pattern = zuna::logwatch::kLogLinePattern;
    std::printf("\n%s: %.1f MiB, %d rounds\n", log.c_str(), static_cast<double>(size) / (1 << 20),
                rounds);
    Series cat, grepC, grepUtf8, watcher, reading, quiet;
    std::string grepCount;
    WatchRun last;
    long selfPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        // Reading the file alone: what no reader of it can go below.
        const Figures k = runMeasured({"cat", log}, {}, true);
        cat.add(k.seconds, k.cpuSeconds, k.peakKiB);
        const Figures c = runMeasured({"grep", "-cP", pattern, log}, {"LC_ALL=C"});
        const Figures u = runMeasured({"grep", "-cP", pattern, log}, {"LC_ALL=C.UTF-8"});
        last = runWatcher(self, log, folder);
        const WatchRun closed = runWatcher(self, log, folder, false);
        quiet.add(closed.process.seconds, closed.process.cpuSeconds, closed.process.peakKiB);
        grepC.add(c.seconds, c.cpuSeconds, c.peakKiB);
        grepUtf8.add(u.seconds, u.cpuSeconds, u.peakKiB);
        watcher.add(last.process.seconds, last.process.cpuSeconds, last.process.peakKiB);
        reading.add(last.readSeconds, last.readCpuSeconds, 0);
        selfPeak = std::max(selfPeak, last.selfPeakKiB);
        grepCount = trimmed(c.output);
        if (trimmed(u.output) != grepCount)
            std::printf("  grep's counts differ between locales: %s / %s\n", grepCount.c_str(),
                        trimmed(u.output).c_str());
    }
    std::printf("  %-30s %8s %8s %8s %8s %9s\n", "", "wall", "wall", "cpu", "cpu", "peak");
    std::printf("  %-30s %8s %8s %8s %8s %9s\n", "", "best s", "median s", "best s", "median s",
                "MiB");
    cat.print("cat > /dev/null");
    grepC.print("grep -cP, LC_ALL=C");
    grepUtf8.print("grep -cP, LC_ALL=C.UTF-8");
    watcher.print("watcher, whole process");
    reading.print("watcher, ReadNewLines alone");
    quiet.print("watcher, event log not opened");
    std::printf("  watcher process / grep (C): wall best %.2f median %.2f, cpu best %.2f median "
                "%.2f\n",
                best(watcher.wall) / best(grepC.wall), median(watcher.wall) / median(grepC.wall),
                best(watcher.cpu) / best(grepC.cpu), median(watcher.cpu) / median(grepC.cpu));
    std::printf("  watcher process / cat: wall best %.2f median %.2f, cpu best %.2f median %.2f\n",
                best(watcher.wall) / best(cat.wall), median(watcher.wall) / median(cat.wall),
                best(watcher.cpu) / best(cat.cpu), median(watcher.cpu) / median(cat.cpu));
    std::printf("  watcher's own peak (VmHWM at its end): %.1f MiB\n", selfPeak / 1024.0);
    std::printf("  lines %lld, matched %lld (grep: %s), records sent %lld, position %lld, cut "
                "lines %lld\n",
                last.lines, last.matched, grepCount.c_str(), last.records, last.position, last.cut);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 4 &&
        (std::strcmp(argv[1], "--watch") == 0 || std::strcmp(argv[1], "--watch-quiet") == 0))
        return watch(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     std::strcmp(argv[1], "--watch") == 0);

    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    QTemporaryDir temporary;
    const std::string folder = argc > 2 ? std::string(argv[2]) : temporary.path().toStdString();
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const int rounds = 5;

    std::printf("PCRE2 JIT: %s\n", zuna::logwatch::TLogLineMatcher::jitCompiled() ? "yes" : "no");
    // The process alone, on an empty log: what the memory figures hold besides the reading.
    const std::string empty = folder + "/empty.log";
    generate(empty, 0);
    const WatchRun idle = runWatcher(self, empty, folder);
    std::printf("watcher process on an empty log: %.3f s wall, %.3f s cpu, peak %.1f MiB\n",
                idle.process.seconds, idle.process.cpuSeconds, idle.process.peakKiB / 1024.0);
    // The machine's load: wall times on a busy machine say more about the others than about
    // the programs measured; processor times do not.
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f on %ld processors\n", load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));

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

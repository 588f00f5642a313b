// What one system pass costs on this machine as the process table grows: the pass's collection
// as its thread runs it (TThreadWMI::Execute: the disks, the five services over one connection
// to the service manager, the programs), its look at the programs alone (ReadProcesses), and the
// readers each on their own (each connecting afresh, each program looked up by itself). Beside
// them, `ps -e -o pid,comm,rss,nlwp` run as a program, as a yardstick for one look at every
// process, measured in the same run at each size.
//
//   bench_sysmonitor [--sizes=100,1000,5000] [Google Benchmark options]
//
// At each size the machine's process table is filled up to that many processes with `sleep`
// processes of the benchmark's own, started before the measures and ended by the identifiers
// recorded at their start (SIGKILL, then collected); each ends by itself after half an hour
// should the benchmark die first. Other people's processes count in the size; a size below what
// already runs is measured as it is.
//
// Needs the tests' private bus (DBUS_SYSTEM_BUS_ADDRESS): the services are units of the systemd
// double, whose programs are copies of the stand-in, as are the programs looked for.
#include "sysmonitor/uInstallation.h"
#include "sysmonitor/uThreadWMI.h"

#include "SystemdDouble.h"
#include "TestEnv.h"
#include "ZunaFixture.h"

#include "core/PlainBoard.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const QStringList kPrograms = {zuna::kWatchedNames.backupRestore, zuna::kWatchedNames.vostrel,
                               zuna::kWatchedNames.verification, zuna::kWatchedNames.interbase,
                               zuna::kWatchedNames.dravebatch};
const QString kPostgres = zuna::kWatchedNames.postgres;
const QStringList kServices = {zuna::kWatchedNames.serviceMaj, zuna::kWatchedNames.serviceMobilite,
                               zuna::kWatchedNames.serviceReprise, zuna::kWatchedNames.serviceBI};

// Numeric folders of /proc: the processes of the machine.
int processCount() {
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
            ++count;
    }
    ::closedir(dir);
    return count;
}

void disks() {
    benchmark::DoNotOptimize(zuna::GetDrives());
}

void services() {
    benchmark::DoNotOptimize(zuna::GetZUNAInfos());
    for (const QString& name : kServices)
        benchmark::DoNotOptimize(zuna::GetServiceInfos(name));
}

void programs() {
    for (const QString& name : kPrograms)
        benchmark::DoNotOptimize(zuna::GetProcessInfos(name, 2));
    benchmark::DoNotOptimize(zuna::GetGroupProcessInfos(kPostgres));
}

void setProcesses(benchmark::State& state) {
    state.counters["processes"] = double(processCount());
}

// The readers one after the other, each connecting afresh.
void BM_Readers(benchmark::State& state) {
    for (auto _ : state) {
        disks();
        services();
        programs();
    }
    setProcesses(state);
}

// The pass's collection as its thread runs it.
void BM_PassCollection(benchmark::State& state) {
    zuna::TPlainBoard board;
    zuna::TSupervisorState supervisor;
    for (auto _ : state) {
        zuna::TThreadWMI pass(board, supervisor, zuna::TWMIPassInputs());
        pass.Execute();
        benchmark::DoNotOptimize(pass.result());
    }
    setProcesses(state);
}

// The pass's look at the programs alone: the part that grows with the process table.
void BM_PassPrograms(benchmark::State& state) {
    zuna::TPlainBoard board;
    zuna::TSupervisorState supervisor;
    for (auto _ : state) {
        zuna::TThreadWMI pass(board, supervisor, zuna::TWMIPassInputs());
        pass.ReadProcesses(pass.inputs().sources);
        benchmark::DoNotOptimize(pass.result());
    }
    setProcesses(state);
}

void BM_Disks(benchmark::State& state) {
    for (auto _ : state)
        disks();
}

void BM_Services(benchmark::State& state) {
    for (auto _ : state)
        services();
}

// The five programs and the group, each reader looking at the process table by itself.
void BM_ProgramReaders(benchmark::State& state) {
    for (auto _ : state)
        programs();
    setProcesses(state);
}

// `ps` as a program: its wall time is the measure; its own processor time (user and system, from
// wait4) is given beside it, since the benchmark's own is only the waiting.
void BM_PsYardstick(benchmark::State& state) {
    qsizetype lines = 0;
    double childCpu = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        char* const argv[] = {const_cast<char*>("ps"), const_cast<char*>("-e"),
                              const_cast<char*>("-o"), const_cast<char*>("pid,comm,rss,nlwp"),
                              nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            state.SkipWithError("ps cannot be started");
            return;
        }
        lines = 0;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            lines += std::count(buffer, buffer + got, '\n');
        ::close(pipeFds[0]);
        int status = 0;
        rusage usage{};
        // The pipe's end means ps has ended or is ending: this wait is short.
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("ps failed");
            return;
        }
        childCpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    state.counters["processes"] = double(lines - 1);
    state.counters["ps_cpu_ms"] =
        benchmark::Counter(childCpu * 1000.0, benchmark::Counter::kAvgIterations);
}

#define ZUNA_BENCH(fn)                                                                             \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->MinTime(0.2)

ZUNA_BENCH(BM_PassCollection);
ZUNA_BENCH(BM_PassPrograms);
ZUNA_BENCH(BM_PsYardstick);
ZUNA_BENCH(BM_ProgramReaders);
ZUNA_BENCH(BM_Readers);
ZUNA_BENCH(BM_Disks);
ZUNA_BENCH(BM_Services);

// The programs the pass looks for, running as sleeping copies of the stand-in.
class Sleepers {
public:
    void start(const QString& name) {
        const QString path =
            zuna::test::installStandin(m_dir.path(), name, QStringLiteral("sleep_ms=600000\n"));
        const qsizetype calls = zuna::test::standinCalls(path).size();
        auto process = std::make_unique<QProcess>();
        process->start(path, {});
        process->waitForStarted(5000);
        m_processes.push_back(std::move(process));
        // Running its own program once its call is recorded (not the benchmark's, before exec).
        for (int i = 0; i < 500 && zuna::test::standinCalls(path).size() == calls; ++i)
            QThread::msleep(10);
    }
    ~Sleepers() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Processes of no watched name that fill the process table: `sleep 1800`, started by this
// program and ended by their recorded identifiers, nothing else. Interrupted (Ctrl-C, SIGTERM),
// the program ends them too before it goes.
class Crowd {
public:
    static constexpr int kMost = 30000;

    Crowd() {
        struct sigaction action {};
        action.sa_handler = &Crowd::interrupted;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~Crowd() { endAll(); }

    // Starts processes until the machine runs `total` (or this program cannot start more).
    void growTo(int total) {
        const int missing = total - processCount();
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1800"), nullptr};
        for (int i = 0; i < missing && s_count < kMost; ++i) {
            pid_t pid = 0;
            const int error = posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
            if (error != 0) {
                std::fprintf(stderr, "sleep #%d cannot be started: %s\n", s_count + 1,
                             std::strerror(error));
                return;
            }
            s_pids[s_count] = pid;
            s_count = s_count + 1;
        }
    }

    // Ends every process this program started, by its identifier, and collects it; a process
    // that does not go within ten seconds is reported and left.
    void endAll() {
        killAll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<pid_t> left(s_pids, s_pids + s_count);
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::erase_if(left, [](pid_t pid) {
                const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
                return done == pid || (done < 0 && errno == ECHILD);
            });
            if (!left.empty())
                ::usleep(10'000);
        }
        for (const pid_t pid : left)
            std::fprintf(stderr, "sleep %d did not end\n", int(pid));
        s_count = 0;
    }

    int size() const { return s_count; }

private:
    static void killAll() {
        for (int i = 0; i < s_count; ++i)
            ::kill(s_pids[i], SIGKILL);
    }
    static void interrupted(int) {
        killAll();
        ::_exit(130);
    }

    // Written only by the main thread, read by the handler: a plain array and a count that is
    // raised once the identifier is in place.
    static inline pid_t s_pids[kMost] = {};
    static inline volatile sig_atomic_t s_count = 0;
};

// Keeps the medians of the repetitions, to print them side by side at the end.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double realMs = 0;
        double cpuMs = 0;
        double psCpuMs = 0;
        double processes = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" ||
                run.error_occurred)
                continue;
            Figures f;
            f.realMs = run.GetAdjustedRealTime();
            f.cpuMs = run.GetAdjustedCPUTime();
            if (const auto it = run.counters.find("ps_cpu_ms"); it != run.counters.end())
                f.psCpuMs = it->second.value;
            if (const auto it = run.counters.find("processes"); it != run.counters.end())
                f.processes = it->second.value;
            m_figures[m_size][run.run_name.function_name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void setSize(int size) { m_size = size; }
    const std::map<int, std::map<std::string, Figures>>& figures() const { return m_figures; }

private:
    int m_size = 0;
    std::map<int, std::map<std::string, Figures>> m_figures;
};

std::vector<int> sizesFrom(int& argc, char** argv) {
    std::vector<int> sizes = {100, 1000, 5000};
    const char* const prefix = "--sizes=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0)
            continue;
        sizes.clear();
        for (const QString& part : QString::fromLocal8Bit(argv[i] + std::strlen(prefix))
                                       .split(QLatin1Char(','), Qt::SkipEmptyParts))
            sizes.push_back(part.toInt());
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        break;
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

void printSummary(const MedianKeeper& keeper) {
    const auto& all = keeper.figures();
    if (all.empty())
        return;
    std::printf("\nMedians in ms: the whole pass's collection, its look at the programs, the "
                "readers each on its own, and ps (wall, and processor time: the benchmark's "
                "thread, ps's own); then the pass and the programs beside ps; then the cost that "
                "each process above the smallest size adds (us, processor time)\n");
    std::printf("%9s %9s %9s %9s %9s %9s %9s %9s | %8s %8s %8s %8s | %8s %8s %8s\n", "processes",
                "pass", "pass cpu", "programs", "prog cpu", "readers", "ps", "ps cpu", "pass/ps",
                "cpu", "prog/ps", "cpu", "prog/p", "ps/p", "readers/p");
    const auto at = [](const std::map<std::string, MedianKeeper::Figures>& row, const char* name) {
        const auto it = row.find(name);
        return it == row.end() ? MedianKeeper::Figures{} : it->second;
    };
    const auto ratio = [](double a, double b) {
        return b > 0 ? a / b : 0.0;
    };
    const auto& first = all.begin()->second;
    for (const auto& [size, row] : all) {
        const auto pass = at(row, "BM_PassCollection");
        const auto progs = at(row, "BM_PassPrograms");
        const auto readers = at(row, "BM_ProgramReaders");
        const auto ps = at(row, "BM_PsYardstick");
        std::printf("%9.0f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f | %8.2f %8.2f %8.2f %8.2f |",
                    ps.processes, pass.realMs, pass.cpuMs, progs.realMs, progs.cpuMs,
                    readers.realMs, ps.realMs, ps.psCpuMs, ratio(pass.realMs, ps.realMs),
                    ratio(pass.cpuMs, ps.psCpuMs), ratio(progs.realMs, ps.realMs),
                    ratio(progs.cpuMs, ps.psCpuMs));
        const double added = ps.processes - at(first, "BM_PsYardstick").processes;
        if (added > 0) {
            const auto perProcess = [&](const char* name, double MedianKeeper::Figures::*field) {
                return (at(row, name).*field - at(first, name).*field) * 1000.0 / added;
            };
            std::printf(" %8.2f %8.2f %8.2f",
                        perProcess("BM_PassPrograms", &MedianKeeper::Figures::cpuMs),
                        perProcess("BM_PsYardstick", &MedianKeeper::Figures::psCpuMs),
                        perProcess("BM_ProgramReaders", &MedianKeeper::Figures::cpuMs));
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<int> sizes = sizesFrom(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) {
        std::fprintf(stderr, "DBUS_SYSTEM_BUS_ADDRESS is not set (export it from "
                             "$ZUNA_TEST_RUN/dbus.address, the test services' folder)\n");
        return 1;
    }

    // Kapstel, quildane, firebird and dravebatch run, Vostrel does not; three PostgreSQL
    // processes.
    Sleepers sleepers;
    for (const QString& name : kPrograms) {
        if (name != kPrograms.at(1))
            sleepers.start(name);
    }
    for (int i = 0; i < 3; ++i)
        sleepers.start(kPostgres);

    // ZUNA and two product services run, one is stopped, one is not installed.
    QTemporaryDir zunaHome;
    zuna::test::copyZunaFixture(zunaHome.path());
    const QString java = zuna::test::installStandin(sleepers.folder(), QStringLiteral("java"),
                                                    QStringLiteral("sleep_ms=600000\n"));
    zuna::test::DoubleUnit zunaUnit = zuna::test::zunaServiceUnit(zunaHome.path(), java);
    zunaUnit.running = true;
    const auto product = [&java](const QString& name, bool running) {
        zuna::test::DoubleUnit unit;
        unit.name = name;
        unit.description = name;
        unit.execStart = {java, name};
        unit.running = running;
        return unit;
    };
    zuna::test::SystemdDouble systemd({zunaUnit, product(kServices.at(0), true),
                                       product(kServices.at(1), true),
                                       product(kServices.at(2), false)});
    if (!systemd.isRunning()) {
        std::fprintf(stderr, "systemd double: %s\n", qPrintable(systemd.error()));
        return 1;
    }

    MedianKeeper keeper;
    Crowd crowd;
    for (const int size : sizes) {
        crowd.growTo(size);
        // The set the pass sees, once, so that the figures are known to be of real answers.
        const zuna::TZUNAInfos zuna = zuna::GetZUNAInfos();
        double load[3] = {};
        ::getloadavg(load, 3);
        std::printf("\n== %d processes on the machine (%d of them this benchmark's sleep), load "
                    "%.2f %.2f %.2f on %ld processors\n",
                    processCount(), crowd.size(), load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("ZUNA %s, %d programs of %d running, %d PostgreSQL processes, %lld disks\n",
                    qPrintable(zuna.Status),
                    int(std::count_if(kPrograms.begin(), kPrograms.end(),
                                      [](const QString& n) {
                                          return !zuna::GetProcessInfos(n, 2).PID.isEmpty();
                                      })),
                    int(kPrograms.size()), zuna::GetGroupProcessInfos(kPostgres).NbProcess,
                    static_cast<long long>(zuna::GetDrives().size()));
        std::fflush(stdout);
        keeper.setSize(size);
        benchmark::RunSpecifiedBenchmarks(&keeper);
    }
    crowd.endAll();
    printSummary(keeper);
    benchmark::Shutdown();
    return 0;
}

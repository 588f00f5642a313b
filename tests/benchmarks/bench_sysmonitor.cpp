// What one system pass's queries cost on this machine: the disks, the five services (the
// replication service with its configuration files, then four by name) and the programs (five
// by name with their counters, then the PostgreSQL group), each reader connecting afresh; then
// the pass's own collection (TThreadWMI::Execute, one connection to the service manager for
// the pass). Beside them, `ps -e -o pid,comm,rss,nlwp` run as a program, as a yardstick for
// one look at every process.
//
//   bench_sysmonitor [Google Benchmark options]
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

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QStringList kPrograms = {zuna::kWatchedNames.backupRestore, zuna::kWatchedNames.vostrel,
                               zuna::kWatchedNames.verification, zuna::kWatchedNames.interbase,
                               zuna::kWatchedNames.dravebatch};
const QString kPostgres = zuna::kWatchedNames.postgres;
const QStringList kServices = {zuna::kWatchedNames.serviceMaj, zuna::kWatchedNames.serviceMobilite,
                               zuna::kWatchedNames.serviceReprise, zuna::kWatchedNames.serviceBI};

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

void BM_SystemPass(benchmark::State& state) {
    for (auto _ : state) {
        disks();
        services();
        programs();
    }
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
}

void BM_Disks(benchmark::State& state) {
    for (auto _ : state)
        disks();
}

void BM_Services(benchmark::State& state) {
    for (auto _ : state)
        services();
}

void BM_Programs(benchmark::State& state) {
    for (auto _ : state)
        programs();
}

void BM_PsYardstick(benchmark::State& state) {
    qsizetype lines = 0;
    for (auto _ : state) {
        QProcess ps;
        ps.start(QStringLiteral("ps"),
                 {QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("pid,comm,rss,nlwp")});
        if (!ps.waitForFinished(10000)) {
            state.SkipWithError("ps did not end");
            return;
        }
        lines = ps.readAllStandardOutput().count('\n');
    }
    state.counters["processes"] = double(lines - 1);
}

#define ZUNA_BENCH(fn)                                                                             \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(12)->MinTime(0.3)

ZUNA_BENCH(BM_SystemPass);
ZUNA_BENCH(BM_PassCollection);
ZUNA_BENCH(BM_Disks);
ZUNA_BENCH(BM_Services);
ZUNA_BENCH(BM_Programs);
ZUNA_BENCH(BM_PsYardstick);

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
    // The set the pass sees, once, so that the figures are known to be of real answers.
    const zuna::TZUNAInfos zuna = zuna::GetZUNAInfos();
    std::printf("ZUNA %s, %d programs of %d running, %d PostgreSQL processes, %lld disks\n",
                qPrintable(zuna.Status),
                int(std::count_if(
                    kPrograms.begin(), kPrograms.end(),
                    [](const QString& n) { return !zuna::GetProcessInfos(n, 2).PID.isEmpty(); })),
                int(kPrograms.size()), zuna::GetGroupProcessInfos(kPostgres).NbProcess,
                static_cast<long long>(zuna::GetDrives().size()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

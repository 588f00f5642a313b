#include "FixtureSources.h"
#include "ProcessFields.h"
#include "sysmonitor/UWMI.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <ctime>
#include <memory>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using zuna::TGroupProcessInfos;
using zuna::TprocessInfos;
using zuna::TWmiSources;
using zuna::test::fieldsOf;
using zuna::test::fixtureSources;

namespace {

bool allEmpty(const TprocessInfos& p) {
    const QStringList fields = fieldsOf(p);
    return std::all_of(fields.begin(), fields.end(), [](const QString& f) { return f.isEmpty(); });
}

// Fails the test on text that is not a number, empty text included, so a call whose result is
// dropped still checks that the field is filled. The test goes on with -1, which also misses the
// "at least 0" checks.
qint64 number(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    EXPECT_TRUE(ok) << "not a number: \"" << text.toStdString() << "\"";
    return ok ? value : -1;
}

// A value in kB of /proc/PID/status, in bytes.
qint64 statusBytes(qint64 pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The colon keeps a key from matching a longer one that begins with it. "VmRSS:   1234 kB"
        // is cut after the colon, trimmed and split at the blank: 1234 times 1024 gives 1263616.
        if (line.startsWith(QByteArray(key) + ':'))
            return line.mid(qsizetype(qstrlen(key)) + 1)
                       .trimmed()
                       .split(' ')
                       .value(0)
                       .toLongLong() *
                   1024;
    }
    // No such key, as when the file cannot be opened: -1 cannot be taken for a real size.
    return -1;
}

// Copies of the stand-in under one name, sleeping until the test ends them.
class Sleepers {
public:
    explicit Sleepers(const QString& name) {
        m_path = zuna::test::installStandin(m_dir.path(), name, QStringLiteral("sleep_ms=60000\n"));
    }
    // Each process is killed and waited for here, before the members go, so none still runs from
    // the temporary folder when that is removed.
    ~Sleepers() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    qint64 start() {
        auto process = std::make_unique<QProcess>();
        process->start(m_path, {});
        EXPECT_TRUE(process->waitForStarted(5000));
        // Read before the move below, which leaves the local pointer null.
        const qint64 pid = process->processId();
        m_processes.push_back(std::move(process));
        // Running its own program once its call is recorded (not the test's, before exec).
        QElapsedTimer waited;
        waited.start();
        // The copies share one record of calls, so the second start waits for two calls and the
        // third for three. The process is already in the list at this point and counts itself. The
        // wait ends after 5 s in any case.
        while (zuna::test::standinCalls(m_path).size() < qsizetype(m_processes.size()) &&
               waited.elapsed() < 5000)
            QThread::msleep(10);
        return pid;
    }

private:
    // Declared first and so destroyed last, after the processes that run from it.
    QTemporaryDir m_dir;
    QString m_path;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The process number keeps test runs side by side from finding each other's processes. Linux keeps
// 15 characters of a process name: "quil", a seven-digit number and ".exe" just fit, so a longer
// stem could be cut short.
QString uniqueName(const char* stem) {
    return QStringLiteral("%1%2.exe")
        .arg(QString::fromLatin1(stem))
        .arg(QCoreApplication::applicationPid());
}

} // namespace

TEST(GetProcessInfos, TwoProcessesOfOneNameFirstDescribedBothInTheGroup) {
    const QString name = uniqueName("quil");
    Sleepers sleepers(name);
    const qint64 first = sleepers.start();
    const qint64 second = sleepers.start();

    // Names compare ignoring letter case.
    const TprocessInfos p = zuna::GetProcessInfos(name.toUpper(), 2);
    const TGroupProcessInfos group = zuna::GetGroupProcessInfos(name);
    ASSERT_EQ(group.NbProcess, 2);
    ASSERT_EQ(group.ArrayProcess.size(), 2);
    // Compared as a set, because the order in which the two are listed is not fixed here; the next
    // check only asks that the single reader returns the group's first.
    const QSet<QString> pids = {group.ArrayProcess.at(0).PID, group.ArrayProcess.at(1).PID};
    EXPECT_EQ(pids, (QSet<QString>{QString::number(first), QString::number(second)}));
    EXPECT_EQ(p.PID, group.ArrayProcess.at(0).PID); // the first one returned

    const qint64 pid = number(p.PID);
    EXPECT_EQ(number(p.ThreadCount), 1);
    EXPECT_EQ(number(p.VirtualSize), statusBytes(pid, "VmSize"));
    EXPECT_EQ(number(p.WorkingSetSize), statusBytes(pid, "VmRSS"));
    // The two peaks come from the same kernel figure in different units: PeakWorkingSetSize in kB,
    // WorkingSetPeak below in bytes.
    EXPECT_EQ(number(p.PeakWorkingSetSize), statusBytes(pid, "VmHWM") / 1024); // in kB
    EXPECT_EQ(number(p.PeakVirtualSize), statusBytes(pid, "VmPeak"));
    EXPECT_GE(number(p.UserModeTime), 0);
    EXPECT_GE(number(p.KernelModeTime), 0);
    EXPECT_GE(number(p.WriteOperationCount), 0);
    // Called for the check inside number() alone: the value varies, but it has to be there.
    number(p.Priority);
    number(p.PeakPageFileUsage);
    // The counters.
    EXPECT_GE(number(p.ElapsedTime), 0);
    EXPECT_GE(number(p.HandleCount), 3); // at least the standard streams
    const qint64 percent = number(p.PercentProcessorTime);
    EXPECT_GE(percent, 0);
    // A process can use several cores, so the limit is 100 for each one online: 400 on four cores.
    EXPECT_LE(percent, 100 * ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(number(p.WorkingSet), statusBytes(pid, "VmRSS"));
    EXPECT_EQ(number(p.WorkingSetPeak), statusBytes(pid, "VmHWM"));
    EXPECT_EQ(number(p.WorkingSetPrivate), statusBytes(pid, "RssAnon"));
    EXPECT_TRUE(p.PageFileBytesPeak.isEmpty());

    const TprocessInfos& a = group.ArrayProcess.at(0);
    const TprocessInfos& b = group.ArrayProcess.at(1);
    EXPECT_TRUE(a.ElapsedTime.isEmpty()); // no counters for a group
    EXPECT_EQ(number(group.SumProcess.ThreadCount), number(a.ThreadCount) + number(b.ThreadCount));
    EXPECT_EQ(number(group.SumProcess.VirtualSize), number(a.VirtualSize) + number(b.VirtualSize));
    EXPECT_EQ(number(group.SumProcess.WorkingSetSize),
              number(a.WorkingSetSize) + number(b.WorkingSetSize));
    // An identifier or a peak does not add up over processes, so these stay empty in the sum.
    EXPECT_TRUE(group.SumProcess.PID.isEmpty());
    EXPECT_TRUE(group.SumProcess.PeakVirtualSize.isEmpty());
}

// Level 0 returns an empty record, level 1 fills the fields of the process itself, and level 2
// adds the counters such as elapsed time and processor percentage.
TEST(GetProcessInfos, DetailLevels) {
    const QString name = uniqueName("lvl");
    Sleepers sleepers(name);
    sleepers.start();
    EXPECT_TRUE(allEmpty(zuna::GetProcessInfos(name, 0)));
    const TprocessInfos one = zuna::GetProcessInfos(name, 1);
    EXPECT_FALSE(one.PID.isEmpty());
    EXPECT_FALSE(one.WorkingSetSize.isEmpty());
    EXPECT_TRUE(one.ElapsedTime.isEmpty());
    EXPECT_TRUE(one.PercentProcessorTime.isEmpty());
    EXPECT_TRUE(one.WorkingSetPrivate.isEmpty());
}

TEST(GetProcessInfos, NoProcessOfTheName) {
    const QString name = uniqueName("absent");
    EXPECT_TRUE(allEmpty(zuna::GetProcessInfos(name, 2)));
    const TGroupProcessInfos group = zuna::GetGroupProcessInfos(name);
    EXPECT_EQ(group.NbProcess, 0);
    EXPECT_TRUE(group.ArrayProcess.isEmpty());
    // With no process the sums are empty texts, not "0".
    EXPECT_TRUE(allEmpty(group.SumProcess));
}

TEST(GetGroupProcessInfos, SumsIn64BitsAbove2GiB) {
    // Three PostgreSQL processes of a captured server: 3 GiB, exactly 2 GiB and 1 MiB resident,
    // 4 GiB of address space each; a shell beside them.
    const TGroupProcessInfos group =
        zuna::GetGroupProcessInfos(QStringLiteral("postgres"), fixtureSources("pgserver"));
    ASSERT_EQ(group.NbProcess, 3);
    EXPECT_EQ(group.ArrayProcess.at(0).PID, QStringLiteral("2001"));
    EXPECT_EQ(group.ArrayProcess.at(1).PID, QStringLiteral("2002"));
    EXPECT_EQ(group.ArrayProcess.at(2).PID, QStringLiteral("2003"));
    EXPECT_EQ(group.ArrayProcess.at(1).WorkingSetSize, QStringLiteral("2147483648"));
    // 3221225472 + 2147483648 + 1048576 = 5369757696. The second process alone is one byte above
    // the largest signed 32-bit number, and the sum is beyond unsigned 32 bits too.
    EXPECT_EQ(group.SumProcess.WorkingSetSize, QStringLiteral("5369757696"));
    EXPECT_EQ(group.SumProcess.VirtualSize, QStringLiteral("12884901888"));
    EXPECT_EQ(group.SumProcess.ThreadCount, QStringLiteral("5"));
}

TEST(GetProcessInfos, CountersOfACapturedProcess) {
    // With a new sampler this is the first look at the process, so the percentage is taken since
    // its start and not since a look made by another test.
    zuna::TProcessorSampler sampler;
    TWmiSources sources = fixtureSources("pgserver");
    sources.sampler = &sampler;
    const TprocessInfos p = zuna::GetProcessInfos(QStringLiteral("POSTGRES"), 2, sources);
    EXPECT_EQ(p.PID, QStringLiteral("2001"));
    // The tick rate is asked of this machine, so the expected times follow it. At 100 ticks a
    // second the process started 10 s after boot and is 4990 s old, and its 150 user ticks are 1.5
    // s, or 15000000 units of 100 ns.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Started 1000 ticks after boot; 5000 s of uptime.
    EXPECT_EQ(p.ElapsedTime, QString::number(qint64(5000.0 - 1000.0 / double(ticks))));
    EXPECT_EQ(p.UserModeTime, QString::number(150LL * 10'000'000 / ticks));
    EXPECT_EQ(p.KernelModeTime, QString::number(50LL * 10'000'000 / ticks));
    EXPECT_EQ(p.WorkingSetSize, QStringLiteral("3221225472"));
    EXPECT_EQ(p.PeakWorkingSetSize, QStringLiteral("3145728")); // kB
    EXPECT_EQ(p.WorkingSetPrivate, QString::number(3000000LL * 1024));
    EXPECT_EQ(p.PercentProcessorTime, QStringLiteral("0"));        // 2 s over 5000
    EXPECT_EQ(p.HandleCount, QStringLiteral("0"));                 // no fd/ captured
    EXPECT_EQ(p.PeakPageFileUsage, QString::number((2048 + 132))); // kB
}

TEST(ProcessorSampler, PercentSinceThePreviousSample) {
    // One sampler serves all the steps, so their order matters: each is measured against the last
    // look at the same process. The first has 25 s of work in the 50 s since its start, 50
    // percent. The second adds 20 s of work in 10 s, 200 percent. The fifth adds 50 s in 10 s, 500
    // percent, cut to 400.
    zuna::TProcessorSampler sampler;
    const QString root = QStringLiteral("/fixture");
    const struct {
        const char* what;
        qint64 pid;
        qint64 startMs;
        double cpuSeconds;
        double uptime;
        int maxPercent;
        int expected;
    } steps[] = {
        {"first look: since the start", 10, 50'000, 25, 100, 400, 50},
        {"two cores busy for 10 s", 10, 50'000, 45, 110, 400, 200},
        {"within 50 ms: the previous answer", 10, 50'000, 46, 110.04, 400, 200},
        {"idle", 10, 50'000, 45, 120, 400, 0},
        {"capped at the cores", 10, 50'000, 95, 130, 400, 400},
        {"a reused identifier starts afresh", 10, 125'000, 1, 130, 400, 20},
        {"another process", 11, 0, 13, 130, 400, 10},
        {"times that go back count as idle", 11, 0, 12, 140, 400, 0},
        // Bounded before it becomes an integer: 2^32 + 50 percent would wrap to 50.
        {"a processor time beyond 32 bits of percent", 12, 0, 4294967346.0, 100, 400, 400},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The sampler takes processor time in units of 100 ns, hence the factor 1e7. A changed
        // start time marks a reused identifier: started at 125 s, looked at 130 s, 1 s of work in
        // 5 s gives 20 percent.
        EXPECT_EQ(sampler.percent(root, s.pid, s.startMs, quint64(s.cpuSeconds * 1e7), s.uptime,
                                  s.maxPercent),
                  s.expected);
    }
}

TEST(ProcessorSampler, ABusyProcessOfThisMachineShows) {
    zuna::TProcessorSampler sampler;
    TWmiSources sources;
    // Both questions have to go through the same sampler, or the second would not be measured from
    // the first.
    sources.sampler = &sampler;
    const QString query = QStringLiteral("SELECT PercentProcessorTime FROM "
                                         "Win32_PerfFormattedData_PerfProc_Process WHERE "
                                         "IDProcess=%1")
                              .arg(QCoreApplication::applicationPid());
    const auto ask = [&]() {
        QString error;
        int instances = 0;
        zuna::T2DimStrArray table;
        EXPECT_EQ(zuna::WmiQuery(QStringLiteral("."), QStringLiteral("root\\CIMV2"), {}, {}, query,
                                 error, instances, table, sources),
                  1)
            << error.toStdString();
        // Rows and columns of the answer are read from 1. A missing cell reads as 0, which the
        // check for more than 0 then catches.
        return table.value(1).value(1).toLongLong();
    };
    // The answer is dropped; the call only leaves the sample that the next one is measured from.
    ask();
    // Burn about 300 ms of processor time (bounded by 10 s of waiting), then ask again.
    std::atomic<bool> stop{false};
    std::thread burner([&stop] {
        // Volatile keeps the compiler from removing a loop whose result is not used.
        volatile quint64 x = 0;
        while (!stop)
            x = x + 1;
    });
    const auto cpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        // Processor time of the whole process, not time on the clock: on a loaded machine the wait
        // gets longer instead of the work getting less.
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    };
    const qint64 before = cpuMs();
    QElapsedTimer waited;
    waited.start();
    while (cpuMs() - before < 300 && waited.elapsed() < 10'000)
        QThread::msleep(20);
    const qint64 percent = ask();
    stop = true;
    // Has to be reached on every path, since destroying a thread that was not joined ends the
    // program. The checks between its start and here are therefore EXPECT, which does not return
    // early.
    burner.join();
    EXPECT_GT(percent, 0);
    EXPECT_LE(percent, 100 * ::sysconf(_SC_NPROCESSORS_ONLN));
}

TEST(GetDrives, FixedDisksOfACapturedServer) {
    // Linux mount tables write a blank in a mount point as \040; DeviceID holds it decoded, as
    // "/srv/vostrel data" shows.
    const zuna::TDrives drives = zuna::GetDrives(fixtureSources("server"));
    QStringList devices;
    for (const auto& d : drives)
        devices.append(d.DeviceID);
    // The container's overlay is no disk.
    EXPECT_EQ(devices, (QStringList{QStringLiteral("/"), QStringLiteral("/srv/vostrel data"),
                                    QStringLiteral("/srv/btrfs"), QStringLiteral("/srv/nvme")}));
    // Stops the test before the indexes below could go past the end of a shorter list.
    ASSERT_EQ(drives.size(), 4);
    // Not mounted here: no sizes, which read "NULL".
    EXPECT_EQ(drives.at(1).FreeSpace, QStringLiteral("NULL"));
    EXPECT_EQ(drives.at(1).Size, QStringLiteral("NULL"));
    EXPECT_EQ(drives.at(1).LastErrorCode, QStringLiteral("NULL"));
    EXPECT_EQ(drives.at(1).FileSystem, QStringLiteral("xfs"));
    EXPECT_EQ(drives.at(1).Compressed, QStringLiteral("False"));
    EXPECT_EQ(drives.at(2).Compressed, QStringLiteral("True"));
}

// The folder exists but holds no tables. Without the status argument a caller gets an empty list
// and no sign of the failure.
TEST(GetDrives, FailedQueryGivesNoDrive) {
    QTemporaryDir empty;
    TWmiSources sources;
    sources.procRoot = empty.path();
    EXPECT_TRUE(zuna::GetDrives(sources).isEmpty());
}

TEST(GetDrives, ThisMachineHasItsRoot) {
    const zuna::TDrives drives = zuna::GetDrives();
    const auto root = std::find_if(drives.begin(), drives.end(), [](const zuna::TDriveInfos& d) {
        return d.DeviceID == QLatin1String("/");
    });
    // An ASSERT because the iterator is used right after it.
    ASSERT_NE(root, drives.end());
    EXPECT_GT(number(root->Size), 0);
    EXPECT_LE(number(root->FreeSpace), number(root->Size));
}

TEST(GetOSInfos, CapturedAndOddMachines) {
    const zuna::TOSInfos server = zuna::GetOSInfos(fixtureSources("server"));
    EXPECT_EQ(server.Caption, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(server.Version, QStringLiteral("6.1.0-18-amd64"));
    EXPECT_EQ(server.CSName, QStringLiteral("magasin-0042"));
    // "NULL" stands for a property that was asked for and has no value, while one that was not
    // asked for stays empty, as OSArchitecture below.
    EXPECT_EQ(server.CSDVersion, QStringLiteral("NULL"));
    EXPECT_EQ(server.FreePhysicalMemory, QStringLiteral("5120448"));
    EXPECT_FALSE(server.LastBootUptime.isEmpty()); // asked as "LastBootUptime"
    EXPECT_FALSE(server.LocalDateTime.isEmpty());
    EXPECT_TRUE(server.OSArchitecture.isEmpty()); // not queried
    EXPECT_EQ(server.NbProcessors, 4);
    // A processor count that is not a number counts as one processor.
    EXPECT_EQ(zuna::GetOSInfos(fixtureSources("odd")).NbProcessors, 1);
}

TEST(GetOSInfos, ThisMachine) {
    const zuna::TOSInfos os = zuna::GetOSInfos();
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(os.Version, QString::fromUtf8(names.release));
    EXPECT_EQ(os.CSName, QString::fromUtf8(names.nodename));
    EXPECT_FALSE(os.Caption.isEmpty());
    // Counts the processors that are online, which can be fewer than the machine has.
    EXPECT_EQ(os.NbProcessors, int(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(number(os.FreePhysicalMemory), 0);
}

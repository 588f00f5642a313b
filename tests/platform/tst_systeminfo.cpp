/*
 * Feeds the readers of /proc, /sys and os-release with literal text, with captured folders and
 * finally with the running machine. The parsing functions are checked first, with their limits,
 * and then SystemInfo, which takes the locations it reads as constructor arguments, so a fixture
 * folder can stand in for a whole system. An answer that cannot be read comes back as an empty
 * optional, string or map. The tests turn an empty optional into -1, which is no valid count or
 * uptime.
 */
#include "platform/SystemInfo.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/utsname.h>
#include <unistd.h>

using zuna::platform::SystemInfo;

namespace {

// Each fixture folder has the layout of a real system. A file may be absent on purpose, which is
// how the "odd" machine lacks an os-release.
SystemInfo fixtureSystem(const char* name) {
    const QString root =
        zuna::test::fixturesDir() + QStringLiteral("/system/") + QString::fromUtf8(name);
    return SystemInfo(root + QStringLiteral("/proc"), root + QStringLiteral("/sys"),
                      root + QStringLiteral("/etc/os-release"));
}

} // namespace

TEST(SystemInfo, CpuListsAreCounted) {
    const struct {
        const char* text;
        int count; // -1: malformed
    } cases[] = {
        {"0", 1},
        {"0-3", 4},
        {"0-3,8,10-11\n", 7},
        {" 0-1 ", 2},
        {"", -1},
        {"3-1", -1},
        {"a", -1},
        {"0-2-4", -1},
        {"1,", -1},
        {"0-3,x", -1},
        {"-1", -1},
        // Out of range: a CPU number above 65535, more than 65536 processors in all, numbers
        // beyond 32 and 64 bits. Before, "0-2147483647" overflowed the sum.
        {"0-65535", 65536},
        {"0-2147483647", -1},
        {"0-65536", -1},
        {"65536", -1},
        {"0-65535,0", -1},
        {"4294967296", -1},
        {"0-18446744073709551616", -1},
        {"+1", -1},
    };
    // Ranges include both ends and the parts are added up: "0-3,8,10-11" gives 4 + 1 + 2 = 7. A
    // number listed twice counts twice, so "0-65535,0" comes to 65537 and passes the limit of
    // 65536. One bad part, as in "0-3,x", refuses the whole list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto count = zuna::platform::countCpuList(QByteArray(c.text));
        EXPECT_EQ(count.value_or(-1), c.count);
    }
}

TEST(SystemInfo, UptimeIsANumberOfSecondsTheKernelCanCount) {
    const struct {
        const char* text;
        double seconds; // -1: refused
    } cases[] = {
        {"35721.18 140012.31\n", 35721.18},
        {"0.00 0.00", 0},
        {"18446744073.70 1.00", 18446744073.70}, // just below 2^64 ns
        {"18446744074 1.00", -1},
        {"1e300 1.00", -1}, // overflowed the elapsed times of the processes
        {"inf 0", -1},
        {"nan 0", -1},
        {"-5.00 0", -1},
        {"up", -1},
        {"", -1},
    };
    // The limit is 2^64 nanoseconds, about 18446744073.7096 seconds: a fraction of .70 still fits
    // and the next whole second does not. An uptime of 0 is a valid answer, distinct from a
    // refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto seconds = zuna::platform::parseUptime(QByteArray(c.text));
        EXPECT_EQ(seconds.value_or(-1), c.seconds);
    }
    // The one reader of the uptime, over a /proc folder; none without one.
    const QString proc = zuna::test::fixturesDir() + QStringLiteral("/proc");
    EXPECT_DOUBLE_EQ(SystemInfo(proc).uptimeSeconds().value_or(-1), 35000.25);
    EXPECT_FALSE(SystemInfo(QStringLiteral("/nonexistent/proc")).uptimeSeconds().has_value());
}

TEST(SystemInfo, MemInfoValuesThatAreNoByteCountsAreLeftOut) {
    // Values stay in kB, but their number of bytes has to fit in 64 bits. 18014398509481983 is
    // 2^54 - 1, and times 1024 it stays just below 2^64; one more kB reaches 2^64 and the entry is
    // dropped.
    const auto values = zuna::platform::parseMemInfo("MemTotal: 18014398509481983 kB\n"
                                                     "MemFree: 18014398509481984 kB\n"
                                                     "SwapFree: 99999999999999999999 kB\n"
                                                     "Buffers: -5 kB\n"
                                                     "Cached: 12 kB\n");
    EXPECT_EQ(values.value(QStringLiteral("MemTotal")), 18014398509481983ULL);
    EXPECT_EQ(values.value(QStringLiteral("Cached")), 12U);
    // Refused lines leave no entry at all, not a zero that would look like a measured value.
    EXPECT_EQ(values.size(), 2);
}

TEST(SystemInfo, OsReleaseValuesLoseTheirQuotes) {
    const auto pairs = zuna::platform::parseOsRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n# comment\nID=debian\n"
        "HOME_URL='https://www.debian.org/'\nESCAPED=\"say \\\"hi\\\"\"\n=nokey\nbroken\n");
    EXPECT_EQ(pairs.value(QStringLiteral("PRETTY_NAME")),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(pairs.value(QStringLiteral("ID")), QStringLiteral("debian"));
    EXPECT_EQ(pairs.value(QStringLiteral("HOME_URL")), QStringLiteral("https://www.debian.org/"));
    EXPECT_EQ(pairs.value(QStringLiteral("ESCAPED")), QStringLiteral("say \"hi\""));
    // The comment, the line without a key and the line without "=" add no pair and do not stop the
    // lines after them from being read.
    EXPECT_EQ(pairs.size(), 4);
}

TEST(SystemInfo, CapturedServer) {
    const SystemInfo system = fixtureSystem("server");
    EXPECT_EQ(system.osRelease().value(QStringLiteral("PRETTY_NAME")),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    const auto kernel = system.kernel();
    EXPECT_EQ(kernel.osType, QStringLiteral("Linux"));
    EXPECT_EQ(kernel.release, QStringLiteral("6.1.0-18-amd64"));
    EXPECT_EQ(kernel.version,
              QStringLiteral("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"));
    EXPECT_EQ(kernel.hostName, QStringLiteral("magasin-0042"));
    const auto memory = system.memInfo();
    EXPECT_EQ(memory.value(QStringLiteral("MemTotal")), 8041864u);
    EXPECT_EQ(memory.value(QStringLiteral("MemAvailable")), 5120448u);
    EXPECT_EQ(memory.value(QStringLiteral("SwapFree")), 2001020u);
    EXPECT_EQ(memory.value(QStringLiteral("HugePages_Total")), 0u);
    // value_or(-1) lets a missing count fail the comparison instead of reading an empty optional.
    EXPECT_EQ(system.logicalProcessorCount().value_or(-1), 4);
    EXPECT_EQ(system.processorName(), QStringLiteral("Intel(R) Xeon(R) E-2224 CPU @ 3.40GHz"));
    EXPECT_DOUBLE_EQ(system.uptimeSeconds().value_or(-1), 35721.18);
}

TEST(SystemInfo, OddMachineGivesEmptyAnswers) {
    const SystemInfo system = fixtureSystem("odd");
    EXPECT_TRUE(system.osRelease().isEmpty());                // no os-release at all
    EXPECT_FALSE(system.logicalProcessorCount().has_value()); // "0-3,x"
    EXPECT_FALSE(system.uptimeSeconds().has_value());         // "up"
    EXPECT_TRUE(system.processorName().isEmpty());
    EXPECT_FALSE(system.memInfo().contains(QStringLiteral("MemAvailable")));
    QTemporaryDir nothing;
    // All three locations lead to nothing here, so each reader meets a missing file and must still
    // return an empty answer.
    const SystemInfo empty(nothing.path(), nothing.path(), nothing.filePath(QStringLiteral("x")));
    EXPECT_TRUE(empty.kernel().release.isEmpty());
    EXPECT_TRUE(empty.memInfo().isEmpty());
}

TEST(SystemInfoOnThisMachine, AgreesWithUnameAndSysconf) {
    // Without arguments the object reads the machine the test runs on, so the expected values come
    // from the system calls and not from constants.
    const SystemInfo system;
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const auto kernel = system.kernel();
    EXPECT_EQ(kernel.release, QString::fromUtf8(names.release));
    EXPECT_EQ(kernel.version, QString::fromUtf8(names.version));
    EXPECT_EQ(kernel.hostName, QString::fromUtf8(names.nodename));
    EXPECT_EQ(kernel.osType, QString::fromUtf8(names.sysname));
    EXPECT_EQ(SystemInfo::machine(), QString::fromUtf8(names.machine));
    EXPECT_EQ(system.logicalProcessorCount().value_or(-1), int(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(system.memInfo().value(QStringLiteral("MemTotal")), 0u);
    EXPECT_GT(system.uptimeSeconds().value_or(0), 0.0);
    // This needs a machine whose os-release gives a PRETTY_NAME.
    EXPECT_FALSE(system.osRelease().value(QStringLiteral("PRETTY_NAME")).isEmpty());
}

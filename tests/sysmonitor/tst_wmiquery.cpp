/*
 * Sends WQL text through zuna::WmiQuery and checks the four things it gives back: the return
 * value, the message, the number of objects and the table of texts. A call goes through run(),
 * which gathers these in a Result, and Result::value() then finds a cell by property name, so the
 * checks need not know the column order. Most tests read captured or hand-made system folders
 * given in TWmiSources, which keeps the expected figures fixed. The last one reads the running
 * machine and compares with QStorageInfo.
 */
#include "FixtureSources.h"
#include "sysmonitor/UWMI.h"

#include "TestEnv.h"
#include "common/Clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

using zuna::T2DimStrArray;
using zuna::TWmiSources;
using zuna::test::fixtureSources;

namespace {

const QString kLocal = QStringLiteral(".");
const QString kCimv2 = QStringLiteral("root\\CIMV2");

// The starting values -2 and -1 differ from the figures expected of a call, so an output that was
// left unwritten fails a check instead of passing as "no object".
struct Result {
    int result = -2;
    int instances = -1;
    QString error;
    T2DimStrArray table;

    // The value of a property of object `object` (1 for the first), by its name in row 0.
    QString value(int object, const char* property) const {
        // On an empty table value(0) is an empty list and indexOf gives -1. The test below is
        // column < 1, not < 0, because column 0 holds the object's number and is no property. The
        // name must have the exact letter case of the header.
        const qsizetype column = table.value(0).indexOf(QString::fromLatin1(property));
        return column < 1 ? QStringLiteral("<no column>") : table.value(object).value(column);
    }
};

// Does no checking itself, so that failures can be examined like answers. Without sources the
// query runs on default-built TWmiSources, which is how the last test reaches the real machine.
Result run(const QString& query, const TWmiSources& sources = {}, const QString& computer = kLocal,
           const QString& nameSpace = kCimv2) {
    Result r;
    r.result = zuna::WmiQuery(computer, nameSpace, QString(), QString(), query, r.error,
                              r.instances, r.table, sources);
    return r;
}

} // namespace

TEST(WmiQuery, AnswerTableShape) {
    const Result r =
        run(QStringLiteral(
                "SELECT DeviceID, FileSystem, DriveType FROM Win32_LogicalDisk WHERE DriveType=3"),
            fixtureSources("server"));
    // The return value counts the properties of the answer, three here, and not the objects, which
    // are counted in instances.
    ASSERT_EQ(r.result, 3) << r.error.toStdString();
    EXPECT_TRUE(r.error.isEmpty());
    // The container's overlay is no disk.
    EXPECT_EQ(r.instances, 4);
    // One header row and four objects. The assertion must stop the test here, since at() below
    // does not accept an index past the end.
    ASSERT_EQ(r.table.size(), 5);
    EXPECT_EQ(r.table.at(0),
              (QStringList{QStringLiteral("Instance"), QStringLiteral("DeviceID"),
                           QStringLiteral("FileSystem"), QStringLiteral("DriveType")}));
    const QStringList devices = {QStringLiteral("/"), QStringLiteral("/srv/vostrel data"),
                                 QStringLiteral("/srv/btrfs"), QStringLiteral("/srv/nvme")};
    // Objects are numbered from 1 because row 0 is the header, hence the shift for the expected
    // names: row 2 is compared with devices.at(1), "/srv/vostrel data".
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(r.table.at(i).at(0), QString::number(i));
        EXPECT_EQ(r.table.at(i).at(1), devices.at(i - 1));
        EXPECT_EQ(r.table.at(i).at(3), QStringLiteral("3"));
    }
}

TEST(WmiQuery, NoObjectGivesZeroAndAnEmptyTable) {
    const Result r =
        run(QStringLiteral(
                "SELECT DeviceID FROM Win32_LogicalDisk WHERE DriveType=3 AND FileSystem='ntfs'"),
            fixtureSources("server"));
    // Zero is a successful answer without objects, to be told apart from -1. The header row is
    // left out too, so the table is empty and not one row long. FileSystem is used in the
    // condition without being selected.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.instances, 0);
    EXPECT_TRUE(r.table.isEmpty());
    EXPECT_TRUE(r.error.isEmpty());
}

TEST(WmiQuery, FailuresGiveMinusOneWithTheirMessage) {
    QTemporaryDir empty;
    TWmiSources nowhere;
    // The folder exists but holds nothing, so the query itself is valid and only the reading of
    // the mounts fails. The temporary folder has to live until the loop is over.
    nowhere.procRoot = empty.path();
    // Each case spoils one thing in an otherwise valid call: the class, a property, the syntax,
    // the namespace, the computer or the source.
    const struct {
        const char* what;
        QString query;
        TWmiSources sources;
        QString computer;
        QString nameSpace;
        const char* errorStart;
    } cases[] = {
        {"unknown class",
         QStringLiteral("SELECT Name FROM Win32_Printer"),
         {},
         kLocal,
         kCimv2,
         "Classe non valide"},
        {"unknown property",
         QStringLiteral("SELECT Nom FROM Win32_Process"),
         {},
         kLocal,
         kCimv2,
         "Propriété non valide"},
        {"unknown property in the condition",
         QStringLiteral("SELECT Name FROM Win32_Process WHERE Exe='x'"),
         {},
         kLocal,
         kCimv2,
         "Propriété non valide"},
        {"malformed",
         QStringLiteral("SELECT Name Win32_Process"),
         {},
         kLocal,
         kCimv2,
         "Requête non valide"},
        {"another namespace",
         QStringLiteral("SELECT Name FROM Win32_Process"),
         {},
         kLocal,
         QStringLiteral("root\\default"),
         "Espace de noms non valide"},
        {"another computer",
         QStringLiteral("SELECT Name FROM Win32_Process"),
         {},
         QStringLiteral("SERVEUR2"),
         kCimv2,
         "Ordinateur distant non pris en charge"},
        {"mounts unreadable", QStringLiteral("SELECT DeviceID FROM Win32_LogicalDisk"), nowhere,
         kLocal, kCimv2, "Table des montages illisible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.query, c.sources, c.computer, c.nameSpace);
        // All failures look alike apart from their message: -1, no objects and no table, even when
        // the failure comes from reading the data and not from the query.
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.instances, 0);
        EXPECT_TRUE(r.table.isEmpty());
        // Only the start is compared, so the rest of the message may carry details of the case.
        // The literals hold accented letters, hence fromUtf8.
        EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.errorStart))) << r.error.toStdString();
    }
}

TEST(WmiQuery, NamespaceAndClassesIgnoreLetterCaseAndLocalNamesAreAccepted) {
    // The empty name counts as this computer, like "." and "localhost" in any letter case. The
    // namespace is also accepted with a slash in place of the backslash.
    for (const QString& computer : {QStringLiteral("."), QString(), QStringLiteral("LOCALHOST")}) {
        const Result r =
            run(QStringLiteral("select numberoflogicalprocessors from win32_processor"),
                fixtureSources("server"), computer, QStringLiteral("ROOT/cimv2"));
        EXPECT_EQ(r.result, 1) << r.error.toStdString();
        // The header carries the property's own spelling and not that of the query, so callers can
        // look a column up by its usual name however the query was typed.
        EXPECT_EQ(r.table.value(0).value(1), QStringLiteral("NumberOfLogicalProcessors"));
        EXPECT_EQ(r.value(1, "NumberOfLogicalProcessors"), QStringLiteral("4"));
    }
}

TEST(WmiQuery, DiskPropertiesOfACapturedServer) {
    const Result r =
        run(QStringLiteral("SELECT * FROM Win32_LogicalDisk"), fixtureSources("server"));
    ASSERT_GT(r.result, 0) << r.error.toStdString();
    // Without a condition all 12 mounts are listed, against the 4 that DriveType=3 keeps in the
    // first test.
    ASSERT_EQ(r.instances, 12);
    // Row of "/srv/vostrel data": a fixed disk whose mount point does not exist on this machine.
    int data = 0;
    int usb = 0;
    int nfs = 0;
    int btrfs = 0;
    // Rows are found by DeviceID, so the test does not rely on the order of the mounts. Zero can
    // mean "not found" because objects start at 1.
    for (int i = 1; i <= r.instances; ++i) {
        const QString device = r.value(i, "DeviceID");
        data = device == QLatin1String("/srv/vostrel data") ? i : data;
        usb = device == QLatin1String("/media/usb") ? i : usb;
        nfs = device == QLatin1String("/mnt/archives") ? i : nfs;
        btrfs = device == QLatin1String("/srv/btrfs") ? i : btrfs;
    }
    // Has to come before the checks: with an index of 0, value() would read the header row and
    // return the property's own name.
    ASSERT_TRUE(data && usb && nfs && btrfs);
    EXPECT_EQ(r.value(data, "LastErrorCode"), QStringLiteral("NULL"));
    EXPECT_EQ(r.value(data, "FreeSpace"), QStringLiteral("NULL"));
    EXPECT_EQ(r.value(data, "Size"), QStringLiteral("NULL"));
    // Unlike the sizes, this is known without reaching the mount point, so it is False and not
    // NULL. The btrfs disk below gives True.
    EXPECT_EQ(r.value(data, "Compressed"), QStringLiteral("False"));
    EXPECT_EQ(r.value(data, "Description"), QStringLiteral("Disque fixe local"));
    EXPECT_EQ(r.value(data, "ProviderName"), QStringLiteral("NULL"));
    EXPECT_EQ(r.value(btrfs, "Compressed"), QStringLiteral("True"));
    EXPECT_EQ(r.value(usb, "DriveType"), QStringLiteral("2"));
    EXPECT_EQ(r.value(nfs, "DriveType"), QStringLiteral("4"));
    // The provider is the remote source of a network mount; the local disk above has NULL there.
    EXPECT_EQ(r.value(nfs, "ProviderName"), QStringLiteral("nas:/export/archives"));
    EXPECT_EQ(r.value(nfs, "Description"), QStringLiteral("Connexion réseau"));
}

TEST(WmiQuery, OperatingSystemOfACapturedServer) {
    // The uptime in the capture is a fixed figure, so the boot time can only be predicted if the
    // current time is fixed as well. The scoped object is declared after the clock and is
    // therefore destroyed before it.
    zuna::ManualClock clock(zuna::encodeDateTime(2026, 12, 15, 23, 0, 0));
    zuna::ScopedClock scoped(clock);
    const Result r =
        run(QStringLiteral("SELECT * FROM Win32_OperatingSystem"), fixtureSources("server"));
    ASSERT_GT(r.result, 0) << r.error.toStdString();
    ASSERT_EQ(r.instances, 1);
    EXPECT_EQ(r.value(1, "Caption"), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(r.value(1, "Version"), QStringLiteral("6.1.0-18-amd64"));
    EXPECT_EQ(r.value(1, "BuildNumber"),
              QStringLiteral("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"));
    EXPECT_EQ(r.value(1, "CSName"), QStringLiteral("magasin-0042"));
    EXPECT_EQ(r.value(1, "CSDVersion"), QStringLiteral("NULL"));
    EXPECT_EQ(r.value(1, "FreePhysicalMemory"), QStringLiteral("5120448"));
    EXPECT_EQ(r.value(1, "FreeSpaceInPagingFiles"), QStringLiteral("2001020"));
    // The sum of the two figures above: 5120448 + 2001020 = 7121468.
    EXPECT_EQ(r.value(1, "FreeVirtualMemory"), QStringLiteral("7121468"));
    EXPECT_EQ(r.value(1, "TotalVisibleMemorySize"), QStringLiteral("8041864"));
    // The clock's local time, then the offset from UTC in minutes.
    const QString offset = zuna::cimDateTime(zuna::toQDateTime(clock.now())).right(4);
    // The offset is the last four characters, a sign and three digits such as +060. It is computed
    // and not written out, so the test passes in any time zone.
    EXPECT_EQ(r.value(1, "LocalDateTime"), QStringLiteral("20261215230000.000000") + offset);
    // 35721.18 s of uptime before it: 13:04:38.820 that day.
    EXPECT_EQ(r.value(1, "LastBootUpTime"), QStringLiteral("20261215130438.820000") + offset);
}

TEST(WmiQuery, OperatingSystemOfAnOddMachine) {
    const Result r = run(QStringLiteral("SELECT Caption, FreePhysicalMemory, LastBootUpTime, "
                                        "NumberOfLogicalProcessors FROM Win32_OperatingSystem"),
                         fixtureSources("odd"));
    // One property foreign to the class refuses the whole query, which is why it is asked again
    // below without it.
    EXPECT_EQ(r.result, -1); // NumberOfLogicalProcessors belongs to Win32_Processor
    const Result os = run(QStringLiteral("SELECT Caption, FreePhysicalMemory, LastBootUpTime "
                                         "FROM Win32_OperatingSystem"),
                          fixtureSources("odd"));
    // Properties count even when they have no value: two of these three are NULL and the result is
    // still 3.
    ASSERT_EQ(os.result, 3) << os.error.toStdString();
    EXPECT_EQ(os.value(1, "Caption"), QStringLiteral("Linux")); // no os-release
    EXPECT_EQ(os.value(1, "FreePhysicalMemory"), QStringLiteral("NULL"));
    EXPECT_EQ(os.value(1, "LastBootUpTime"), QStringLiteral("NULL"));
    const Result cpu = run(QStringLiteral("SELECT NumberOfLogicalProcessors FROM Win32_Processor"),
                           fixtureSources("odd"));
    ASSERT_EQ(cpu.result, 1);
    EXPECT_EQ(cpu.value(1, "NumberOfLogicalProcessors"), QStringLiteral("NULL"));
}

// An uptime that is out of range is no uptime: before, 1e300 overflowed the conversion of the
// elapsed time. What depends on it has no value; the rest of the row is read.
TEST(WmiQuery, ProcessCountersAndBootTimeWithoutAUsableUptime) {
    // One value too large, one negative and one that is not a number; each can be read as a
    // floating-point number, so it is the range that has to rule it out.
    for (const char* uptime : {"1e300 1.00\n", "-1.00 0\n", "nan 0\n"}) {
        SCOPED_TRACE(uptime);
        QTemporaryDir root;
        const QString proc = root.filePath(QStringLiteral("proc"));
        ASSERT_TRUE(QDir().mkpath(proc + QStringLiteral("/2001")));
        // Process 2001 keeps its captured files, so the uptime is the only unusable input and
        // WorkingSet can still be read.
        const QString pg =
            zuna::test::fixturesDir() + QStringLiteral("/system/pgserver/proc/2001/");
        for (const char* name : {"stat", "status", "cmdline"})
            ASSERT_TRUE(QFile::copy(pg + QLatin1String(name),
                                    proc + QStringLiteral("/2001/") + QLatin1String(name)));
        QFile file(proc + QStringLiteral("/uptime"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(uptime);
        // Closing writes out what QFile still buffers; the query opens the file by its path and
        // could otherwise find it empty.
        file.close();
        TWmiSources sources;
        sources.procRoot = proc;
        sources.sysRoot = root.filePath(QStringLiteral("sys"));
        // A new sampler for each round, so no measure taken under the previous uptime can yield a
        // percentage here. The sources hold only its address, so it must outlive both queries.
        zuna::TProcessorSampler sampler;
        sources.sampler = &sampler;
        const Result counters = run(QStringLiteral("SELECT ElapsedTime, PercentProcessorTime, "
                                                   "WorkingSet FROM "
                                                   "Win32_PerfFormattedData_PerfProc_Process "
                                                   "WHERE IDProcess=2001"),
                                    sources);
        ASSERT_EQ(counters.result, 3) << counters.error.toStdString();
        EXPECT_EQ(counters.value(1, "ElapsedTime"), QStringLiteral("NULL"));
        EXPECT_EQ(counters.value(1, "PercentProcessorTime"), QStringLiteral("NULL"));
        // 3 GiB, that is 3 x 1073741824 bytes, which is more than a signed 32-bit integer can
        // hold.
        EXPECT_EQ(counters.value(1, "WorkingSet"), QStringLiteral("3221225472"));
        const Result os =
            run(QStringLiteral("SELECT LastBootUpTime FROM Win32_OperatingSystem"), sources);
        ASSERT_EQ(os.result, 1) << os.error.toStdString();
        EXPECT_EQ(os.value(1, "LastBootUpTime"), QStringLiteral("NULL"));
    }
}

TEST(WmiQueryOnThisMachine, RootDiskWithItsSizes) {
    const Result r = run(QStringLiteral("SELECT Compressed, DeviceID, FileSystem, FreeSpace, "
                                        "LastErrorCode, Size FROM Win32_LogicalDisk Where "
                                        "DriveType=3 AND DeviceID='/'"));
    // Six properties are selected. Compressed and LastErrorCode are only counted here, because
    // their values depend on the machine.
    ASSERT_EQ(r.result, 6) << r.error.toStdString();
    ASSERT_EQ(r.instances, 1);
    const QStorageInfo root(QStringLiteral("/"));
    EXPECT_EQ(r.value(1, "Size"), QString::number(root.bytesTotal()));
    EXPECT_EQ(r.value(1, "FileSystem"), QString::fromUtf8(root.fileSystemType()));
    bool ok = false;
    // Free space may change between the query and this check, so it is only bounded by the total.
    // The conversion fails on "NULL", which proves that a number was given.
    const qint64 free = r.value(1, "FreeSpace").toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_LE(free, root.bytesTotal());
}

// The readers of /proc, /sys and the mount table, and the system queries over them, on a fake
// machine laid out from the input.
//
// Input: entries "=== proc/100/stat", "=== sys/devices/system/cpu/online",
// "=== etc/os-release", "=== proc/100/exe -> /opt/x"... each followed by the file's content
// (see layOutFiles).
// Properties: reading never fails; what is read lies in range (processor counts, uptimes,
// times, identifiers); the query answers have the shape they announce.
#include "FuzzSupport.h"

#include "platform/Mounts.h"
#include "platform/ProcessTable.h"
#include "platform/SystemInfo.h"
#include "sysmonitor/UWMI.h"

#include <QDir>

using namespace zuna;
using namespace zuna::platform;

namespace {

void checkProcess(const ProcessInfo& info) {
    const QString who = QString::number(info.pid);
    ZUNA_FUZZ_CHECK(info.pid > 0 && info.parentPid >= 0 && info.threadCount >= 0, who);
    ZUNA_FUZZ_CHECK(info.startTimeMsSinceBoot >= 0, who);
}

// A query that must answer (`mayFail` false), or fail only with its message.
void query(const QString& text, const TWmiSources& sources, bool mayFail = false) {
    QString error;
    int instances = -1;
    T2DimStrArray table;
    const int result = WmiQuery(QStringLiteral("."), QStringLiteral("root\\CIMV2"), {}, {}, text,
                                error, instances, table, sources);
    ZUNA_FUZZ_CHECK(result >= 0 || (mayFail && !error.isEmpty()),
                    text + QStringLiteral(": ") + error);
    ZUNA_FUZZ_CHECK(table.size() == (result > 0 ? instances + 1 : 0), text);
    for (const QStringList& row : std::as_const(table))
        ZUNA_FUZZ_CHECK(row.size() == result + 1, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const QString root = zuna::fuzz::freshScratchFolder();
    zuna::fuzz::layOutFiles(zuna::fuzz::bytesOf(data, size), root,
                            {QStringLiteral("proc"), QStringLiteral("sys"), QStringLiteral("etc")});
    const QString proc = root + QStringLiteral("/proc");
    const QString sys = root + QStringLiteral("/sys");

    const ProcessTable table(proc);
    const QList<ProcessInfo> processes = table.snapshot();
    qint64 previous = 0;
    for (const ProcessInfo& info : processes) {
        checkProcess(info);
        ZUNA_FUZZ_CHECK(info.pid > previous, QStringLiteral("order"));
        previous = info.pid;
        const auto again = table.process(info.pid);
        ZUNA_FUZZ_CHECK(again && again->name == info.name, QString::number(info.pid));
    }

    const SystemInfo system(proc, sys, root + QStringLiteral("/etc/os-release"));
    (void)system.osRelease();
    (void)system.kernel();
    (void)system.memInfo();
    (void)system.processorName();
    if (const auto count = system.logicalProcessorCount())
        ZUNA_FUZZ_CHECK(*count >= 1 && *count <= 65536, QString::number(*count));
    if (const auto uptime = system.uptimeSeconds())
        ZUNA_FUZZ_CHECK(*uptime >= 0 && *uptime <= 18446744074.0, QString::number(*uptime));

    const Mounts mounts(proc, sys);
    const auto entries = mounts.mountTable();
    if (entries) {
        for (const MountEntry& entry : *entries) {
            ZUNA_FUZZ_CHECK(entry.mountPoint.startsWith(QLatin1Char('/')), entry.mountPoint);
            ZUNA_FUZZ_CHECK(entry.majorNumber >= 0 && entry.minorNumber >= 0, entry.mountPoint);
            (void)mounts.driveTypeOf(entry);
        }
    }
    (void)mounts.drives();
    (void)mounts.mountPointOf(QStringLiteral("/srv/vostrel/bases/store.fdb"));

    // The system queries on the fake machine (sizes left out: statvfs reads the real disks).
    TWmiSources sources;
    sources.procRoot = proc;
    sources.sysRoot = sys;
    sources.osReleasePath = root + QStringLiteral("/etc/os-release");
    TProcessorSampler sampler;
    sources.sampler = &sampler;
    // A process folder that cannot be listed is a failed query, told apart from "no process".
    const bool processesListable = QDir(proc).exists();
    query(QStringLiteral("SELECT * FROM Win32_Process"), sources, !processesListable);
    query(QStringLiteral("SELECT * FROM Win32_PerfFormattedData_PerfProc_Process"), sources,
          !processesListable);
    query(QStringLiteral("SELECT Caption, Compressed, Description, DeviceID, DriveType, "
                         "FileSystem, Name, ProviderName FROM Win32_LogicalDisk"),
          sources, !entries.has_value());
    query(QStringLiteral("SELECT * FROM Win32_OperatingSystem"), sources);
    query(QStringLiteral("SELECT * FROM Win32_Processor"), sources);
    return 0;
}

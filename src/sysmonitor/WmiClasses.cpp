#include "sysmonitor/WmiClasses.h"

#include "common/Clock.h"
#include "common/DateTime.h"
#include "platform/Mounts.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"
#include "platform/SystemInfo.h"

#include <QDateTime>
#include <QMutexLocker>

#include <cmath>
#include <memory>

namespace zuna {

namespace {

using platform::DriveInfo;
using platform::DriveType;
using platform::ProcessInfo;

// A row under construction: values by property name, with the bits of what is known so far.
class RowBuilder {
public:
    explicit RowBuilder(const TWmiClass& wmiClass)
        : m_class(wmiClass)
        , m_row(wmiClass.properties.size())
        , m_known(int(wmiClass.properties.size())) {}

    int column(const char* name) const {
        return int(m_class.properties.indexOf(QLatin1String(name)));
    }
    void set(const char* name, const TWmiValue& value) {
        const int at = column(name);
        Q_ASSERT(at >= 0);
        m_row[at] = value;
        m_known.setBit(at);
    }
    void markKnown(const char* name) { m_known.setBit(column(name)); }
    const TWmiRow& row() const { return m_row; }
    const QBitArray& known() const { return m_known; }

private:
    const TWmiClass& m_class;
    TWmiRow m_row;
    QBitArray m_known;
};

TWmiValue u64(quint64 value) {
    return TWmiValue(qulonglong(value));
}
TWmiValue u32(quint64 value) {
    return TWmiValue(uint(qMin<quint64>(value, 0xFFFFFFFFu)));
}
TWmiValue i64(qint64 value) {
    return TWmiValue(qlonglong(value));
}
TWmiValue text(const QString& value) {
    return TWmiValue(value);
}
template <typename T>
TWmiValue optional64(const std::optional<T>& value) {
    return value ? u64(quint64(*value)) : TWmiValue();
}

platform::ProcessTable processTable(const TWmiSources& sources) {
    return platform::ProcessTable(sources.procRoot);
}

TProcessorSampler& samplerOf(const TWmiSources& sources) {
    return sources.sampler ? *sources.sampler : TProcessorSampler::shared();
}

std::optional<qint64> pidOf(const QString& literal) {
    bool ok = false;
    const qint64 pid = literal.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

// What of the processes a query needs: only those of the name its conditions ask for, and the
// costly parts (io, fd/) only when it selects or tests their properties.
platform::ProcessSelection selectionFor(const TWmiClass& wmiClass, const TWqlQuery& query,
                                        const TWmiSources& sources,
                                        std::initializer_list<const char*> nameColumns,
                                        const char* writeColumn) {
    const auto column = [&wmiClass](const char* name) {
        return int(wmiClass.properties.indexOf(QLatin1String(name)));
    };
    platform::ProcessSelection selection;
    for (const char* name : nameColumns) {
        if (const auto literal = query.equalityOn(column(name))) {
            selection.name = *literal;
            break;
        }
    }
    selection.writeCount = writeColumn && query.uses(column(writeColumn));
    selection.handleCount = query.uses(column("HandleCount"));
    selection.firstLooks = sources.processLooks;
    return selection;
}

// The processes a query can be about: one when it names a process identifier, else all those of
// the selection. Nothing when the process table cannot be read.
std::optional<QList<ProcessInfo>> candidateProcesses(const TWmiSources& sources,
                                                     const TWqlQuery& query,
                                                     const platform::ProcessSelection& selection,
                                                     int pidColumn, int secondPidColumn = -1) {
    const auto table = processTable(sources);
    for (int column : {pidColumn, secondPidColumn}) {
        if (column < 0)
            continue;
        if (const auto literal = query.equalityOn(column)) {
            const auto pid = pidOf(*literal);
            if (!pid)
                return QList<ProcessInfo>();
            if (auto info = table.process(*pid, selection))
                return QList<ProcessInfo>{*info};
            return QList<ProcessInfo>();
        }
    }
    return table.snapshot(selection);
}

// The moment the machine started, from the clock and the uptime.
std::optional<QDateTime> bootTime(const TWmiSources& sources) {
    const auto uptime = platform::SystemInfo(sources.procRoot, sources.sysRoot).uptimeSeconds();
    if (!uptime)
        return std::nullopt;
    return toQDateTime(clock().now()).addMSecs(-qint64(std::llround(*uptime * 1000.0)));
}

// ---- Win32_Service

std::optional<QList<TWmiRow>> services(const TWmiClass& wmiClass, const TWqlQuery& query,
                                       const TWmiSources& sources, QString* error) {
    std::unique_ptr<platform::ServiceManager> own;
    platform::ServiceManager* manager = sources.serviceManager;
    if (!manager) {
        own = std::make_unique<platform::ServiceManager>();
        manager = own.get();
    }
    if (!manager->isConnected()) {
        *error =
            QStringLiteral("Gestionnaire de services injoignable : %1").arg(manager->lastError());
        return std::nullopt;
    }
    QList<platform::ServiceUnitInfo> units;
    const int nameColumn = int(wmiClass.properties.indexOf(QLatin1String("Name")));
    if (const auto name = query.equalityOn(nameColumn)) {
        // A service named N is the unit N.service: one look-up instead of the whole list.
        if (auto unit = manager->service(*name)) {
            units.append(*unit);
        } else if (!manager->lastLookupNotFound()) {
            *error = manager->lastError();
            return std::nullopt;
        }
    } else {
        units = manager->services();
        if (units.isEmpty() && !manager->lastError().isEmpty()) {
            *error = manager->lastError();
            return std::nullopt;
        }
    }
    QList<TWmiRow> rows;
    for (const auto& unit : std::as_const(units)) {
        RowBuilder row(wmiClass);
        row.set("Caption", text(unit.description));
        row.set("Description", text(unit.description));
        row.set("DisplayName", text(unit.description));
        row.set("Name", text(unit.name));
        row.set("PathName", text(unit.pathName));
        row.set("Started", TWmiValue(unit.state == QLatin1String("Running")));
        row.set("StartMode", text(unit.startMode));
        row.set("State", text(unit.state));
        row.set("Status", text(unit.status));
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_Process

std::optional<QList<TWmiRow>> processes(const TWmiClass& wmiClass, const TWqlQuery& query,
                                        const TWmiSources& sources, QString* error) {
    const int pidColumn = int(wmiClass.properties.indexOf(QLatin1String("ProcessId")));
    const int handleColumn = int(wmiClass.properties.indexOf(QLatin1String("Handle")));
    const auto candidates = candidateProcesses(
        sources, query,
        selectionFor(wmiClass, query, sources, {"Caption", "Name"}, "WriteOperationCount"),
        pidColumn, handleColumn);
    if (!candidates) {
        *error = QStringLiteral("Table des processus illisible : %1").arg(sources.procRoot);
        return std::nullopt;
    }
    std::optional<QDateTime> boot;
    if (query.uses(int(wmiClass.properties.indexOf(QLatin1String("CreationDate")))))
        boot = bootTime(sources);

    QList<TWmiRow> rows;
    for (const ProcessInfo& p : *candidates) {
        RowBuilder row(wmiClass);
        row.set("Caption", text(p.name));
        row.set("CommandLine", text(p.commandLine));
        row.set("CreationDate",
                boot ? text(cimDateTime(boot->addMSecs(p.startTimeMsSinceBoot))) : TWmiValue());
        row.set("ExecutablePath",
                p.executablePath.isEmpty() ? TWmiValue() : text(p.executablePath));
        row.set("Handle", text(QString::number(p.pid)));
        row.set("HandleCount", u32(p.handleCount));
        row.set("KernelModeTime", u64(p.kernelTime100ns));
        row.set("Name", text(p.name));
        // The page-file figures and the peak working set are in kilobytes, as the system
        // queries give them; the other sizes in bytes.
        row.set("PageFileUsage", u32(p.pageFileUsage / 1024));
        row.set("ParentProcessId", u32(quint64(p.parentPid)));
        row.set("PeakPageFileUsage", u32(p.peakPageFileUsage / 1024));
        row.set("PeakVirtualSize", u64(p.peakVirtualSize));
        row.set("PeakWorkingSetSize", u32(p.peakWorkingSetSize / 1024));
        row.set("Priority", i64(p.priority));
        row.set("PrivatePageCount", u64(p.pageFileUsage));
        row.set("ProcessId", u32(quint64(p.pid)));
        row.set("ThreadCount", u32(quint64(qMax(0, p.threadCount))));
        row.set("UserModeTime", u64(p.userTime100ns));
        row.set("VirtualSize", u64(p.virtualSize));
        row.set("WorkingSetSize", u64(p.workingSetSize));
        row.set("WriteOperationCount", u64(p.writeOperationCount));
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_PerfFormattedData_PerfProc_Process

std::optional<QList<TWmiRow>> processCounters(const TWmiClass& wmiClass, const TWqlQuery& query,
                                              const TWmiSources& sources, QString* error) {
    const int pidColumn = int(wmiClass.properties.indexOf(QLatin1String("IDProcess")));
    const int percentColumn =
        int(wmiClass.properties.indexOf(QLatin1String("PercentProcessorTime")));
    const auto candidates = candidateProcesses(
        sources, query, selectionFor(wmiClass, query, sources, {"Name"}, nullptr), pidColumn);
    if (!candidates) {
        *error = QStringLiteral("Table des processus illisible : %1").arg(sources.procRoot);
        return std::nullopt;
    }
    const platform::SystemInfo system(sources.procRoot, sources.sysRoot);
    // Without the uptime, the elapsed time and the processor percentage have no value.
    const std::optional<double> uptime = system.uptimeSeconds();
    const bool wantsPercent = query.uses(percentColumn);
    int maxPercent = 100;
    if (wantsPercent)
        maxPercent = 100 * qMax(1, system.logicalProcessorCount().value_or(1));

    QList<TWmiRow> rows;
    for (const ProcessInfo& p : *candidates) {
        RowBuilder row(wmiClass);
        row.set("CreatingProcessID", u32(quint64(p.parentPid)));
        const double elapsed = uptime ? *uptime - double(p.startTimeMsSinceBoot) / 1000.0 : 0;
        row.set("ElapsedTime", uptime ? u64(elapsed > 0 ? quint64(elapsed) : 0) : TWmiValue());
        row.set("HandleCount", u32(p.handleCount));
        row.set("IDProcess", u32(quint64(p.pid)));
        row.set("Name", text(p.name));
        row.set("PageFileBytes", u64(p.pageFileUsage));
        row.set("PageFileBytesPeak", u64(p.peakPageFileUsage));
        row.set("PriorityBase", i64(p.priority));
        row.set("ThreadCount", u32(quint64(qMax(0, p.threadCount))));
        row.set("VirtualBytes", u64(p.virtualSize));
        row.set("VirtualBytesPeak", u64(p.peakVirtualSize));
        row.set("WorkingSet", u64(p.workingSetSize));
        row.set("WorkingSetPeak", u64(p.peakWorkingSetSize));
        row.set("WorkingSetPrivate", u64(p.workingSetPrivate));
        // The percentage moves the process's sample on: only for a process the query keeps.
        if (!query.matches(row.row(), row.known()))
            continue;
        if (wantsPercent) {
            row.set("PercentProcessorTime",
                    uptime ? u64(quint64(samplerOf(sources).percent(
                                 sources.procRoot, p.pid, p.startTimeMsSinceBoot,
                                 p.userTime100ns + p.kernelTime100ns, *uptime, maxPercent)))
                           : TWmiValue());
        }
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_LogicalDisk

QString driveDescription(DriveType type) {
    switch (type) {
    case DriveType::Removable:
        return QStringLiteral("Disque amovible");
    case DriveType::Fixed:
        return QStringLiteral("Disque fixe local");
    case DriveType::Network:
        return QStringLiteral("Connexion réseau");
    case DriveType::CdRom:
        return QStringLiteral("Disque CD-ROM");
    case DriveType::RamDisk:
        return QStringLiteral("Disque RAM");
    case DriveType::Unknown:
        break;
    }
    return QStringLiteral("Inconnu");
}

std::optional<QList<TWmiRow>> logicalDisks(const TWmiClass& wmiClass, const TWqlQuery& query,
                                           const TWmiSources& sources, QString* error) {
    const auto drives = platform::Mounts(sources.procRoot, sources.sysRoot).drives();
    if (!drives) {
        *error = QStringLiteral("Table des montages illisible : %1/self/mountinfo")
                     .arg(sources.procRoot);
        return std::nullopt;
    }
    const bool wantsSpace =
        query.uses(int(wmiClass.properties.indexOf(QLatin1String("FreeSpace")))) ||
        query.uses(int(wmiClass.properties.indexOf(QLatin1String("Size"))));
    QList<TWmiRow> rows;
    for (DriveInfo drive : *drives) {
        RowBuilder row(wmiClass);
        row.set("Caption", text(drive.mountPoint));
        row.set("Compressed", TWmiValue(drive.compressed));
        row.set("Description", text(driveDescription(drive.type)));
        row.set("DeviceID", text(drive.mountPoint));
        row.set("DriveType", u32(quint64(drive.type)));
        row.set("FileSystem", text(drive.fileSystem));
        row.set("LastErrorCode", TWmiValue());
        row.set("Name", text(drive.mountPoint));
        row.set("ProviderName",
                drive.type == DriveType::Network ? text(drive.source) : TWmiValue());
        row.set("VolumeName", TWmiValue());
        // Sizes only for the drives the query keeps: statvfs can hang on a dead network mount.
        if (!query.matches(row.row(), row.known()))
            continue;
        if (wantsSpace)
            platform::readDriveSpace(drive);
        row.set("FreeSpace", optional64(drive.freeSpace));
        row.set("Size", optional64(drive.size));
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_OperatingSystem

std::optional<QList<TWmiRow>> operatingSystem(const TWmiClass& wmiClass, const TWqlQuery& query,
                                              const TWmiSources& sources, QString*) {
    const platform::SystemInfo system(sources.procRoot, sources.sysRoot, sources.osReleasePath);
    const auto release = system.osRelease();
    const auto kernel = system.kernel();
    const auto memory = system.memInfo();
    const auto kb = [&memory](const char* name) -> TWmiValue {
        const QString key = QString::fromLatin1(name);
        return memory.contains(key) ? u64(memory.value(key)) : TWmiValue();
    };
    const auto sum = [](const TWmiValue& a, const TWmiValue& b) -> TWmiValue {
        if (!a.isValid() || !b.isValid())
            return {};
        return u64(a.toULongLong() + b.toULongLong());
    };
    const auto orNull = [](const QString& value) {
        return value.isEmpty() ? TWmiValue() : text(value);
    };

    QString caption = release.value(QStringLiteral("PRETTY_NAME"));
    if (caption.isEmpty())
        caption = release.value(QStringLiteral("NAME"));
    if (caption.isEmpty())
        caption = kernel.osType.isEmpty() ? QStringLiteral("Linux") : kernel.osType;
    const auto boot = bootTime(sources);

    RowBuilder row(wmiClass);
    row.set("BuildNumber", orNull(kernel.version));
    row.set("Caption", text(caption));
    row.set("CSDVersion", TWmiValue()); // no service pack
    row.set("CSName", orNull(kernel.hostName));
    row.set("FreePhysicalMemory", kb("MemAvailable"));
    row.set("FreeSpaceInPagingFiles", kb("SwapFree"));
    row.set("FreeVirtualMemory", sum(kb("MemAvailable"), kb("SwapFree")));
    row.set("LastBootUpTime", boot ? text(cimDateTime(*boot)) : TWmiValue());
    row.set("LocalDateTime", text(cimDateTime(toQDateTime(clock().now()))));
    row.set("OSArchitecture", orNull(platform::SystemInfo::machine()));
    row.set("SizeStoredInPagingFiles", kb("SwapTotal"));
    row.set("TotalVirtualMemorySize", sum(kb("MemTotal"), kb("SwapTotal")));
    row.set("TotalVisibleMemorySize", kb("MemTotal"));
    row.set("Version", orNull(kernel.release));
    QList<TWmiRow> rows;
    if (query.matches(row.row()))
        rows.append(row.row());
    return rows;
}

// ---- Win32_Processor

std::optional<QList<TWmiRow>> processors(const TWmiClass& wmiClass, const TWqlQuery& query,
                                         const TWmiSources& sources, QString*) {
    const platform::SystemInfo system(sources.procRoot, sources.sysRoot);
    const QString name = system.processorName();
    RowBuilder row(wmiClass);
    row.set("DeviceID", text(QStringLiteral("CPU0")));
    row.set("Name", name.isEmpty() ? TWmiValue() : text(name));
    // A list that cannot be read gives no value, which the readers take for "not a number".
    row.set("NumberOfLogicalProcessors", optional64(system.logicalProcessorCount()));
    QList<TWmiRow> rows;
    if (query.matches(row.row()))
        rows.append(row.row());
    return rows;
}

using Provider = std::optional<QList<TWmiRow>> (*)(const TWmiClass&, const TWqlQuery&,
                                                   const TWmiSources&, QString*);

struct Entry {
    TWmiClass wmiClass;
    Provider provider;
};

QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* name : list)
        out.append(QString::fromLatin1(name));
    return out;
}

const QList<Entry>& catalogue() {
    static const QList<Entry> entries = {
        {{QStringLiteral("Win32_Service"),
          names({"Caption", "Description", "DisplayName", "Name", "PathName", "Started",
                 "StartMode", "State", "Status"})},
         &services},
        {{QStringLiteral("Win32_Process"), names({"Caption",
                                                  "CommandLine",
                                                  "CreationDate",
                                                  "ExecutablePath",
                                                  "Handle",
                                                  "HandleCount",
                                                  "KernelModeTime",
                                                  "Name",
                                                  "PageFileUsage",
                                                  "ParentProcessId",
                                                  "PeakPageFileUsage",
                                                  "PeakVirtualSize",
                                                  "PeakWorkingSetSize",
                                                  "Priority",
                                                  "PrivatePageCount",
                                                  "ProcessId",
                                                  "ThreadCount",
                                                  "UserModeTime",
                                                  "VirtualSize",
                                                  "WorkingSetSize",
                                                  "WriteOperationCount"})},
         &processes},
        {{QStringLiteral("Win32_PerfFormattedData_PerfProc_Process"),
          names({"CreatingProcessID", "ElapsedTime", "HandleCount", "IDProcess", "Name",
                 "PageFileBytes", "PageFileBytesPeak", "PercentProcessorTime", "PriorityBase",
                 "ThreadCount", "VirtualBytes", "VirtualBytesPeak", "WorkingSet", "WorkingSetPeak",
                 "WorkingSetPrivate"})},
         &processCounters},
        {{QStringLiteral("Win32_LogicalDisk"),
          names({"Caption", "Compressed", "Description", "DeviceID", "DriveType", "FileSystem",
                 "FreeSpace", "LastErrorCode", "Name", "ProviderName", "Size", "VolumeName"})},
         &logicalDisks},
        {{QStringLiteral("Win32_OperatingSystem"),
          names({"BuildNumber", "Caption", "CSDVersion", "CSName", "FreePhysicalMemory",
                 "FreeSpaceInPagingFiles", "FreeVirtualMemory", "LastBootUpTime", "LocalDateTime",
                 "OSArchitecture", "SizeStoredInPagingFiles", "TotalVirtualMemorySize",
                 "TotalVisibleMemorySize", "Version"})},
         &operatingSystem},
        {{QStringLiteral("Win32_Processor"),
          names({"DeviceID", "Name", "NumberOfLogicalProcessors"})},
         &processors},
    };
    return entries;
}

} // namespace

int TProcessorSampler::percent(const QString& procRoot, qint64 pid, qint64 startMsSinceBoot,
                               quint64 cpu100ns, double uptimeSeconds, int maxPercent) {
    constexpr double kMinIntervalSeconds = 0.05;
    constexpr qsizetype kPruneAbove = 4096;
    constexpr double kForgetAfterSeconds = 600;
    const QString key = QStringLiteral("%1|%2|%3").arg(procRoot).arg(pid).arg(startMsSinceBoot);

    QMutexLocker lock(&m_mutex);
    Sample previous;
    const auto found = m_samples.constFind(key);
    if (found != m_samples.constEnd()) {
        previous = *found;
        if (uptimeSeconds - previous.atSeconds < kMinIntervalSeconds)
            return previous.lastPercent;
    } else {
        // First look: the average since the process started.
        previous.atSeconds = double(startMsSinceBoot) / 1000.0;
    }
    const double interval = uptimeSeconds - previous.atSeconds;
    const double used =
        cpu100ns >= previous.cpu100ns ? double(cpu100ns - previous.cpu100ns) / 1e7 : 0.0;
    // Bounded before it becomes an integer: a huge processor time over a short interval must
    // not overflow the conversion.
    const int cap = qMax(100, maxPercent);
    const double exact = interval > 0 ? used * 100.0 / interval : 0.0;
    const int value = exact >= cap ? cap : int(std::lround(qMax(0.0, exact)));

    if (m_samples.size() > kPruneAbove) {
        for (auto it = m_samples.begin(); it != m_samples.end();) {
            if (uptimeSeconds - it->atSeconds > kForgetAfterSeconds)
                it = m_samples.erase(it);
            else
                ++it;
        }
    }
    m_samples.insert(key, Sample{cpu100ns, uptimeSeconds, value});
    return value;
}

TProcessorSampler& TProcessorSampler::shared() {
    static TProcessorSampler sampler;
    return sampler;
}

const QList<TWmiClass>& wmiClasses() {
    static const QList<TWmiClass> classes = [] {
        QList<TWmiClass> out;
        for (const Entry& entry : catalogue())
            out.append(entry.wmiClass);
        return out;
    }();
    return classes;
}

const TWmiClass* findWmiClass(const QString& name) {
    for (const Entry& entry : catalogue()) {
        if (entry.wmiClass.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry.wmiClass;
    }
    return nullptr;
}

std::optional<QList<TWmiRow>> enumerateWmiClass(const TWmiClass& wmiClass, const TWqlQuery& query,
                                                const TWmiSources& sources, QString* error) {
    QString ignored;
    for (const Entry& entry : catalogue()) {
        if (&entry.wmiClass == &wmiClass || entry.wmiClass.name == wmiClass.name)
            return entry.provider(entry.wmiClass, query, sources, error ? error : &ignored);
    }
    if (error)
        *error = QStringLiteral("Classe non valide : %1").arg(wmiClass.name);
    return std::nullopt;
}

QString cimDateTime(const QDateTime& value) {
    const int offsetMinutes = value.offsetFromUtc() / 60;
    return QStringLiteral("%1.%2%3%4")
        .arg(value.toString(QStringLiteral("yyyyMMddHHmmss")))
        .arg(value.time().msec() * 1000, 6, 10, QLatin1Char('0'))
        .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(qAbs(offsetMinutes), 3, 10, QLatin1Char('0'));
}

} // namespace zuna

#include "sysmonitor/WmiClasses.h"

#include "common/Clock.h"
#include "common/DateTime.h"
#include "platform/Mounts.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"
#include "platform/SystemInfo.h"

#include <QDateTime>
#include <QMutexLocker>

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace zuna {

namespace {

using platform::DriveInfo;
using platform::DriveType;
using platform::ProcessInfo;

// One property of a class: its name and how an object of the class gives its value. A class
// is a table of them, in the order the answers give them, so that a name is written once and
// a row is made of the table's entries, never written by name.
template <typename Object>
struct Property {
    std::string_view name;
    TWmiValue (*value)(const Object&);
    // Read only for the objects the other properties let through: it costs a statvfs (which
    // can hang on a dead network mount) or moves a process's processor sample on.
    bool late = false;
};

template <typename Object, std::size_t N>
using Properties = std::array<Property<Object>, N>;

// The column of a property in its class's table; a name that is not in the table does not
// compile.
template <typename Object, std::size_t N>
consteval int column(const Properties<Object, N>& properties, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (properties[i].name == name)
            return int(i);
    }
    throw std::invalid_argument("not a property of the class");
}

template <typename Object, std::size_t N>
QStringList namesOf(const Properties<Object, N>& properties) {
    QStringList names;
    for (const Property<Object>& property : properties)
        names.append(QString::fromLatin1(property.name.data(), qsizetype(property.name.size())));
    return names;
}

// The row of one object: the early properties first, with the bits of what is known, then the
// late ones.
template <typename Object, std::size_t N>
class RowOf {
public:
    RowOf(const Properties<Object, N>& properties, const Object& object)
        : m_properties(properties)
        , m_row(qsizetype(N))
        , m_known(qsizetype(N)) {
        fill(object, false);
    }

    void addLate(const Object& object) { fill(object, true); }
    const TWmiRow& row() const { return m_row; }
    const QBitArray& known() const { return m_known; }

private:
    void fill(const Object& object, bool late) {
        for (std::size_t i = 0; i < N; ++i) {
            if (m_properties[i].late != late)
                continue;
            m_row[qsizetype(i)] = m_properties[i].value(object);
            m_known.setBit(qsizetype(i));
        }
    }

    const Properties<Object, N>& m_properties;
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
TWmiValue textOrNull(const QString& value) {
    return value.isEmpty() ? TWmiValue() : text(value);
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
// costly parts (io, fd/) only when it selects or tests their properties (-1: no such column).
platform::ProcessSelection selectionFor(const TWqlQuery& query,
                                        std::initializer_list<int> nameColumns, int writeColumn,
                                        int handleColumn) {
    platform::ProcessSelection selection;
    for (const int name : nameColumns) {
        if (const auto literal = query.equalityOn(name)) {
            selection.name = *literal;
            break;
        }
    }
    selection.writeCount = query.uses(writeColumn);
    selection.handleCount = query.uses(handleColumn);
    return selection;
}

// The processes a query can be about: one when it names a process identifier, else all those of
// the selection. They come from the pass's walk (`fromWalk` then set) when it read them: the
// processes of a name it looked for, or one of those by its identifier. Nothing when the process
// table cannot be read.
std::optional<QList<ProcessInfo>> candidateProcesses(const TWmiSources& sources,
                                                     const TWqlQuery& query,
                                                     const platform::ProcessSelection& selection,
                                                     int pidColumn, int secondPidColumn = -1,
                                                     bool* fromWalk = nullptr) {
    const platform::WatchedProcesses* const walk = sources.watchedProcesses;
    const auto ofSelection = [&selection](const ProcessInfo& info) {
        return selection.name.isEmpty() ||
               info.name.compare(selection.name, Qt::CaseInsensitive) == 0;
    };
    const auto table = processTable(sources);
    for (int column : {pidColumn, secondPidColumn}) {
        if (column < 0)
            continue;
        if (const auto literal = query.equalityOn(column)) {
            const auto pid = pidOf(*literal);
            if (!pid)
                return QList<ProcessInfo>();
            if (const ProcessInfo* known = walk ? walk->find(*pid) : nullptr) {
                if (fromWalk)
                    *fromWalk = true;
                return ofSelection(*known) ? QList<ProcessInfo>{*known} : QList<ProcessInfo>();
            }
            if (auto info = table.process(*pid, selection))
                return QList<ProcessInfo>{*info};
            return QList<ProcessInfo>();
        }
    }
    if (walk && !selection.name.isEmpty() && walk->watches(selection.name)) {
        if (fromWalk)
            *fromWalk = true;
        return walk->named(selection.name);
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

using platform::ServiceUnitInfo;

// clang-format off
constexpr auto kServiceProperties = std::to_array<Property<ServiceUnitInfo>>({
    {"Caption",     [](const auto& u) { return text(u.description); }},
    {"Description", [](const auto& u) { return text(u.description); }},
    {"DisplayName", [](const auto& u) { return text(u.description); }},
    {"Name",        [](const auto& u) { return text(u.name); }},
    {"PathName",    [](const auto& u) { return text(u.pathName); }},
    {"Started",     [](const auto& u) { return TWmiValue(u.state == QLatin1String("Running")); }},
    {"StartMode",   [](const auto& u) { return text(u.startMode); }},
    {"State",       [](const auto& u) { return text(u.state); }},
    {"Status",      [](const auto& u) { return text(u.status); }},
});
// clang-format on

std::optional<QList<TWmiRow>> services(const TWqlQuery& query, const TWmiSources& sources,
                                       QString* error) {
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
    QList<ServiceUnitInfo> units;
    if (const auto name = query.equalityOn(column(kServiceProperties, "Name"))) {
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
        const RowOf row(kServiceProperties, unit);
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_Process

struct ProcessObject {
    const ProcessInfo& p;
    // When the query asks for the creation date.
    const std::optional<QDateTime>& boot;
};

// clang-format off
constexpr auto kProcessProperties = std::to_array<Property<ProcessObject>>({
    {"Caption",             [](const auto& o) { return text(o.p.name); }},
    {"CommandLine",         [](const auto& o) { return text(o.p.commandLine); }},
    {"CreationDate",        [](const auto& o) {
         return o.boot ? text(cimDateTime(o.boot->addMSecs(o.p.startTimeMsSinceBoot)))
                       : TWmiValue();
     }},
    {"ExecutablePath",      [](const auto& o) { return textOrNull(o.p.executablePath); }},
    {"Handle",              [](const auto& o) { return text(QString::number(o.p.pid)); }},
    {"HandleCount",         [](const auto& o) { return u32(o.p.handleCount); }},
    {"KernelModeTime",      [](const auto& o) { return u64(o.p.kernelTime100ns); }},
    {"Name",                [](const auto& o) { return text(o.p.name); }},
    // The page-file figures and the peak working set are in kilobytes, as the system queries
    // give them; the other sizes in bytes.
    {"PageFileUsage",       [](const auto& o) { return u32(o.p.pageFileUsage / 1024); }},
    {"ParentProcessId",     [](const auto& o) { return u32(quint64(o.p.parentPid)); }},
    {"PeakPageFileUsage",   [](const auto& o) { return u32(o.p.peakPageFileUsage / 1024); }},
    {"PeakVirtualSize",     [](const auto& o) { return u64(o.p.peakVirtualSize); }},
    {"PeakWorkingSetSize",  [](const auto& o) { return u32(o.p.peakWorkingSetSize / 1024); }},
    {"Priority",            [](const auto& o) { return i64(o.p.priority); }},
    {"PrivatePageCount",    [](const auto& o) { return u64(o.p.pageFileUsage); }},
    {"ProcessId",           [](const auto& o) { return u32(quint64(o.p.pid)); }},
    {"ThreadCount",         [](const auto& o) { return u32(quint64(qMax(0, o.p.threadCount))); }},
    {"UserModeTime",        [](const auto& o) { return u64(o.p.userTime100ns); }},
    {"VirtualSize",         [](const auto& o) { return u64(o.p.virtualSize); }},
    {"WorkingSetSize",      [](const auto& o) { return u64(o.p.workingSetSize); }},
    {"WriteOperationCount", [](const auto& o) { return u64(o.p.writeOperationCount); }},
});
// clang-format on

std::optional<QList<TWmiRow>> processes(const TWqlQuery& query, const TWmiSources& sources,
                                        QString* error) {
    const auto& properties = kProcessProperties;
    const auto candidates = candidateProcesses(
        sources, query,
        selectionFor(query, {column(properties, "Caption"), column(properties, "Name")},
                     column(properties, "WriteOperationCount"), column(properties, "HandleCount")),
        column(properties, "ProcessId"), column(properties, "Handle"));
    if (!candidates) {
        *error = QStringLiteral("Table des processus illisible : %1").arg(sources.procRoot);
        return std::nullopt;
    }
    std::optional<QDateTime> boot;
    if (query.uses(column(properties, "CreationDate")))
        boot = bootTime(sources);

    QList<TWmiRow> rows;
    for (const ProcessInfo& p : *candidates) {
        const RowOf row(properties, ProcessObject{p, boot});
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_PerfFormattedData_PerfProc_Process

struct CountersObject {
    const ProcessInfo& p;
    // Without the uptime, the elapsed time and the processor percentage have no value.
    std::optional<double> uptime;
    // Taken only for a process the other properties let through, when the query asks for it.
    std::optional<int> percent;
};

// clang-format off
constexpr auto kCountersProperties = std::to_array<Property<CountersObject>>({
    {"CreatingProcessID",    [](const auto& o) { return u32(quint64(o.p.parentPid)); }},
    {"ElapsedTime",          [](const auto& o) {
         if (!o.uptime)
             return TWmiValue();
         const double elapsed = *o.uptime - double(o.p.startTimeMsSinceBoot) / 1000.0;
         return u64(elapsed > 0 ? quint64(elapsed) : 0);
     }},
    {"HandleCount",          [](const auto& o) { return u32(o.p.handleCount); }},
    {"IDProcess",            [](const auto& o) { return u32(quint64(o.p.pid)); }},
    {"Name",                 [](const auto& o) { return text(o.p.name); }},
    {"PageFileBytes",        [](const auto& o) { return u64(o.p.pageFileUsage); }},
    {"PageFileBytesPeak",    [](const auto& o) { return u64(o.p.peakPageFileUsage); }},
    {"PercentProcessorTime", [](const auto& o) { return optional64(o.percent); }, true},
    {"PriorityBase",         [](const auto& o) { return i64(o.p.priority); }},
    {"ThreadCount",          [](const auto& o) { return u32(quint64(qMax(0, o.p.threadCount))); }},
    {"VirtualBytes",         [](const auto& o) { return u64(o.p.virtualSize); }},
    {"VirtualBytesPeak",     [](const auto& o) { return u64(o.p.peakVirtualSize); }},
    {"WorkingSet",           [](const auto& o) { return u64(o.p.workingSetSize); }},
    {"WorkingSetPeak",       [](const auto& o) { return u64(o.p.peakWorkingSetSize); }},
    {"WorkingSetPrivate",    [](const auto& o) { return u64(o.p.workingSetPrivate); }},
});
// clang-format on

std::optional<QList<TWmiRow>> processCounters(const TWqlQuery& query, const TWmiSources& sources,
                                              QString* error) {
    const auto& properties = kCountersProperties;
    bool fromWalk = false;
    const auto candidates = candidateProcesses(
        sources, query,
        selectionFor(query, {column(properties, "Name")}, -1, column(properties, "HandleCount")),
        column(properties, "IDProcess"), -1, &fromWalk);
    if (!candidates) {
        *error = QStringLiteral("Table des processus illisible : %1").arg(sources.procRoot);
        return std::nullopt;
    }
    const platform::SystemInfo system(sources.procRoot, sources.sysRoot);
    // The processes' times are of the walk's moment: so is the uptime they are measured against.
    const std::optional<double> uptime =
        fromWalk ? sources.watchedProcesses->uptimeSeconds() : system.uptimeSeconds();
    const bool wantsPercent = query.uses(column(properties, "PercentProcessorTime"));
    int maxPercent = 100;
    if (wantsPercent)
        maxPercent = 100 * qMax(1, system.logicalProcessorCount().value_or(1));

    QList<TWmiRow> rows;
    for (const ProcessInfo& p : *candidates) {
        CountersObject object{p, uptime, std::nullopt};
        RowOf row(properties, object);
        // The percentage moves the process's sample on: only for a process the query keeps.
        if (!query.matches(row.row(), row.known()))
            continue;
        if (wantsPercent && uptime) {
            object.percent = samplerOf(sources).percent(
                sources.procRoot, p.pid, p.startTimeMsSinceBoot,
                p.userTime100ns + p.kernelTime100ns, *uptime, maxPercent);
        }
        row.addLate(object);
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

// The sizes are late: statvfs only for the drives the query keeps.
// clang-format off
constexpr auto kDiskProperties = std::to_array<Property<DriveInfo>>({
    {"Caption",       [](const auto& d) { return text(d.mountPoint); }},
    {"Compressed",    [](const auto& d) { return TWmiValue(d.compressed); }},
    {"Description",   [](const auto& d) { return text(driveDescription(d.type)); }},
    {"DeviceID",      [](const auto& d) { return text(d.mountPoint); }},
    {"DriveType",     [](const auto& d) { return u32(quint64(d.type)); }},
    {"FileSystem",    [](const auto& d) { return text(d.fileSystem); }},
    {"FreeSpace",     [](const auto& d) { return optional64(d.freeSpace); }, true},
    {"LastErrorCode", [](const auto&) { return TWmiValue(); }},
    {"Name",          [](const auto& d) { return text(d.mountPoint); }},
    {"ProviderName",  [](const auto& d) {
         return d.type == DriveType::Network ? text(d.source) : TWmiValue();
     }},
    {"Size",          [](const auto& d) { return optional64(d.size); }, true},
    {"VolumeName",    [](const auto&) { return TWmiValue(); }},
});
// clang-format on

std::optional<QList<TWmiRow>> logicalDisks(const TWqlQuery& query, const TWmiSources& sources,
                                           QString* error) {
    std::optional<platform::Mounts> own;
    const platform::Mounts& mounts =
        sources.mounts ? *sources.mounts : own.emplace(sources.procRoot, sources.sysRoot);
    const auto drives = mounts.drives();
    if (!drives) {
        *error = QStringLiteral("Table des montages illisible : %1/self/mountinfo")
                     .arg(sources.procRoot);
        return std::nullopt;
    }
    const bool wantsSpace = query.uses(column(kDiskProperties, "FreeSpace")) ||
                            query.uses(column(kDiskProperties, "Size"));
    QList<TWmiRow> rows;
    for (DriveInfo drive : *drives) {
        RowOf row(kDiskProperties, drive);
        // A dead network mount can hang statvfs: sizes only for the drives the query keeps.
        if (!query.matches(row.row(), row.known()))
            continue;
        if (wantsSpace)
            platform::readDriveSpace(drive);
        row.addLate(drive);
        if (query.matches(row.row()))
            rows.append(row.row());
    }
    return rows;
}

// ---- Win32_OperatingSystem

struct SystemObject {
    QHash<QString, QString> release;
    platform::KernelNames kernel;
    QHash<QString, quint64> memory;
    std::optional<QDateTime> boot;

    // A figure of meminfo in kilobytes, or null.
    TWmiValue kb(const char* name) const {
        const QString key = QString::fromLatin1(name);
        return memory.contains(key) ? u64(memory.value(key)) : TWmiValue();
    }
    // The sum of two figures, or null when one is missing.
    TWmiValue sum(const char* a, const char* b) const {
        const TWmiValue first = kb(a);
        const TWmiValue second = kb(b);
        if (!first.isValid() || !second.isValid())
            return {};
        return u64(first.toULongLong() + second.toULongLong());
    }
    QString caption() const {
        QString caption = release.value(QStringLiteral("PRETTY_NAME"));
        if (caption.isEmpty())
            caption = release.value(QStringLiteral("NAME"));
        if (caption.isEmpty())
            caption = kernel.osType.isEmpty() ? QStringLiteral("Linux") : kernel.osType;
        return caption;
    }
};

// clang-format off
constexpr auto kSystemProperties = std::to_array<Property<SystemObject>>({
    {"BuildNumber",             [](const auto& o) { return textOrNull(o.kernel.version); }},
    {"Caption",                 [](const auto& o) { return text(o.caption()); }},
    // No service pack.
    {"CSDVersion",              [](const auto&) { return TWmiValue(); }},
    {"CSName",                  [](const auto& o) { return textOrNull(o.kernel.hostName); }},
    {"FreePhysicalMemory",      [](const auto& o) { return o.kb("MemAvailable"); }},
    {"FreeSpaceInPagingFiles",  [](const auto& o) { return o.kb("SwapFree"); }},
    {"FreeVirtualMemory",       [](const auto& o) { return o.sum("MemAvailable", "SwapFree"); }},
    {"LastBootUpTime",          [](const auto& o) {
         return o.boot ? text(cimDateTime(*o.boot)) : TWmiValue();
     }},
    {"LocalDateTime",           [](const auto&) {
         return text(cimDateTime(toQDateTime(clock().now())));
     }},
    {"OSArchitecture",          [](const auto&) {
         return textOrNull(platform::SystemInfo::machine());
     }},
    {"SizeStoredInPagingFiles", [](const auto& o) { return o.kb("SwapTotal"); }},
    {"TotalVirtualMemorySize",  [](const auto& o) { return o.sum("MemTotal", "SwapTotal"); }},
    {"TotalVisibleMemorySize",  [](const auto& o) { return o.kb("MemTotal"); }},
    {"Version",                 [](const auto& o) { return textOrNull(o.kernel.release); }},
});
// clang-format on

std::optional<QList<TWmiRow>> operatingSystem(const TWqlQuery& query, const TWmiSources& sources,
                                              QString*) {
    const platform::SystemInfo system(sources.procRoot, sources.sysRoot, sources.osReleasePath);
    const SystemObject object{system.osRelease(), system.kernel(), system.memInfo(),
                              bootTime(sources)};
    const RowOf row(kSystemProperties, object);
    QList<TWmiRow> rows;
    if (query.matches(row.row()))
        rows.append(row.row());
    return rows;
}

// ---- Win32_Processor

struct ProcessorsObject {
    QString name;
    std::optional<int> logicalCount;
};

// clang-format off
constexpr auto kProcessorProperties = std::to_array<Property<ProcessorsObject>>({
    {"DeviceID",                  [](const auto&) { return text(QStringLiteral("CPU0")); }},
    {"Name",                      [](const auto& o) { return textOrNull(o.name); }},
    // A list that cannot be read gives no value, which the readers take for "not a number".
    {"NumberOfLogicalProcessors", [](const auto& o) { return optional64(o.logicalCount); }},
});
// clang-format on

std::optional<QList<TWmiRow>> processors(const TWqlQuery& query, const TWmiSources& sources,
                                         QString*) {
    const platform::SystemInfo system(sources.procRoot, sources.sysRoot);
    const RowOf row(kProcessorProperties,
                    ProcessorsObject{system.processorName(), system.logicalProcessorCount()});
    QList<TWmiRow> rows;
    if (query.matches(row.row()))
        rows.append(row.row());
    return rows;
}

using Provider = std::optional<QList<TWmiRow>> (*)(const TWqlQuery&, const TWmiSources&, QString*);

struct Entry {
    TWmiClass wmiClass;
    Provider provider;
};

const QList<Entry>& catalogue() {
    static const QList<Entry> entries = {
        {{QStringLiteral("Win32_Service"), namesOf(kServiceProperties)}, &services},
        {{QStringLiteral("Win32_Process"), namesOf(kProcessProperties)}, &processes},
        {{QStringLiteral("Win32_PerfFormattedData_PerfProc_Process"), namesOf(kCountersProperties)},
         &processCounters},
        {{QStringLiteral("Win32_LogicalDisk"), namesOf(kDiskProperties)}, &logicalDisks},
        {{QStringLiteral("Win32_OperatingSystem"), namesOf(kSystemProperties)}, &operatingSystem},
        {{QStringLiteral("Win32_Processor"), namesOf(kProcessorProperties)}, &processors},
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
            return entry.provider(query, sources, error ? error : &ignored);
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

#pragma once

#include "sysmonitor/WqlQuery.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuna {

namespace platform {
class Mounts;
class WatchedProcesses;
class ServiceManager;
} // namespace platform

// Keeps the previous processor-time sample of each process, so that a process's processor
// percentage covers the time since it was last asked for (since the process started, the first
// time), as the formatted performance counters do.
class TProcessorSampler {
public:
    // Whole percent of one processor, between 0 and `maxPercent`. A process is known by its
    // /proc folder, identifier and start time, so that a reused identifier starts afresh. Asked
    // again within 50 ms, the previous answer stands (the interval is too short to measure).
    int percent(const QString& procRoot, qint64 pid, qint64 startMsSinceBoot, quint64 cpu100ns,
                double uptimeSeconds, int maxPercent);

    // The samples of the program's own queries.
    static TProcessorSampler& shared();

private:
    struct Sample {
        quint64 cpu100ns = 0;
        double atSeconds = 0;
        int lastPercent = 0;
    };
    QMutex m_mutex;
    QHash<QString, Sample> m_samples;
};

// Where the management queries read the machine. Tests point the folders at fixtures and hand
// their own service manager (on the test bus) and sampler.
struct TWmiSources {
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    QString osReleasePath = QStringLiteral("/etc/os-release");
    // Not owned. Without one, each service query connects to the service manager afresh.
    platform::ServiceManager* serviceManager = nullptr;
    // Not owned. Without one, the shared sampler.
    TProcessorSampler* sampler = nullptr;
    // Not owned. The processes of the names a system pass looks for, read in one walk of
    // procRoot: a query by one of those names, or by the identifier of one of those processes,
    // is answered from them; without them (or for another name), each query walks the table
    // afresh.
    const platform::WatchedProcesses* watchedProcesses = nullptr;
    // Not owned. The pass's one reading of the mount table (a Mounts keeps what it first read:
    // never one that outlives the pass); without one, each query reads it afresh.
    const platform::Mounts* mounts = nullptr;
};

// One class the queries know, with its properties in the order the answers give them (the names
// of the class's table of properties in WmiClasses.cpp):
//   Win32_Service                              systemd's ".service" units
//   Win32_Process                              the processes of /proc
//   Win32_PerfFormattedData_PerfProc_Process   their counters
//   Win32_LogicalDisk                          the mounts that are drives (DeviceID: mount point)
//   Win32_OperatingSystem                      os-release, the kernel, meminfo
//   Win32_Processor                            the online processors, as one object
struct TWmiClass {
    QString name;
    QStringList properties;
};

const QList<TWmiClass>& wmiClasses();
// The class of that name (ignoring letter case), or null.
const TWmiClass* findWmiClass(const QString& name);

// The objects of a class that meet the query's conditions, each with every property of the
// class (properties the query does not use may be left null). Nothing, with a message in
// `error`, when the source cannot be read. The query must be resolved against the class.
std::optional<QList<TWmiRow>> enumerateWmiClass(const TWmiClass& wmiClass, const TWqlQuery& query,
                                                const TWmiSources& sources, QString* error);

// A date-time in the management service's text form, "yyyymmddHHMMSS.mmmmmm+UUU" (local time,
// then the offset from UTC in minutes).
QString cimDateTime(const QDateTime& value);

} // namespace zuna

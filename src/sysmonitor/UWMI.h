#pragma once

#include "sysmonitor/WmiClasses.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zuna {

// ---- Answers of the management queries

// Row 0: "Instance", then the names of the returned properties. Rows 1..m: the object's number
// ("1" for the first), then its values as texts, under their names.
using T2DimStrArray = QList<QStringList>;

// Runs a WQL query on the local machine and gives the answer as a table of texts.
// Returns the number of properties per object when objects came back (`instances` of them, in
// `results`), 0 when none did (empty table), -1 when anything failed, with `errorInfo` set.
// Never raises. `computer` is "." (or "localhost"), `nameSpace` "root\CIMV2"; user and
// password are not used for the local machine. `sources` says where the machine is read.
int WmiQuery(const QString& computer, const QString& nameSpace, const QString& user,
             const QString& password, const QString& query, QString& errorInfo, int& instances,
             T2DimStrArray& results, const TWmiSources& sources = {});

// One query on the local machine, with the answer's values found by property name (ignoring
// letter case).
class TWmiAnswer {
public:
    TWmiAnswer(const QString& query, const TWmiSources& sources);

    // WmiQuery's result: properties per object, 0 for none, -1 when the query failed.
    int result() const { return m_result; }
    int instances() const { return m_instances; }
    // The value of a property of object `object` (1 for the first); empty when absent.
    QString value(int object, const QString& property) const;
    QString value(int object, const char* property) const {
        return value(object, QString::fromLatin1(property));
    }
    // Sets `*ok` (when given) to whether the query ran, as opposed to finding nothing.
    void reportRan(bool* ok) const {
        if (ok)
            *ok = m_result >= 0;
    }

private:
    int m_result = -1;
    int m_instances = 0;
    T2DimStrArray m_table;
};

// ---- Records of the readers (texts; empty when unknown)

struct TServiceInfos {
    QString ServiceName;
    QString StartMode;
    QString State;  // the health text ("OK", "Degraded")
    QString Status; // the run state ("Running", "Stopped"...); empty: not installed
};

// A process; an empty PID means that no such process runs.
struct TprocessInfos {
    QString ElapsedTime;
    QString PID;
    QString Priority;
    QString PeakPageFileUsage;
    QString PeakVirtualSize;
    QString PeakWorkingSetSize;
    QString ThreadCount;
    QString VirtualSize;
    QString WorkingSetSize;
    QString WriteOperationCount;
    QString PercentProcessorTime;
    QString HandleCount;
    QString UserModeTime;
    QString KernelModeTime;
    QString WorkingSet;
    QString WorkingSetPeak;
    QString WorkingSetPrivate;
    QString PageFileBytesPeak; // never filled
};

using TArrayProcessInfos = QList<TprocessInfos>;

struct TGroupProcessInfos {
    qint32 NbProcess = 0;
    TArrayProcessInfos ArrayProcess;
    // Only ThreadCount, VirtualSize and WorkingSetSize, summed over the processes.
    TprocessInfos SumProcess;
};

struct TDriveInfos {
    QString Compressed;
    QString DeviceID; // the mount point
    QString FileSystem;
    QString FreeSpace;
    QString LastErrorCode;
    QString Size;
};

using TDrives = QList<TDriveInfos>;

struct TOSInfos {
    QString BuildNumber;
    QString Caption;
    QString CSDVersion;
    QString CSName;
    QString FreePhysicalMemory;
    QString FreeSpaceInPagingFiles;
    QString FreeVirtualMemory;
    QString LastBootUptime;
    QString LocalDateTime;
    QString OSArchitecture; // not queried
    QString Version;
    qint32 NbProcessors = 0; // 0 when the processor query failed
};

// ---- Readers. They never raise and never log: a failed query gives the empty record. With
// `ok`, they tell a failed query (false) from a service, program or disk that is not there
// (true, with the empty record).

TServiceInfos GetServiceInfos(const QString& serviceName, const TWmiSources& sources = {},
                              bool* ok = nullptr);
// detailLevel 0 reads nothing, 1 the process, 2 also its counters. A process that ends between
// its two queries keeps empty counters; `ok` is about the process query.
TprocessInfos GetProcessInfos(const QString& exeName, int detailLevel,
                              const TWmiSources& sources = {}, bool* ok = nullptr);
TGroupProcessInfos GetGroupProcessInfos(const QString& exeName, const TWmiSources& sources = {},
                                        bool* ok = nullptr);
TDrives GetDrives(const TWmiSources& sources = {}, bool* ok = nullptr);
TOSInfos GetOSInfos(const TWmiSources& sources = {});

} // namespace zuna

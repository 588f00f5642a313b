#pragma once

#include "sysmonitor/WmiClasses.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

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

// ---- The replication service

struct TZUNAInfos {
    QString ServiceName;
    QString PathName;
    QString ConfigDir; // without trailing separator
    QString ConfigFile;
    QString StartMode;
    QString State;     // the health text, crossed as in TServiceInfos
    QString Status;    // the run state; empty when the service is not found
    QString Directory; // the parent folder of ConfigDir
    QString Version;   // not filled
    qint32 http = 0;
    qint32 https = 0;
    qint32 jmxhttp = 0;
    qint32 jmxagent = 0;
    QString JavaPath;
    QString JavaFullVersion;
    QString PropertiesFile;
    QString registration_url;
};

// A configuration file of the replication service that cannot be read, or a command line
// without the configuration file's mark.
class EZunaConfigError : public std::runtime_error {
public:
    explicit EZunaConfigError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The service "ZUNA" of description "Database Synchronization" that is not disabled, with its
// configuration; the empty record when there is no such service (or more than one). Raises
// EZunaConfigError when its configuration cannot be read.
TZUNAInfos GetZUNAInfos(const TWmiSources& sources = {});
// The same without raising: `ok` false when the service query failed (the record is then
// empty); a configuration that cannot be read gives the record of the service alone (name,
// command line, start mode, states) and the reason in `configError`, empty otherwise.
TZUNAInfos GetZUNAInfos(const TWmiSources& sources, bool* ok, QString* configError);
// The part of GetZUNAInfos that reads the files, from `infos.PathName` on: the configuration
// file after the " init " mark, the ports, the Java command and options, the engines'
// registration address. Raises EZunaConfigError as GetZUNAInfos does.
void ReadZUNAConfiguration(TZUNAInfos& infos);

// ---- The installation record

struct TVGSE {
    TOSInfos OSInfos;
    QString PublicIP;
    QString ExePath; // the program's folder, with its trailing separator
    QString Javaversion;
    QString JavaPath;
    bool Lock = false;
    QString ZUNA_PATHDIR;
    QString ZUNA_PATHBASES;
    qint32 ZUNA_PORTS = 30000;
    QString Base0; // the store database file
    // The settings file names another database than the registry (letter case aside).
    bool AttentionBase0 = true;

    // The start values: the operating system, the program's folder (empty: the running
    // program's), Base0 empty and AttentionBase0 true until ReadBase0.
    void Init(const TWmiSources& sources = {}, const QString& exeFolder = {});
    // Base0 from the registry, overridden by "Base0" of the settings file's section
    // "LauncherZUNA"; AttentionBase0 when the two differ in more than letter case. Empty paths:
    // the program's settings file and the registry file of the machine.
    void ReadBase0(const QString& settingsPath = {}, const QString& registryPath = {});
};

// The installation record, filled once at program start before any thread runs and only read
// afterwards.
TVGSE& VGSE();

// The product's installation folders: "InstallDirs" of the settings file's section
// "LauncherZUNA", folders separated by ";". Without the key: /opt/vostrel then /srv/vostrel
// (where packages for Linux servers put an application, then its data-serving place).
inline constexpr const char* kDefaultInstallDirs = "/opt/vostrel;/srv/vostrel";
QStringList ProductInstallDirs(const QString& settingsPath);
// The first of them that holds a "vostrel.ini" (name matched ignoring letter case), with a
// trailing "/"; empty when none does.
QString ProductInstallDir(const QString& settingsPath);

// ---- Helpers of the main window

// The version the build stamped into an executable, "a.b.c.d"; empty when it has none.
QString GetFileVersionText(const QString& path);
// A file's size in bytes; 0 when there is no such file.
qint64 GetFileSize64(const QString& path);
// Nothing to do: a tray icon disappears with its program on Linux desktops.
void RefreshTrayIcons();

} // namespace zuna

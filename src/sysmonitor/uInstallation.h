#pragma once

// What the launcher finds of the installation it supervises, without being told: the store
// database file (the installation record, filled once at start), the replication service with
// its configuration files, and the product's installation folders.

#include "sysmonitor/UWMI.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace zuna {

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
// command line, start mode, states) and the reason in `configError`, which is left as it was
// otherwise.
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

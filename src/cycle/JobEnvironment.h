#pragma once

#include "core/LauncherSettings.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zuna {

namespace platform {
class ServiceManager;
}

// Where the jobs find the machine: the tools, the services, the processes and the disks. The
// window fills it from the running system; tests point it at their own folders, the systemd
// double and fixtures.
struct TJobEnvironment {
    // The launcher's own folder: "Sollevant.exe", "dravebatch.exe", "NettoieVostrel.exe".
    QString launcherFolder;
    // The product's installation folders; "Kapstel.Exe" lies in the first holding a
    // "vostrel.ini".
    QStringList installDirs;
    // The service manager to speak to (not owned); none: the system's, reached per call.
    platform::ServiceManager* serviceManager = nullptr;
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    // The database account of the parameter updates.
    TDatabaseSettings database;
    // The Samba configuration of the archive share; Samba's own when empty.
    QString smbConf;
    // How long a report waits for one piece of work on the base's parameters.
    int parameterWorkBoundMs = 30000;
    // How long the daily report waits for the measure of an archive disk (and the share of the
    // archive folder): the disk may be a network mount that does not answer.
    int diskWorkBoundMs = 15000;
    // The program is stopping: the waits for the tools end (the tools run on).
    std::function<bool()> stopping;
};

} // namespace zuna

#pragma once

#include "common/DateTime.h"
#include "common/uLauncherCommun.h"

#include <QString>
#include <QStringList>

namespace zuna {

// The supervisor's state: what the passes fill in and the cycle and the jobs read and write.
// The main window owns one; the cycle, the jobs and the passes' display steps work on it
// through its plain members, on the main thread only.
struct TSupervisorState {
    // Moment the main window was created; base of the uptime.
    TDateTime FStartTime = 0;
    // The information window is open.
    bool LOCKINFO = false;
    // Product version of the base.
    QString VersionDB;
    // The base's parameter rows, copied from the first database pass that got through.
    TGENPARAM PARAM_11_60;
    TGENPARAM PARAM_81_1;
    TGENPARAM PARAM_60_1;
    TGENPARAM PARAM_60_3;
    TGENPARAM PARAM_60_6;
    TGENPARAM PARAM_60_8;
    TGENPARAM PARAM_3_36;
    TGENPARAM PARAM_9_414;
    // Size of the database file in megabytes, rounded up (every system pass).
    qint32 Base0Size = 0;
    // Moment the launcher last launched the backup/restore tool, 0 before.
    TDateTime BRDernier = 0;
    // How many times the launcher has launched the backup/restore tool in this run: a system
    // pass made before the last launch may have looked before the tool was there.
    quint64 BackRestLaunches = 0;
    QString BasNOMPOURNOUS;
    // No database pass has got through yet (identity and parameters still to be read).
    bool FDBFirstPass = true;
    // No system pass has reported yet.
    bool FTimerFirstPass = true;
    // The base's identity; the GUID is the reference of every log record.
    QString BasGUID;
    QString BASID;
    QString BasMAGID;
    bool IsBaseProd = false;
    // Day number of the last daily size and space report, 0 before.
    qint32 FDateLastBaseSizesArchivage = 0;
    // Last launch attempt of the grand-totals closing tool.
    TDateTime FLastCGT = 0;
    // Backup/restore schedule (from every database pass) and the verification's derived from it.
    TPlanifTime BackupTime;
    TPlanifTime VerifTime;
    // A backup/restore run has ended and its follow-up is due.
    bool BackRestEnd = false;
    TRunFlag BackRestRunning = kRunUnknown;
    // The replication engine's log file, empty until the first system pass.
    QString ZunaLog;
    TRunFlag ZUNARunning = kRunUnknown;
    TRunFlag VerifRunning = kRunNo;
    // The planned backup/restore for which the launcher stopped the replication service, 0 when
    // it has not stopped it: if the tool could not be launched in that window, the service is
    // started again when the window closes.
    TDateTime ZunaStoppedFor = 0;
    // What the last system pass could not measure or reach on the disk tile (mount points with
    // why), and the replication service's configuration error it last logged: records are made
    // at their changes only, not at every pass.
    QStringList DisksNotMeasured;
    QString ZunaConfigErrorLogged;
    // Why the session's start entry could not be written, as last logged.
    QString AutostartErrorLogged;
};

} // namespace zuna

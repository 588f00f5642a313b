#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zuna::platform {

// One process as the launcher sees it, read from /proc. Sizes are in bytes, times in 100 ns
// units (the units the system queries report in).
struct ProcessInfo {
    qint64 pid = 0;
    qint64 parentPid = 0;
    // The executable's file name: the base name of /proc/PID/exe; for a script run through an
    // interpreter, the script's file name (its comm, completed from the command line where the
    // kernel cut it at 15 characters).
    QString name;
    QString executablePath; // empty when it cannot be read
    QString commandLine;    // arguments joined by blanks
    QString comm;           // the kernel's name of the process (at most 15 characters)
    QChar state;            // stat's state letter (R, S, D, T...)
    int threadCount = 0;
    int priority = 0; // the kernel's priority field of stat
    quint64 virtualSize = 0;
    quint64 peakVirtualSize = 0;
    quint64 workingSetSize = 0; // resident set
    quint64 peakWorkingSetSize = 0;
    quint64 workingSetPrivate = 0; // RssAnon
    quint64 pageFileUsage = 0;     // private writable memory (VmData + VmStk), the commit charge
    quint64 peakPageFileUsage = 0; // Linux keeps no peak of it: the current value
    quint64 userTime100ns = 0;
    quint64 kernelTime100ns = 0;
    quint64 writeOperationCount = 0; // syscw of io, 0 when unreadable
    quint64 handleCount = 0;         // entries of fd/, 0 when unreadable
    qint64 startTimeMsSinceBoot = 0;
};

// The process table of the machine, from a /proc folder (a fixture folder in tests). Reading
// tolerates processes that vanish in the middle: they are left out. Ended processes that their
// parent has not collected yet (zombies) no longer run and are left out too.
class ProcessTable {
public:
    explicit ProcessTable(QString procRoot = QStringLiteral("/proc"));

    // Every process, in ascending identifier order.
    QList<ProcessInfo> snapshot() const;
    std::optional<ProcessInfo> process(qint64 pid) const;
    // Clock ticks per second of stat's time fields.
    static long ticksPerSecond();

    const QString& procRoot() const { return m_procRoot; }

private:
    QString m_procRoot;
};

// Ends a process: SIGTERM, or SIGKILL when `force`. True when the signal was delivered.
bool terminateProcess(qint64 pid, bool force);

} // namespace zuna::platform

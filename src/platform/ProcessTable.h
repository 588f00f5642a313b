#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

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
    // The account that started it (status's real Uid); nothing when it cannot be read.
    std::optional<quint32> uid;
};

// The process runs under this program's account or root: a program of the product's that the
// launcher starts is its own only then; any local account may start one of the same name.
bool ofThisAccountOrRoot(const ProcessInfo& process);

// A first look at a process: its comm and its program link's base name (empty when it cannot be
// read), enough to leave a process of another name without reading anything else of it.
struct ProcessFirstLook {
    static constexpr int kCommLength = 15; // the kernel keeps at most this much of a name
    char comm[kCommLength + 2] = {};
    int commLength = 0;
    char exe[256] = {};
    int exeLength = 0;
};

// First looks at every process of the table, taken once for a series of look-ups by name (the
// programs of one system pass): each look-up then reads only the processes that may bear its
// name. A process started after the looks is not seen by those look-ups.
class ProcessFirstLooks {
public:
    qsizetype size() const { return qsizetype(m_looks.size()); }

private:
    friend class ProcessTable;
    // By identifier, ascending; nothing for a process that could not be looked at so (it is
    // read in full by every look-up).
    std::vector<std::pair<qint64, std::optional<ProcessFirstLook>>> m_looks;
};

// Which processes a reading of the table is about, and which of their costly parts it needs.
// A process whose name cannot be the one asked for is left after a look at its stat and its
// program link: nothing else of it is read.
struct ProcessSelection {
    // Only the processes of this name (letter case ignored); every process when empty.
    QString name;
    // The write count of io and the entries of fd/, read only when asked for (0 otherwise).
    bool writeCount = true;
    bool handleCount = true;
    // With a name: first looks taken earlier of the same table, instead of new ones. Not owned.
    const ProcessFirstLooks* firstLooks = nullptr;
};

// The processes of a few names (the programs one system pass looks for), taken in one walk of
// the process table: each process is looked at once, by its comm and its program link, and only
// one that may bear one of the names is read, right then, once and in full (io and fd/ included).
// A process started after the walk is not in it.
class WatchedProcesses {
public:
    // Whether the walk looked for that name (letter case ignored).
    bool watches(const QString& name) const;
    // The processes of that name (letter case ignored), in ascending identifier order.
    QList<ProcessInfo> named(const QString& name) const;
    // The process of that identifier among those read, or null.
    const ProcessInfo* find(qint64 pid) const;
    // Every process read: those of the names, in ascending identifier order.
    const QList<ProcessInfo>& processes() const { return m_processes; }
    // The machine's uptime, read right after the walk (the moment of the processes' times);
    // empty when it cannot be read.
    std::optional<double> uptimeSeconds() const { return m_uptime; }
    // How many processes the walk looked at.
    qsizetype lookedAt() const { return m_lookedAt; }

private:
    friend class ProcessTable;
    QStringList m_names;
    QList<ProcessInfo> m_processes;
    std::optional<double> m_uptime;
    qsizetype m_lookedAt = 0;
};

// The process table of the machine, from a /proc folder (a fixture folder in tests). Reading
// tolerates processes that vanish in the middle: they are left out. Ended processes that their
// parent has not collected yet (zombies) no longer run and are left out too.
class ProcessTable {
public:
    explicit ProcessTable(QString procRoot = QStringLiteral("/proc"));

    // Every process, in ascending identifier order.
    QList<ProcessInfo> snapshot() const;
    // The processes of a selection, in ascending identifier order; nothing when the process
    // folder cannot be listed (which is not the same as no such process).
    std::optional<QList<ProcessInfo>> snapshot(const ProcessSelection& selection) const;
    std::optional<ProcessInfo> process(qint64 pid) const;
    // First looks at every process, for a series of look-ups by name; nothing when the process
    // folder cannot be listed.
    std::optional<ProcessFirstLooks> firstLooks() const;
    // The processes of these names, in one walk of the table; of the names also in
    // `ownNames`, only the processes of this account or root (ofThisAccountOrRoot). Nothing
    // when the process folder cannot be listed.
    std::optional<WatchedProcesses> watched(const QStringList& names,
                                            const QStringList& ownNames = {}) const;
    // The process when it runs and belongs to the selection.
    std::optional<ProcessInfo> process(qint64 pid, const ProcessSelection& selection) const;
    // Clock ticks per second of stat's time fields.
    static long ticksPerSecond();

    const QString& procRoot() const { return m_procRoot; }

private:
    QString m_procRoot;
};

// Ends a process: SIGTERM, or SIGKILL when `force`. True when the signal was delivered.
bool terminateProcess(qint64 pid, bool force);

} // namespace zuna::platform

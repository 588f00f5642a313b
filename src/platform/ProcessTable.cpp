#include "platform/ProcessTable.h"

#include "platform/ProcFiles.h"
#include "platform/ProgramFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <limits>
#include <optional>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace zuna::platform {

namespace {

// The kernel keeps at most 15 characters of a program's name in comm.
constexpr int kCommLength = 15;

// Largest counts of stat that convert without overflow: times in ticks become 100 ns units,
// the start time becomes milliseconds in a signed 64-bit value.
constexpr quint64 kMaxTimeTicks = std::numeric_limits<quint64>::max() / 10'000'000ULL;
constexpr quint64 kMaxStartTicks = std::numeric_limits<qint64>::max() / 1000;
// Largest size in kB of status that converts to bytes.
constexpr quint64 kMaxKb = std::numeric_limits<quint64>::max() / 1024;

QString readLink(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(name.constData(), target.data(), target.size());
    if (length <= 0)
        return {};
    target.truncate(length);
    QString result = QFile::decodeName(target);
    // A program whose file was replaced or removed while it runs.
    const QLatin1String deleted(" (deleted)");
    if (result.endsWith(deleted))
        result.chop(deleted.size());
    return result;
}

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The value in kB of one "Key:  123 kB" line of status, in bytes; 0 when absent.
quint64 statusKb(const QByteArray& status, const char* key) {
    const QByteArray wanted = QByteArray(key) + ':';
    qsizetype at = 0;
    while (at < status.size()) {
        qsizetype end = status.indexOf('\n', at);
        if (end < 0)
            end = status.size();
        if (status.mid(at, wanted.size()) == wanted) {
            const QByteArray value =
                status.mid(at + wanted.size(), end - at - wanted.size()).trimmed();
            const qsizetype blank = value.indexOf(' ');
            return parseProcNumber(blank < 0 ? value : value.left(blank), kMaxKb).value_or(0) *
                   1024;
        }
        at = end + 1;
    }
    return 0;
}

quint64 ioValue(const QByteArray& io, const char* key) {
    const QByteArray wanted = QByteArray(key) + ": ";
    for (const QByteArray& line : io.split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().toULongLong();
    }
    return 0;
}

quint64 countEntries(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    DIR* dir = ::opendir(name.constData());
    if (!dir)
        return 0;
    quint64 count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

// The argument whose file name is `comm`, or begins with it when the kernel may have cut it;
// empty when none is.
QString argumentNamed(const QString& comm, const QStringList& arguments, int from) {
    if (comm.isEmpty())
        return {};
    for (int i = from; i < arguments.size(); ++i) {
        const QString name = baseName(arguments.at(i));
        if (name == comm || (comm.size() == kCommLength && name.startsWith(comm)))
            return name;
    }
    return {};
}

// The name the launcher knows a process by. A program is named by its executable file; a script
// started through its interpreter is named by the script (the kernel names it so in comm, while
// exe is the interpreter); the command line completes a comm the kernel cut.
QString processName(const QString& executablePath, const QString& comm,
                    const QStringList& arguments) {
    const QString exeName = baseName(executablePath);
    if (exeName.isEmpty()) {
        // No right to read the link, or no program file (kernel threads).
        const QString completed = argumentNamed(comm, arguments, 0);
        return completed.isEmpty() ? comm : completed;
    }
    if (exeName.left(kCommLength) == comm)
        return exeName;
    // argv[0] is the interpreter; the script comes after its options.
    const QString script = argumentNamed(comm, arguments, 1);
    return script.isEmpty() ? exeName : script;
}

quint64 ticksTo100ns(quint64 ticks) {
    return ticks * 10'000'000ULL / static_cast<quint64>(ProcessTable::ticksPerSecond());
}

std::optional<ProcessInfo> readProcess(const QString& procRoot, qint64 pid) {
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/');
    const std::optional<QByteArray> stat = readProcFile(folder + QStringLiteral("stat"));
    if (!stat)
        return std::nullopt;
    // The name in brackets may hold blanks and brackets itself: the fields follow the last ")".
    const qsizetype open = stat->indexOf('(');
    const qsizetype close = stat->lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    // fields[0] is stat's third field (the state); field n of stat is fields[n - 3].
    if (fields.size() < 22)
        return std::nullopt;
    const auto field = [&fields](int number) {
        return fields.at(number - 3);
    };
    const char state = field(3).isEmpty() ? '?' : field(3).at(0);
    // An ended process that its parent has not collected yet no longer runs.
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::nullopt;
    // A field that is no number, or a count no kernel writes, makes the stat unreadable.
    const auto parentPid = parseProcNumber(field(4), std::numeric_limits<qint64>::max());
    bool priorityRead = false;
    const int priority = field(18).toInt(&priorityRead);
    const auto threads = parseProcNumber(field(20), std::numeric_limits<int>::max());
    const auto userTicks = parseProcNumber(field(14), kMaxTimeTicks);
    const auto kernelTicks = parseProcNumber(field(15), kMaxTimeTicks);
    const auto startTicks = parseProcNumber(field(22), kMaxStartTicks);
    if (!parentPid || !priorityRead || !threads || !userTicks || !kernelTicks || !startTicks)
        return std::nullopt;

    const std::optional<QByteArray> status = readProcFile(folder + QStringLiteral("status"));
    if (!status)
        return std::nullopt;
    const QByteArray cmdline =
        readProcFile(folder + QStringLiteral("cmdline")).value_or(QByteArray());

    ProcessInfo info;
    info.pid = pid;
    info.comm = QString::fromUtf8(stat->mid(open + 1, close - open - 1));
    info.state = QLatin1Char(state);
    info.parentPid = static_cast<qint64>(*parentPid);
    info.priority = priority;
    info.threadCount = static_cast<int>(*threads);
    info.userTime100ns = ticksTo100ns(*userTicks);
    info.kernelTime100ns = ticksTo100ns(*kernelTicks);
    info.startTimeMsSinceBoot = static_cast<qint64>(
        *startTicks * 1000ULL / static_cast<quint64>(ProcessTable::ticksPerSecond()));

    QStringList arguments;
    for (const QByteArray& argument : cmdline.split('\0'))
        arguments.append(QFile::decodeName(argument));
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    info.commandLine = arguments.join(QLatin1Char(' '));
    info.executablePath = readLink(folder + QStringLiteral("exe"));
    info.name = processName(info.executablePath, info.comm, arguments);

    info.virtualSize = statusKb(*status, "VmSize");
    info.peakVirtualSize = statusKb(*status, "VmPeak");
    info.workingSetSize = statusKb(*status, "VmRSS");
    info.peakWorkingSetSize = statusKb(*status, "VmHWM");
    info.workingSetPrivate = statusKb(*status, "RssAnon");
    info.pageFileUsage = statusKb(*status, "VmData") + statusKb(*status, "VmStk");
    // Linux keeps no peak of it.
    info.peakPageFileUsage = info.pageFileUsage;

    if (const auto io = readProcFile(folder + QStringLiteral("io")))
        info.writeOperationCount = ioValue(*io, "syscw");
    info.handleCount = countEntries(folder + QStringLiteral("fd"));
    return info;
}

} // namespace

ProcessTable::ProcessTable(QString procRoot)
    : m_procRoot(withoutTrailingSeparator(procRoot)) {}

QList<ProcessInfo> ProcessTable::snapshot() const {
    QList<qint64> pids;
    const QByteArray rootName = QFile::encodeName(m_procRoot);
    if (DIR* dir = ::opendir(rootName.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            // A process's folder is named by its identifier as the kernel writes it: "042" or
            // "+42" beside "42" would be the same process twice.
            const QByteArray name(entry->d_name);
            const auto pid = parseProcNumber(name, std::numeric_limits<qint64>::max());
            if (pid && *pid > 0 && !name.startsWith('0'))
                pids.append(static_cast<qint64>(*pid));
        }
        ::closedir(dir);
    }
    std::sort(pids.begin(), pids.end());
    QList<ProcessInfo> processes;
    processes.reserve(pids.size());
    for (qint64 pid : std::as_const(pids)) {
        if (auto info = readProcess(m_procRoot, pid))
            processes.append(std::move(*info));
    }
    return processes;
}

std::optional<ProcessInfo> ProcessTable::process(qint64 pid) const {
    if (pid <= 0)
        return std::nullopt;
    return readProcess(m_procRoot, pid);
}

long ProcessTable::ticksPerSecond() {
    static const long ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100L;
    }();
    return ticks;
}

bool terminateProcess(qint64 pid, bool force) {
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0;
}

} // namespace zuna::platform

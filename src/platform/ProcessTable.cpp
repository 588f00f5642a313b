#include "platform/ProcessTable.h"

#include "platform/ProcFiles.h"
#include "platform/ProgramFiles.h"
#include "platform/SystemInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace zuna::platform {

namespace {

// The kernel keeps at most 15 characters of a program's name in comm.
constexpr int kCommLength = ProcessFirstLook::kCommLength;

// Largest counts of stat that convert without overflow: times in ticks become 100 ns units,
// the start time becomes milliseconds in a signed 64-bit value.
constexpr quint64 kMaxTimeTicks = std::numeric_limits<quint64>::max() / 10'000'000ULL;
constexpr quint64 kMaxStartTicks = std::numeric_limits<qint64>::max() / 1000;
// Largest size in kB of status that converts to bytes.
constexpr quint64 kMaxKb = std::numeric_limits<quint64>::max() / 1024;

// The size of a link's target read at once: a path longer than this is cut, as the kernel's own
// d_path limit (a page) makes it anyway.
constexpr std::size_t kLinkSize = 4096;

// A program link's target as read: its bytes, less the mark of a program whose file was
// replaced or removed while it runs.
QString linkText(const char* bytes, ssize_t length) {
    if (length <= 0)
        return {};
    QString result = QFile::decodeName(QByteArray(bytes, length));
    const QLatin1String deleted(" (deleted)");
    if (result.endsWith(deleted))
        result.chop(deleted.size());
    return result;
}

QString readLink(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    char target[kLinkSize];
    return linkText(target, ::readlink(name.constData(), target, sizeof target));
}

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The first word of the value of one "Key:  value ..." line of status (words are separated by
// blanks or tabs); nothing when the line is absent.
std::optional<QByteArray> statusWord(const QByteArray& status, const char* key) {
    const QByteArray wanted = QByteArray(key) + ':';
    qsizetype at = 0;
    while (at < status.size()) {
        qsizetype end = status.indexOf('\n', at);
        if (end < 0)
            end = status.size();
        if (status.mid(at, wanted.size()) == wanted) {
            const QByteArray value =
                status.mid(at + wanted.size(), end - at - wanted.size()).simplified();
            const qsizetype blank = value.indexOf(' ');
            return blank < 0 ? value : value.left(blank);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The value in kB of one "Key:  123 kB" line of status, in bytes; 0 when absent.
quint64 statusKb(const QByteArray& status, const char* key) {
    const std::optional<QByteArray> value = statusWord(status, key);
    return value ? parseProcNumber(*value, kMaxKb).value_or(0) * 1024 : 0;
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

// Whether a process of that comm and program file can bear the name `wanted`, before its command
// line is read: its name is either the program file's (the link's base name) or begins with its
// comm (a comm the kernel cut is completed from the command line, otherwise it is the name).
bool mayBeNamed(const QString& wanted, const QString& comm, const QString& exeName) {
    if (wanted.compare(exeName, Qt::CaseInsensitive) == 0)
        return true;
    if (comm.isEmpty())
        return false;
    if (comm.size() < kCommLength)
        return wanted.compare(comm, Qt::CaseInsensitive) == 0;
    return QStringView(wanted).left(comm.size()).compare(comm, Qt::CaseInsensitive) == 0;
}

// The name asked for, ready for a quick look at every process of the machine.
class WantedName {
public:
    explicit WantedName(const QString& name)
        : m_text(name)
        , m_utf8(name.toUtf8()) {
        m_ascii = std::all_of(m_utf8.begin(), m_utf8.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }

    // The name is these bytes, letter case aside.
    bool is(const char* bytes, qsizetype length) const {
        if (m_ascii)
            return length == m_utf8.size() && qstrnicmp(bytes, m_utf8.constData(), length) == 0;
        return QString::fromUtf8(bytes, length).compare(m_text, Qt::CaseInsensitive) == 0;
    }
    // The name begins with these bytes, letter case aside.
    bool beginsWith(const char* bytes, qsizetype length) const {
        if (m_ascii)
            return length <= m_utf8.size() && qstrnicmp(bytes, m_utf8.constData(), length) == 0;
        const QString start = QString::fromUtf8(bytes, length);
        return QStringView(m_text).left(start.size()).compare(start, Qt::CaseInsensitive) == 0;
    }

private:
    QString m_text;
    QByteArray m_utf8;
    bool m_ascii = true;
};

// A program link's whole target as a first look read it.
struct LinkBuffer {
    char bytes[kLinkSize];
    ssize_t length = 0;
};

// A first look at one process of the folder `procFd`: its comm and its program link's base name,
// which cost the kernel little, read without a single allocation; with `link`, the link's whole
// target is kept there. False when the comm cannot be read (the process has gone, or the folder
// is no real /proc).
bool lookAt(int procFd, const char* pid, ProcessFirstLook& look, LinkBuffer* link = nullptr) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/comm", pid);
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t commLength = ::read(fd, look.comm, sizeof look.comm);
    ::close(fd);
    if (commLength <= 0)
        return false;
    look.commLength = int(commLength);
    if (look.comm[look.commLength - 1] == '\n')
        --look.commLength;

    std::snprintf(path, sizeof path, "%s/exe", pid);
    LinkBuffer own;
    LinkBuffer& target = link ? *link : own;
    target.length = ::readlinkat(procFd, path, target.bytes, sizeof target.bytes);
    look.exeLength = 0;
    ssize_t linkLength = target.length;
    if (linkLength > 0) {
        const char* const bytes = target.bytes;
        constexpr char kDeleted[] = " (deleted)";
        constexpr ssize_t kDeletedLength = sizeof kDeleted - 1;
        if (linkLength > kDeletedLength &&
            std::memcmp(bytes + linkLength - kDeletedLength, kDeleted, kDeletedLength) == 0)
            linkLength -= kDeletedLength;
        const char* slash = static_cast<const char*>(::memrchr(bytes, '/', size_t(linkLength)));
        const char* base = slash ? slash + 1 : bytes;
        const ssize_t baseLength = std::min<ssize_t>(linkLength - (base - bytes), sizeof look.exe);
        std::memcpy(look.exe, base, size_t(baseLength));
        look.exeLength = int(baseLength);
    }
    return true;
}

// Calls visit(folder's descriptor, process folder's name, identifier) for each process folder
// of a /proc folder; false when it cannot be listed.
template <typename Visit>
bool forEachProcessFolder(const QString& procRoot, Visit visit) {
    const QByteArray rootName = QFile::encodeName(procRoot);
    DIR* dir = ::opendir(rootName.constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        // A process's folder is named by its identifier as the kernel writes it: "042" or "+42"
        // beside "42" would be the same process twice.
        const QByteArrayView name(entry->d_name);
        const auto pid = parseProcNumber(name, std::numeric_limits<qint64>::max());
        if (pid && *pid > 0 && !name.startsWith('0'))
            visit(::dirfd(dir), entry->d_name, static_cast<qint64>(*pid));
    }
    ::closedir(dir);
    return true;
}

// Whether the process of a first look may bear the name asked for (see mayBeNamed).
bool mayBeNamed(const WantedName& wanted, const ProcessFirstLook& look) {
    if (look.exeLength > 0 && wanted.is(look.exe, look.exeLength))
        return true;
    if (look.commLength < kCommLength)
        return wanted.is(look.comm, look.commLength);
    return wanted.beginsWith(look.comm, look.commLength);
}

// What readProcess reads: the processes of one of these names (letter case ignored; every
// process when there is none), with the costly parts asked for.
struct ReadRequest {
    QStringList names;
    bool writeCount = true;
    bool handleCount = true;

    explicit ReadRequest(const ProcessSelection& selection)
        : writeCount(selection.writeCount)
        , handleCount(selection.handleCount) {
        if (!selection.name.isEmpty())
            names.append(selection.name);
    }
    explicit ReadRequest(QStringList wanted)
        : names(std::move(wanted)) {}

    bool mayBe(const QString& comm, const QString& exeName) const {
        return names.isEmpty() || std::any_of(names.begin(), names.end(), [&](const QString& n) {
                   return mayBeNamed(n, comm, exeName);
               });
    }
    bool is(const QString& name) const {
        return names.isEmpty() || std::any_of(names.begin(), names.end(), [&](const QString& n) {
                   return name.compare(n, Qt::CaseInsensitive) == 0;
               });
    }
};

// The process `pid` read in full when it belongs to the request. `executablePath`: its program
// link as a first look just read it, not read again.
std::optional<ProcessInfo> readProcess(const QString& procRoot, qint64 pid,
                                       const ReadRequest& request,
                                       const QString* executablePath = nullptr) {
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/');
    const std::optional<QByteArray> stat = readProcFile(folder + QStringLiteral("stat"));
    if (!stat)
        return std::nullopt;
    // The name in brackets may hold blanks and brackets itself: the fields follow the last ")".
    const qsizetype open = stat->indexOf('(');
    const qsizetype close = stat->lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // The state letter comes right after the name.
    const QByteArray rest = stat->mid(close + 1).trimmed();
    const char state = rest.isEmpty() ? '?' : rest.at(0);
    // An ended process that its parent has not collected yet no longer runs.
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::nullopt;

    // The name first: a process of another name is left before anything else of it is read.
    const QString comm = QString::fromUtf8(stat->mid(open + 1, close - open - 1));
    const QString link =
        executablePath ? *executablePath : readLink(folder + QStringLiteral("exe"));
    if (!request.mayBe(comm, baseName(link)))
        return std::nullopt;
    const QByteArray cmdline =
        readProcFile(folder + QStringLiteral("cmdline")).value_or(QByteArray());
    QStringList arguments;
    for (const QByteArray& argument : cmdline.split('\0'))
        arguments.append(QFile::decodeName(argument));
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    const QString name = processName(link, comm, arguments);
    if (!request.is(name))
        return std::nullopt;

    const QList<QByteArray> fields = rest.simplified().split(' ');
    // fields[0] is stat's third field (the state); field n of stat is fields[n - 3].
    if (fields.size() < 22)
        return std::nullopt;
    const auto field = [&fields](int number) {
        return fields.at(number - 3);
    };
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

    ProcessInfo info;
    info.pid = pid;
    info.comm = comm;
    info.state = QLatin1Char(state);
    info.parentPid = static_cast<qint64>(*parentPid);
    info.priority = priority;
    info.threadCount = static_cast<int>(*threads);
    info.userTime100ns = ticksTo100ns(*userTicks);
    info.kernelTime100ns = ticksTo100ns(*kernelTicks);
    info.startTimeMsSinceBoot = static_cast<qint64>(
        *startTicks * 1000ULL / static_cast<quint64>(ProcessTable::ticksPerSecond()));

    info.commandLine = arguments.join(QLatin1Char(' '));
    info.executablePath = link;
    info.name = name;

    info.virtualSize = statusKb(*status, "VmSize");
    info.peakVirtualSize = statusKb(*status, "VmPeak");
    info.workingSetSize = statusKb(*status, "VmRSS");
    info.peakWorkingSetSize = statusKb(*status, "VmHWM");
    info.workingSetPrivate = statusKb(*status, "RssAnon");
    info.pageFileUsage = statusKb(*status, "VmData") + statusKb(*status, "VmStk");
    // The real user of the four the line gives.
    if (const auto uid = statusWord(*status, "Uid")) {
        if (const auto value = parseProcNumber(*uid, std::numeric_limits<quint32>::max()))
            info.uid = static_cast<quint32>(*value);
    }
    // Linux keeps no peak of it.
    info.peakPageFileUsage = info.pageFileUsage;

    if (request.writeCount) {
        if (const auto io = readProcFile(folder + QStringLiteral("io")))
            info.writeOperationCount = ioValue(*io, "syscw");
    }
    if (request.handleCount)
        info.handleCount = countEntries(folder + QStringLiteral("fd"));
    return info;
}

} // namespace

ProcessTable::ProcessTable(QString procRoot)
    : m_procRoot(withoutTrailingSeparator(procRoot)) {}

QList<ProcessInfo> ProcessTable::snapshot() const {
    return snapshot(ProcessSelection{}).value_or(QList<ProcessInfo>());
}

std::optional<QList<ProcessInfo>> ProcessTable::snapshot(const ProcessSelection& selection) const {
    QList<qint64> pids;
    const std::optional<WantedName> wanted =
        selection.name.isEmpty() ? std::nullopt : std::optional<WantedName>(selection.name);
    if (wanted && selection.firstLooks) {
        // The looks taken once for a series of look-ups: no need to list the folder again.
        for (const auto& [pid, look] : selection.firstLooks->m_looks) {
            if (!look || mayBeNamed(*wanted, *look))
                pids.append(pid);
        }
    } else {
        ProcessFirstLook look;
        const bool listed =
            forEachProcessFolder(m_procRoot, [&](int procFd, const char* folder, qint64 pid) {
                // Looking for one name: most processes are left after a first look. One that
                // cannot be looked at so is read in full, which decides.
                if (wanted && lookAt(procFd, folder, look) && !mayBeNamed(*wanted, look))
                    return;
                pids.append(pid);
            });
        if (!listed)
            return std::nullopt;
        std::sort(pids.begin(), pids.end());
    }
    QList<ProcessInfo> processes;
    if (selection.name.isEmpty())
        processes.reserve(pids.size());
    const ReadRequest request(selection);
    for (qint64 pid : std::as_const(pids)) {
        if (auto info = readProcess(m_procRoot, pid, request))
            processes.append(std::move(*info));
    }
    return processes;
}

std::optional<ProcessFirstLooks> ProcessTable::firstLooks() const {
    ProcessFirstLooks looks;
    ProcessFirstLook look;
    const bool listed =
        forEachProcessFolder(m_procRoot, [&](int procFd, const char* folder, qint64 pid) {
            if (lookAt(procFd, folder, look))
                looks.m_looks.emplace_back(pid, look);
            else
                looks.m_looks.emplace_back(pid, std::nullopt);
        });
    if (!listed)
        return std::nullopt;
    std::sort(looks.m_looks.begin(), looks.m_looks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return looks;
}

bool ofThisAccountOrRoot(const ProcessInfo& process) {
    return process.uid && (*process.uid == 0 || *process.uid == ::getuid());
}

std::optional<WatchedProcesses> ProcessTable::watched(const QStringList& names,
                                                      const QStringList& ownNames) const {
    WatchedProcesses watched;
    const auto own = [&ownNames](const QString& name) {
        return std::any_of(ownNames.begin(), ownNames.end(), [&name](const QString& wanted) {
            return wanted.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    std::vector<WantedName> wanted;
    for (const QString& name : names) {
        if (!name.isEmpty() && !watched.watches(name)) {
            watched.m_names.append(name);
            wanted.emplace_back(name);
        }
    }
    // Read in full right after its look, so that both see the same program.
    const ReadRequest request(watched.m_names);
    ProcessFirstLook look;
    LinkBuffer link;
    const bool listed =
        forEachProcessFolder(m_procRoot, [&](int procFd, const char* folder, qint64 pid) {
            ++watched.m_lookedAt;
            if (wanted.empty())
                return;
            const bool looked = lookAt(procFd, folder, look, &link);
            // One that cannot be looked at so is read in full, which decides.
            if (looked && std::none_of(wanted.begin(), wanted.end(),
                                       [&](const WantedName& w) { return mayBeNamed(w, look); }))
                return;
            const QString path = looked ? linkText(link.bytes, link.length) : QString();
            auto info = readProcess(m_procRoot, pid, request, looked ? &path : nullptr);
            if (info && (!own(info->name) || ofThisAccountOrRoot(*info)))
                watched.m_processes.append(std::move(*info));
        });
    if (!listed)
        return std::nullopt;
    std::sort(watched.m_processes.begin(), watched.m_processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    watched.m_uptime = SystemInfo(m_procRoot).uptimeSeconds();
    return watched;
}

bool WatchedProcesses::watches(const QString& name) const {
    return std::any_of(m_names.begin(), m_names.end(), [&name](const QString& watched) {
        return watched.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QList<ProcessInfo> WatchedProcesses::named(const QString& name) const {
    QList<ProcessInfo> processes;
    for (const ProcessInfo& info : m_processes) {
        if (info.name.compare(name, Qt::CaseInsensitive) == 0)
            processes.append(info);
    }
    return processes;
}

const ProcessInfo* WatchedProcesses::find(qint64 pid) const {
    const auto found = std::lower_bound(
        m_processes.begin(), m_processes.end(), pid,
        [](const ProcessInfo& info, qint64 wantedPid) { return info.pid < wantedPid; });
    return found != m_processes.end() && found->pid == pid ? &*found : nullptr;
}

std::optional<ProcessInfo> ProcessTable::process(qint64 pid) const {
    return process(pid, ProcessSelection{});
}

std::optional<ProcessInfo> ProcessTable::process(qint64 pid,
                                                 const ProcessSelection& selection) const {
    if (pid <= 0)
        return std::nullopt;
    return readProcess(m_procRoot, pid, ReadRequest(selection));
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

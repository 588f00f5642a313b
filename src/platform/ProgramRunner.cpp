#include "platform/ProgramRunner.h"

#include "common/Clock.h"
#include "platform/SystemError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace zuna::platform {

namespace {

int decodeStatus(int status) {
    if (WIFEXITED(status))
        return static_cast<qint8>(static_cast<quint8>(WEXITSTATUS(status)));
    return -1;
}

// Through the system call: the C library's declaration lacks C linkage in some versions.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

bool separatesArguments(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Collects the children the launcher started and no longer waits for, so that none is left a
// zombie, with one thread for all of them. The thread sleeps in poll() on the children's process
// descriptors and on a wake-up descriptor, so it costs nothing while nothing ends. Without
// process descriptors it looks once a second. Process-wide by nature: children belong to the
// process.
class ChildReaper {
public:
    static ChildReaper& instance() {
        static ChildReaper reaper;
        return reaper;
    }

    // Takes the child and its descriptor (-1 when it has none); the reaper closes it.
    void adopt(pid_t pid, int pidfd) {
        if (pidfd < 0)
            pidfd = openPidfd(pid);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_children.push_back({pid, pidfd});
            if (!m_thread.joinable())
                m_thread = std::thread([this] { loop(); });
        }
        wake();
    }

    ~ChildReaper() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        for (const Child& child : m_children) {
            if (child.pidfd >= 0)
                ::close(child.pidfd);
        }
        if (m_wake >= 0)
            ::close(m_wake);
    }

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

private:
    struct Child {
        pid_t pid;
        int pidfd;
    };

    ChildReaper()
        : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void wake() {
        if (m_wake >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        }
    }

    // Collects every adopted child that has ended; true when some child has no descriptor.
    bool collectEnded(std::vector<pollfd>& watched) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        bool blind = false;
        for (auto it = m_children.begin(); it != m_children.end();) {
            pid_t got = 0;
            int status = 0;
            do {
                got = ::waitpid(it->pid, &status, WNOHANG);
            } while (got < 0 && errno == EINTR);
            if (got != 0) { // ended and collected, or (ECHILD) collected by someone else
                if (it->pidfd >= 0)
                    ::close(it->pidfd);
                it = m_children.erase(it);
                continue;
            }
            blind = blind || it->pidfd < 0;
            ++it;
        }
        watched.clear();
        watched.push_back({m_wake, POLLIN, 0});
        for (const Child& child : m_children) {
            if (child.pidfd >= 0)
                watched.push_back({child.pidfd, POLLIN, 0});
        }
        return blind;
    }

    void loop() {
        std::vector<pollfd> watched;
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (m_quit)
                    return;
            }
            const bool blind = collectEnded(watched);
            ::poll(watched.data(), watched.size(), blind ? 1000 : -1);
            quint64 count = 0;
            while (m_wake >= 0 && ::read(m_wake, &count, sizeof count) > 0) {
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Child> m_children;
    std::thread m_thread;
    bool m_quit = false;
    int m_wake = -1;
};

} // namespace

QStringList splitWindowsArguments(const QString& text) {
    // The rules of the Microsoft C runtime: 2n backslashes before a quote give n backslashes
    // and the quote groups; 2n+1 give n backslashes and a literal quote; backslashes elsewhere
    // are literal; inside quotes, a doubled quote gives a literal quote.
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (!quoted && separatesArguments(c)) {
            if (inArgument) {
                arguments.append(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('\\')) {
            qsizetype count = 0;
            while (i < size && text.at(i) == QLatin1Char('\\')) {
                ++count;
                ++i;
            }
            if (i < size && text.at(i) == QLatin1Char('"')) {
                current.append(QString(count / 2, QLatin1Char('\\')));
                if (count % 2 == 1) {
                    current.append(QLatin1Char('"'));
                    ++i;
                }
            } else {
                current.append(QString(count, QLatin1Char('\\')));
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (quoted && i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                current.append(QLatin1Char('"'));
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current.append(c);
        ++i;
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}

RunningProgram::~RunningProgram() {
    release();
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_exitCode(std::exchange(other.m_exitCode, -1))
    , m_ended(std::exchange(other.m_ended, false))
    , m_errorNumber(std::exchange(other.m_errorNumber, 0))
    , m_errorText(std::move(other.m_errorText)) {}

RunningProgram& RunningProgram::operator=(RunningProgram&& other) noexcept {
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, 0);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_exitCode = std::exchange(other.m_exitCode, -1);
        m_ended = std::exchange(other.m_ended, false);
        m_errorNumber = std::exchange(other.m_errorNumber, 0);
        m_errorText = std::move(other.m_errorText);
    }
    return *this;
}

void RunningProgram::release() {
    if (m_pid > 0 && !m_ended && !collect()) {
        // Nobody waits for it any more: the reaper collects it when it ends.
        ChildReaper::instance().adopt(static_cast<pid_t>(m_pid), m_pidfd);
        m_pidfd = -1;
    }
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
        m_pidfd = -1;
    }
    m_pid = 0;
    m_ended = false;
}

namespace {

// Starts a program directly (no shell). `output` and `errors` become its standard output and
// error when not -1. Returns the child's identifier, or 0 with `errorNumber` set.
pid_t spawnProgram(const QString& program, const QStringList& arguments,
                   const QString& workingFolder, int output, int errors, int& errorNumber) {
    errorNumber = 0;
    if (program.trimmed().isEmpty()) {
        errorNumber = ENOENT;
        return 0;
    }
    // The program is found from the launcher's current folder (or PATH for a bare name), not
    // from the working folder the child changes to; the child sees its full path as argv[0].
    QString resolved;
    if (program.contains(QLatin1Char('/'))) {
        resolved = QFileInfo(program).absoluteFilePath();
    } else {
        resolved = QStandardPaths::findExecutable(program);
        if (resolved.isEmpty()) {
            errorNumber = ENOENT;
            return 0;
        }
    }
    const QByteArray path = QFile::encodeName(resolved);

    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(static_cast<size_t>(arguments.size()) + 1);
    argumentBytes.push_back(path);
    for (const QString& argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    argv.reserve(argumentBytes.size() + 1);
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    const QByteArray folder = QFile::encodeName(workingFolder);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // Nothing of the launcher's own (lock file, sockets) goes to the tools.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int result =
        ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        errorNumber = result;
        return 0;
    }
    return pid;
}

// A pipe whose ends are closed with the object.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ends[0] = ends[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool isOpen() const { return ends[0] >= 0; }
    void closeEnd(int end) {
        if (ends[end] >= 0) {
            ::close(ends[end]);
            ends[end] = -1;
        }
    }
};

} // namespace

bool RunningProgram::start(const QString& program, const QStringList& arguments,
                           const QString& workingFolder) {
    release();
    m_exitCode = -1;
    m_errorNumber = 0;
    m_errorText.clear();
    const pid_t pid = spawnProgram(program, arguments, workingFolder, -1, -1, m_errorNumber);
    if (pid <= 0) {
        m_errorText = errnoText(m_errorNumber);
        return false;
    }
    m_pid = pid;
    m_ended = false;
    return true;
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    ProgramRun run;
    Pipe output;
    Pipe errors;
    if (!output.isOpen() || !errors.isOpen()) {
        run.errorText = errnoText(errno);
        return run;
    }
    int errorNumber = 0;
    const pid_t pid =
        spawnProgram(program, arguments, QString(), output.ends[1], errors.ends[1], errorNumber);
    output.closeEnd(1);
    errors.closeEnd(1);
    if (pid <= 0) {
        run.errorText = errnoText(errorNumber);
        return run;
    }
    run.started = true;
    RunningProgram child;
    child.adopt(pid);

    // Both streams are read as they come, so that a program that writes much never blocks.
    QElapsedTimer elapsed;
    elapsed.start();
    pollfd watched[2] = {{output.ends[0], POLLIN, 0}, {errors.ends[0], POLLIN, 0}};
    QByteArray* texts[2] = {&run.output, &run.errors};
    int open = 2;
    while (open > 0) {
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (left <= 0) {
            run.timedOut = true;
            break;
        }
        const int ready = ::poll(watched, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                watched[i].fd = -1; // ended (or broken): no more from it
                --open;
            }
        }
    }
    if (run.timedOut) {
        child.terminate(true);
        child.waitForEnd(1000);
        return run;
    }
    const qint64 left = std::max<qint64>(timeoutMs - elapsed.elapsed(), 0);
    if (!child.waitForEnd(static_cast<int>(left))) {
        run.timedOut = true;
        child.terminate(true);
        child.waitForEnd(1000);
        return run;
    }
    run.ended = true;
    run.exitCode = child.exitCode();
    return run;
}

void RunningProgram::adopt(qint64 pid) {
    release();
    m_exitCode = -1;
    m_errorNumber = 0;
    m_errorText.clear();
    m_pid = pid;
    m_ended = false;
}

bool RunningProgram::collect() {
    if (m_ended)
        return true;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    // Collected here, or (ECHILD) by someone else: either way it has ended.
    m_exitCode = got > 0 ? decodeStatus(status) : -1;
    m_ended = true;
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
        m_pidfd = -1;
    }
    return true;
}

bool RunningProgram::waitForEnd(int ms) {
    if (!isStarted() || collect())
        return true;
    if (ms <= 0)
        return false;
    if (m_pidfd < 0)
        m_pidfd = openPidfd(static_cast<pid_t>(m_pid));
    if (m_pidfd >= 0) {
        pollfd watched{m_pidfd, POLLIN, 0};
        // An interruption ends the wait early; the caller waits again.
        ::poll(&watched, 1, ms);
        return collect();
    }
    // Without process descriptors (old kernels, filtered system calls): look at short intervals.
    for (int left = ms; left > 0;) {
        const int step = std::min(left, 10);
        clock().sleepMs(step);
        left -= step;
        if (collect())
            return true;
    }
    return false;
}

bool RunningProgram::terminate(bool force) {
    if (!isStarted() || m_ended)
        return false;
    return ::kill(static_cast<pid_t>(m_pid), force ? SIGKILL : SIGTERM) == 0;
}

bool openWithDesktop(const QString& target) {
    RunningProgram opener;
    // Dropping the object leaves xdg-open to run and be collected on its own.
    return opener.start(QStringLiteral("xdg-open"), {target}, QString());
}

} // namespace zuna::platform

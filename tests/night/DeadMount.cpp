#include "DeadMount.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace zuna::test {

namespace {

// Entered while the program has a single thread, before main: a mount namespace is the
// thread's, and threads made later share the one of the thread that made them.
QString enterPrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("cannot have a mount namespace of its own (unshare: %1); the "
                              "dead-mount tests need root")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Nothing mounted here is passed back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private (mount: %1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

const QString g_privateMountsError = enterPrivateMounts();

} // namespace

QString privateMountsError() {
    return g_privateMountsError;
}

DeadMount::DeadMount()
    : m_dir(binaryDir() + QStringLiteral("/deadmount-XXXXXX")) {
    if (!g_privateMountsError.isEmpty()) {
        m_error = g_privateMountsError;
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        m_error = QStringLiteral("/dev/fuse is missing: this machine cannot mount the FUSE file "
                                 "system that stands in for a network mount");
        return;
    }
    QDir().mkpath(mountPoint());
    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.start(QStringLiteral(ZUNA_FUSE_DOUBLE_EXE),
                   {mountPoint(), QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("-o"),
                    QStringLiteral("subtype=sshfs,fsname=") + source()});
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("the FUSE stand-in did not start: ") + m_server.errorString();
        return;
    }
    m_mounted = waitFor([this] { return listed(); }, 10000, 20);
    if (!m_mounted)
        m_error = QStringLiteral("the FUSE stand-in did not mount %1").arg(mountPoint());
}

DeadMount::~DeadMount() {
    if (m_server.state() == QProcess::NotRunning) {
        // A mount whose server was ended stays until it is unmounted.
        if (m_mounted)
            ::umount2(QFile::encodeName(mountPoint()).constData(), MNT_DETACH);
        return;
    }
    // Continued first: the calls still waiting on the mount get their answer.
    revive();
    // Detached even while something still uses it; the server then ends by itself.
    ::umount2(QFile::encodeName(mountPoint()).constData(), MNT_DETACH);
    if (!m_server.waitForFinished(5000)) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool DeadMount::listed() const {
    const QByteArray table = readAll(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray point = QFile::encodeName(mountPoint());
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == point && line.contains(" - fuse.sshfs "))
            return true;
    }
    return false;
}

void DeadMount::kill() {
    ::kill(static_cast<pid_t>(m_server.processId()), SIGSTOP);
}

void DeadMount::revive() {
    ::kill(static_cast<pid_t>(m_server.processId()), SIGCONT);
}

void DeadMount::cut() {
    m_server.kill();
    m_server.waitForFinished(5000);
}

bool DeadMount::serverStopped() const {
    const qint64 pid = m_server.processId();
    if (pid <= 0)
        return false;
    // "pid (name) state ...": the state follows the name's closing parenthesis.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.size() > end + 2 && stat.at(end + 2) == 'T';
}

} // namespace zuna::test

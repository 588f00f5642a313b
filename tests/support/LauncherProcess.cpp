/*
 * Runs a private copy of the launcher as a child process, so that a test can wait until it is up
 * and then stop it. The constructor makes the copy and an environment without a display, start()
 * completes that environment and launches, waitUntilRunning() polls for readiness, and terminate()
 * asks for an orderly end. The destructor kills a process that is still running.
 */
#include "LauncherProcess.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace zuna::test {

namespace {

// True once the process catches SIGTERM: only then does a SIGTERM give an orderly stop.
bool catchesSigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The mask is hexadecimal, with signal n at bit n - 1. SIGTERM is 15 on Linux, so a mask
        // of 4000 shifted right by 14 gives 1.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1u;
    }
    return false;
}

} // namespace

LauncherProcess::LauncherProcess(const QString& folder, const QString& fileName)
    : m_executable(QDir(folder).filePath(fileName))
    , m_environment(QProcessEnvironment::systemEnvironment()) {
    // QFile::copy does not overwrite, so a copy from an earlier run has to go first.
    QFile::remove(m_executable);
    if (!QFile::copy(launcherExe(), m_executable))
        ADD_FAILURE() << "cannot copy the launcher to " << m_executable.toStdString();
    QFile::setPermissions(m_executable, QFile::permissions(launcherExe()));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_runtime = QDir(folder).filePath(QStringLiteral("runtime"));
}

LauncherProcess::~LauncherProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LauncherProcess::folder() const {
    return QFileInfo(m_executable).absolutePath();
}

void LauncherProcess::start() {
    QDir().mkpath(m_runtime);
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The session folder is put in a copy, at the last moment, so a setRuntimeFolder() made before
    // start() still counts.
    QProcessEnvironment env = m_environment;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    m_process.setProcessEnvironment(env);
    // Started from elsewhere, as a session start does: nothing may depend on the current folder.
    m_process.setWorkingDirectory(QDir::rootPath());
    m_process.setProcessChannelMode(m_captureErrors ? QProcess::SeparateChannels
                                                    : QProcess::ForwardedErrorChannel);
    m_process.start(m_executable, {});
    if (!m_process.waitForStarted(10000))
        ADD_FAILURE() << "cannot start " << m_executable.toStdString();
}

bool LauncherProcess::waitUntilRunning(int ms) {
    const QString socket = QDir(m_runtime).filePath(QFileInfo(m_executable).fileName().toLower() +
                                                    QStringLiteral(".sock"));
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(socket) && catchesSigterm(m_process.processId()))
            return true;
        // A launcher that has ended cannot become ready, so the wait stops early.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

bool LauncherProcess::terminate(int ms) {
    // processId() is 0 without a process, and kill(0, SIGTERM) would signal the test program's own
    // process group.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    return m_process.waitForFinished(ms);
}

} // namespace zuna::test

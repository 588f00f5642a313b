#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zuna::test {

// A copy of the built launcher in a folder of its own, run as a real process with a private
// session folder (so that its single-instance name never meets another test's) and no display.
class LauncherProcess {
public:
    // Copies the launcher into `folder` under `fileName`.
    LauncherProcess(const QString& folder,
                    const QString& fileName = QStringLiteral("launcher-zuna"));
    ~LauncherProcess();

    const QString& executable() const { return m_executable; }
    QString folder() const;
    // The session folder shared by launchers that should see each other.
    void setRuntimeFolder(const QString& folder) { m_runtime = folder; }
    QProcessEnvironment& environment() { return m_environment; }
    // Keeps what the launcher writes on its standard error for standardError() instead of
    // passing it on to the test's.
    void setCaptureErrors(bool capture) { m_captureErrors = capture; }
    QString standardError() { return QString::fromUtf8(m_process.readAllStandardError()); }

    void start();
    // True once the launcher holds its instance name (its socket exists) and catches SIGTERM,
    // within `ms`.
    bool waitUntilRunning(int ms = 20000);
    // Sends SIGTERM and waits for the end; false when it did not end within `ms`.
    bool terminate(int ms = 30000);
    QProcess& process() { return m_process; }

private:
    QString m_executable;
    QString m_runtime;
    QProcessEnvironment m_environment;
    bool m_captureErrors = false;
    QProcess m_process;
};

} // namespace zuna::test

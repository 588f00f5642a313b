#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zuna::platform {

// Splits an arguments text as Windows programs do: blanks separate, double quotes group and are
// removed ("a \"b c\"" gives a, b c; /MV"/srv/x" gives /MV/srv/x).
QStringList splitWindowsArguments(const QString& text);

// What a program run to its end said.
struct ProgramRun {
    bool started = false;
    bool ended = false;    // within the time allowed
    bool timedOut = false; // ended by force when the time was up
    int exitCode = -1;     // as RunningProgram::exitCode
    QByteArray output;     // its standard output
    QByteArray errors;     // its standard error
    QString errorText;     // why it did not start
};

// A program started directly (never through a shell). The object owns the child: destroying
// it while the program runs leaves the program running, detached.
class RunningProgram {
public:
    RunningProgram() = default;
    ~RunningProgram();
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&& other) noexcept;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Starts `program` with `arguments` in `workingFolder` (empty: the current folder).
    // A program name without "/" is looked up in PATH; a relative one is taken from the current
    // folder, whatever the working folder. Standard input is /dev/null.
    // False with errorNumber/errorText set when the start fails (missing file, no right, no such
    // working folder...).
    bool start(const QString& program, const QStringList& arguments, const QString& workingFolder);

    bool isStarted() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }
    // Waits up to `ms` for the end; true when the program has ended.
    bool waitForEnd(int ms);
    // The exit status as a signed 8-bit number (a tool exiting with -2 reads -2); -1 for a
    // program ended by a signal (also when the launcher terminated it).
    int exitCode() const { return m_exitCode; }
    bool terminate(bool force = false);

    int errorNumber() const { return m_errorNumber; }
    const QString& errorText() const { return m_errorText; }

private:
    friend ProgramRun runProgram(const QString&, const QStringList&, int);
    // Takes a child started elsewhere (by runProgram), to wait for it or end it.
    void adopt(qint64 pid);
    // Collects the ended child without blocking; true when it has ended.
    bool collect();
    // Gives up the child: one still running is left running and collected in the background.
    void release();

    qint64 m_pid = 0;
    int m_pidfd = -1;
    int m_exitCode = -1;
    bool m_ended = false;
    int m_errorNumber = 0;
    QString m_errorText;
};

// Runs a program (never through a shell) with its standard output and error collected, and
// waits for its end, at most `timeoutMs`; a program still running then is ended by force.
ProgramRun runProgram(const QString& program, const QStringList& arguments, int timeoutMs);

// Opens an address or a document with the desktop's handler (xdg-open). False when it could
// not be started.
bool openWithDesktop(const QString& target);

} // namespace zuna::platform

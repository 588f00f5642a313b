/*
 * Starts other programs and waits for them in short slices, so that events, a stop request and a
 * time limit can be served while the program runs. ShellLaunch cleans the paths and gives back a
 * RunningProgram, which may not have started. The two Exec functions test that first, then turn
 * the exit code into the result text. ExecAndWait leaves the waiting to WaitProcessEnd, while
 * ExecAndWaitTimeout has its own loop because it must also watch the clock.
 */
#include "control/LaunchProcess.h"

#include "common/Clock.h"

#include <QCoreApplication>

namespace zuna {

namespace {

// Empty or only blanks: the caller gave nothing.
bool isEmptyOrBlanks(const QString& text) {
    return text.trimmed().isEmpty();
}

// Only the opening quote is tested; a path that does not start with one comes back unchanged, even
// with quotes further on.
QString unquoted(const QString& path) {
    if (path.startsWith(QLatin1Char('"')))
        return path.mid(1, path.size() - 2);
    return path;
}

QString processReturnText(int code) {
    return QStringLiteral("Retour du process : \"%1\"").arg(code);
}

QString startFailureText(const platform::RunningProgram& program) {
    return QStringLiteral("Code : \"%1\" - Libelle : \"%2\"")
        .arg(program.errorNumber())
        .arg(program.errorText());
}

} // namespace

QString notLoadedText() {
    return QStringLiteral("le programme n'a pas pu être chargé (code %1 : une bibliothèque "
                          "manque ou le programme est introuvable)")
        .arg(kNotLoadedExitCode);
}

QString LaunchDirOf(const QString& programPath) {
    const QString path = unquoted(programPath);
    // The last slash is kept: "/opt/zuna/tool" has it at 9, so the first 10 characters,
    // "/opt/zuna/", are the folder.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

platform::RunningProgram ShellLaunch(const QString& programPath, const QString& arguments,
                                     bool show, const QString& workingFolder) {
    Q_UNUSED(show);
    const QString folder =
        isEmptyOrBlanks(workingFolder) ? LaunchDirOf(programPath) : workingFolder;
    const QString program =
        isEmptyOrBlanks(programPath) ? QString() : unquoted(programPath.trimmed());
    platform::RunningProgram running;
    running.start(program, platform::splitWindowsArguments(arguments),
                  isEmptyOrBlanks(folder) ? QString() : folder);
    return running;
}

int WaitProcessEnd(platform::RunningProgram& program, bool noMessages, int sliceMs,
                   const TStopWaiting& stopWaiting) {
    if (!program.isStarted())
        return -1;
    // A slice of zero or less becomes 1 ms, so each turn of the loop really waits.
    const int slice = qMax(sliceMs, 1);
    while (!program.waitForEnd(slice)) {
        if (!noMessages)
            QCoreApplication::processEvents();
        // The stop may have come in the events just served.
        if (stopWaiting && stopWaiting())
            return kWaitInterrupted;
    }
    return program.exitCode();
}

int ExecAndWait(QString& resultText, const QString& programPath, const QString& arguments,
                bool show, const QString& workingFolder, bool noMessages, int sliceMs) {
    resultText.clear();
    platform::RunningProgram program = ShellLaunch(programPath, arguments, show, workingFolder);
    // Tested here because WaitProcessEnd also gives -1 for a program that never started, and the
    // system's error would be lost from the text.
    if (!program.isStarted()) {
        resultText = startFailureText(program);
        return -1;
    }
    const int code = WaitProcessEnd(program, noMessages, sliceMs);
    resultText = processReturnText(code);
    return code;
}

int ExecAndWaitTimeout(QString& resultText, const QString& programPath, const QString& arguments,
                       int timeLimitSeconds, bool show, const QString& workingFolder,
                       bool noMessages, int sliceMs, int graceMs, const TStopWaiting& stopWaiting) {
    resultText.clear();
    // A negative limit counts as 0. The product is taken in 64 bits: 3000000 seconds make
    // 3000000000 ms, more than an int holds.
    const quint64 limitMs = static_cast<quint64>(qMax(timeLimitSeconds, 0)) * 1000U;
    // Read before the launch, so the time the start takes counts against the limit.
    const quint64 started = clock().tickMs();
    platform::RunningProgram program = ShellLaunch(programPath, arguments, show, workingFolder);
    if (!program.isStarted()) {
        resultText = startFailureText(program);
        return -1;
    }
    const int slice = qMax(sliceMs, 1);
    const quint64 grace = static_cast<quint64>(qMax(graceMs, 0));
    bool terminated = false;
    bool killed = false;
    quint64 terminatedAt = 0;
    while (!program.waitForEnd(slice)) {
        if (!noMessages)
            QCoreApplication::processEvents();
        // A tool the launcher has not asked to end yet is left running at the program's stop.
        if (!terminated && stopWaiting && stopWaiting()) {
            resultText = QStringLiteral("Attente interrompue");
            return kWaitInterrupted;
        }
        // Read after the events were served, so time spent in their handlers counts too.
        const quint64 now = clock().tickMs();
        // Each request is sent once. With a limit of 5 s and a grace of 2000 ms, the polite one
        // goes out at the first check past 5000 ms, the forced one at the first check more than
        // 2000 ms after that. The loop still runs until waitForEnd sees the end.
        if (!terminated && now - started > limitMs) {
            program.terminate(false);
            terminated = true;
            terminatedAt = now;
        } else if (terminated && !killed && now - terminatedAt > grace) {
            program.terminate(true);
            killed = true;
        }
    }
    // A run the launcher cut short is a time-out, whatever the program made of the request.
    const int code = terminated ? -1 : program.exitCode();
    resultText = processReturnText(code);
    return code;
}

} // namespace zuna

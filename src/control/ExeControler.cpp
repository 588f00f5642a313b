/*
 * Finds, starts and ends programs by executable name, ignoring letter case. Looking and ending
 * both work on a snapshot of the process table, so a process found there may be gone by the time
 * it is acted on. Ending therefore reads the table again by identifier and start time before it
 * resorts to force. Starting only reports whether the launch succeeded.
 */
#include "control/ExeControler.h"

#include "common/Clock.h"
#include "platform/ProgramFiles.h"
#include "platform/ProgramRunner.h"

namespace zuna {

namespace {

bool hasName(const platform::ProcessInfo& process, const QString& exeName) {
    // A full path matches through the second comparison; an empty executablePath is left out of
    // it.
    return process.name.compare(exeName, Qt::CaseInsensitive) == 0 ||
           (!process.executablePath.isEmpty() &&
            process.executablePath.compare(exeName, Qt::CaseInsensitive) == 0);
}

} // namespace

bool IsExeRunning(const QString& exeName, const platform::ProcessTable& processes,
                  bool ofThisAccountOrRoot) {
    if (exeName.isEmpty())
        return false;
    const QList<platform::ProcessInfo> snapshot = processes.snapshot();
    for (const platform::ProcessInfo& process : snapshot) {
        if (hasName(process, exeName) &&
            (!ofThisAccountOrRoot || platform::ofThisAccountOrRoot(process)))
            return true;
    }
    return false;
}

bool StartExe(const QString& exeName, const QString& arguments, const QString& folder) {
    const QString base =
        platform::withTrailingSeparator(folder.isEmpty() ? platform::executableFolder() : folder);
    // When the lookup finds nothing, the name is joined to the folder as given, and start's result
    // tells the caller.
    QString program = platform::findFileIgnoringCase(base, exeName);
    if (program.isEmpty())
        program = base + exeName;
    platform::RunningProgram running;
    // The program keeps running on its own once started; nobody waits for it here.
    return running.start(program, platform::splitWindowsArguments(arguments), QString());
}

bool KillExe(const QString& exeName, int graceMs, const platform::ProcessTable& table) {
    if (exeName.isEmpty())
        return false;
    const QList<platform::ProcessInfo> processes = table.snapshot();
    for (const platform::ProcessInfo& process : processes) {
        if (process.name.compare(exeName, Qt::CaseInsensitive) != 0)
            continue;
        if (!platform::terminateProcess(process.pid, false))
            return false;
        // A program deaf to the request is ended by force, as the launcher means it to end.
        constexpr int kStepMs = 20;
        // With graceMs 2000 this looks up to 100 times, 20 ms apart; with 0 it goes straight to
        // the forced end.
        for (int waited = 0; waited < graceMs; waited += kStepMs) {
            const auto current = table.process(process.pid);
            // An identifier can be reused, so a different start time means the process asked to
            // end is gone.
            if (!current || current->startTimeMsSinceBoot != process.startTimeMsSinceBoot)
                return true;
            clock().sleepMs(kStepMs);
        }
        const auto current = table.process(process.pid);
        if (current && current->startTimeMsSinceBoot == process.startTimeMsSinceBoot)
            platform::terminateProcess(process.pid, true);
        return true;
    }
    return false;
}

} // namespace zuna

#pragma once

#include "control/LaunchProcess.h"

#include <QString>

namespace zuna {

// The product's cleanup tool, run from the launcher's folder after each backup/restore.
inline constexpr char kNettoieVostrelExe[] = "NettoieVostrel.exe";

// Runs the cleanup tool once in automatic mode ("/AUTO", then "/MV" and the folder in quotes
// when `folderArgument` is not empty), waits for it at most `timeLimitSeconds`, and logs its
// outcome under the key `logKey` for the log server. True when the run counts as done: every
// outcome but an interrupted run or a failed start (-1, or a tool that started but could not be
// loaded, kNotLoadedExitCode); a missing tool counts as done.
// `toolFolder` is where the tool lies: the launcher's own folder when empty. When `stopWaiting`
// says the program is stopping, the wait ends (the tool runs on), a warning is logged and the run
// does not count as done.
bool ExecNettoieVostrel(int timeLimitSeconds, const QString& folderArgument, const QString& logKey,
                        const QString& toolFolder = QString(),
                        const TStopWaiting& stopWaiting = {});

// The French message for an exit code of the tool.
QString NettoieExitMessage(int exitCode);

} // namespace zuna

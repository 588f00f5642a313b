#pragma once

#include "platform/ProcessTable.h"

#include <QString>

namespace zuna {

// How long KillExe lets a program end on its own before it ends it by force.
inline constexpr int kKillGraceMs = 2000;

// The process functions read `processes` (the machine's /proc unless told otherwise).

// True when some running process has that executable name (letter case ignored), or that
// whole executable path; with `ofThisAccountOrRoot`, a process of this program's account or
// root only (a product's tool the launcher starts: another account may run one of that name).
bool IsExeRunning(const QString& exeName,
                  const platform::ProcessTable& processes = platform::ProcessTable(),
                  bool ofThisAccountOrRoot = false);

// Starts the program `exeName` of `folder` (the launcher's own folder when empty) with
// `arguments`, split as Windows programs split them, in the launcher's current folder. The name
// is looked up ignoring letter case. True when the program started.
bool StartExe(const QString& exeName, const QString& arguments, const QString& folder = QString());

// Ends the first process (lowest identifier) with that executable name: asks it to end, and
// ends it by force when it is still there after `graceMs`. True when it was told to end; false
// when none runs or the system refused (another user's process).
bool KillExe(const QString& exeName, int graceMs = kKillGraceMs,
             const platform::ProcessTable& processes = platform::ProcessTable());

} // namespace zuna

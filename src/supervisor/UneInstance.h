#pragma once

#include <QString>

namespace zuna::platform {
class SingleInstance;
}

namespace zuna {

// "Global\" for the machine, "Local\" for the user's session.
QString MutexPrefix(bool global);

// True when this process is the first launcher of the namespace; otherwise the running one is
// asked to come forward and false is returned. The name is the lower-cased file name of the
// executable, so the same program started from another folder is the same program. The guard
// is held until the process ends.
bool IsFirstInstance(bool global);

// The guard of this process, to connect its "come forward" requests to the main window.
platform::SingleInstance& instanceGuard();

} // namespace zuna

#include "supervisor/UneInstance.h"

#include "platform/ProgramFiles.h"
#include "platform/SingleInstance.h"

#include <QFileInfo>

namespace zuna {

QString MutexPrefix(bool global) {
    return global ? QStringLiteral("Global\\") : QStringLiteral("Local\\");
}

platform::SingleInstance& instanceGuard() {
    // Held for the life of the process, as the instance name must be.
    static platform::SingleInstance guard;
    return guard;
}

bool IsFirstInstance(bool global) {
    const QString name = QFileInfo(platform::executablePath()).fileName().toLower();
    // On Linux the namespace that MutexPrefix names is a folder (see SingleInstance).
    return instanceGuard().acquire(name, global);
}

} // namespace zuna

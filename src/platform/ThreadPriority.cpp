#include "platform/ThreadPriority.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace zuna::platform {

namespace {

// With a thread id, PRIO_PROCESS names that thread alone (Linux keeps a nice value per thread).
id_t currentThreadId() {
    return static_cast<id_t>(::gettid());
}

} // namespace

int currentThreadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, currentThreadId());
}

bool lowerCurrentThreadPriority(int steps, QString* error) {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, currentThreadId());
    if (current == -1 && errno != 0) {
        setError(error, QStringLiteral("getpriority: ") + errnoText(errno));
        return false;
    }
    const int lowered = std::min(19, current + std::max(0, steps));
    if (::setpriority(PRIO_PROCESS, currentThreadId(), lowered) != 0) {
        setError(error, QStringLiteral("setpriority: ") + errnoText(errno));
        return false;
    }
    return true;
}

} // namespace zuna::platform

#pragma once

#include <QString>

namespace zuna::platform {

// Lowers the calling thread's scheduling priority by `steps` nice levels (at most to the
// lowest, 19), for that thread alone. Under Linux's normal scheduler only the nice value
// changes a thread's share of the processor; Qt's thread priorities do not. On failure,
// `error` says why.
[[nodiscard]] bool lowerCurrentThreadPriority(int steps, QString* error = nullptr);

// The nice value of the calling thread.
int currentThreadNice();

} // namespace zuna::platform

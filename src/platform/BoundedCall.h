#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zuna::platform {

// How long a call that may touch a network mount is waited for. A hard NFS or sshfs mount
// whose server is gone never answers: statvfs, stat or realpath on it sleep in the kernel until
// the server comes back, and no signal but the process's end takes them out.
inline constexpr int kMountCallBoundMs = 3000;

// Runs `call` on a helper thread of its own and waits at most `boundMs` for it. True when it
// returned in time. A call that did not is left to its thread, and until it returns every call
// with the same `key` (what it touches: the operation and the path) is refused at once (false)
// instead of being stacked behind it, so that a dead mount holds one thread, not one per pass.
// Any thread.
bool runBounded(const QString& key, int boundMs, std::function<void()> call);

// The same for a call with a result: nothing when it did not return in time.
template <typename T>
std::optional<T> boundedCall(const QString& key, int boundMs, std::function<T()> call) {
    // Shared with the helper thread, which may outlive this call; read only once it has
    // returned in time (runBounded orders the write before its answer).
    auto result = std::make_shared<std::optional<T>>();
    if (!runBounded(key, boundMs, [result, call = std::move(call)] { *result = call(); }))
        return std::nullopt;
    return std::move(*result);
}

// The calls that have not returned yet (their keys' calls are refused meanwhile).
int callsStillWaiting();

} // namespace zuna::platform

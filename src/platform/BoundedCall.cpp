#include "platform/BoundedCall.h"

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zuna::platform {

namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
};

// The calls past their bound, by key. Made once and never freed: a helper thread may still
// return while the program's static objects are being destroyed.
struct Waiting {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<Pending>> calls;
};

Waiting& waiting() {
    static auto* registry = new Waiting;
    return *registry;
}

} // namespace

bool runBounded(const QString& key, int boundMs, std::function<void()> call) {
    Waiting& registry = waiting();
    {
        const std::lock_guard lock(registry.mutex);
        if (registry.calls.contains(key))
            return false;
    }
    auto pending = std::make_shared<Pending>();
    std::thread([pending, key, call = std::move(call)] {
        call();
        {
            const std::lock_guard lock(pending->mutex);
            pending->done = true;
        }
        pending->returned.notify_all();
        Waiting& calls = waiting();
        const std::lock_guard lock(calls.mutex);
        const auto it = calls.calls.constFind(key);
        if (it != calls.calls.constEnd() && it.value() == pending)
            calls.calls.erase(it);
    }).detach();
    {
        std::unique_lock lock(pending->mutex);
        if (pending->returned.wait_for(lock, std::chrono::milliseconds(qMax(boundMs, 0)),
                                       [&pending] { return pending->done; }))
            return true;
    }
    // Past its bound. Registered under the registry's lock, which the thread takes only after
    // it has said it is done: a call that returns meanwhile is seen here, or removes itself.
    const std::lock_guard lock(registry.mutex);
    {
        const std::lock_guard done(pending->mutex);
        if (pending->done)
            return true;
    }
    registry.calls.insert(key, pending);
    return false;
}

int callsStillWaiting() {
    Waiting& registry = waiting();
    const std::lock_guard lock(registry.mutex);
    return static_cast<int>(registry.calls.size());
}

} // namespace zuna::platform

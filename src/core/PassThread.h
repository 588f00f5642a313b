#pragma once

#include <QList>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>

namespace zuna {

// One pass of a monitor: Execute collects on the pass's own thread into the pass's result (a
// plain value a test can check without a thread), then Display applies that result to the board
// and the supervisor's state on the main thread while the pass's thread waits, then the pass's
// completion handler runs on the main thread, then the pass is freed. A pass runs once.
class TPassThread : public QThread {
    Q_OBJECT
public:
    explicit TPassThread(QObject* parent = nullptr);
    ~TPassThread() override;

    // Asks the pass to end: a collection that looks at stopRequested() ends early, and the
    // display step is skipped. Any thread.
    void requestStop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }

    // The pass's own work, public so that a test can run it without a thread.
    // Collects; errors are the pass's business: one that escapes ends the collection and is
    // logged as an error of the pass (its class name as the module, the step as the key).
    virtual void Execute() = 0;
    // Applies what was collected; main thread only.
    virtual void Display() = 0;

private:
    void run() final;
    // Logs the exception being handled, escaped from `step`.
    void logEscaped(const char* step) const;

    std::atomic<bool> m_stop{false};
};

// The passes in flight, owned by the main window. It starts each pass, runs its completion
// handler on the main thread after its display step and frees it; at the program's stop it asks
// every pass to end and waits for them, still serving the event loop so that a pass waiting for
// its display step is never stuck.
class TPassSet : public QObject {
    Q_OBJECT
public:
    explicit TPassSet(QObject* parent = nullptr);
    ~TPassSet() override;

    // Takes the pass and starts it; `completion` runs on this object's thread once the pass has
    // ended. Refused (the pass freed at once, false) once stopAll has begun.
    bool start(TPassThread* pass, std::function<void()> completion);
    int running() const { return static_cast<int>(m_passes.size()); }

    // Asks every pass to end and waits up to `timeoutMs` for them, turning the event loop.
    // Completion handlers no longer run. True when every pass ended; a pass still stuck after
    // that (a read that does not return) is left to end with the process.
    bool stopAll(int timeoutMs);
    bool stopping() const { return m_stopping; }

private:
    struct Entry {
        TPassThread* pass;
        std::function<void()> completion;
    };
    void finished(TPassThread* pass);

    QList<Entry> m_passes;
    bool m_stopping = false;
};

} // namespace zuna

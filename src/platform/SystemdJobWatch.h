#pragma once

// Not part of the platform's interface: ServiceManager's watch of systemd's job ends.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zuna::platform {

// Receives systemd's JobRemoved signals on the watch's thread.
class SystemdJobReceiver : public QObject {
    Q_OBJECT
public:
    // The jobs removed lately, newest last: their object paths and results.
    std::optional<QString> resultOf(const QString& job);
    // Waits at most until `deadline` for a removal; false when none came.
    bool waitForRemoval(QDeadlineTimer deadline);

public slots:
    void jobRemoved(uint id, const QDBusObjectPath& job, const QString& unit,
                    const QString& result);

private:
    QMutex m_lock;
    QWaitCondition m_removed;
    std::deque<std::pair<QString, QString>> m_recent;
};

// systemd's JobRemoved signals on one bus connection, received on a thread of the watch's own,
// so that a caller waits for a job's end without turning its own event loop (the service
// control's waits handle no events of their caller).
class SystemdJobWatch {
public:
    // Subscribes to the manager's signals and starts receiving them; nothing, with `error` set,
    // when the signal cannot be received.
    static std::unique_ptr<SystemdJobWatch> start(const QDBusConnection& bus, QString* error);
    ~SystemdJobWatch();
    SystemdJobWatch(const SystemdJobWatch&) = delete;
    SystemdJobWatch& operator=(const SystemdJobWatch&) = delete;

    // The result of the job at `job` once systemd has removed it ("done", "failed", "timeout",
    // "canceled", "dependency", "skipped"). Waits at most until `deadline`; every `probeMs`
    // without its signal, `stillThere` is asked whether the job's object is still there: a job
    // gone without its signal reaching the watch has ended, with an empty result. Nothing when
    // the deadline passed first.
    std::optional<QString> waitForEnd(const QString& job, QDeadlineTimer deadline, int probeMs,
                                      const std::function<bool()>& stillThere);

private:
    explicit SystemdJobWatch(const QDBusConnection& bus);

    QDBusConnection m_bus;
    QThread m_thread;
    SystemdJobReceiver* m_receiver;
};

} // namespace zuna::platform

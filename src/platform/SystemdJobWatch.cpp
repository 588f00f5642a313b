#include "platform/SystemdJobWatch.h"

#include <QDBusMessage>

namespace zuna::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
// Every job of the machine ends with a signal: only the last ones are kept, enough for the
// few the launcher waits for at a time.
constexpr std::size_t kRecentJobs = 256;
constexpr int kSubscribeTimeoutMs = 5000;

} // namespace

void SystemdJobReceiver::jobRemoved(uint /*id*/, const QDBusObjectPath& job,
                                    const QString& /*unit*/, const QString& result) {
    QMutexLocker lock(&m_lock);
    m_recent.emplace_back(job.path(), result);
    if (m_recent.size() > kRecentJobs)
        m_recent.pop_front();
    m_removed.wakeAll();
}

std::optional<QString> SystemdJobReceiver::resultOf(const QString& job) {
    QMutexLocker lock(&m_lock);
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (it->first == job)
            return it->second;
    }
    return std::nullopt;
}

bool SystemdJobReceiver::waitForRemoval(QDeadlineTimer deadline) {
    QMutexLocker lock(&m_lock);
    return m_removed.wait(&m_lock, deadline);
}

SystemdJobWatch::SystemdJobWatch(const QDBusConnection& bus)
    : m_bus(bus)
    , m_receiver(new SystemdJobReceiver) {
    m_thread.setObjectName(QStringLiteral("systemd jobs"));
    m_receiver->moveToThread(&m_thread);
    m_thread.start();
}

SystemdJobWatch::~SystemdJobWatch() {
    m_bus.disconnect(kService, kManagerPath, kManagerInterface, QStringLiteral("JobRemoved"),
                     m_receiver, SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString)));
    m_thread.quit();
    m_thread.wait();
    delete m_receiver;
}

std::unique_ptr<SystemdJobWatch> SystemdJobWatch::start(const QDBusConnection& bus,
                                                        QString* error) {
    std::unique_ptr<SystemdJobWatch> watch(new SystemdJobWatch(bus));
    // The match first, then the subscription: no job's end can fall between the two.
    if (!watch->m_bus.connect(kService, kManagerPath, kManagerInterface,
                              QStringLiteral("JobRemoved"), watch->m_receiver,
                              SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString)))) {
        if (error)
            *error =
                QStringLiteral("cannot receive JobRemoved: ") + watch->m_bus.lastError().message();
        return nullptr;
    }
    // systemd sends its signals only while some client is subscribed; a manager that already
    // counts this connection answers with an error that changes nothing.
    const QDBusMessage subscribe = QDBusMessage::createMethodCall(
        kService, kManagerPath, kManagerInterface, QStringLiteral("Subscribe"));
    watch->m_bus.call(subscribe, QDBus::Block, kSubscribeTimeoutMs);
    return watch;
}

std::optional<QString> SystemdJobWatch::waitForEnd(const QString& job, QDeadlineTimer deadline,
                                                   int probeMs,
                                                   const std::function<bool()>& stillThere) {
    for (;;) {
        QDeadlineTimer slice(probeMs);
        while (!slice.hasExpired()) {
            if (const auto result = m_receiver->resultOf(job))
                return result;
            if (deadline.hasExpired())
                return std::nullopt;
            m_receiver->waitForRemoval(std::min(slice, deadline));
        }
        if (const auto result = m_receiver->resultOf(job))
            return result;
        if (!stillThere())
            return m_receiver->resultOf(job).value_or(QString());
        if (deadline.hasExpired())
            return std::nullopt;
    }
}

} // namespace zuna::platform

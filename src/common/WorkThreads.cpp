#include "common/WorkThreads.h"

namespace zuna {

void TWorkThreads::start(const QString& name, std::function<void()> work,
                         std::function<void()> ended) {
    m_threads.removeIf([](const QPointer<QThread>& thread) { return thread.isNull(); });
    QThread* thread = QThread::create(std::move(work));
    thread->setObjectName(name);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Queued to this object's thread: the end comes in a later event of its loop.
    QObject::connect(thread, &QThread::finished, &m_context, std::move(ended));
    m_threads.append(thread);
    thread->start();
}

bool TWorkThreads::waitAll(QDeadlineTimer deadline) {
    bool allEnded = true;
    for (const QPointer<QThread>& thread : std::as_const(m_threads)) {
        // The threads are freed by the owner's event loop, which does not turn here.
        if (!thread.isNull() && !thread->wait(deadline))
            allEnded = false;
    }
    return allEnded;
}

} // namespace zuna

#include "cycle/ParameterWork.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>

namespace zuna {

namespace {

TUpdateOutcome interrupted() {
    return {true, QStringLiteral("écriture interrompue par l'arrêt du Launcher"), false};
}

} // namespace

TUpdateOutcome TParameterWork::run(std::function<TUpdateOutcome()> work, int boundMs,
                                   const QString& pastBound) {
    m_threads.removeIf([](const QPointer<QThread>& thread) { return thread.isNull(); });
    if (m_stopping)
        return interrupted();
    // Shared with the thread, which may outlive this call.
    auto outcome = std::make_shared<TUpdateOutcome>();
    auto done = std::make_shared<std::atomic_bool>(false);
    QThread* thread = QThread::create([work = std::move(work), outcome, done] {
        *outcome = work();
        done->store(true);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_threads.append(thread);
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    QElapsedTimer waited;
    waited.start();
    thread->start();
    loop.exec();
    if (done->load())
        return *outcome;
    // Neither done nor past its bound: the event loop was told to end, the program is stopping.
    // Its stop waits for what is in flight, within its own bound.
    if (waited.elapsed() < boundMs) {
        m_stopping = true;
        return interrupted();
    }
    const QString text = pastBound.isEmpty()
                             ? QStringLiteral("pas de réponse de la base de données dans les %1 s")
                             : pastBound;
    return {true, text.arg(QString::number(boundMs / 1000.0, 'g', 3)), false};
}

bool TParameterWork::stopAll(QDeadlineTimer deadline) {
    m_stopping = true;
    bool allEnded = true;
    for (const QPointer<QThread>& thread : std::as_const(m_threads)) {
        // The threads are freed by this thread's event loop, which does not turn here.
        if (!thread.isNull() && !thread->wait(deadline))
            allEnded = false;
    }
    return allEnded;
}

} // namespace zuna

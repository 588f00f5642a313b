#include "core/PassThread.h"

#include "eventlog/uLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <exception>

namespace zuna {

namespace {

// What escaped a pass's step, in words.
QString describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("exception inconnue");
    }
}

} // namespace

void TPassThread::logEscaped(const char* step) const {
    // A step catches its own errors; what still escapes is a fault of the launcher, which the
    // log servers must hear of, since the pass's tiles simply keep their last state.
    QString module = QString::fromLatin1(metaObject()->className());
    module = module.mid(module.lastIndexOf(QLatin1Char(':')) + 1);
    LogEngine().Log(module, QString::fromLatin1(step),
                    QStringLiteral("Erreur non traitée : ") + describeCurrentException(), logError,
                    true, 0, ltBoth);
}

TPassThread::TPassThread(QObject* parent)
    : QThread(parent) {}

TPassThread::~TPassThread() = default;

void TPassThread::run() {
    try {
        Execute();
    } catch (...) {
        // What the collection had stored before the error is shown all the same.
        logEscaped("Execute");
    }
    if (stopRequested())
        return;
    // The main thread's object runs the display; the pass waits for it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
            if (stopRequested())
                return;
            try {
                Display();
            } catch (...) {
                // A display step must never take the main loop down with it.
                logEscaped("Display");
            }
        },
        Qt::BlockingQueuedConnection);
}

TPassSet::TPassSet(QObject* parent)
    : QObject(parent) {}

TPassSet::~TPassSet() {
    stopAll(0);
}

bool TPassSet::start(TPassThread* pass, std::function<void()> completion) {
    if (m_stopping) {
        delete pass;
        return false;
    }
    pass->setParent(nullptr);
    m_passes.append({pass, std::move(completion)});
    // Queued to this object's thread: the completion runs after the display step, on the main
    // thread, and never once this set is gone.
    connect(
        pass, &QThread::finished, this, [this, pass] { finished(pass); }, Qt::QueuedConnection);
    pass->start();
    return true;
}

void TPassSet::finished(TPassThread* pass) {
    for (qsizetype i = 0; i < m_passes.size(); ++i) {
        if (m_passes.at(i).pass != pass)
            continue;
        const Entry entry = m_passes.takeAt(i);
        pass->wait();
        delete pass;
        if (!m_stopping && entry.completion)
            entry.completion();
        return;
    }
}

bool TPassSet::stopAll(int timeoutMs) {
    m_stopping = true;
    for (const Entry& entry : std::as_const(m_passes))
        entry.pass->requestStop();
    QElapsedTimer waited;
    waited.start();
    while (!m_passes.isEmpty()) {
        // Ended passes leave the list in finished(), run from the event loop.
        for (qsizetype i = m_passes.size() - 1; i >= 0; --i) {
            TPassThread* pass = m_passes.at(i).pass;
            if (pass->isFinished()) {
                m_passes.removeAt(i);
                pass->wait();
                delete pass;
            }
        }
        if (m_passes.isEmpty() || waited.elapsed() >= timeoutMs)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // What is left runs on; it no longer shows or reports anything. Its object is left alive
    // (freeing a running thread would abort the program) and the process's end takes it.
    for (const Entry& entry : std::as_const(m_passes))
        disconnect(entry.pass, nullptr, this, nullptr);
    const bool allEnded = m_passes.isEmpty();
    m_passes.clear();
    return allEnded;
}

} // namespace zuna

#include "cycle/ParameterWork.h"

#include "eventlog/LogCall.h"

#include <QTimer>

#include <exception>

namespace zuna {

namespace {

TUpdateOutcome interrupted() {
    return {true, QStringLiteral("écriture interrompue par l'arrêt du Launcher"), false};
}

// What escaped the handling of an outcome: a step of the system report that went on in a
// later event.
void logEscaped(const QString& what) {
    Log({.module = QStringLiteral("Main"),
         .ref = QString(),
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("CallBackThreadWMIError : ") + what,
         .level = logError});
}

} // namespace

struct TParameterWork::TPiece {
    TDone done;
    // The bound, gone once the piece is delivered.
    QTimer* bound = nullptr;
};

TParameterWork::TParameterWork() = default;

// What is still in flight ends by itself; its calls went with m_context.
TParameterWork::~TParameterWork() = default;

void TParameterWork::start(std::function<TUpdateOutcome()> work, int boundMs, TDone done,
                           const QString& pastBound) {
    auto piece = std::make_shared<TPiece>();
    piece->done = std::move(done);
    m_pending.append(piece);
    if (m_stopping) {
        deliver(piece, interrupted());
        return;
    }
    // Shared with the thread, which may outlive this object.
    auto outcome = std::make_shared<TUpdateOutcome>();
    QObject& context = m_threads.context();
    const QString text =
        (pastBound.isEmpty() ? QStringLiteral("pas de réponse de la base de données dans les %1 s")
                             : pastBound)
            .arg(QString::number(boundMs / 1000.0, 'g', 3));
    piece->bound = new QTimer(&context);
    piece->bound->setSingleShot(true);
    // Never before the bound: a coarse timer may end up to 5 % early.
    piece->bound->setTimerType(Qt::PreciseTimer);
    QObject::connect(piece->bound, &QTimer::timeout, &context, [this, piece, text] {
        deliver(piece, {true, text, false});
    });
    piece->bound->start(boundMs);
    m_threads.start(
        QStringLiteral("parameter work"),
        [work = std::move(work), outcome] {
            try {
                *outcome = work();
            } catch (const std::exception& e) {
                *outcome = {true, QString::fromUtf8(e.what()), false};
            } catch (...) {
                *outcome = {true, QStringLiteral("exception inconnue"), false};
            }
        },
        [this, piece, outcome] { deliver(piece, *outcome); });
}

void TParameterWork::deliver(const std::shared_ptr<TPiece>& piece, const TUpdateOutcome& outcome) {
    // The thread's end and the bound both come: the first one counts.
    if (!m_pending.removeOne(piece))
        return;
    if (piece->bound) {
        piece->bound->stop();
        piece->bound->deleteLater();
        piece->bound = nullptr;
    }
    const TDone done = std::move(piece->done);
    if (!done)
        return;
    try {
        done(outcome);
    } catch (const std::exception& e) {
        logEscaped(QString::fromUtf8(e.what()));
    } catch (...) {
        logEscaped(QStringLiteral("exception inconnue"));
    }
}

void TParameterWork::requestStop() {
    m_stopping = true;
    // Each piece's outcome may start the next step of its report, which is refused at once.
    while (!m_pending.isEmpty())
        deliver(m_pending.first(), interrupted());
}

bool TParameterWork::stopAll(QDeadlineTimer deadline) {
    requestStop();
    return m_threads.waitAll(deadline);
}

} // namespace zuna

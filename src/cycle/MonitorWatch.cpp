#include "cycle/MonitorWatch.h"

#include "eventlog/LogCall.h"

namespace zuna {

TMonitorWatch::TMonitorWatch(QString what, QList<int> tiles)
    : m_what(std::move(what))
    , m_tiles(std::move(tiles)) {}

void TMonitorWatch::passStarted(quint64 tick) {
    m_starts.append(tick);
}

void TMonitorWatch::passEnded() {
    // Passes of one kind end in about the order they started; the oldest start goes.
    if (!m_starts.isEmpty())
        m_starts.removeFirst();
}

quint64 TMonitorWatch::oldestFor(quint64 tick) const {
    if (m_starts.isEmpty() || tick < m_starts.first())
        return 0;
    return tick - m_starts.first();
}

void TMonitorWatch::check(quint64 tick, qint64 intervalSeconds, TBoard& board,
                          const QString& guid) {
    if (intervalSeconds <= 0)
        return;
    failedAfterThreeIntervals(oldestFor(tick), intervalSeconds,
                              QStringLiteral("%1 ne répond pas : passe sans réponse depuis %2 s"),
                              board, guid);
}

void TMonitorWatch::checkStopped(quint64 tick, qint64 intervalSeconds, bool stopped, TBoard& board,
                                 const QString& guid) {
    if (!stopped || intervalSeconds <= 0) {
        m_stoppedSince.reset();
        return;
    }
    if (!m_stoppedSince)
        m_stoppedSince = tick;
    failedAfterThreeIntervals(
        tick > *m_stoppedSince ? tick - *m_stoppedSince : 0, intervalSeconds,
        QStringLiteral("%1 n'est plus surveillé : aucune passe prévue depuis %2 s"), board, guid);
}

void TMonitorWatch::failedAfterThreeIntervals(quint64 waited, qint64 intervalSeconds,
                                              const QString& why, TBoard& board,
                                              const QString& guid) {
    if (waited < quint64(intervalSeconds) * 3000U)
        return;
    failed(why.arg(m_what).arg(waited / 1000), board, guid);
}

void TMonitorWatch::failed(const QString& why, TBoard& board, const QString& guid) {
    // Logged when it begins (or its reason changes kind), not at each check: the seconds of a
    // pass still waiting are not a new state.
    const bool begins = m_why.isEmpty();
    m_why = why;
    show(board);
    if (begins)
        Log({.module = QStringLiteral("Main"),
             .ref = guid,
             .key = QStringLiteral("Moniteur"),
             .value = why,
             .level = logError,
             .send = ltBoth});
}

void TMonitorWatch::answered(const QString& guid) {
    if (m_why.isEmpty())
        return;
    m_why.clear();
    Log({.module = QStringLiteral("Main"),
         .ref = guid,
         .key = QStringLiteral("Moniteur"),
         .value = m_what + QStringLiteral(" répond de nouveau"),
         .level = logInfo,
         .send = ltBoth});
}

void TMonitorWatch::show(TBoard& board) const {
    // The values the tiles carry to the log servers were read by the last pass that answered:
    // they are not this state's, which is unknown.
    const QString unknown = QStringLiteral("état inconnu : %1%2 ne répond pas")
                                .arg(m_what.left(1).toLower(), m_what.mid(1));
    for (int tile : m_tiles) {
        board.setLevel(tile, logError);
        board.setDetail(tile, QStringLiteral("Pas de réponse"));
        board.setHint(tile, m_why);
        board.setInfoValue1(tile, unknown);
        board.setInfoValue2(tile, unknown);
    }
}

} // namespace zuna

#pragma once

#include "core/Board.h"

#include <QList>
#include <QString>

#include <optional>

namespace zuna {

// Whether one monitor answers: a monitor whose pass has not reported for three of its
// intervals, or whose queries fail, is shown as not answering (its tiles at the error level with
// a text that says what does not answer, and the values they carry to the log servers saying the
// state is unknown) and logged once at each change, not at every pass. Its tiles come back with
// its next good pass. Main thread only; times are the clock's ticks.
class TMonitorWatch {
public:
    // `what`: what does not answer, in words ("le serveur de base de données"); `tiles`: the
    // tiles that show it.
    TMonitorWatch(QString what, QList<int> tiles);

    void passStarted(quint64 tick);
    // A pass reported (its display step ran, or it ended without one).
    void passEnded();
    int inFlight() const { return static_cast<int>(m_starts.size()); }
    // How long the oldest pass in flight has been so, 0 when none is.
    quint64 oldestFor(quint64 tick) const;

    // After a check of the passes in flight: a pass in flight for three intervals or more makes
    // the monitor not answering.
    void check(quint64 tick, qint64 intervalSeconds, TBoard& board, const QString& guid);
    // A monitor that has `stopped` (its timer off and no pass in flight, while nothing pauses it
    // on purpose) will never report again: once it has been seen so for three intervals, it
    // does not answer either.
    void checkStopped(quint64 tick, qint64 intervalSeconds, bool stopped, TBoard& board,
                      const QString& guid);
    // A pass got its answers: the monitor answers (again).
    void answered(const QString& guid);
    // A pass's queries failed: the monitor does not answer, for `why`.
    void failed(const QString& why, TBoard& board, const QString& guid);

    bool answering() const { return m_why.isEmpty(); }
    // Whether `tile` is one of those that show this monitor.
    bool shows(int tile) const { return m_tiles.contains(tile); }
    // What does not answer and why, empty while it answers.
    const QString& why() const { return m_why; }

private:
    // Once `waited` (ms) reaches three intervals, the monitor does not answer, for `why` ("%1":
    // what, "%2": the seconds waited).
    void failedAfterThreeIntervals(quint64 waited, qint64 intervalSeconds, const QString& why,
                                   TBoard& board, const QString& guid);
    void show(TBoard& board) const;

    QString m_what;
    QList<int> m_tiles;
    QList<quint64> m_starts;
    // When the monitor was first seen stopped, while it is.
    std::optional<quint64> m_stoppedSince;
    QString m_why;
};

} // namespace zuna

#pragma once

#include "common/WorkThreads.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace zuna {

// What a piece of work on the base's parameters came to.
struct TUpdateOutcome {
    bool failed = false;
    QString error;
    // IsDravebatchAuto's answer.
    bool answer = false;
};

// The pieces of work of the jobs on the base's parameters. Each runs `work` (which opens, uses
// and frees its own TupdateDB) on a thread of its own, and its outcome comes back to the main
// thread in a later event: a database server that takes the connection and never answers must
// not freeze the window, the other reports or the program's stop, and no report is run in the
// middle of another one while it waits. Main thread only.
class TParameterWork {
public:
    using TDone = std::function<void(const TUpdateOutcome&)>;

    TParameterWork();
    ~TParameterWork();
    TParameterWork(const TParameterWork&) = delete;
    TParameterWork& operator=(const TParameterWork&) = delete;

    // Starts `work` and returns at once; `done` runs later on the main thread with its outcome,
    // or, once `boundMs` have passed without one, with a failure past its bound (the work is
    // then left to end by itself, its outcome dropped). `pastBound` words that failure ("%1":
    // the bound in seconds); the database's silence by default. Once the stop is asked, no work
    // starts: `done` runs at once with the stop's failure. What escapes `done` is logged.
    void start(std::function<TUpdateOutcome()> work, int boundMs, TDone done,
               const QString& pastBound = QString());

    // The program's stop, told by the cycle: the pieces in flight count as failed at once (their
    // `done` runs now, with the stop's failure) and no further work starts, so that a report
    // cut by the stop does not make each of its steps wait again.
    void requestStop();
    // The stop, then a wait until `deadline` for the work in flight. True when none is left
    // running; one still waiting in the database client is left to end with the process.
    [[nodiscard]] bool stopAll(QDeadlineTimer deadline);
    bool stopping() const { return m_stopping; }
    // Pieces whose `done` has not run yet.
    int pending() const { return static_cast<int>(m_pending.size()); }

private:
    struct TPiece;
    // Hands `outcome` to the piece's `done`, once.
    void deliver(const std::shared_ptr<TPiece>& piece, const TUpdateOutcome& outcome);

    QList<std::shared_ptr<TPiece>> m_pending;
    // The threads' ends and the bounds' time-outs come through its context: gone with this
    // object, their calls with it.
    TWorkThreads m_threads;
    bool m_stopping = false;
};

} // namespace zuna

#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

namespace zuna {

// What a piece of work on the base's parameters came to.
struct TUpdateOutcome {
    bool failed = false;
    QString error;
    // IsDravebatchAuto's answer.
    bool answer = false;
};

// The pieces of work of the jobs on the base's parameters. Each runs `work` (which opens, uses
// and frees its own TupdateDB) on a thread of its own while the caller's event loop turns: a
// database server that takes the connection and never answers must not freeze the window, the
// other reports or the program's stop. Main thread only.
class TParameterWork {
public:
    TParameterWork() = default;
    TParameterWork(const TParameterWork&) = delete;
    TParameterWork& operator=(const TParameterWork&) = delete;

    // Waits at most `boundMs` for `work`; past the bound it counts as failed and is left to end
    // by itself. When the program is stopping (the event loop told to end) the work counts as
    // failed at once, and no further work starts: a report cut by the stop must not make every
    // one of its steps wait again.
    // `pastBound` words the failure of work past its bound ("%1": the bound in seconds); the
    // database's silence by default.
    TUpdateOutcome run(std::function<TUpdateOutcome()> work, int boundMs,
                       const QString& pastBound = QString());

    // No further work starts; waits until `deadline` for the work in flight. True when none is
    // left running; one still waiting in the database client is left to end with the process.
    [[nodiscard]] bool stopAll(QDeadlineTimer deadline);
    bool stopping() const { return m_stopping; }

private:
    // Threads still running or not yet freed; each frees itself once ended.
    QList<QPointer<QThread>> m_threads;
    bool m_stopping = false;
};

} // namespace zuna

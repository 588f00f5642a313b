#pragma once

#include "control/ServiceOperations.h"
#include "core/Board.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <functional>

namespace zuna {

namespace platform {
class ServiceManager;
}

// The product's services as the launcher starts, stops and restarts them: the replication
// service around the night's backup/restore, and the services of the tiles' menus. Each
// operation runs on a thread of its own (TServiceOperations) and hands its result back to the
// main thread.
//
// A refusal of the service manager (the account that runs the launcher lacks the right: not a
// member of the group launcher-zuna, no polkit rule) is a failure named: an error record to the
// log servers with the unit, the verb and the manager's reason, once per change, and the
// service's tile at the error level saying "Droits insuffisants" until an operation on that
// service is done again (the system passes, which redraw the tile, leave it so). Main thread
// only.
class TServiceControl {
public:
    explicit TServiceControl(TBoard& board);

    // `manager`: the service manager to speak to (the jobs' environment's; none: the system's).
    // `done` runs on the main thread once the operation has ended (and after its refusal, if
    // any, was noted); not at all when the program stops first.
    void run(TServiceVerb verb, const QString& service, platform::ServiceManager* manager,
             const QString& guid, std::function<void(const TServiceResult&)> done = {});

    bool busy(const QString& service) const { return m_operations.busy(service); }
    int inFlight() const { return m_operations.inFlight(); }
    bool refused(const QString& service) const { return m_refusals.contains(service); }

    // The tiles of the refused services, after a system pass has redrawn them.
    void showRefusals();

    // The program's stop: see TServiceOperations::stopAll.
    [[nodiscard]] bool stopAll(QDeadlineTimer deadline) { return m_operations.stopAll(deadline); }

    // The tile that shows a service: "ZUNA" on tile 0, the others on the tile whose menu acts on
    // them; -1 for a service no tile shows.
    static int tileOf(const QString& service);

private:
    void note(TServiceVerb verb, const QString& service, const TServiceResult& result,
              const QString& guid);
    void showRefusal(const QString& service);

    struct Refusal {
        QString verb;
        QString reason;
    };
    // What the monitors last drew on a tile under the refusal, put back when it ends: a tile the
    // system passes do not redraw (BI's, drawn by the database pass) must not keep saying it.
    struct Look {
        TLogLevel level = logNone;
        QString detail;
        QString hint;
    };

    TBoard& m_board;
    TServiceOperations m_operations;
    // By service, the refusal in force.
    QHash<QString, Refusal> m_refusals;
    // By tile.
    QHash<int, Look> m_underneath;
};

} // namespace zuna

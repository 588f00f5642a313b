/*
 * Runs start, stop and restart requests on services and keeps a service manager's refusal visible
 * on the board. Each result passes through one method that records or clears the refusal, logs the
 * change and paints or restores the tile, and only then reaches the caller's callback. Monitors
 * redraw the same tiles, so the refusals in force are painted again after a system pass, over a
 * saved copy of what the monitor drew.
 */
#include "cycle/ServiceControl.h"

#include "eventlog/LogCall.h"

namespace zuna {

namespace {

// Also serves as the mark of a tile already painted with a refusal: showRefusal compares the
// tile's detail with it, so no monitor may use this text as its own detail.
const QString kRefusedDetail = QStringLiteral("Droits insuffisants");

QString unitOf(const QString& service) {
    return service + QStringLiteral(".service");
}

} // namespace

TServiceControl::TServiceControl(TBoard& board)
    : m_board(board) {}

// Case is ignored, and ZUNA is matched by name before the tiles' menus are searched.
int TServiceControl::tileOf(const QString& service) {
    if (service.compare(QLatin1String("ZUNA"), Qt::CaseInsensitive) == 0)
        return tileServiceZuna;
    for (const TTilePlace& place : boardLayout()) {
        if (place.menu == TTileMenu::Service &&
            service.compare(QString::fromUtf8(place.target), Qt::CaseInsensitive) == 0)
            return place.index;
    }
    return -1;
}

void TServiceControl::run(TServiceVerb verb, const QString& service,
                          platform::ServiceManager* manager, const QString& guid,
                          std::function<void(const TServiceResult&)> done) {
    // The refusal is noted before the callback runs, so a callback that redraws the board already
    // finds it up to date.
    m_operations.run(
        verb, service, manager,
        [this, verb, service, guid, done = std::move(done)](const TServiceResult& result) {
            note(verb, service, result, guid);
            if (done)
                done(result);
        });
}

void TServiceControl::note(TServiceVerb verb, const QString& service, const TServiceResult& result,
                           const QString& guid) {
    const auto kept = m_refusals.constFind(service);
    if (result.refused()) {
        const Refusal refusal{verbName(verb), result.reason};
        // Compared before the insert, which may invalidate the iterator. A stop refused twice for
        // the same reason is logged once; a start refused next is logged again, since the verb
        // differs.
        const bool changed = kept == m_refusals.cend() || kept->verb != refusal.verb ||
                             kept->reason != refusal.reason;
        m_refusals.insert(service, refusal);
        if (changed)
            Log({.module = QStringLiteral("Service"),
                 .ref = guid,
                 .key = service,
                 .value = QStringLiteral("%1 : %2 de %3 refusé par le gestionnaire de services : "
                                         "%4")
                              .arg(kRefusedDetail, refusal.verb, unitOf(service), refusal.reason),
                 .level = logError,
                 .send = ltBoth});
        showRefusal(service);
        return;
    }
    // Only an operation that was done says the rights are there; a failure for another reason
    // leaves the refusal as it was.
    if (!result || kept == m_refusals.cend())
        return;
    m_refusals.remove(service);
    const int tile = tileOf(service);
    // Without a tile the index is -1, which showRefusal never stores, so nothing is restored.
    if (const auto look = m_underneath.constFind(tile); look != m_underneath.cend()) {
        m_board.setLevel(tile, look->level);
        m_board.setDetail(tile, look->detail);
        m_board.setHint(tile, look->hint);
        m_underneath.erase(look);
    }
    Log({.module = QStringLiteral("Service"),
         .ref = guid,
         .key = service,
         .value = QStringLiteral("%1 de %2 accepté par le gestionnaire de services")
                      .arg(verbName(verb), unitOf(service)),
         .level = logInfo,
         .send = ltBoth});
}

void TServiceControl::showRefusal(const QString& service) {
    const int tile = tileOf(service);
    if (tile < 0)
        return;
    // Both callers pass a service already in the hash, so this lookup adds no empty refusal.
    const Refusal& refusal = m_refusals[service];
    // Kept each time a monitor has drawn the tile again since the last paint.
    if (m_board.detail(tile) != kRefusedDetail)
        m_underneath.insert(tile, {m_board.level(tile), m_board.detail(tile), m_board.hint(tile)});
    m_board.setLevel(tile, logError);
    m_board.setDetail(tile, kRefusedDetail);
    m_board.setHint(tile, QStringLiteral("%1 de %2 refusé par le gestionnaire de services : %3")
                              .arg(refusal.verb, unitOf(service), refusal.reason));
}

void TServiceControl::showRefusals() {
    for (auto it = m_refusals.cbegin(); it != m_refusals.cend(); ++it)
        showRefusal(it.key());
}

} // namespace zuna

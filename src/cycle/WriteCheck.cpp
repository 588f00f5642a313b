/*
 * Compares the current write problems with those last reported, then updates one board tile and
 * logs each target whose state differs. The settings' unwritten values are retried before the
 * problems are read, so a retry that succeeds already counts in the same check. When nothing
 * changed since the last call, neither the board nor the log is touched.
 */
#include "cycle/WriteCheck.h"

#include "eventlog/LogCall.h"

namespace zuna {

namespace {

const QString kKey = QStringLiteral("Ecriture");

// Tile 12's look while every write goes through: the board's own.
TLogLevel restingLevel() {
    // The level comes from the board's layout, with logNotice as the fallback when the layout has
    // no such tile.
    for (const TTilePlace& place : boardLayout()) {
        if (place.index == tileAutresInfos)
            return place.level;
    }
    return logNotice;
}

} // namespace

TWriteCheck::TWriteCheck(TBoard& board, LauncherSettings& settings)
    : m_board(board)
    , m_settings(settings) {}

QString TWriteCheck::what(TWriteTarget target) {
    switch (target) {
    case TWriteTarget::Settings:
        return QStringLiteral("fichier de paramètres");
    case TWriteTarget::DayFile:
        return QStringLiteral("journal du jour");
    case TWriteTarget::Store:
        return QStringLiteral("enregistrements en attente d'envoi");
    }
    return {};
}

void TWriteCheck::check(const WriteHealth& health, const QString& guid) {
    // What the settings file kept in memory goes out as soon as it can; its outcome is in the
    // health read below.
    if (health.problem(TWriteTarget::Settings))
        (void)m_settings.writeUnwritten();
    // This is a copy, so a problem that appears while the records below are logged waits for the
    // next check.
    const TWriteProblems now = health.problems();
    if (now == m_shown)
        return;
    QStringList hint;
    for (int i = 0; i < kWriteTargets; ++i) {
        const auto target = static_cast<TWriteTarget>(i);
        const std::optional<TWriteProblem>& problem = now[static_cast<std::size_t>(i)];
        const std::optional<TWriteProblem>& before = m_shown[static_cast<std::size_t>(i)];
        // The hint is rebuilt from all current problems, while records go out for changed ones. If
        // the settings already failed and the day file now fails too, the hint has two lines but
        // one record is logged.
        if (problem)
            hint << QStringLiteral("Écriture impossible (%1) : %2 : %3")
                        .arg(what(target), problem->path, problem->reason);
        if (problem == before)
            continue;
        if (problem)
            Log({.module = QStringLiteral("Main"),
                 .ref = guid,
                 .key = kKey,
                 .value = QStringLiteral("Écriture impossible (%1) : %2 : %3")
                              .arg(what(target), problem->path, problem->reason),
                 .level = logError,
                 .send = ltBoth});
        else
            Log({.module = QStringLiteral("Main"),
                 .ref = guid,
                 .key = kKey,
                 .value = QStringLiteral("Écriture de nouveau possible (%1) : %2")
                              .arg(what(target), before->path),
                 .level = logInfo,
                 .send = ltBoth});
    }
    // Replaced after the loop, because `before` refers into m_shown and gives the path for the
    // record of a write's return.
    m_shown = now;
    if (hint.isEmpty()) {
        m_board.setLevel(tileAutresInfos, restingLevel());
        m_board.setDetail(tileAutresInfos, QString());
        m_board.setHint(tileAutresInfos, QString());
        return;
    }
    m_board.setLevel(tileAutresInfos, logError);
    m_board.setDetail(tileAutresInfos, QStringLiteral("Écriture impossible"));
    m_board.setHint(tileAutresInfos, hint.join(QStringLiteral("\r\n")));
}

} // namespace zuna

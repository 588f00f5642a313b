#pragma once

#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "eventlog/WriteHealth.h"

#include <QString>

namespace zuna {

// The launcher's own writes, seen: a settings file, day file or store of waiting records that
// cannot be written (a folder the account may not write, a full disk, a read-only mount) turns
// tile 12 "Autres Infos" to the error level, with what could not be written, where and why in
// its hint, and sends an error record to the log servers; each change is logged once, and so is
// the write's return. What the settings could not write is written again at every check, so
// that it reaches the file as soon as the folder can be written. Main thread only.
class TWriteCheck {
public:
    TWriteCheck(TBoard& board, LauncherSettings& settings);

    // Shows what `health` says now, when it changed since the last check.
    void check(const WriteHealth& health, const QString& guid);

    // The words a record and the tile use for what could not be written.
    static QString what(TWriteTarget target);

private:
    TBoard& m_board;
    LauncherSettings& m_settings;
    // What the board and the log servers were last told.
    TWriteProblems m_shown;
};

} // namespace zuna

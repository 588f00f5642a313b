#pragma once

#include "eventlog/LogItem.h"

#include <QList>
#include <QString>

#include <array>

namespace zuna {

// The board's 19 tiles, addressed everywhere by index.
enum TTile : int {
    tileServiceZuna = 0,
    tileZunaLog = 1,
    tileJava = 2,
    tileBackupRestore = 3,
    tileReplication = 4,
    tileHeartBeat = 5,
    tilePlageK = 6,
    tileMajVostrel = 7,
    tileMobilite = 8,
    tileBI = 9,
    tileDisques = 10,
    tileVerification = 11,
    tileAutresInfos = 12,
    tileNettoieVostrel = 13,
    tileInterbase = 14,
    tileGrandsTotaux = 15,
    tilePostgreSQL = 16,
    tileReprise = 17,
    tileDraveBatch = 18,
};

enum class TBoardRow { Services, Database, Programmes };
enum class TTileMenu { None, Service, Program };

// How a tile starts, in the order the board creates the tiles.
struct TTilePlace {
    int index;
    const char* title; // UTF-8
    TBoardRow row;
    int hint; // position hint of the placement rule
    TLogLevel level;
    bool shown;
    TTileMenu menu;
    const char* target; // the service or program of the menu
    const char* params; // the program's arguments
    const char* icon;   // picture name among the window's resources
};

inline constexpr int kTileCount = 19;
inline constexpr int kStatusPanels = 5;

// The 19 tiles in creation order (which is also each row's order for the reports that walk a
// row).
const std::array<TTilePlace, kTileCount>& boardLayout();
// The tiles of a row, in creation order.
QList<int> tilesOfRow(TBoardRow row);

// What the supervisor's passes, cycle and jobs see of the board: the tiles by index, the
// status bar's panels and the window's caption. The main window implements it over its tiles;
// tests use a plain one.
class TBoard {
public:
    virtual ~TBoard() = default;

    virtual QString title(int tile) const = 0;
    virtual void setTitle(int tile, const QString& value) = 0;
    virtual bool tileVisible(int tile) const = 0;
    virtual void setTileVisible(int tile, bool value) = 0;
    virtual TLogLevel level(int tile) const = 0;
    virtual void setLevel(int tile, TLogLevel value) = 0;
    virtual QString detail(int tile) const = 0;
    virtual void setDetail(int tile, const QString& value) = 0;
    // The tooltip, lines separated by CR LF.
    virtual QString hint(int tile) const = 0;
    virtual void setHint(int tile, const QString& value) = 0;
    virtual QString infoValue1(int tile) const = 0;
    virtual void setInfoValue1(int tile, const QString& value) = 0;
    virtual QString infoValue2(int tile) const = 0;
    virtual void setInfoValue2(int tile, const QString& value) = 0;
    // The items of a tile's menu by tag; a tile without a menu has no item (false, no effect).
    virtual bool menuItemEnabled(int tile, int tag) const = 0;
    virtual void setMenuItemEnabled(int tile, int tag, bool enabled) = 0;

    virtual QString statusText(int panel) const = 0;
    virtual void setStatusText(int panel, const QString& text) = 0;
    // The window's hint: the program's name and version.
    virtual QString windowHint() const = 0;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& text) = 0;
    // The window's width follows the row with the most shown tiles.
    virtual void adjustWidth() = 0;

    // Adds 1 to a counter panel (0 when its text is not a number).
    void incrementCounter(int panel);
};

} // namespace zuna

/*
 * Holds the fixed starting table of the board's tiles, picks a row's tiles out of it, and counts
 * in the status panels. The table is built once, at the first call of boardLayout, and shared by
 * reference from then on. The counter keeps no number of its own: the panel's text, read and
 * written through the virtual methods of TBoard, is the count.
 */
#include "core/Board.h"

namespace zuna {

// Entries stand in creation order, not by index: position 7 holds tile 11. Find a tile by its
// `index` field, not by its position. The array's size is fixed by kTileCount: one entry too many
// does not compile, but one too few leaves a zeroed entry, with index 0 and null texts, so change
// both together. Tiles without a menu have empty strings, not null pointers, for target and
// params.
const std::array<TTilePlace, kTileCount>& boardLayout() {
    using R = TBoardRow;
    using M = TTileMenu;
    // clang-format off
    static const std::array<TTilePlace, kTileCount> layout = {{
        {0,  "Service ZUNA",      R::Services,   0,   logTrace,  true,  M::None,    "", "", "network-transmit-receive"},
        {1,  "ZUNA LOG",          R::Programmes, 0,   logTrace,  true,  M::None,    "", "", "text-x-generic"},
        {2,  "Java ",             R::Programmes, 100, logInfo,   true,  M::None,    "", "", "application-x-executable"},
        {3,  "Backup Restore",    R::Database,   0,   logTrace,  true,  M::None,    "", "", "media-floppy"},
        {4,  "R\u00e9plication",  R::Database,   0,   logTrace,  true,  M::None,    "", "", "media-playlist-repeat"},
        {5,  "HeartBeat",         R::Database,   0,   logTrace,  true,  M::None,    "", "", "power-profile-performance"},
        {6,  "Occup. Plage K",    R::Database,   0,   logTrace,  true,  M::None,    "", "", "x-office-spreadsheet"},
        {11, "V\u00e9rification", R::Programmes, 200, logTrace,  true,  M::None,    "", "", "edit-find"},
        {13, "Nettoie Vostrel",   R::Programmes, 300, logTrace,  true,  M::None,    "", "", "user-trash"},
        {15, "Grands Totaux",     R::Programmes, 400, logTrace,  false, M::None,    "", "", "accessories-calculator"},
        {12, "Autres Infos",      R::Programmes, 500, logNotice, true,  M::None,    "", "", "dialog-information"},
        {14, "Interbase",         R::Services,   0,   logTrace,  true,  M::None,    "", "", "network-server"},
        {16, "PostgreSQL",        R::Services,   0,   logTrace,  true,  M::None,    "", "", "drive-multidisk"},
        {10, "Disques",           R::Services,   0,   logNotice, true,  M::None,    "", "", "drive-harddisk"},
        {8,  "Service Mobilit\u00e9", R::Services, 0, logTrace,  false, M::Service, "VostrelMobiliteSvr", "", "phone"},
        {17, "Service Reprise",   R::Services,   0,   logTrace,  false, M::Service, "VostrelServiceReprises", "", "document-revert"},
        {7,  "MAJ VOSTREL",       R::Services,   0,   logTrace,  false, M::None,    "", "", "software-update-available"},
        {9,  "BI",                R::Services,   400, logTrace,  false, M::Service, "Service_BI_Vostrel", "", "x-office-presentation"},
        {18, "DraveBatch",        R::Services,   400, logTrace,  false, M::Program, "dravebatch.exe", "auto launcher", "utilities-terminal"},
    }};
    // clang-format on
    return layout;
}

// Moving an entry in the table changes this order: Database gives 3, 4, 5, 6, and Programmes gives
// 1, 2, 11, 13, 15, 12. Tiles that start hidden are included, since `shown` is not looked at.
QList<int> tilesOfRow(TBoardRow row) {
    QList<int> tiles;
    for (const TTilePlace& place : boardLayout()) {
        if (place.row == row)
            tiles.append(place.index);
    }
    return tiles;
}

void TBoard::incrementCounter(int panel) {
    bool ok = false;
    // `ok` tells a real number from other text: "12" becomes "13", while an empty panel or a word
    // becomes "1".
    const int value = statusText(panel).toInt(&ok);
    setStatusText(panel, QString::number((ok ? value : 0) + 1));
}

} // namespace zuna

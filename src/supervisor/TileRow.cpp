/*
 * Keeps the tiles of one row in order and sets them side by side with no empty slot. A tile's
 * visibility signal leads back here: a tile now shown is placed anew, while one now hidden only
 * has its slot closed up. Each layout overwrites the shown tiles' left edges, which the next
 * placement compares.
 */
#include "supervisor/TileRow.h"

#include "supervisor/uEventPanel.h"

namespace zuna {

TileRow::TileRow(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
}

void TileRow::addTile(TEventPanel* tile) {
    tile->setParent(this);
    connect(tile, &TEventPanel::visibilityChanged, this, [this, tile] {
        if (tile->shown())
            place(tile);
        else
            layoutTiles();
    });
    place(tile);
}

QList<TEventPanel*> TileRow::shownTiles() const {
    QList<TEventPanel*> shown;
    for (TEventPanel* tile : m_order) {
        if (tile->shown())
            shown.append(tile);
    }
    return shown;
}

void TileRow::place(TEventPanel* newcomer) {
    m_order.removeAll(newcomer);
    if (newcomer->shown()) {
        // After the last shown tile whose left edge lies left of the newcomer's.
        qsizetype at = 0;
        // With shown tiles at 3 and 111, a newcomer whose left is 111 gets index 1: it takes 111
        // and the other moves to 219.
        for (qsizetype i = 0; i < m_order.size(); ++i) {
            if (m_order.at(i)->shown() && m_order.at(i)->left() < newcomer->left())
                at = i + 1;
        }
        m_order.insert(at, newcomer);
    } else {
        m_order.append(newcomer);
    }
    layoutTiles();
}

void TileRow::layoutTiles() {
    int left = TEventPanel::kMarginLeft;
    for (TEventPanel* tile : m_order) {
        if (!tile->shown())
            continue;
        tile->setLeft(left);
        tile->move(left, TEventPanel::kMarginTop);
        left += TEventPanel::kPitch;
    }
}

} // namespace zuna

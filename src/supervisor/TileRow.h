#pragma once

#include <QList>
#include <QWidget>

namespace zuna {

class TEventPanel;

// One row of the board. Its shown tiles stand side by side from the left edge, one every
// TEventPanel::kPitch pixels. A tile that is added or becomes visible is placed after every
// shown tile whose left edge lies left of the newcomer's own left (its position hint until it
// has been placed), and before all the others, which keep their order.
class TileRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 110;

    explicit TileRow(QWidget* parent = nullptr);

    // Adds a tile (already given its position hint with setLeft and its visibility).
    void addTile(TEventPanel* tile);
    // Shown tiles from the left.
    QList<TEventPanel*> shownTiles() const;
    int shownCount() const { return static_cast<int>(shownTiles().size()); }

private:
    void place(TEventPanel* newcomer);
    void layoutTiles();

    // Every tile of the row in board order (hidden ones keep their place in the order only
    // until they are shown again, when the placement rule decides).
    QList<TEventPanel*> m_order;
};

} // namespace zuna

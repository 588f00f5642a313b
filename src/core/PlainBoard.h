#pragma once

#include "core/Board.h"

#include <QMap>

#include <array>

namespace zuna {

// The board without a screen: each tile's values as plain fields, started as the window starts
// its tiles (titles, levels, visibility and menu items of the layout). What the passes, the cycle
// and the jobs do to the board can be read back from it.
class TPlainBoard : public TBoard {
public:
    struct Tile {
        QString title;
        bool visible = false;
        TLogLevel level = logNone;
        QString detail;
        QString hint;
        QString infoValue1;
        QString infoValue2;
        TTileMenu menu = TTileMenu::None;
        QMap<int, bool> menuItems; // tag -> enabled
    };

    TPlainBoard();

    Tile& tile(int index) { return m_tiles.at(static_cast<size_t>(index)); }
    const Tile& tile(int index) const { return m_tiles.at(static_cast<size_t>(index)); }
    int adjustWidthCalls() const { return m_adjustWidthCalls; }
    void setWindowHint(const QString& value) { m_windowHint = value; }

    QString title(int tile) const override;
    void setTitle(int tile, const QString& value) override;
    bool tileVisible(int tile) const override;
    void setTileVisible(int tile, bool value) override;
    TLogLevel level(int tile) const override;
    void setLevel(int tile, TLogLevel value) override;
    QString detail(int tile) const override;
    void setDetail(int tile, const QString& value) override;
    QString hint(int tile) const override;
    void setHint(int tile, const QString& value) override;
    QString infoValue1(int tile) const override;
    void setInfoValue1(int tile, const QString& value) override;
    QString infoValue2(int tile) const override;
    void setInfoValue2(int tile, const QString& value) override;
    bool menuItemEnabled(int tile, int tag) const override;
    void setMenuItemEnabled(int tile, int tag, bool enabled) override;
    QString statusText(int panel) const override;
    void setStatusText(int panel, const QString& text) override;
    QString windowHint() const override { return m_windowHint; }
    QString caption() const override { return m_caption; }
    void setCaption(const QString& text) override { m_caption = text; }
    void adjustWidth() override { ++m_adjustWidthCalls; }

private:
    std::array<Tile, kTileCount> m_tiles;
    std::array<QString, kStatusPanels> m_status;
    QString m_windowHint;
    QString m_caption;
    int m_adjustWidthCalls = 0;
};

} // namespace zuna

/*
 * Keeps a whole board in memory, so that what is set on it can be read back without a window. The
 * constructor fills the tiles from boardLayout(), and the accessors then go through tile(), whose
 * checked at() throws std::out_of_range for a bad index. Setting one value changes no other and
 * triggers no redraw or signal.
 */
#include "core/PlainBoard.h"

namespace zuna {

TPlainBoard::TPlainBoard() {
    for (const TTilePlace& place : boardLayout()) {
        // A tile that the layout does not name keeps the defaults of Tile: hidden, at logNone and
        // without a menu.
        Tile& t = tile(place.index);
        t.title = QString::fromUtf8(place.title);
        t.visible = place.shown;
        t.level = place.level;
        t.menu = place.menu;
        // Tags count from 0, so a Service menu gets 0, 1 and 2, a Program menu 0 and 1, and other
        // tiles none. All start enabled.
        const int items = place.menu == TTileMenu::Service   ? 3
                          : place.menu == TTileMenu::Program ? 2
                                                             : 0;
        for (int tag = 0; tag < items; ++tag)
            t.menuItems.insert(tag, true);
    }
    m_status = {QString(), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral("00:00")};
}

QString TPlainBoard::title(int index) const {
    return tile(index).title;
}
void TPlainBoard::setTitle(int index, const QString& value) {
    tile(index).title = value;
}
bool TPlainBoard::tileVisible(int index) const {
    return tile(index).visible;
}
void TPlainBoard::setTileVisible(int index, bool value) {
    tile(index).visible = value;
}
TLogLevel TPlainBoard::level(int index) const {
    return tile(index).level;
}
void TPlainBoard::setLevel(int index, TLogLevel value) {
    tile(index).level = value;
}
QString TPlainBoard::detail(int index) const {
    return tile(index).detail;
}
void TPlainBoard::setDetail(int index, const QString& value) {
    tile(index).detail = value;
}
QString TPlainBoard::hint(int index) const {
    return tile(index).hint;
}
void TPlainBoard::setHint(int index, const QString& value) {
    tile(index).hint = value;
}
QString TPlainBoard::infoValue1(int index) const {
    return tile(index).infoValue1;
}
void TPlainBoard::setInfoValue1(int index, const QString& value) {
    tile(index).infoValue1 = value;
}
QString TPlainBoard::infoValue2(int index) const {
    return tile(index).infoValue2;
}
void TPlainBoard::setInfoValue2(int index, const QString& value) {
    tile(index).infoValue2 = value;
}

bool TPlainBoard::menuItemEnabled(int index, int tag) const {
    // A tag the tile does not have reads as disabled.
    return tile(index).menuItems.value(tag, false);
}

void TPlainBoard::setMenuItemEnabled(int index, int tag, bool enabled) {
    Tile& t = tile(index);
    // Without this test, operator[] would insert an unknown tag and give the tile a menu item that
    // its layout lacks.
    if (t.menuItems.contains(tag))
        t.menuItems[tag] = enabled;
}

QString TPlainBoard::statusText(int panel) const {
    // A negative panel becomes a huge size_t in the cast, so at() throws for it as well.
    return m_status.at(static_cast<size_t>(panel));
}

void TPlainBoard::setStatusText(int panel, const QString& text) {
    m_status.at(static_cast<size_t>(panel)) = text;
}

} // namespace zuna

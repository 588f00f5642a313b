/*
 * Draws a status tile and turns clicks on it into requests. The setters keep a value as given and
 * put a display form of it into the labels, the background or the tooltip. A service menu only
 * emits a signal for the board to act on, while a program menu starts or kills the program here,
 * then asks for a system pass. Showing or hiding the tile emits a signal on a real change only.
 */
#include "supervisor/uEventPanel.h"

#include "control/ExeControler.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>

namespace zuna {

namespace {

QFont tileFont(int points, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// One text line of the tile: 90 pixels wide (100 less 5 on either side) and fixed in height from
// its font, so that placeLabels can stack the lines by their heights.
QLabel* makeLine(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setFixedWidth(TEventPanel::kSize - 2 * TEventPanel::kPadding);
    label->setFixedHeight(QFontMetrics(font).height() + 1);
    return label;
}

} // namespace

TEventPanel::TEventPanel(QWidget* owner)
    : QFrame(owner) {
    setFixedSize(kSize, kSize);
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    // Without this the palette's Window colour, which setLevel changes, would not be painted.
    setAutoFillBackground(true);

    imgIcon = new QLabel(this);
    imgIcon->setGeometry(34, 15, 32, 32);
    imgIcon->setAttribute(Qt::WA_TranslucentBackground);
    lbTitle = makeLine(this, tileFont(8, true));
    lbDetail = makeLine(this, tileFont(7, false));
    lbDetail->hide();
    setLevel(logNone);
    placeLabels();
}

void TEventPanel::setTitle(const QString& value) {
    FTitle = value;
    lbTitle->setText(value);
}

void TEventPanel::setLevel(TLogLevel value) {
    FLevel = value;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, LevelColor(value));
    setPalette(colours);
    update();
}

void TEventPanel::setDetail(const QString& value) {
    FDetail = value;
    // A detail of several lines (CR LF between them) gets the room of all of them.
    QString shown = value;
    // FDetail keeps the CR, only the label loses it. Two texts with CR LF between them hold one
    // LF, so they get two line heights plus a pixel.
    shown.remove(QLatin1Char('\r'));
    lbDetail->setText(shown);
    lbDetail->setFixedHeight(
        QFontMetrics(lbDetail->font()).height() * int(shown.count(QLatin1Char('\n')) + 1) + 1);
    // Must come before placeLabels, which reads the label's hidden flag: an empty detail lets the
    // title drop to the bottom edge.
    lbDetail->setVisible(!value.isEmpty());
    placeLabels();
}

void TEventPanel::setHint(const QString& value) {
    FHint = value;
    QString shown = value;
    shown.remove(QLatin1Char('\r'));
    setToolTip(shown);
}

void TEventPanel::setIcon(const QPixmap& picture) {
    imgIcon->setPixmap(picture);
}

void TEventPanel::placeLabels() {
    // Both lines sit on the bottom edge inside the padding, the detail under the title.
    int bottom = height() - kPadding;
    // The label's own flag, as isVisible would also be false while the window is closed. In a tile
    // 100 high, a detail 14 high goes to 81 and a title 16 high to 65.
    if (!lbDetail->isHidden()) {
        lbDetail->move(kPadding, bottom - lbDetail->height());
        bottom -= lbDetail->height();
    }
    lbTitle->move(kPadding, bottom - lbTitle->height());
}

void TEventPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placeLabels();
}

void TEventPanel::SetPopMenu(const QString& aServiceName) {
    ServiceName = aServiceName;
    // A tile has one menu at most: the old one goes with its items, whichever kind it was, and the
    // new items start enabled whatever setMenuItemEnabled had set before.
    delete FPopMenu;
    FPopMenu = new QMenu(this);
    const QString texts[] = {QStringLiteral("Arrêt du service"),
                             QStringLiteral("Démarrage du service"),
                             QStringLiteral("Redémarrage du service")};
    for (int tag = 0; tag < 3; ++tag) {
        QAction* item = FPopMenu->addAction(texts[tag]);
        // The tag lets setMenuItemEnabled find the item; the click handler carries its own copy.
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { ServiceMenuClick(tag); });
    }
}

void TEventPanel::SetPopMenuExe(const QString& aExeName, const QString& params) {
    ExeName = aExeName;
    ExeParams = params;
    delete FPopMenu;
    FPopMenu = new QMenu(this);
    const QString texts[] = {QStringLiteral("Arrêt du programme"),
                             QStringLiteral("Démarrage du programme")};
    for (int tag = 0; tag < 2; ++tag) {
        QAction* item = FPopMenu->addAction(texts[tag]);
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { ExeMenuClick(tag); });
    }
}

void TEventPanel::setMenuItemEnabled(int tag, bool enabled) {
    if (!FPopMenu)
        return;
    const QList<QAction*> items = FPopMenu->actions();
    for (QAction* item : items) {
        if (item->data().toInt() == tag)
            item->setEnabled(enabled);
    }
}

bool TEventPanel::menuItemEnabled(int tag) const {
    if (!FPopMenu)
        return false;
    const QList<QAction*> items = FPopMenu->actions();
    for (const QAction* item : items) {
        if (item->data().toInt() == tag)
            return item->isEnabled();
    }
    return false;
}

bool TEventPanel::showPopMenu(const QPoint& globalPos) {
    if (!FPopMenu)
        return false;
    // popup returns at once, so true means that the menu was opened, not that an item was chosen.
    FPopMenu->popup(globalPos);
    return true;
}

void TEventPanel::ServiceMenuClick(int tag) {
    // The operation runs away from the window, which goes on meanwhile; the system pass that
    // follows its end shows the service's new state, and a refusal of the service manager
    // stays on the tile.
    switch (tag) {
    case 0:
        emit serviceOperationRequested(TServiceVerb::Stop, ServiceName);
        break;
    case 1:
        emit serviceOperationRequested(TServiceVerb::Start, ServiceName);
        break;
    case 2:
        emit serviceOperationRequested(TServiceVerb::Restart, ServiceName);
        break;
    default:
        emit systemPassRequested();
        break;
    }
}

void TEventPanel::ExeMenuClick(int tag) {
    if (tag == 1)
        StartExe(ExeName, ExeParams);
    else if (tag == 0)
        KillExe(ExeName);
    // Emitted whatever the tag, so that the board need not wait for its timer to look again.
    emit systemPassRequested();
}

void TEventPanel::contextMenuEvent(QContextMenuEvent* event) {
    // A tile without a menu shows none, and the click goes no further.
    showPopMenu(event->globalPos());
    event->accept();
}

void TEventPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    QFrame::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void TEventPanel::setVisible(bool visible) {
    // Read before the base call changes the flag. Showing a hidden tile compares true with true, a
    // change; showing a shown one compares true with false, and the row is not laid out for
    // nothing.
    const bool changed = visible == isHidden();
    QFrame::setVisible(visible);
    if (changed)
        emit visibilityChanged();
}

QColor TEventPanel::LevelColor(TLogLevel level) {
    switch (level) {
    case logNone:
        return {0, 0, 0};
    case logDebug:
        return {192, 192, 192};
    case logTrace:
        return {160, 160, 160};
    case logInfo:
        return {0, 160, 0};
    case logNotice:
        return {0, 160, 192};
    case logWarning:
        return {192, 160, 0};
    case logError:
        return {192, 0, 0};
    case logCritical:
    case logEmergency:
        return {255, 0, 0};
    }
    // Reached only by a value outside the cases above, which gets the black of logNone.
    return {0, 0, 0};
}

} // namespace zuna

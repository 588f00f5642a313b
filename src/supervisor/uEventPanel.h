#pragma once

#include "control/ServiceOperations.h"
#include "eventlog/LogItem.h"

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;
class QMenu;

namespace zuna {

// One status tile of the board: a coloured square telling the severity of one supervised
// thing, with an icon, a title, an optional detail line, a tooltip and, for some tiles, a menu
// that stops, starts or restarts the service or the program behind it. Monitors set its level,
// detail, hint and two hidden values; the tile only shows them.
class TEventPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kSize = 100;
    static constexpr int kPadding = 5;
    static constexpr int kMarginLeft = 3;
    static constexpr int kMarginTop = 3;
    static constexpr int kMarginRight = 5;
    static constexpr int kMarginBottom = 3;
    // A row of tiles advances this much per tile.
    static constexpr int kPitch = kMarginLeft + kSize + kMarginRight;

    explicit TEventPanel(QWidget* owner);

    const QString& Title() const { return FTitle; }
    void setTitle(const QString& value);
    TLogLevel Level() const { return FLevel; }
    void setLevel(TLogLevel value);
    const QString& Detail() const { return FDetail; }
    void setDetail(const QString& value);
    // The tooltip, lines separated by CR LF.
    const QString& Hint() const { return FHint; }
    void setHint(const QString& value);
    const QString& InfoValue1() const { return FInfoValue1; }
    void setInfoValue1(const QString& value) { FInfoValue1 = value; }
    const QString& InfoValue2() const { return FInfoValue2; }
    void setInfoValue2(const QString& value) { FInfoValue2 = value; }
    QString ServiceName;
    QString ExeName;
    QString ExeParams;

    void setIcon(const QPixmap& picture);
    QLabel* Icon() const { return imgIcon; }
    QLabel* titleLabel() const { return lbTitle; }
    QLabel* detailLabel() const { return lbDetail; }

    // The tile's menu, none until SetPopMenu or SetPopMenuExe builds one.
    QMenu* PopMenu() const { return FPopMenu; }
    // Service menu: "Arrêt du service" (0), "Démarrage du service" (1),
    // "Redémarrage du service" (2).
    void SetPopMenu(const QString& aServiceName);
    // Program menu: "Arrêt du programme" (0), "Démarrage du programme" (1).
    void SetPopMenuExe(const QString& aExeName, const QString& params);
    // The system monitor enables the items by tag according to the state it sees.
    void setMenuItemEnabled(int tag, bool enabled);
    // False for a tile without a menu or without that item.
    bool menuItemEnabled(int tag) const;
    // Shows the menu at a screen position, when the tile has one; true when shown.
    bool showPopMenu(const QPoint& globalPos);

    void ServiceMenuClick(int tag);
    void ExeMenuClick(int tag);

    // Left edge the tile had when last placed in its row; for a tile not placed yet, its
    // position hint. The row's placement rule reads it.
    int left() const { return m_left; }
    void setLeft(int value) { m_left = value; }

    // Shown on the board (its own flag, whether or not the window is open).
    bool shown() const { return !isHidden(); }
    void setVisible(bool visible) override;

    static QColor LevelColor(TLogLevel level);

signals:
    // A program menu's action ran: the board starts one system pass at once.
    void systemPassRequested();
    // A service menu's action: the board has it run, then starts a system pass.
    void serviceOperationRequested(TServiceVerb verb, const QString& service);
    void doubleClicked();
    // Visibility changed: the row re-places its tiles.
    void visibilityChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLabels();

    QLabel* lbTitle = nullptr;
    QLabel* lbDetail = nullptr;
    QLabel* imgIcon = nullptr;
    QString FTitle;
    TLogLevel FLevel = logNone;
    QString FDetail;
    QString FHint;
    QString FInfoValue1;
    QString FInfoValue2;
    QMenu* FPopMenu = nullptr;
    int m_left = 0;
};

} // namespace zuna

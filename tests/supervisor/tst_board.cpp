// The main window's board, tray and closing rules, under the offscreen platform.
#include "common/Clock.h"
#include "eventlog/uLog.h"
#include "platform/ProfileFile.h"
#include "supervisor/TileRow.h"
#include "supervisor/uEventPanel.h"
#include "supervisor/uMainForm.h"

#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

using namespace zuna;

namespace {

// Takes the shown tiles in the order the row gives them. Hidden tiles are absent, so the lists
// compared below hold only what a user would see.
QStringList titlesOf(const TileRow* row) {
    QStringList titles;
    for (const TEventPanel* tile : row->shownTiles())
        titles.append(tile->Title());
    return titles;
}

// The left edges are relative to the row, so they do not depend on where the window stands.
QList<int> leftsOf(const TileRow* row) {
    QList<int> lefts;
    for (const TEventPanel* tile : row->shownTiles())
        lefts.append(tile->x());
    return lefts;
}

// Each test has its own settings file, which does not exist until a window writes it, and its own
// log engine, whose pending records can be read back.
class BoardTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    test::TestLogEngine log;
    // Refers into the member above, so it has to be declared after it: members are initialised in
    // the order of their declaration.
    TLog& engine = log.engine();
    QString settings() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }
};

} // namespace

TEST_F(BoardTest, RowsStartInTheirPlacementOrderOneTileEvery108Pixels) {
    TFrm_Launcher window(settings());
    EXPECT_EQ(titlesOf(window.PnlServices),
              (QStringList{QStringLiteral("Disques"), QStringLiteral("PostgreSQL"),
                           QStringLiteral("Interbase"), QStringLiteral("Service ZUNA")}));
    EXPECT_EQ(titlesOf(window.PnlDB),
              (QStringList{QStringLiteral("Occup. Plage K"), QStringLiteral("HeartBeat"),
                           QStringLiteral("Réplication"), QStringLiteral("Backup Restore")}));
    EXPECT_EQ(titlesOf(window.PnlProgrammes),
              (QStringList{QStringLiteral("ZUNA LOG"), QStringLiteral("Java "),
                           QStringLiteral("Vérification"), QStringLiteral("Nettoie Vostrel"),
                           QStringLiteral("Autres Infos")}));
    // The first tile stands 3 pixels in and the next ones follow in steps of 108: 3 + 4 * 108 =
    // 435 for the fifth.
    EXPECT_EQ(leftsOf(window.PnlProgrammes), (QList<int>{3, 111, 219, 327, 435}));

    // Start levels, the detail of tile 6, the indices of the array.
    EXPECT_EQ(window.tile(0)->Title(), QStringLiteral("Service ZUNA"));
    EXPECT_EQ(window.tile(18)->Title(), QStringLiteral("DraveBatch"));
    EXPECT_EQ(window.tile(2)->Level(), logInfo);
    EXPECT_EQ(window.tile(10)->Level(), logNotice);
    EXPECT_EQ(window.tile(12)->Level(), logNotice);
    EXPECT_EQ(window.tile(14)->Level(), logTrace);
    EXPECT_EQ(window.tile(6)->Detail(), QStringLiteral("0%"));
    // These six tiles exist from the start but stay out of the rows until they are shown. That is
    // why the title lists above are shorter than the tile array.
    for (int index : {7, 8, 9, 15, 17, 18})
        EXPECT_FALSE(window.tile(index)->shown()) << index;
    // Every tile has its picture.
    for (int index = 0; index < kTileCount; ++index)
        EXPECT_FALSE(window.tile(index)->Icon()->pixmap().isNull()) << index;
}

TEST_F(BoardTest, HiddenTilesShownLaterEnterByThePlacementRule) {
    TFrm_Launcher window(settings());
    window.tile(15)->setVisible(true);
    EXPECT_EQ(titlesOf(window.PnlProgrammes),
              (QStringList{QStringLiteral("ZUNA LOG"), QStringLiteral("Java "),
                           QStringLiteral("Vérification"), QStringLiteral("Nettoie Vostrel"),
                           QStringLiteral("Grands Totaux"), QStringLiteral("Autres Infos")}));

    // The order of these three calls matters, because each one moves tiles and the next placement
    // works with the new left edges. Before them the row stands at 3, 111, 219 and 327, and BI
    // takes 435.
    window.tile(9)->setVisible(true);  // BI: after the fourth tile of its row
    window.tile(8)->setVisible(true);  // Service Mobilité: at the front
    window.tile(18)->setVisible(true); // DraveBatch: after the tiles whose left edge is below 400
    // With Mobilité in front, "Service ZUNA" and BI moved right (435 and 543), so DraveBatch
    // comes in after Interbase (327), before them.
    EXPECT_EQ(titlesOf(window.PnlServices),
              (QStringList{QStringLiteral("Service Mobilité"), QStringLiteral("Disques"),
                           QStringLiteral("PostgreSQL"), QStringLiteral("Interbase"),
                           QStringLiteral("DraveBatch"), QStringLiteral("Service ZUNA"),
                           QStringLiteral("BI")}));

    // Hiding a tile closes the gap; showing it again uses the left edge it had.
    window.tile(15)->setVisible(false);
    EXPECT_EQ(leftsOf(window.PnlProgrammes), (QList<int>{3, 111, 219, 327, 435}));
    EXPECT_EQ(window.PnlProgrammes->shownTiles().last()->Title(), QStringLiteral("Autres Infos"));
}

TEST_F(BoardTest, BiAndDraveBatchAloneLandAfterTheFourthServiceTile) {
    for (int index : {9, 18}) {
        // A new window for each index keeps the first tile from shifting the row for the second.
        // With the four starting tiles alone, "Service ZUNA" stands at 327, below 400, so
        // DraveBatch lands after it; in the test above it had moved to 435 and DraveBatch came
        // before it.
        TFrm_Launcher window(settings());
        window.tile(index)->setVisible(true);
        EXPECT_EQ(titlesOf(window.PnlServices).indexOf(window.tile(index)->Title()), 4) << index;
    }
}

TEST_F(BoardTest, EveryHiddenServiceTileShownGivesNineTilesAndAClientWidthOf972) {
    TFrm_Launcher window(settings());
    for (int index : {7, 8, 9, 17, 18})
        window.tile(index)->setVisible(true);
    window.AdjustWidth();
    EXPECT_EQ(window.PnlServices->shownCount(), 9);
    // The width follows the longest row: nine tiles of 108 pixels give 972.
    EXPECT_EQ(window.width(), 972);
    // Hidden front tiles entered at the front, the last shown first.
    EXPECT_EQ(titlesOf(window.PnlServices).mid(0, 3),
              (QStringList{QStringLiteral("Service Reprise"), QStringLiteral("Service Mobilité"),
                           QStringLiteral("MAJ VOSTREL")}));
    // The status bar's first panel takes the rest of the width.
    EXPECT_EQ(window.statusWidth(0), 972 - 50 - 50 - 50 - 90 - 6);

    for (int index : {7, 8, 9, 17, 18})
        window.tile(index)->setVisible(false);
    window.AdjustWidth();
    // With the service row back at four tiles, the five tiles of the program row are the longest
    // and set the width, 540.
    EXPECT_EQ(window.width(), 5 * 108);

    // The same rows again: a window given another width in between gets its own back.
    window.resize(700, window.height());
    window.AdjustWidth();
    EXPECT_EQ(window.width(), 5 * 108);
}

// Runs on a bare tile without the main window, so it needs neither settings nor a log engine.
TEST(EventPanel, LevelColours) {
    const struct {
        TLogLevel level;
        QColor colour;
    } cases[] = {
        {logNone, QColor(0, 0, 0)},        {logDebug, QColor(192, 192, 192)},
        {logTrace, QColor(160, 160, 160)}, {logInfo, QColor(0, 160, 0)},
        {logNotice, QColor(0, 160, 192)},  {logWarning, QColor(192, 160, 0)},
        {logError, QColor(192, 0, 0)},     {logCritical, QColor(255, 0, 0)},
        {logEmergency, QColor(255, 0, 0)},
    };
    // Declared before the tile so that it is destroyed after it. In the other order the owner
    // would delete a child that lives on the stack.
    QWidget owner;
    TEventPanel tile(&owner);
    for (const auto& c : cases) {
        tile.setLevel(c.level);
        EXPECT_EQ(tile.palette().color(QPalette::Window), c.colour) << int(c.level);
        // The palette alone does not prove what is painted, so the tile is rendered, which works
        // without showing it, and a pixel near its corner is read. One tile goes through the whole
        // table, so each colour must also replace the one before.
        EXPECT_EQ(tile.grab().toImage().pixelColor(5, 5), c.colour) << int(c.level);
    }
}

TEST(EventPanel, DetailLineHidesWhenEmptyAndComesBackAtTheBottomEdge) {
    QWidget owner;
    TEventPanel tile(&owner);
    tile.setTitle(QStringLiteral("Disques"));
    // isHidden() tells whether the label itself was hidden. isVisible() would be false in any case
    // here, because the owner is never shown.
    EXPECT_TRUE(tile.detailLabel()->isHidden());
    // Kept to check later that the title returns to exactly this place once the detail is emptied
    // again.
    const int titleAlone = tile.titleLabel()->geometry().bottom();

    tile.setDetail(QStringLiteral("12 Go libres"));
    EXPECT_FALSE(tile.detailLabel()->isHidden());
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the + 1 to get
    // the edge itself.
    EXPECT_EQ(tile.detailLabel()->geometry().bottom() + 1, tile.height() - TEventPanel::kPadding);
    // The title ends exactly where the detail line begins, with no gap or overlap.
    EXPECT_EQ(tile.titleLabel()->geometry().bottom() + 1, tile.detailLabel()->y());

    tile.setDetail(QString());
    EXPECT_TRUE(tile.detailLabel()->isHidden());
    EXPECT_EQ(tile.titleLabel()->geometry().bottom(), titleAlone);

    tile.setDetail(QStringLiteral("again"));
    EXPECT_FALSE(tile.detailLabel()->isHidden());
    EXPECT_EQ(tile.detailLabel()->geometry().bottom() + 1, tile.height() - TEventPanel::kPadding);
    EXPECT_EQ(tile.detailLabel()->text(), QStringLiteral("again"));
}

TEST_F(BoardTest, OnlyTilesWithAMenuShowOne) {
    TFrm_Launcher window(settings());
    // sendEvent() delivers the event directly and returns when the tile has handled it, so a menu
    // must be open by then. It is closed again, or the next click would find the old popup still
    // active.
    auto rightClick = [](TEventPanel* tile) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 50),
                                tile->mapToGlobal(QPoint(50, 50)));
        QApplication::sendEvent(tile, &event);
        QWidget* popup = QApplication::activePopupWidget();
        const bool shown = popup != nullptr;
        if (popup)
            popup->close();
        return shown;
    };
    window.show();
    EXPECT_FALSE(rightClick(window.tile(10)));
    // No menu is attached at all, which is why the click above opens nothing.
    EXPECT_EQ(window.tile(10)->PopMenu(), nullptr);

    TEventPanel* bi = window.tile(9);
    // This tile starts hidden and has to be shown before it can be clicked.
    bi->setVisible(true);
    EXPECT_TRUE(rightClick(bi));
    QStringList items;
    // Text and data are compared as a pair, because each action carries its number in data(): 0
    // for stop, 1 for start, 2 for restart. Changing the order of the texts alone would show up
    // here.
    for (const QAction* action : bi->PopMenu()->actions())
        items.append(action->text() + QLatin1Char('=') + action->data().toString());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Arrêt du service=0"),
                                  QStringLiteral("Démarrage du service=1"),
                                  QStringLiteral("Redémarrage du service=2")}));
    EXPECT_EQ(bi->ServiceName, QStringLiteral("Service_BI_Vostrel"));

    // The menu is read without showing the tile, so it must be attached from the start. It offers
    // no restart, unlike the service menu above.
    TEventPanel* drave = window.tile(18);
    items.clear();
    for (const QAction* action : drave->PopMenu()->actions())
        items.append(action->text() + QLatin1Char('=') + action->data().toString());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Arrêt du programme=0"),
                                  QStringLiteral("Démarrage du programme=1")}));
    EXPECT_EQ(drave->ExeName, QStringLiteral("dravebatch.exe"));
    EXPECT_EQ(drave->ExeParams, QStringLiteral("auto launcher"));
    window.hide();
}

TEST_F(BoardTest, LastCleanupExactly1440MinutesOldIsGreenAnd1441Amber) {
    const TDateTime now = encodeDateTime(2026, 12, 15, 23, 0, 0);
    // Fixes the present moment before a window is built, so the age of a last run is exact to the
    // minute and does not depend on how long the test takes.
    ManualClock manual(now);
    ScopedClock installedClock(manual);
    // 1440 minutes are 24 hours and still count as recent; the first minute beyond them turns the
    // tile to a warning.
    const struct {
        int minutesAgo;
        TLogLevel level;
    } cases[] = {{0, logInfo}, {1440, logInfo}, {1441, logWarning}};
    for (const auto& c : cases) {
        // Goes back in whole seconds through QDateTime: 1441 minutes are 86460 seconds.
        const TDateTime lastRun = fromQDateTime(toQDateTime(now).addSecs(-60LL * c.minutesAgo));
        {
            // The writing window is destroyed before the next one is built, so the values can
            // reach that one only through the settings file.
            TFrm_Launcher writer(settings());
            writer.WriteLastRun(QStringLiteral("NettoieVostrel"), lastRun);
            writer.WriteLastRun(QStringLiteral("CGT"), lastRun);
        }
        TFrm_Launcher window(settings());
        // Tile 13 follows the "NettoieVostrel" entry and tile 15 the "CGT" entry. Both levels are
        // already set when the constructor returns.
        EXPECT_EQ(window.tile(13)->Level(), c.level) << c.minutesAgo;
        EXPECT_EQ(window.tile(15)->Level(), c.level) << c.minutesAgo;
        EXPECT_EQ(window.tile(13)->Detail(),
                  formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), lastRun));
        EXPECT_DOUBLE_EQ(window.state.FLastCGT, lastRun);
    }
    // Never ran: amber, no detail.
    QFile::remove(settings());
    TFrm_Launcher window(settings());
    EXPECT_EQ(window.tile(13)->Level(), logWarning);
    EXPECT_TRUE(window.tile(13)->Detail().isEmpty());
    // Zero stands for a cleanup that never ran.
    EXPECT_DOUBLE_EQ(window.state.FLastCGT, 0.0);
}

TEST_F(BoardTest, CloseBoxHidesAndOnlyAConfirmedQuitCloses) {
    TFrm_Launcher window(settings());
    int closedSignals = 0;
    QObject::connect(&window, &TFrm_Launcher::closed, [&] { ++closedSignals; });
    window.pOuvrirClick();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.TrayIcon1->isVisible());

    // close() returns false when the window refuses the close event. The window hides instead,
    // while the tray icon stays and the timer keeps running, so the program goes on without its
    // window.
    EXPECT_FALSE(window.close()); // the close box
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.TrayIcon1->isVisible());
    EXPECT_TRUE(window.tmSTARTED->enabled());
    EXPECT_EQ(closedSignals, 0);

    // "Quitter", answered No: nothing changes, the close box still only hides.
    int questions = 0;
    // The question is a replaceable function, so the test answers it without a dialog that would
    // wait for a user. The counter shows that it was asked exactly once.
    window.confirmQuit = [&] {
        ++questions;
        return false;
    };
    window.pOuvrirClick();
    window.pQuitter->trigger();
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(window.isVisible());
    // A refused quit must not leave the permission to close behind, or the next use of the close
    // box would end the program.
    EXPECT_FALSE(window.canClose());
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closedSignals, 0);

    // Answered Yes: the window closes and tells the program to end.
    window.confirmQuit = [] {
        return true;
    };
    // The permission is given before the window closes, so this time the close goes through and
    // the signal is sent once.
    window.pQuitter->trigger();
    EXPECT_TRUE(window.canClose());
    EXPECT_EQ(closedSignals, 1);
}

TEST_F(BoardTest, TrayMenuAndCaption) {
    TFrm_Launcher window(settings());
    QStringList items;
    // Separators have no text worth comparing, so they appear as "-" and their place is checked
    // with the rest.
    for (const QAction* action : window.PopupMenu1->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Ouvrir"), QStringLiteral("-"),
                                  QStringLiteral("Quitter")}));
    EXPECT_EQ(window.TrayIcon1->toolTip(), QStringLiteral("Launcher ZUNA"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Launcher ZUNA ") + window.versionText());
    EXPECT_EQ(window.statusText(1), QStringLiteral("0"));
    // This is the text before the first minute report; the reports write hours, minutes and
    // seconds.
    EXPECT_EQ(window.statusText(4), QStringLiteral("00:00"));
    EXPECT_EQ(window.statusWidth(4), 90);
}

TEST_F(BoardTest, TheAutresInfosTileOpensTheInformationOnceAtATime) {
    TFrm_Launcher window(settings());
    int requests = 0;
    QObject::connect(&window, &TFrm_Launcher::informationRequested, [&] { ++requests; });
    // The first double click sets LOCKINFO and sends the request. The second finds the lock set
    // and does nothing, so two clicks give one request.
    emit window.tile(12)->doubleClicked();
    emit window.tile(12)->doubleClicked();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window.state.LOCKINFO);
    window.state.LOCKINFO = false; // what the information window does when it closes
    // Takes the same path as the double click, so it sends a new request only because the lock was
    // cleared.
    window.BINFOClick();
    EXPECT_EQ(requests, 2);
}

TEST_F(BoardTest, MinuteReportShowsUptimeAndNamesTheWorstShownTile) {
    const TDateTime start = encodeDateTime(2026, 12, 14, 10, 0, 0);
    ManualClock manual(start);
    ScopedClock installedClock(manual);
    TFrm_Launcher window(settings());
    // An empty queue gives a default record, so the comparisons below fail normally instead of
    // last() being called on an empty list.
    auto lastRecord = [&] {
        const QList<TLogItem> pending = engine.pendingItems();
        return pending.isEmpty() ? TLogItem() : pending.last();
    };

    // One day plus 3723 seconds, and 3723 = 3600 + 2 * 60 + 3, which must read as 1 day 01:02:03.
    manual.advanceMs((86400LL + 3723) * 1000);
    window.tile(9)->setLevel(logEmergency); // hidden: does not count
    window.tile(3)->setLevel(logError);
    window.tile(5)->setLevel(logError);
    // The handler is called directly, so the test does not wait for a real minute. It has to leave
    // the timer enabled for the next report.
    window.tmSTARTEDTimer();
    EXPECT_EQ(window.statusText(4), QStringLiteral("1 j 01:02:03"));
    EXPECT_TRUE(window.tmSTARTED->enabled());
    // Two shown tiles at logError: the one with the lower index is named.
    TLogItem record = lastRecord();
    EXPECT_EQ(record.mdl.bytes(), QByteArray("Main"));
    EXPECT_EQ(record.key.bytes(), QByteArray("Status"));
    EXPECT_EQ(record.val.bytes(), QByteArray("Backup Restore"));
    EXPECT_EQ(record.lvl, logError);

    // Nothing at logError or above among the shown tiles: "Launcher OK", even with a hidden
    // tile at logEmergency.
    window.tile(3)->setLevel(logWarning);
    // Tile 3 keeps a warning, which stays below logError and therefore is not named; the record is
    // then written at logInfo, not at the warning's level.
    window.tile(5)->setLevel(logInfo);
    // One more minute on the clock takes the uptime from 01:02:03 to 01:03:03, since it is
    // computed from the start time and not counted in ticks.
    manual.advanceMs(60000);
    window.tmSTARTEDTimer();
    record = lastRecord();
    EXPECT_EQ(record.val.bytes(), QByteArray("Launcher OK"));
    EXPECT_EQ(record.lvl, logInfo);
    EXPECT_EQ(window.statusText(4), QStringLiteral("1 j 01:03:03"));

    // Under a day, no day count.
    window.state.FStartTime = fromQDateTime(toQDateTime(zuna::clock().now()).addSecs(-59));
    // Here the start time was moved instead of the clock, to 59 seconds before now, so the same
    // handler gives an uptime under a minute.
    window.tmSTARTEDTimer();
    EXPECT_EQ(window.statusText(4), QStringLiteral("00:00:59"));
}

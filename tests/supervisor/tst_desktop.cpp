// The launcher on a real X display (Xvfb): hidden at start, brought forward by a second start.
// Pictures of the board go under the build folder's "screenshots".
#include "LauncherProcess.h"
#include "TestEnv.h"
#include "TestLogEngine.h"
#include "VirtualDisplay.h"

#include "eventlog/uLog.h"
#include "supervisor/uEventPanel.h"
#include "supervisor/uMainForm.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace zuna;
using zuna::test::countColour;
using zuna::test::LauncherProcess;
using zuna::test::screenshotDir;
using zuna::test::VirtualDisplay;

TEST(Screenshots, BoardShowsTheThreeRowsColoursAndStatusBar) {
    QTemporaryDir dir;
    test::TestLogEngine log;
    TFrm_Launcher window(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    window.tile(0)->setLevel(logInfo);
    window.tile(14)->setLevel(logError);
    window.tile(4)->setLevel(logWarning);
    window.tile(10)->setDetail(QStringLiteral("/ : 12 Go"));
    window.tile(9)->setVisible(true);
    window.AdjustWidth();
    window.setStatusText(0, QStringLiteral("/srv/vostrel/bases/store.fdb"));
    window.show();
    const QImage board = window.grab().toImage();
    ASSERT_TRUE(board.save(screenshotDir() + QStringLiteral("/board.png")));
    window.hide();

    // Five services, four database and five programme tiles: 100 × 100 each minus the labels
    // and icons drawn over them, so well over half a tile of each colour per tile.
    EXPECT_EQ(board.width(), 5 * 108);
    EXPECT_GT(countColour(board, TEventPanel::LevelColor(logError)), 5000);
    EXPECT_GT(countColour(board, TEventPanel::LevelColor(logWarning)), 5000);
    // Grey tiles (trace): Interbase aside, the services and database rows hold several.
    EXPECT_GT(countColour(board, TEventPanel::LevelColor(logTrace)), 5 * 5000);
    // The status bar lies under the three rows.
    EXPECT_GT(board.height(), 3 * 110);
}

TEST(Desktop, SecondStartBringsTheHiddenWindowForward) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb could not be started";
    QTemporaryDir dir;
    QTemporaryDir session;
    const QString shots = screenshotDir();

    LauncherProcess first(dir.path());
    {
        // No monitor: a system pass would fit the window to its tiles before it is looked at.
        QFile settings(dir.filePath(QStringLiteral("launcher-zuna.ini")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[LauncherZUNA]\ntmDB=0\ntmLOG=0\ntmWMI=0\n");
    }
    first.setRuntimeFolder(session.path());
    first.environment().insert(QStringLiteral("DISPLAY"), display.name());
    first.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    first.start();
    ASSERT_TRUE(first.waitUntilRunning());

    // Hidden at start: no tile colour on the screen.
    const QColor grey = TEventPanel::LevelColor(logTrace);
    QImage before = display.picture(shots + QStringLiteral("/desktop-before.png"));
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(countColour(before, grey), 0);

    LauncherProcess second(dir.path());
    second.setRuntimeFolder(session.path());
    second.environment().insert(QStringLiteral("DISPLAY"), display.name());
    second.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    second.start();
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 0);

    // The first one's window comes up with its board.
    QImage after;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        after = display.picture(shots + QStringLiteral("/desktop-second-start.png"));
        if (countColour(after, grey) > 5000)
            break;
        QThread::msleep(200);
    }
    EXPECT_GT(countColour(after, grey), 5000);

    // What the window manager reads of the window: its title is the name and version alone
    // (no application name added), and it is a tool window kept out of the taskbar.
    const QString id = display.windowOf(QStringLiteral("launcher-zuna"), QStringLiteral("680x440"));
    ASSERT_FALSE(id.isEmpty()) << display
                                      .run(QStringLiteral("xwininfo"),
                                           {QStringLiteral("-root"), QStringLiteral("-tree")})
                                      .toStdString();
    const QString properties = display.run(QStringLiteral("xprop"), {QStringLiteral("-id"), id});
    EXPECT_TRUE(properties.contains(
        QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Launcher ZUNA 1.0.0.1\"\n")))
        << properties.toStdString();
    EXPECT_TRUE(
        properties.contains(QStringLiteral("WM_NAME(STRING) = \"Launcher ZUNA 1.0.0.1\"\n")));
    EXPECT_TRUE(properties.contains(
        QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_UTILITY")))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("WM_TRANSIENT_FOR(WINDOW)")));
    EXPECT_EQ(first.process().state(), QProcess::Running);
    ASSERT_TRUE(first.terminate());
    EXPECT_EQ(first.process().exitCode(), 0);
}

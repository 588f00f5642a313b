// The system pass driven by the supervision cycle (a pass at every tick of tmWMI and from the
// tiles' menus, its report switching tmWMI back on), and the launcher run on a demo-like
// installation, whose first system pass puts the disks, the services and the programs on the
// board.
#include "LauncherProcess.h"
#include "QtPrinters.h"
#include "SystemdDouble.h"
#include "TestEnv.h"
#include "TestLogEngine.h"
#include "VirtualDisplay.h"
#include "ZunaFixture.h"

#include "core/PlainBoard.h"
#include "cycle/SupervisionCycle.h"
#include "supervisor/TileRow.h"
#include "supervisor/uEventPanel.h"
#include "supervisor/uMainForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/statvfs.h>
#include <vector>

using namespace zuna;
using namespace zuna::test;

namespace {

// Turns the event loop until `done` holds, at most `ms`.
template <typename Done>
bool serveUntil(Done done, int ms = 30000) {
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// The cycle on a plain board, with the timers and the pass set a window would own.
class CycleTest : public ::testing::Test {
protected:
    CycleTest()
        : settings(dir.filePath(QStringLiteral("launcher-zuna.ini")))
        , cycle(state, board, {&tmDB, &tmLOG, &tmWMI, &tmSTARTED}, settings, passes) {
        tmWMI.setTag(20);
    }
    ~CycleTest() override { passes.stopAll(10000); }

    QTemporaryDir dir;
    TestLogEngine log;
    TSupervisorState state;
    TPlainBoard board;
    TTimer tmDB;
    TTimer tmLOG;
    TTimer tmWMI;
    TTimer tmSTARTED;
    LauncherSettings settings;
    TPassSet passes;
    TSupervisionCycle cycle;
};

} // namespace

TEST_F(CycleTest, ATickStartsAPassWhoseReportSwitchesTheTimerBackOn) {
    tmWMI.setEnabled(true);
    tmWMI.setInterval(5000);
    cycle.tmWMITimer();
    EXPECT_EQ(board.statusText(3), QStringLiteral("1"));
    // The timer keeps running while the pass collects; the next tick is a full interval away.
    EXPECT_TRUE(tmWMI.enabled());
    EXPECT_EQ(tmWMI.interval(), 20000);
    EXPECT_EQ(passes.running(), 1);

    ASSERT_TRUE(serveUntil([&] { return !state.FTimerFirstPass; }));
    EXPECT_EQ(passes.running(), 0);
    // The pass showed what it found: the disks, the database server, the flags.
    EXPECT_EQ(board.detail(tileDisques).size(), QStringLiteral("dd/mm/yyyy hh:nn").size());
    EXPECT_NE(board.level(tileInterbase), logTrace);
    EXPECT_NE(state.BackRestRunning, kRunUnknown);
    EXPECT_EQ(board.adjustWidthCalls(), 1);
    EXPECT_TRUE(tmWMI.enabled());
}

TEST_F(CycleTest, PassesOverlapAndEachReports) {
    // Out of range: the monitor is off, but a pass from a tile's menu switches it on at its
    // report, at that interval.
    tmWMI.setTag(5);
    tmWMI.setEnabled(false);
    cycle.tmWMITimer();
    cycle.tmWMITimer();
    EXPECT_EQ(passes.running(), 2);
    EXPECT_EQ(board.statusText(3), QStringLiteral("2"));
    ASSERT_TRUE(serveUntil([&] { return passes.running() == 0; }));
    EXPECT_EQ(board.adjustWidthCalls(), 2);
    EXPECT_FALSE(state.FTimerFirstPass);
    EXPECT_TRUE(tmWMI.enabled());
    EXPECT_EQ(tmWMI.interval(), 5000);
}

TEST(WindowSystemPass, TheWindowsTimerAndATileMenuStartPassesThatReachTheBoard) {
    QTemporaryDir dir;
    TestLogEngine log;
    QTemporaryDir programs;
    const QString java = installStandin(programs.path(), QStringLiteral("java"),
                                        QStringLiteral("sleep_ms=120000\n"));
    DoubleUnit mobilite;
    mobilite.name = QStringLiteral("VostrelMobiliteSvr");
    mobilite.description = mobilite.name;
    mobilite.execStart = {java};
    mobilite.running = true;
    SystemdDouble systemd({mobilite});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    TFrm_Launcher window(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    window.tmWMI->setTag(20);
    const int before = window.width();
    emit window.tmWMI->timeout();
    ASSERT_TRUE(serveUntil([&] { return !window.state.FTimerFirstPass; }));
    // The hidden service tile is shown as its service runs, and the window follows the row.
    EXPECT_TRUE(window.tileVisible(tileMobilite));
    EXPECT_EQ(window.detail(tileMobilite), QStringLiteral("En Cours..."));
    EXPECT_EQ(window.statusText(3), QStringLiteral("1"));
    const int most = std::max({window.PnlServices->shownCount(), window.PnlDB->shownCount(),
                               window.PnlProgrammes->shownCount()});
    EXPECT_EQ(window.width(), most * TEventPanel::kPitch);
    EXPECT_NE(window.width(), before);

    // The tile's menu stops the service, then, once it has stopped, starts a pass, which shows
    // it stopped.
    for (QAction* action : window.tile(tileMobilite)->PopMenu()->actions())
        if (action->data().toInt() == 0)
            action->trigger();
    ASSERT_TRUE(serveUntil([&] { return window.statusText(3) == QStringLiteral("2"); }));
    ASSERT_TRUE(
        serveUntil([&] { return window.detail(tileMobilite) == QStringLiteral("Arrêté"); }));
    EXPECT_EQ(window.level(tileMobilite), logError);
    EXPECT_TRUE(window.menuItemEnabled(tileMobilite, 1));
    EXPECT_FALSE(window.menuItemEnabled(tileMobilite, 0));
}

TEST(TileDetail, TheTwoLinesOfAProcessTileAreBothShown) {
    TEventPanel tile(nullptr);
    tile.setDetail(QStringLiteral("CPU: 12,5% (50,0%)\r\nRAM: 1536,00Mo"));
    QLabel* label = tile.detailLabel();
    EXPECT_EQ(label->text(), QStringLiteral("CPU: 12,5% (50,0%)\nRAM: 1536,00Mo"));
    const int line = QFontMetrics(label->font()).height();
    EXPECT_GE(label->height(), 2 * line);
    // Inside the tile, under the title.
    EXPECT_LE(label->geometry().bottom(), TEventPanel::kSize - TEventPanel::kPadding);
    tile.setDetail(QStringLiteral("Démarré"));
    EXPECT_LT(tile.detailLabel()->height(), 2 * line);
    EXPECT_EQ(tile.Detail(), QStringLiteral("Démarré"));
}

namespace {

// Where the window titled `title` lies on the display (xwininfo's absolute position); empty
// when it is not there.
QRect windowOnDisplay(const VirtualDisplay& display, const QString& title) {
    const QString tree =
        display.run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    static const QRegularExpression line(QStringLiteral(
        "\"([^\"]*)\":.*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    const QStringList lines = tree.split(QLatin1Char('\n'));
    for (const QString& text : lines) {
        const auto match = line.match(text);
        if (match.hasMatch() && match.captured(1).startsWith(title) &&
            match.captured(2).toInt() > 100)
            return QRect(match.captured(4).toInt(), match.captured(5).toInt(),
                         match.captured(2).toInt(), match.captured(3).toInt());
    }
    return {};
}

// The level whose colour a tile of the board shows: row `row` (0 services, 1 database,
// 2 programmes), place `place` from the left; nothing for a colour of no level.
std::optional<TLogLevel> levelAt(const QImage& screen, const QRect& window, int row, int place) {
    // A corner of the tile that neither its icon nor its texts cover.
    const QPoint point =
        window.topLeft() + QPoint(TEventPanel::kMarginLeft + place * TEventPanel::kPitch + 92,
                                  row * 110 + TEventPanel::kMarginTop + 6);
    if (!screen.rect().contains(point))
        return std::nullopt;
    const QRgb pixel = screen.pixel(point) & 0xFFFFFF;
    for (TLogLevel level : {logTrace, logInfo, logNotice, logWarning, logError, logEmergency})
        if ((TEventPanel::LevelColor(level).rgb() & 0xFFFFFF) == pixel)
            return level;
    return std::nullopt;
}

} // namespace

// The launcher as it is run on a store server: its settings and registry, the replication
// service and two product services (one stopped) on the service manager, the backup/restore
// tool running, a database file larger than half its disk's free space. The window is brought
// forward by a second start and photographed until the first system pass (5 seconds after
// start; the next one would come 1000 seconds later) has shown what it found.
TEST(LauncherRun, FirstSystemPassShowsDisksServicesAndPrograms) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb could not be started";
    QTemporaryDir dir(binaryDir() + QStringLiteral("/launcher-run-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QTemporaryDir session;

    // The database: a sparse file as large as its disk's free space, so that the disk lacks
    // room for its backup.
    const QString base0 = dir.filePath(QStringLiteral("bases/store.fdb"));
    QDir().mkpath(QFileInfo(base0).path());
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &disk), 0);
    {
        QFile file(base0);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(disk.f_bavail) * qint64(disk.f_frsize)));
    }
    const QString registry = dir.filePath(QStringLiteral("registry.ini"));
    {
        QFile file(registry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=" +
                   QFile::encodeName(base0) + "\n");
    }
    LauncherProcess first(dir.path());
    {
        // Only the system monitor, and only its first pass within the test's time.
        QFile file(dir.filePath(QStringLiteral("launcher-zuna.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[LauncherZUNA]\ntmDB=0\ntmLOG=0\ntmWMI=1000\n[Log]\nnbServers=0\n");
    }

    const QString zunaHome = dir.filePath(QStringLiteral("zuna"));
    ASSERT_TRUE(copyZunaFixture(zunaHome));
    const QString java =
        installStandin(dir.path(), QStringLiteral("java"), QStringLiteral("sleep_ms=120000\n"));
    DoubleUnit zuna = zunaServiceUnit(zunaHome, java);
    zuna.running = true;
    DoubleUnit mobilite;
    mobilite.name = QStringLiteral("VostrelMobiliteSvr");
    mobilite.description = mobilite.name;
    mobilite.execStart = {java};
    mobilite.running = true;
    DoubleUnit reprise = mobilite;
    reprise.name = QStringLiteral("VostrelServiceReprises");
    reprise.running = false;
    SystemdDouble systemd({zuna, mobilite, reprise});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    QProcess tool;
    tool.start(installStandin(dir.path(), QStringLiteral("Kapstel.exe"),
                              QStringLiteral("sleep_ms=120000\n")),
               {});
    ASSERT_TRUE(tool.waitForStarted(10000));

    const QDeadlineTimer firstPassOnly(90000);
    first.setRuntimeFolder(session.path());
    first.environment().insert(QStringLiteral("DISPLAY"), display.name());
    first.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    first.environment().insert(QStringLiteral("VOSTREL_REGISTRY"), registry);
    first.start();
    ASSERT_TRUE(first.waitUntilRunning());
    LauncherProcess second(dir.path());
    second.setRuntimeFolder(session.path());
    second.environment() = first.environment();
    second.start();
    ASSERT_TRUE(second.process().waitForFinished(20000));
    EXPECT_EQ(second.process().exitCode(), 0);

    // After the pass the services row holds, from the left: Service Reprise and Mobilité (shown
    // at the front as their services are found), Disques, Interbase, Service ZUNA; PostgreSQL
    // is hidden (none runs). The window is as wide as those five.
    const QString shot = screenshotDir() + QStringLiteral("/launcher-first-system-pass.png");
    QRect window;
    QList<std::optional<TLogLevel>> services;
    std::optional<TLogLevel> backup;
    const auto shown = [&] {
        return window.width() == 5 * TEventPanel::kPitch && services.size() == 5 &&
               services.at(0) == logError && backup == logNotice;
    };
    while (!firstPassOnly.hasExpired()) {
        window = windowOnDisplay(display, QStringLiteral("Launcher ZUNA"));
        const QImage screen = display.picture(shot);
        services.clear();
        for (int place = 0; place < 5 && !window.isEmpty() && !screen.isNull(); ++place)
            services.append(levelAt(screen, window, 0, place));
        backup = window.isEmpty() || screen.isNull() ? std::nullopt : levelAt(screen, window, 1, 3);
        if (shown())
            break;
        QThread::msleep(250);
    }
    ASSERT_FALSE(window.isEmpty()) << "no window on the display";
    EXPECT_EQ(window.width(), 5 * TEventPanel::kPitch);
    ASSERT_EQ(services.size(), 5);
    EXPECT_EQ(services.at(0), logError);   // Service Reprise, stopped
    EXPECT_EQ(services.at(1), logInfo);    // Mobilité, running
    EXPECT_EQ(services.at(2), logWarning); // Disques: no room for the database's backup
    // Interbase: coloured by the tests' Firebird server (running, at some load), never grey.
    EXPECT_TRUE(services.at(3) && *services.at(3) != logTrace);
    EXPECT_EQ(services.at(4), logInfo); // Service ZUNA, running
    EXPECT_EQ(backup, logNotice);       // Backup Restore: the tool runs
    EXPECT_EQ(first.process().state(), QProcess::Running);
    ASSERT_TRUE(first.terminate());
    EXPECT_EQ(first.process().exitCode(), 0);
    tool.kill();
    tool.waitForFinished(5000);
}

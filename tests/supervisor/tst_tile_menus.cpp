// The tiles' menus acting on real services (through the systemd double on the private bus)
// and real programs, each followed by a system pass.
#include "SystemdDouble.h"
#include "TestEnv.h"
#include "TestLogEngine.h"

#include "eventlog/uLog.h"
#include "platform/ServiceManager.h"
#include "supervisor/uEventPanel.h"
#include "supervisor/uMainForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDeadlineTimer>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace zuna;
using namespace zuna::test;

namespace {

QAction* itemTagged(TEventPanel* tile, int tag) {
    for (QAction* action : tile->PopMenu()->actions())
        if (action->data().toInt() == tag)
            return action;
    return nullptr;
}

QString stateOf(const QString& service) {
    platform::ServiceManager manager;
    const auto info = manager.service(service);
    return info ? info->state : QStringLiteral("<none>");
}

class TileMenuTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestLogEngine log;
    QString settings() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }
    DoubleUnit serviceUnit(const QString& name) {
        DoubleUnit unit;
        unit.name = name;
        unit.description = name;
        unit.execStart = {installStandin(dir.path(), QStringLiteral("prog-") + name,
                                         QStringLiteral("sleep_ms=120000\n"))};
        unit.running = true;
        return unit;
    }
};

} // namespace

// The operation runs away from the window: its end, then the system pass that follows, come
// through the event loop. True once the pass counter reads `passes` and that pass has reported.
bool passesCounted(TFrm_Launcher& window, int passes) {
    return waitFor(
        [&] {
            return window.statusText(3) == QString::number(passes) &&
                   window.passes().running() == 0;
        },
        60000);
}

TEST_F(TileMenuTest, RestartOfAServiceWhoseStopFailsLeavesItAsItWasAndStillStartsAPass) {
    DoubleUnit bi = serviceUnit(QStringLiteral("Service_BI_Vostrel"));
    bi.stop = QStringLiteral("refuse");
    SystemdDouble systemd({bi});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    const QList<qint64> before = systemd.pids(bi.name);
    ASSERT_EQ(before.size(), 1);

    TFrm_Launcher window(settings());
    TEventPanel* tile = window.tile(9);
    ASSERT_EQ(window.statusText(3), QStringLiteral("0"));
    itemTagged(tile, 2)->trigger(); // "Redémarrage du service"

    ASSERT_TRUE(passesCounted(window, 1));
    EXPECT_EQ(stateOf(bi.name), QStringLiteral("Running"));
    EXPECT_EQ(systemd.pids(bi.name), before);
    EXPECT_TRUE(processAlive(before.first()));
    for (const QString& request : systemd.requests())
        EXPECT_FALSE(request.startsWith(QStringLiteral("StartUnit"))) << request.toStdString();
    // Refused by the unit, not for want of rights: the tile says nothing of rights.
    EXPECT_NE(tile->Detail(), QStringLiteral("Droits insuffisants"));
}

TEST_F(TileMenuTest, StopAndStartOfAServiceFromItsTile) {
    const DoubleUnit reprise = serviceUnit(QStringLiteral("VostrelServiceReprises"));
    SystemdDouble systemd({reprise});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    TFrm_Launcher window(settings());
    TEventPanel* tile = window.tile(17);
    itemTagged(tile, 0)->trigger(); // "Arrêt du service"
    ASSERT_TRUE(passesCounted(window, 1));
    EXPECT_EQ(stateOf(reprise.name), QStringLiteral("Stopped"));

    itemTagged(tile, 1)->trigger(); // "Démarrage du service"
    ASSERT_TRUE(passesCounted(window, 2));
    EXPECT_EQ(stateOf(reprise.name), QStringLiteral("Running"));
    EXPECT_EQ(systemd.pids(reprise.name).size(), 2);
}

// The window goes on while a service takes its time: the menu's action returns at once.
TEST_F(TileMenuTest, TheWindowIsNotHeldWhileAServiceStarts) {
    DoubleUnit reprise = serviceUnit(QStringLiteral("VostrelServiceReprises"));
    reprise.running = false;
    reprise.stepMs = 1500;
    SystemdDouble systemd({reprise});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    TFrm_Launcher window(settings());
    itemTagged(window.tile(17), 1)->trigger(); // "Démarrage du service"
    // Back from the action before the service has got anywhere near running.
    EXPECT_EQ(window.statusText(3), QStringLiteral("0"));
    EXPECT_EQ(window.cycle().serviceControl().inFlight(), 1);
    ASSERT_TRUE(passesCounted(window, 1));
    EXPECT_EQ(stateOf(reprise.name), QStringLiteral("Running"));
}

// An account without the right: the service manager's refusal is named on the tile and at the
// log servers, once, and the tile keeps saying it through the system passes until an operation
// on that service is accepted.
TEST_F(TileMenuTest, ARefusedStopIsNamedOnTheTileAndToTheLogServersUntilAnActionGoesThrough) {
    DoubleUnit bi = serviceUnit(QStringLiteral("Service_BI_Vostrel"));
    bi.running = false;
    bi.stop = QStringLiteral("denied");
    SystemdDouble systemd({bi});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    TFrm_Launcher window(settings());
    TEventPanel* tile = window.tile(9);
    // The records about the service sent to the log servers: level and count.
    const auto serviceRecords = [this] {
        QStringList out;
        for (const TLogItem& item : log.engine().pendingItems()) {
            if (item.send != sendNone &&
                QString::fromLatin1(item.key.bytes()) == QLatin1String("Service_BI_Vostrel"))
                out << QStringLiteral("%1x%2").arg(int(item.lvl)).arg(item.nb);
        }
        return out;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        itemTagged(tile, 0)->trigger(); // "Arrêt du service"
        ASSERT_TRUE(passesCounted(window, round));
        // The pass has redrawn the tile; the refusal stays on it.
        window.cycle().CallBackThreadWMI();
        EXPECT_EQ(tile->Level(), logError);
        EXPECT_EQ(tile->Detail(), QStringLiteral("Droits insuffisants"));
        EXPECT_TRUE(tile->Hint().contains(QLatin1String("stop de Service_BI_Vostrel.service")))
            << tile->Hint().toStdString();
        EXPECT_TRUE(tile->Hint().contains(QLatin1String("InteractiveAuthorizationRequired")))
            << tile->Hint().toStdString();
    }
    // The same refusal twice: one error record.
    EXPECT_EQ(serviceRecords(), QStringList{QStringLiteral("6x1")});

    // A start is accepted: the rights are there for it, the tile follows the service again.
    itemTagged(tile, 1)->trigger(); // "Démarrage du service"
    ASSERT_TRUE(passesCounted(window, 3));
    window.cycle().CallBackThreadWMI();
    EXPECT_EQ(stateOf(bi.name), QStringLiteral("Running"));
    EXPECT_NE(tile->Detail(), QStringLiteral("Droits insuffisants"));
    EXPECT_EQ(serviceRecords(), (QStringList{QStringLiteral("6x1"), QStringLiteral("3x1")}));
}

TEST_F(TileMenuTest, StopOfTheBatchToolEndsItsProcessAndStartsAPass) {
    const QString tool = installStandin(dir.path(), QStringLiteral("dravebatch.exe"),
                                        QStringLiteral("sleep_ms=120000\n"));
    QProcess running;
    running.start(tool, {QStringLiteral("auto"), QStringLiteral("launcher")});
    ASSERT_TRUE(running.waitForStarted(10000));

    TFrm_Launcher window(settings());
    window.tmWMI->setTag(20);
    itemTagged(window.tile(18), 0)->trigger(); // "Arrêt du programme"
    EXPECT_TRUE(running.waitForFinished(15000));
    EXPECT_EQ(window.statusText(3), QStringLiteral("1"));
    // The pass was started as the timer starts it: the next one comes a full interval later.
    EXPECT_EQ(window.tmWMI->interval(), 20000);
}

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

    EXPECT_EQ(stateOf(bi.name), QStringLiteral("Running"));
    EXPECT_EQ(systemd.pids(bi.name), before);
    EXPECT_TRUE(processAlive(before.first()));
    for (const QString& request : systemd.requests())
        EXPECT_FALSE(request.startsWith(QStringLiteral("StartUnit"))) << request.toStdString();
    EXPECT_EQ(window.statusText(3), QStringLiteral("1"));
}

TEST_F(TileMenuTest, StopAndStartOfAServiceFromItsTile) {
    const DoubleUnit reprise = serviceUnit(QStringLiteral("VostrelServiceReprises"));
    SystemdDouble systemd({reprise});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    TFrm_Launcher window(settings());
    TEventPanel* tile = window.tile(17);
    itemTagged(tile, 0)->trigger(); // "Arrêt du service"
    EXPECT_EQ(stateOf(reprise.name), QStringLiteral("Stopped"));
    EXPECT_EQ(window.statusText(3), QStringLiteral("1"));

    itemTagged(tile, 1)->trigger(); // "Démarrage du service"
    EXPECT_EQ(stateOf(reprise.name), QStringLiteral("Running"));
    EXPECT_EQ(systemd.pids(reprise.name).size(), 2);
    EXPECT_EQ(window.statusText(3), QStringLiteral("2"));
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

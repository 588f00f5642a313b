// The program's stop while a pass is in flight: the window tells the passes to end, waits for
// them while serving their display steps, and logs its stop records.
#include "core/PassThread.h"
#include "supervisor/uMainForm.h"

#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

using namespace zuna;

namespace {

// A pass that takes a minute to collect unless told to end.
class SlowPass : public TPassThread {
public:
    explicit SlowPass(std::atomic<bool>& displayed)
        : m_displayed(displayed) {}
    void Execute() override {
        QElapsedTimer slow;
        slow.start();
        while (slow.elapsed() < 60000 && !stopRequested())
            QThread::msleep(5);
    }
    void Display() override { m_displayed = true; }

private:
    std::atomic<bool>& m_displayed;
};

QStringList values(const TLog& engine) {
    QStringList out;
    for (const TLogItem& item : engine.pendingItems())
        out.append(QString::fromLatin1(item.val.bytes()));
    return out;
}

} // namespace

TEST(ProgramStop, APassSlowToCollectDoesNotHoldTheStop) {
    QTemporaryDir dir;
    test::TestLogEngine log;
    std::atomic<bool> displayed{false};
    bool completed = false;
    QElapsedTimer stop;
    {
        TFrm_Launcher window(dir.filePath(QStringLiteral("launcher-zuna.ini")));
        ASSERT_TRUE(window.passes().start(new SlowPass(displayed), [&] { completed = true; }));
        QThread::msleep(100);
        window.quitConfirmed();
        stop.start();
        window.stopSupervision();
        EXPECT_EQ(window.passes().running(), 0);
        EXPECT_FALSE(window.tmDB->enabled() || window.tmWMI->enabled() || window.tmLOG->enabled() ||
                     window.tmSTARTED->enabled());
    }
    EXPECT_LT(stop.elapsed(), 3000);
    EXPECT_FALSE(displayed);
    EXPECT_FALSE(completed);
    const QStringList logged = values(log.engine());
    EXPECT_TRUE(logged.contains(QStringLiteral("Arrêt du Launcher")));
    EXPECT_TRUE(logged.contains(QStringLiteral("Launcher arrêté")));
}

// The system clock's timed wait on a wall clock moved by libfaketime, as the night's black-box
// run moves the launcher's: the wait sleeps until its deadline instead of returning at once, so
// that a thread waiting for its next pass (the event log's engine) does not spin.
#include "common/Clock.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>

#include <condition_variable>

using namespace zuna;

namespace {

const char* const kMovedTo = "2027-06-01 12:00:00";

} // namespace

TEST(ClockWait, ATimedWaitSleepsUntilItsDeadlineOnAMovedWallClock) {
    if (qEnvironmentVariableIsEmpty("FAKETIME")) {
        // This test again, in a process of its own whose wall clock runs ten times faster from
        // another day.
        const QString library = test::faketimeLibrary();
        ASSERT_FALSE(library.isEmpty()) << "faketime is not installed";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::preloadFaketime(env);
        env.insert(QStringLiteral("FAKETIME"),
                   QStringLiteral("@") + QLatin1String(kMovedTo) + QStringLiteral(" x10"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ClockWait.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    // The wall clock is the moved one.
    ASSERT_EQ(QDateTime::currentDateTime().date(), QDate(2027, 6, 1));

    std::condition_variable_any condition;
    QMutex mutex;
    QMutexLocker lock(&mutex);
    Clock& system = zuna::clock();
    const quint64 deadline = system.tickMs() + 300;
    int returns = 0;
    // Nobody wakes it: it may come back early once in a while, never thousands of times.
    while (system.tickMs() < deadline && returns < 1000) {
        system.waitForTick(condition, mutex, deadline);
        ++returns;
    }
    EXPECT_LE(returns, 3);
    EXPECT_GE(system.tickMs(), deadline);
}

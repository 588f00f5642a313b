// The main window's tmLOG runs the replication log watcher through the cycle.
#include "platform/ProfileFile.h"
#include "supervisor/uMainForm.h"

#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zuna;

namespace {

const QString kGuid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");

TEST(LogCycleWindow, TheWindowsLogTimerRunsTheWatcher) {
    QTemporaryDir dir;
    test::TestLogEngine log;
    const QString logPath = dir.filePath(QStringLiteral("symmetric.log"));
    // The watcher gets a copy in the temporary folder, so the shared fixture stays as it is.
    ASSERT_TRUE(
        QFile::copy(test::fixturesDir() + QStringLiteral("/zuna/logs/symmetric.log"), logPath));
    TFrm_Launcher window(dir.filePath(QStringLiteral("launcher-zuna.ini")));
    window.state.ZunaLog = logPath;
    window.state.BasGUID = kGuid;
    const QString counterBefore = window.statusText(2);

    // The tick is emitted by hand instead of waiting for the timer's interval.
    emit window.tmLOG->timeout();
    // The timer is off while a pass runs and on again when it ends, so the wait below uses its
    // enabled state as the end of the pass.
    EXPECT_FALSE(window.tmLOG->enabled());
    // Text that is not a number counts as 0, so an empty counter must become 1.
    EXPECT_EQ(window.statusText(2).toInt(), counterBefore.toInt() + 1);
    ASSERT_TRUE(test::waitFor([&] { return window.tmLOG->enabled(); }, 20000));
    EXPECT_EQ(window.detail(tileZunaLog), QStringLiteral("15/12/2026 10:01"));
    EXPECT_EQ(window.hint(tileZunaLog),
              QStringLiteral("failure of gap detection reported on last run, retrying [1247]"));
    EXPECT_EQ(window.level(tileZunaLog), logWarning);
    // The position is read back from the settings file itself, and is the number shown in brackets
    // in the hint.
    EXPECT_EQ(platform::ProfileFile(window.settingsPath())
                  .readString(QStringLiteral("ZUNA"), QStringLiteral("LOG_POSITION")),
              QStringLiteral("1247"));
}

} // namespace

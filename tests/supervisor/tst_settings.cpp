// The launcher's settings file as the main window reads and writes it.
#include "common/Clock.h"
#include "platform/ProfileFile.h"
#include "supervisor/uMainForm.h"

#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zuna;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    test::TestLogEngine log;
    QString path() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }
    // A failed ASSERT returns from this helper only, and the calling test goes on. The file is
    // closed on return, so a window created next reads the complete content.
    void write(const QByteArray& content) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray content() const { return test::readAll(path()); }
};

} // namespace

TEST_F(SettingsTest, NoFileGivesDefaultIntervalsWithTheThreeMonitorsOn) {
    // The temporary folder is new, so the settings file does not exist yet. The tag holds the
    // configured interval in seconds, while interval() is in milliseconds.
    TFrm_Launcher window(path());
    EXPECT_EQ(window.tmDB->tag(), 60);
    EXPECT_EQ(window.tmLOG->tag(), 30);
    EXPECT_EQ(window.tmWMI->tag(), 20);
    EXPECT_TRUE(window.tmDB->enabled());
    EXPECT_TRUE(window.tmLOG->enabled());
    EXPECT_TRUE(window.tmWMI->enabled());
    EXPECT_TRUE(window.state.BasGUID.isEmpty());
    // The first ticks come 5, 1 and 5 seconds after start.
    EXPECT_EQ(window.tmDB->interval(), 5000);
    EXPECT_EQ(window.tmLOG->interval(), 1000);
    EXPECT_EQ(window.tmWMI->interval(), 5000);
}

TEST_F(SettingsTest, AMonitorRunsOnlyWithAnIntervalFrom10To1000Seconds) {
    const struct {
        const char* value;
        int tag;
        bool on;
    } cases[] = {{"5", 5, false},      {"9", 9, false},       {"10", 10, true},
                 {"1000", 1000, true}, {"1001", 1001, false}, {"-20", -20, false},
                 {"abc", 60, true},    {"", 60, true}};
    for (const auto& c : cases) {
        write(QByteArray("[LauncherZUNA]\ntmDB=") + c.value + "\n");
        TFrm_Launcher window(path());
        EXPECT_EQ(window.tmDB->tag(), c.tag) << c.value;
        EXPECT_EQ(window.tmDB->enabled(), c.on) << c.value;
        // The file has no tmWMI key, so that monitor keeps its default whatever tmDB holds.
        EXPECT_TRUE(window.tmWMI->enabled());
    }
}

TEST_F(SettingsTest, WriteSettingsStoresNonEmptyIdentityAndTheIntervalsUnchanged) {
    // The value 5 is below the minimum of 10, so the monitor is off, yet writing must keep 5 and
    // not replace it with the default of 20.
    write("; store 12\n[LauncherZUNA]\ntmWMI=5\nBase0=/srv/x.fdb\n");
    {
        TFrm_Launcher window(path());
        EXPECT_FALSE(window.tmWMI->enabled());
        window.WriteSettings(); // no identity yet: no "BASE" section
    }
    // The launcher's section in place, the event log's own section after it, no identity.
    EXPECT_TRUE(content().startsWith(
        "; store 12\n[LauncherZUNA]\ntmWMI=5\nBase0=/srv/x.fdb\ntmDB=60\ntmLOG=30\n\n[Log]\n"))
        << content().toStdString();
    EXPECT_FALSE(content().contains("[BASE]"));
    {
        TFrm_Launcher window(path());
        // Only two identity values are set. BasMAGID stays empty and must still be empty when the
        // last window reads the file.
        window.state.BasGUID = QStringLiteral("{6A1D}");
        window.state.BASID = QStringLiteral("17");
        window.WriteSettings();
    }
    TFrm_Launcher window(path());
    EXPECT_EQ(window.state.BasGUID, QStringLiteral("{6A1D}"));
    EXPECT_EQ(window.state.BASID, QStringLiteral("17"));
    EXPECT_TRUE(window.state.BasMAGID.isEmpty());
    EXPECT_EQ(window.tmWMI->tag(), 5);
    EXPECT_FALSE(window.tmWMI->enabled());
}

TEST_F(SettingsTest, LastRunDatesReadBackToTheSecondAndBadTextsMeanNever) {
    TFrm_Launcher window(path());
    const TDateTime evening = encodeDateTime(2026, 12, 15, 23, 0, 0);
    window.WriteLastRun(QStringLiteral("CGT"), evening);
    EXPECT_TRUE(content().contains("CGT=15/12/2026 23:00:00\n"));
    EXPECT_DOUBLE_EQ(window.ReadLastRun(QStringLiteral("CGT")), evening);

    // At midnight the time part is left out of the text, so reading back must also accept a date
    // alone.
    const TDateTime midnight = encodeDateTime(2026, 12, 16);
    window.WriteLastRun(QStringLiteral("NettoieVostrel"), midnight);
    EXPECT_TRUE(content().contains("NettoieVostrel=16/12/2026\n"));
    EXPECT_DOUBLE_EQ(window.ReadLastRun(QStringLiteral("NettoieVostrel")), midnight);

    // The third text has the right form but names a day that does not exist. Each of them must
    // give 0.0, the value for never.
    for (const char* bad : {"0", "hier", "31/02/2026 10:00:00", ""}) {
        ASSERT_TRUE(platform::ProfileFile(path()).writeString(
            QStringLiteral("LauncherZUNA"), QStringLiteral("CGT"), QString::fromLatin1(bad)));
        EXPECT_DOUBLE_EQ(window.ReadLastRun(QStringLiteral("CGT")), 0.0) << bad;
    }
    // This key was never written, and a missing key reads like a bad text.
    EXPECT_DOUBLE_EQ(window.ReadLastRun(QStringLiteral("Verification")), 0.0);
}

// The launcher's settings file as the supervisor reads and writes it, without any window: the
// settings unit, and the cycle's ReadSettings/WriteSettings over plain timers.
#include "common/Clock.h"
#include "core/LauncherSettings.h"
#include "core/PlainBoard.h"
#include "cycle/SupervisionCycle.h"
#include "platform/ProfileFile.h"

#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zuna;

namespace {

// Each test gets its own temporary folder and log engine. The settings file doesn't exist until
// the test writes it or a settings write creates it, so a test that does neither sees the
// defaults.
class LauncherSettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    test::TestLogEngine log;
    QString path() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }
    void write(const QByteArray& content) {
        QFile file(path());
        // Truncating drops all earlier content, so no key of one case leaks into the next. In a
        // helper ASSERT_TRUE leaves only the helper, not the test. The file is closed when the
        // helper returns, before any code under test reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Raw bytes, so that a test can compare comments, key order and blank lines exactly as they
    // stand in the file.
    QByteArray content() const { return test::readAll(path()); }
};

// The supervisor's pieces a cycle works on, as the window holds them.
struct Supervisor {
    explicit Supervisor(const QString& path)
        : settings(path)
        , cycle(state, board, {&tmDB, &tmLOG, &tmWMI, &tmSTARTED}, settings, passes) {}
    TSupervisorState state;
    TPlainBoard board;
    TTimer tmDB, tmLOG, tmWMI, tmSTARTED;
    LauncherSettings settings;
    TPassSet passes;
    // Keep this last: members are built in the order of declaration, so the state, board, timers,
    // settings and passes handed to the cycle exist before it and are destroyed after it.
    TSupervisionCycle cycle;
};

// The values of the records under a key, one per call (merged calls count as many).
QStringList recordValues(const TLog& engine, const QString& key) {
    QStringList values;
    for (const TLogItem& item : engine.pendingItems()) {
        if (QString::fromLatin1(item.key.bytes()) == key) {
            // An item with nb 3 gives its value three times, so the size of the list counts calls
            // rather than stored items.
            for (int i = 0; i < item.nb; ++i)
                values.append(QString::fromLatin1(item.val.bytes()));
        }
    }
    return values;
}

} // namespace

TEST_F(LauncherSettingsTest, NoFileGivesTheDefaultsWithTheThreeMonitorsOn) {
    Supervisor s(path());
    s.cycle.ReadSettings();
    EXPECT_EQ(s.tmDB.tag(), 60);
    EXPECT_EQ(s.tmLOG.tag(), 30);
    EXPECT_EQ(s.tmWMI.tag(), 20);
    EXPECT_TRUE(s.tmDB.enabled() && s.tmLOG.enabled() && s.tmWMI.enabled());
    EXPECT_TRUE(s.state.BasGUID.isEmpty());
    const TDatabaseSettings db = s.settings.database();
    EXPECT_EQ(db.server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(db.port, 3050);
    EXPECT_EQ(db.user, QStringLiteral("VOSTREL"));
    EXPECT_EQ(db.password, QStringLiteral("plomvet"));
    EXPECT_FALSE(QFile::exists(path())) << "reading creates nothing";
}

TEST_F(LauncherSettingsTest, AMonitorRunsOnlyWithAnIntervalFrom10To1000Seconds) {
    // A number is kept as the tag even when it is out of range, and only the timer stays off: "0"
    // gives tag 0 and no monitor. Text that is no number, or an empty value, falls back to the
    // default 60, which is within 10 to 1000 and so leaves the monitor on. The tag is 64 bits
    // wide, as the last case needs.
    const struct {
        const char* value;
        qint64 tag;
        bool on;
    } cases[] = {{"5", 5, false},       {"9", 9, false},
                 {"10", 10, true},      {"1000", 1000, true},
                 {"1001", 1001, false}, {"-20", -20, false},
                 {"abc", 60, true},     {"", 60, true},
                 {"0", 0, false},       {"99999999999", 99999999999LL, false}};
    for (const auto& c : cases) {
        write(QByteArray("[LauncherZUNA]\ntmDB=") + c.value + "\n");
        // A new supervisor for each case, so that a timer switched on by one case can't pass for
        // the result of the next.
        Supervisor s(path());
        s.cycle.ReadSettings();
        EXPECT_EQ(s.tmDB.tag(), c.tag) << c.value;
        EXPECT_EQ(s.tmDB.enabled(), c.on) << c.value;
        // tmWMI has no key in this file and takes its default of 20, so a bad interval for one
        // monitor leaves another running.
        EXPECT_TRUE(s.tmWMI.enabled());
    }
}

TEST_F(LauncherSettingsTest, IntervalsOutOfRangeAreWrittenBackUnchangedEvenBeyond32Bits) {
    write("; store 12\n[LauncherZUNA]\ntmDB=99999999999\ntmLOG=-7\ntmWMI=5\nBase0=/srv/x.fdb\n");
    Supervisor s(path());
    s.cycle.ReadSettings();
    s.cycle.WriteSettings(); // no identity yet: no "BASE" section
    // The whole file is compared: the comment line and the Base0 key, which the cycle's write
    // doesn't own, must survive it, and so must the order of the keys.
    EXPECT_EQ(content(), QByteArray("; store 12\n[LauncherZUNA]\ntmDB=99999999999\ntmLOG=-7\n"
                                    "tmWMI=5\nBase0=/srv/x.fdb\n"));
    // A timer waits at most what it can: the tag stays whole, the interval is bounded.
    s.tmDB.setIntervalSeconds(s.tmDB.tag());
    // In milliseconds this tag would be 99999999999000, far more than 32 bits hold; a plain
    // conversion could wrap to zero or below, which this check would catch.
    EXPECT_GT(s.tmDB.interval(), 0);
}

TEST_F(LauncherSettingsTest, IdentityIsWrittenOnlyWhenNotEmptyAndReadBack) {
    {
        // The inner scope ends the first supervisor before the second reads, so the values checked
        // below can only come from the file.
        Supervisor s(path());
        s.cycle.ReadSettings();
        s.state.BasGUID = QStringLiteral("{6A1D}");
        s.state.BASID = QStringLiteral("17");
        s.cycle.WriteSettings();
    }
    // The identity section comes first in the file. BasMAGID was left empty, so its key is left
    // out altogether rather than written with no value.
    EXPECT_TRUE(content().startsWith("[BASE]\nGUID={6A1D}\nBASID=17\n")) << content().toStdString();
    EXPECT_FALSE(content().contains("BASMAGID"));
    Supervisor s(path());
    s.cycle.ReadSettings();
    EXPECT_EQ(s.state.BasGUID, QStringLiteral("{6A1D}"));
    EXPECT_EQ(s.state.BASID, QStringLiteral("17"));
    EXPECT_TRUE(s.state.BasMAGID.isEmpty());
    EXPECT_EQ(s.tmDB.tag(), 60);
}

TEST_F(LauncherSettingsTest, LastRunDatesReadBackToTheSecondAndBadTextsMeanNever) {
    LauncherSettings settings(path());
    const TDateTime evening = encodeDateTime(2026, 12, 15, 23, 0, 0);
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("CGT"), evening));
    EXPECT_TRUE(content().contains("CGT=15/12/2026 23:00:00\n"));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), evening);

    // A time of exactly midnight has no fraction of a day, so the text carries the date alone;
    // reading must accept this short form as well as the full one.
    const TDateTime midnight = encodeDateTime(2026, 12, 16);
    ASSERT_TRUE(settings.writeLastRun(QStringLiteral("NettoieVostrel"), midnight));
    EXPECT_TRUE(content().contains("NettoieVostrel=16/12/2026\n"));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("NettoieVostrel")), midnight);

    // The texts go in through ProfileFile, as someone editing the file could leave them.
    // 31/02/2026 has the right form but is no real day, so it reads as 0.0, the same as a key that
    // was never written.
    for (const char* bad : {"0", "hier", "31/02/2026 10:00:00", ""}) {
        ASSERT_TRUE(platform::ProfileFile(path()).writeString(
            QStringLiteral("LauncherZUNA"), QStringLiteral("CGT"), QString::fromLatin1(bad)));
        EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), 0.0) << bad;
    }
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Verification")), 0.0);
}

TEST_F(LauncherSettingsTest, AFailedWriteIsReportedAndLoggedWithItsReason) {
    log.engine().Open();
    // A settings file whose folder does not exist cannot be written.
    LauncherSettings settings(dir.filePath(QStringLiteral("missing/launcher-zuna.ini")));
    EXPECT_FALSE(settings.writeLastRun(QStringLiteral("CGT"), encodeDateTime(2026, 12, 15)));
    EXPECT_FALSE(settings.lastError().isEmpty());
    EXPECT_FALSE(settings.writeIdentity({QStringLiteral("{G}"), {}, {}}));
    // Two writes failed, the date's and then the identity's, and each logs one record. The last
    // error now belongs to the second, which is why it is looked for in the last record.
    const QStringList logged = recordValues(log.engine(), QStringLiteral("Log"));
    ASSERT_EQ(logged.size(), 2) << logged.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(logged.first().contains(QStringLiteral("missing/launcher-zuna.ini")));
    // The record says why, in the words of the failed step.
    EXPECT_TRUE(logged.last().contains(settings.lastError())) << logged.last().toStdString();
    // Nothing to write is no failure.
    EXPECT_TRUE(settings.writeIdentity({}));
}

TEST_F(LauncherSettingsTest, ALastRunWhoseWriteFailedHoldsForTheRun) {
    log.engine().Open();
    // The file must exist before it is made immutable, and it holds an older date so that the
    // remembered value and the stored one can be told apart.
    write("[LauncherZUNA]\nCGT=14/12/2026 02:00:00\n");
    LauncherSettings settings(path());
    // The file cannot be replaced: it is immutable, which holds for root too.
    test::ImmutableFile unwritable(path());
    ASSERT_TRUE(unwritable.held()) << "chattr cannot make the settings file unwritable here";
    const TDateTime run = encodeDateTime(2026, 12, 15, 2, 0, 20);
    EXPECT_FALSE(settings.writeLastRun(QStringLiteral("CGT"), run));
    EXPECT_EQ(recordValues(log.engine(), QStringLiteral("Log")).size(), 1);
    // Read back as written, though the file still says the day before; other keys from the
    // file as ever.
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")), run);
    // A second settings object on the same path has no memory of the failed write, so it shows
    // what the file really holds. The remembered date belongs to the object that tried to write
    // it.
    EXPECT_DOUBLE_EQ(LauncherSettings(path()).readLastRun(QStringLiteral("CGT")),
                     encodeDateTime(2026, 12, 14, 2, 0));
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("Verification")), 0.0);

    // Writable again: the file has it, and says so from then on.
    ASSERT_TRUE(unwritable.release());
    const TDateTime next = encodeDateTime(2026, 12, 16, 2, 0);
    EXPECT_TRUE(settings.writeLastRun(QStringLiteral("CGT"), next));
    // The date is changed behind the object's back. Reading 17/12 rather than 15/12 or 16/12 shows
    // that the successful write ended the use of the remembered value.
    write("[LauncherZUNA]\nCGT=17/12/2026 02:00:00\n");
    EXPECT_DOUBLE_EQ(settings.readLastRun(QStringLiteral("CGT")),
                     encodeDateTime(2026, 12, 17, 2, 0));
}

TEST_F(LauncherSettingsTest, DatabaseSectionGivesServerPortAndAccount) {
    write("[Database]\nServer=db.magasin\nPort=3051\nUser=AUDIT\nPassword=s3cret\n");
    const TDatabaseSettings db = LauncherSettings(path()).database();
    EXPECT_EQ(db.server, QStringLiteral("db.magasin"));
    EXPECT_EQ(db.port, 3051);
    EXPECT_EQ(db.user, QStringLiteral("AUDIT"));
    EXPECT_EQ(db.password, QStringLiteral("s3cret"));

    log.engine().Open();
    // 0 and -1 lie below the valid ports, 70000 lies above 65535, and "abc" is no number. Each
    // gives the default 3050 and one log record, hence the four records expected below.
    for (const char* bad : {"0", "70000", "abc", "-1"}) {
        write(QByteArray("[Database]\nPort=") + bad + "\n");
        EXPECT_EQ(LauncherSettings(path()).database().port, 3050) << bad;
    }
    const QStringList logged = recordValues(log.engine(), QStringLiteral("Log"));
    EXPECT_EQ(logged.size(), 4);
    for (const QString& text : logged)
        EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
}

TEST_F(LauncherSettingsTest, TheLogPositionKeepsAll64BitsBesideItsFile) {
    LauncherSettings settings(path());
    // Nothing yet: offset 0, no file.
    EXPECT_EQ(settings.readLogPosition(), TLogPosition());

    // The offset is 5368709120 + 17 = 5368709137, beyond 32 bits. The other two numbers have their
    // top bit set, so a signed conversion on either the write or the read would turn them
    // negative.
    const TLogPosition far{5LL * 1024 * 1024 * 1024 + 17, true, 0xFFFFFFFFFFFFFFFFULL,
                           0x8000000000000001ULL};
    ASSERT_TRUE(settings.writeLogPosition(far));
    EXPECT_EQ(settings.readLogPosition(), far);
    // Decimal, in section "ZUNA", the numbers unsigned.
    EXPECT_EQ(content(), QByteArray("[ZUNA]\nLOG_POSITION=5368709137\n"
                                    "LOG_DEVICE=18446744073709551615\n"
                                    "LOG_INODE=9223372036854775809\n"));

    // What the file may hold instead.
    const struct {
        // Section and key names match whatever their case. A negative or unreadable offset becomes
        // 0 without losing the file beside it. The device and inode count only as a pair: if one
        // is absent or negative, both read as 0 with the flag false, while the offset is kept.
        const char* text;
        TLogPosition read;
    } cases[] = {
        {"[ZUNA]\nLOG_POSITION=1247\n", {1247, false, 0, 0}},
        {"[zuna]\nlog_position=1247\nLOG_DEVICE=2049\nLOG_INODE=77\n", {1247, true, 2049, 77}},
        {"[ZUNA]\nLOG_POSITION=-5\nLOG_DEVICE=2049\nLOG_INODE=77\n", {0, true, 2049, 77}},
        {"[ZUNA]\nLOG_POSITION=abc\n", {0, false, 0, 0}},
        {"[ZUNA]\nLOG_POSITION=12\nLOG_DEVICE=2049\n", {12, false, 0, 0}},
        {"[ZUNA]\nLOG_POSITION=12\nLOG_DEVICE=-1\nLOG_INODE=77\n", {12, false, 0, 0}},
    };
    for (const auto& c : cases) {
        write(c.text);
        // The same object reads every case, so a position it wrote successfully earlier must not
        // hide what the file now says.
        EXPECT_EQ(settings.readLogPosition(), c.read) << c.text;
    }

    // Without a known file only the offset is written; the other sections stay as they were.
    write("[BASE]\nGUID={G}\n");
    ASSERT_TRUE(settings.writeLogPosition({42, false, 0, 0}));
    // A new section goes to the end of the file, set off by a blank line.
    EXPECT_EQ(content(), QByteArray("[BASE]\nGUID={G}\n\n[ZUNA]\nLOG_POSITION=42\n"));
}

TEST_F(LauncherSettingsTest, TheMetricsFolderIsNamedOrThereIsNone) {
    const struct {
        const char* content;
        // An empty string stands for no folder, whether the section, the key or its value is
        // absent. A trailing slash is dropped, and a relative path is resolved against the
        // settings file's folder, not the working directory. "./a/../metrics" is reduced as text,
        // since no folder "a" exists here. The key counts only in its own section.
        QString folder;
    } cases[] = {
        {"", QString()},
        {"[Metrics]\n", QString()},
        {"[Metrics]\nTextfileDir=\n", QString()},
        {"[Metrics]\nTextfileDir=/var/lib/prometheus/node-exporter\n",
         QStringLiteral("/var/lib/prometheus/node-exporter")},
        {"[Metrics]\nTextfileDir=/var/lib/prometheus/node-exporter/\n",
         QStringLiteral("/var/lib/prometheus/node-exporter")},
        // Beside the settings file, as everything else the launcher keeps.
        {"[Metrics]\nTextfileDir=metrics\n", dir.filePath(QStringLiteral("metrics"))},
        {"[Metrics]\nTextfileDir=./a/../metrics\n", dir.filePath(QStringLiteral("metrics"))},
        {"[Other]\nTextfileDir=/tmp\n", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write(c.content);
        EXPECT_EQ(LauncherSettings(path()).metricsFolder(), c.folder);
    }
}

// The database monitor in the supervision cycle: its timer starts a pass on its own thread, the
// report re-arms the timer, and a first pass that could not read the base stays a first pass.
#include "DbPassSupport.h"

#include "common/Clock.h"
#include "cycle/SupervisionCycle.h"
#include "platform/ProfileFile.h"
#include "sysmonitor/uInstallation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

using namespace zuna;
using namespace zuna::test;

namespace {

struct Cycle {
    QTemporaryDir dir;
    TPlainBoard board;
    TSupervisorState state;
    TTimer tmDB, tmLOG, tmWMI, tmSTARTED;
    LauncherSettings settings{QDir(dir.path()).filePath(QStringLiteral("launcher-zuna.ini"))};
    TPassSet passes;
    TSupervisionCycle cycle{state, board, {&tmDB, &tmLOG, &tmWMI, &tmSTARTED}, settings, passes};

    Cycle() {
        board.setWindowHint(kHint);
        tmDB.setTag(60);
        // The start-up entry goes to the test's folder.
        qputenv("XDG_CONFIG_DIRS", QDir(dir.path()).filePath(QStringLiteral("xdg")).toUtf8());
    }
    ~Cycle() { qunsetenv("XDG_CONFIG_DIRS"); }

    void useDatabasePort(int port) {
        ASSERT_TRUE(
            platform::ProfileFile(settings.path())
                .writeValues(QStringLiteral("Database"),
                             {{QStringLiteral("Server"), QString::fromLatin1(kFirebirdHost)},
                              {QStringLiteral("Port"), QString::number(port)}}));
    }

    void useAccount(const QString& user, const QString& password) {
        ASSERT_TRUE(
            platform::ProfileFile(settings.path())
                .writeValues(QStringLiteral("Database"), {{QStringLiteral("User"), user},
                                                          {QStringLiteral("Password"), password}}));
    }

    // One tick of tmDB, then the event loop until the pass has reported.
    void onePass() {
        cycle.tmDBTimer();
        EXPECT_FALSE(tmDB.enabled());
        EXPECT_EQ(passes.running(), 1);
        QDeadlineTimer deadline(30000);
        while (passes.running() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(passes.running(), 0);
    }
};

} // namespace

TEST(DatabaseCycle, AFirstPassThatCannotConnectStaysAFirstPass) {
    StoreDatabase store(true);
    store.exec(identifiedBase() +
               registered(3001, QStringLiteral("INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, "
                                               "PRM_POS, PRM_INTEGER) VALUES (3001, 11, 60, "
                                               "1001, 1)")) +
               QStringList{QStringLiteral("INSERT INTO SYM_NODE_IDENTITY VALUES ('MAG042')")});
    VGSE().Base0 = store.path();
    VGSE().AttentionBase0 = false;
    Cycle c;

    // Firebird not there yet (a closed port): nothing read, the monitor keeps trying.
    c.useDatabasePort(unusedLocalPort());
    c.onePass();
    EXPECT_EQ(c.board.statusText(1), QStringLiteral("1"));
    EXPECT_EQ(c.tmDB.interval(), 60000);
    EXPECT_TRUE(c.state.FDBFirstPass);
    EXPECT_TRUE(c.tmDB.enabled());
    EXPECT_TRUE(c.state.BasGUID.isEmpty());
    EXPECT_EQ(c.board.statusText(0),
              store.path() + QStringLiteral(" [Problème Connection INTERBASE]"));

    // The server answers: the next pass is still a first pass and hands the base over.
    c.useDatabasePort(firebirdPort());
    c.onePass();
    EXPECT_FALSE(c.state.FDBFirstPass);
    EXPECT_EQ(c.state.BasGUID, kGuid);
    EXPECT_EQ(c.state.BASID, QStringLiteral("1001"));
    EXPECT_EQ(c.state.PARAM_11_60.PRMINTEGER, 1);
    EXPECT_EQ(c.board.caption(), kHint + QStringLiteral(" • MAG042 • ") + kGuid);
    EXPECT_EQ(c.board.statusText(0), store.path() + QStringLiteral(" [ok]"));
    // The verification half an hour before, or a day later once that is more than five minutes
    // past.
    const TDateTime verification = c.state.BackupTime.Prochain - 30.0 / 1440.0;
    const bool past = zuna::clock().now() > verification + 5.0 / 1440.0;
    EXPECT_NEAR(c.state.VerifTime.Prochain, verification + (past ? 1 : 0), 1e-6);
    // The first pass re-arms the timer even before the system pass has said whether the
    // backup/restore runs.
    EXPECT_TRUE(c.tmDB.enabled());
    EXPECT_EQ(c.board.statusText(1), QStringLiteral("2"));

    // A later pass while that is still unknown leaves the monitor off.
    c.onePass();
    EXPECT_FALSE(c.tmDB.enabled());
    c.state.BackRestRunning = kRunNo;
    c.onePass();
    EXPECT_TRUE(c.tmDB.enabled());
}

TEST(DatabaseCycle, AFirstPassWithoutRightsStaysAFirstPass) {
    StoreDatabase store(true);
    store.exec(identifiedBase());
    VGSE().Base0 = store.path();
    VGSE().AttentionBase0 = false;
    Cycle c;
    c.useDatabasePort(firebirdPort());
    // The server refuses the account its reads: nothing handed over.
    c.useAccount(QString::fromLatin1(kNoRightsUser), QString::fromLatin1(kNoRightsPassword));
    c.onePass();
    EXPECT_TRUE(c.state.FDBFirstPass);
    EXPECT_TRUE(c.state.BasGUID.isEmpty());
    c.useAccount(QString::fromLatin1(kStoreUser), QString::fromLatin1(kStorePassword));
    c.onePass();
    EXPECT_FALSE(c.state.FDBFirstPass);
    EXPECT_EQ(c.state.BasGUID, kGuid);
}

TEST(DatabaseCycle, AFirstPassCutShortHandsNothingOverAndKeepsTheSettingsGuid) {
    StoreDatabase store(true);
    // The launch row cannot be read (its flag is no number): the pass ends there, with an error
    // that names no class of failure, as when the server goes away in the middle of a pass.
    store.exec({QStringLiteral("ALTER TABLE GenLaunch ALTER LAU_BACK TYPE VARCHAR(20)")});
    store.exec(identifiedBase() +
               registered(2001, QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID, "
                                               "LAU_BACK, LAU_BACKTIME, LAU_AUTORUN) VALUES "
                                               "(2001, 1001, 'oui', '1899-12-30 04:10:00', 1)")) +
               QStringList{QStringLiteral("INSERT INTO SYM_NODE_IDENTITY VALUES ('MAG042')")});
    VGSE().Base0 = store.path();
    VGSE().AttentionBase0 = false;
    Cycle c;
    c.useDatabasePort(firebirdPort());
    ASSERT_TRUE(c.settings.writeIdentity(
        {QStringLiteral("{GUID-DES-PARAMETRES}"), QStringLiteral("42"), QStringLiteral("1001")}));
    c.cycle.ReadSettings();
    // The schedule last read.
    TPlanifTime planned;
    planned.Prochain = encodeDateTime(2030, 1, 2, 22, 15);
    c.cycle.SetBackupTime(planned);

    c.onePass();
    EXPECT_FALSE(c.board.statusText(0).isEmpty());
    EXPECT_TRUE(c.state.FDBFirstPass);
    EXPECT_EQ(c.state.BasGUID, QStringLiteral("{GUID-DES-PARAMETRES}"));
    EXPECT_EQ(c.settings.readIdentity().guid, QStringLiteral("{GUID-DES-PARAMETRES}"));
    EXPECT_TRUE(c.board.caption().isEmpty());
    EXPECT_DOUBLE_EQ(c.state.BackupTime.Prochain, planned.Prochain);
    EXPECT_TRUE(c.tmDB.enabled());

    // The row readable again: the next pass is a first pass and hands the base over.
    store.exec({QStringLiteral("UPDATE GenLaunch SET LAU_BACK = '1'")});
    c.onePass();
    EXPECT_FALSE(c.state.FDBFirstPass);
    EXPECT_EQ(c.state.BasGUID, kGuid);
    EXPECT_EQ(c.settings.readIdentity().guid, kGuid);
    EXPECT_EQ(c.board.caption(), kHint + QStringLiteral(" • MAG042 • ") + kGuid);
    EXPECT_NEAR(timeOf(c.state.BackupTime.Prochain), timeOf(encodeDateTime(2030, 1, 1, 4, 10)),
                1e-6);
}

// One database pass against the private Firebird server: what it reads from store databases
// built by the cases below, and how the display step shows it.
#include "DbPassSupport.h"

#include "eventlog/LogFormat.h"
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <limits>

using namespace zuna;
using namespace zuna::test;

namespace {

// The moment the cases run at: 10/03/2026 14:00 (made when asked: the date-time helpers are
// not ready while statics are made).
TDateTime kNow() {
    return encodeDateTime(2026, 3, 10, 14, 0);
}
// A TDateTime counts days, so an hour is 1/24 and a minute 1/1440. The cases add and subtract
// these directly: kNow() - 2 * kHour is 10/03/2026 12:00.
constexpr TDateTime kHour = 1.0 / 24.0;
constexpr TDateTime kMinute = 1.0 / 1440.0;
const QString kCRLF = QStringLiteral("\r\n");

// The form in which the tiles' details show a date, so an expected text is made from the same
// value that was written to the row: kNow() - kHour gives "10/03/2026 13:00".
QString shown(TDateTime value) {
    return formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), value);
}

// The last two values go into the statement as raw SQL: a text must bring its own quotes ("''" for
// an empty one), and a number is passed as text. The position holds the number of the base that
// the parameter belongs to, 1001 in most cases; the store number is fixed at 42.
QString param(int key, int type, int code, int pos, const QString& integer, const QString& string) {
    return QStringLiteral("INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, PRM_POS, PRM_MAGID, "
                          "PRM_INTEGER, PRM_STRING) VALUES (%1, %2, %3, %4, 42, %5, %6)")
        .arg(key)
        .arg(type)
        .arg(code)
        .arg(pos)
        .arg(integer, string);
}

// A batch that leaves the store. The node, channel and status get their quotes here, while the
// time gets none, because sqlTime already gives a complete SQL value. The node is open to the
// caller since batches for node -1 must be told apart from those for CENTRAL.
QString outgoing(int batch, const QString& node, const char* channel, const char* status,
                 qint64 rows, TDateTime at) {
    return QStringLiteral("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, "
                          "DATA_EVENT_COUNT, LAST_UPDATE_TIME) VALUES (%1, '%2', '%3', '%4', %5, "
                          "%6)")
        .arg(batch)
        .arg(node, QLatin1String(channel), QLatin1String(status))
        .arg(rows)
        .arg(sqlTime(at));
}

// A batch that comes in, with its node and channel fixed. Its row count stands in STATEMENT_COUNT,
// where an outgoing batch has DATA_EVENT_COUNT; the expected PULL and PUSH lines take their
// numbers from these two columns.
QString incoming(int batch, const char* status, qint64 statements, TDateTime at) {
    return QStringLiteral("INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, "
                          "STATEMENT_COUNT, LAST_UPDATE_TIME) VALUES (%1, 'CENTRAL', 'default', "
                          "'%2', %3, %4)")
        .arg(batch)
        .arg(QLatin1String(status))
        .arg(statements)
        .arg(sqlTime(at));
}

// The key is fixed at 2001 in both the K row and the launch row, so a case can hold one launch
// row, and the case that disables it can name K_ID 2001. The time is raw SQL and needs its own
// quotes.
QStringList launchRow(int back, const QString& time, int basId = 1001) {
    return registered(2001, QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID, LAU_BACK, "
                                           "LAU_BACKTIME, LAU_AUTORUN) VALUES (2001, %1, %2, %3, "
                                           "1)")
                                .arg(basId)
                                .arg(back)
                                .arg(time));
}

// The arguments are filled in the order result, then type, to follow the columns HEV_RESULT and
// HEV_TYPE, although the function takes the type first. Passing 0 for enabled registers the row as
// disabled, and another basId gives a row of a foreign base; the pass must skip both.
QStringList history(int key, int type, TDateTime at, int result, int basId = 1001,
                    int enabled = 1) {
    return registered(key,
                      QStringLiteral("INSERT INTO GENHISTOEVT (HEV_ID, HEV_DATE, HEV_MODULE, "
                                     "HEV_BASE, HEV_RESULT, HEV_TYPE, HEV_TEMPS, HEV_BASID) VALUES "
                                     "(%1, %2, 'BR', 'MAG042', %3, %4, 95, %5)")
                          .arg(key)
                          .arg(sqlTime(at))
                          .arg(result)
                          .arg(type)
                          .arg(basId),
                      enabled);
}

// The store's BI module: its store 42 linked to base 1001, with the module.
QStringList biModule() {
    // Here the base number stands in PRM_INTEGER and the position is 0, unlike the other
    // parameters, which carry the base in PRM_POS. The first row makes the link from store 42 to
    // base 1001, the second switches the module on with the value 1.
    return registered(4001, param(4001, 25, 2, 0, QStringLiteral("1001"), QStringLiteral("''"))) +
           registered(4002, param(4002, 25, 1, 0, QStringLiteral("1"), QStringLiteral("''")));
}

// One row of a case table, filled by position in braces, so the order of the fields matters to
// every table below.
struct PassCase {
    const char* name;
    TDateTime now;
    bool firstPass;
    QStringList rows;
    // Runs after the pass, inside runCases. A check that captures by reference relies on locals of
    // the test that outlive that call; values made inside a loop have to be captured by copy.
    std::function<void(const PassRun&)> check;
};

// One store database for a whole table of cases: emptied, filled with the case's rows, read by
// one pass.
class StorePasses : public ::testing::Test {
protected:
    // Each case goes through the same steps: empty and refill the base, set the clock, remove the
    // start entry, run one pass, check. Nothing is carried from case to case, so they can be
    // reordered. The flag must agree with the way the StoreDatabase was built, since emptying has
    // to know whether the SYM_ tables exist.
    void runCases(StoreDatabase& store, bool withReplicationTables, const QList<PassCase>& cases) {
        for (const PassCase& c : cases) {
            SCOPED_TRACE(c.name);
            store.exec(emptyStore(withReplicationTables) + c.rows);
            // The clock has to be in place before the pass starts, because schedules and ages are
            // worked out from the current time. Both objects end with the loop's turn, so the next
            // case installs its own moment.
            ManualClock clock(c.now);
            ScopedClock installed(clock);
            PassOptions options;
            options.firstPass = c.firstPass;
            options.autostartFolder = m_autostart.path();
            // The folder is shared by all cases of one test. An entry left by an earlier case
            // would make autostartExec() give a path in a case that expects none.
            QFile::remove(platform::Autostart(m_autostart.path())
                              .entryPath(QStringLiteral("Launch_Replication")));
            const std::unique_ptr<PassRun> run = runPass(store.path(), options);
            // An ASSERT that fails inside a check leaves that lambda and not this loop, so the
            // remaining cases still run.
            c.check(*run);
        }
    }

    // Reads the entry back from the folder, so a case tests what the pass wrote on disk. The cases
    // count on an empty text when there is no entry.
    QString autostartExec() const {
        return platform::Autostart(m_autostart.path()).exec(QStringLiteral("Launch_Replication"));
    }

    // The test framework makes a new fixture for each TEST_F, so each test gets a folder of its
    // own and the machine's real start entries are not touched.
    QTemporaryDir m_autostart;
};

} // namespace

// The range ends one key below its upper million: [12M_13M] is 12 000 000 to 12 999 999. With the
// generator at 12 900 000 the share is 900 000 / 999 999, or 90.00009 %, not a round 90. That is
// why the expected values below carry a small excess.
TEST(KeyRange, OccupationOfTheRangeByTheGenerator) {
    const struct {
        const char* plage;
        qint64 generator;
        double taux;
        TLogLevel level;
        const char* detail;
    } cases[] = {
        {"[12M_13M]", 12900000, 90.00009000009, logWarning, "90,00 %"},
        {"[12M_13M]", 12000000, 0, logInfo, "0,00 %"},
        {"[12M_13M]", 12500000, 50.00005000005, logInfo, "50,00 %"},
        {"[12M_13M]", 12850000, 85.00008500008, logNotice, "85,00 %"},
        // Without "M_": from 0 up to what follows the cut text's first character.
        {"[x13M]", 6500000, 50.0000038461541, logInfo, "50,00 %"},
        // Beyond 32 bits the share is still right.
        {"[3000M_3001M]", 3000999999LL, 100, logWarning, "100,00 %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plage);
        const TKInfos k = CalcKInfos(QString::fromLatin1(c.plage), c.generator, kNow());
        // The tolerance of 1e-6 is finer than the excess of about 0.00009 that comes from the
        // range's last key, so a calculation that divided by a full million would fail here.
        EXPECT_NEAR(k.TAUX, c.taux, 1e-6);
        EXPECT_EQ(k.LEVEL, c.level);
        // The text is rounded to two decimals and uses a decimal comma, whereas the level is
        // chosen from the share itself.
        EXPECT_EQ(k.DETAIL, QString::fromUtf8(c.detail));
        EXPECT_EQ(k.TUILE, QStringLiteral("K"));
        EXPECT_EQ(k.DATE, kNow());
    }
}

// A generator far below or far above its range, as any 64-bit value the server gives back can
// be: the share keeps its side of the range (found by fuzzing the pass's rows: the difference
// between the generator and the range's start overflowed).
TEST(KeyRange, GeneratorsFarOutsideTheRangeKeepTheirSide) {
    // The lowest 64-bit value is about -9.22e18. Less 12 000 000, divided by 999 999 and
    // multiplied by 100, it gives about -9.2e14. A subtraction in 64-bit integers would wrap round
    // to a large positive number and turn the level into a warning.
    const TKInfos below =
        CalcKInfos(QStringLiteral("[12M_13M]"), std::numeric_limits<qint64>::min(), kNow());
    EXPECT_LT(below.TAUX, -9e14);
    EXPECT_EQ(below.LEVEL, logInfo);
    // The start below zero is what makes this end overflow: the highest 64-bit value plus 2 000
    // 000 000 no longer fits. The range is 2 012 999 999 keys wide, so the share is about 9.22e18
    // / 2.013e9 * 100, or 4.6e11.
    const TKInfos above =
        CalcKInfos(QStringLiteral("[-2000M_13M]"), std::numeric_limits<qint64>::max(), kNow());
    EXPECT_GT(above.TAUX, 4e11);
    EXPECT_EQ(above.LEVEL, logWarning);
}

TEST(KeyRange, LevelsChangeAtEightyAndNinetyPercent) {
    // Each limit belongs to the higher level: 80.0 is already a notice and 90.0 already a warning.
    // A share below zero, from a generator under its range, stays at the information level.
    EXPECT_EQ(KInfosLevel(79.999), logInfo);
    EXPECT_EQ(KInfosLevel(80.0), logNotice);
    EXPECT_EQ(KInfosLevel(89.999), logNotice);
    EXPECT_EQ(KInfosLevel(90.0), logWarning);
    EXPECT_EQ(KInfosLevel(-1), logInfo);
}

TEST(ErrorSorting, WordsOfTheMessageRaiseTheirFlags) {
    const struct {
        const char* message;
        // The flags do not exclude each other: one message can raise two of them, and ShowDBInfos
        // then decides which one is displayed. The refused-password message raises none here,
        // although a real pass that fails that way does end with FFailConnection, as the
        // StoreFailures cases check.
        bool shutdown, grant, connection;
    } cases[] = {
        {"database /srv/x.fdb shutdown", true, false, false},
        {"[QIBASE] Unable to execute query : no permission for SELECT access to TABLE K", false,
         true, false},
        {"Unable to complete network request to host \"h\".\nFailed to establish a connection.",
         false, false, true},
        {"database shutdown, no permission for SELECT access", true, true, false},
        // A message that begins with the word is not one.
        {"shutdown of database", false, false, false},
        {"no permission for SELECT access to TABLE K", false, false, false},
        {"Your user name and password are not defined", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new record for each message, so that a flag raised by one row cannot be taken for the
        // result of the next.
        TDBInfos infos;
        SortNativeError(infos, QString::fromLatin1(c.message));
        EXPECT_EQ(infos.FShutdown, c.shutdown);
        EXPECT_EQ(infos.FGRANTprobleme, c.grant);
        EXPECT_EQ(infos.FFailConnection, c.connection);
    }
}

TEST(ShowDBInfos, ShutdownWinsOverTheRightsAndNothingIsHandedOver) {
    TDBInfos infos;
    // The record is given a first pass and a GUID on purpose. Without something that could be
    // handed over, the empty BasGUID checked at the end would prove nothing.
    infos.FFirstPass = true;
    infos.FGUID = kGuid;
    SortNativeError(infos, QStringLiteral("database shutdown, no permission for K"));
    TPlainBoard board;
    TSupervisorState state;
    int handed = 0;
    // The callback stands for the receiver of the backup schedule. It counts its calls, so handed
    // staying at 0 shows that the shutdown branch returns without passing a schedule on.
    EXPECT_EQ(ShowDBInfos(
                  infos, board, state, [&](const TPlanifTime&) { ++handed; },
                  QStringLiteral("/srv/store.fdb"), true),
              TDBDisplayBranch::Shutdown);
    for (int tile : {tileBackupRestore, tileReplication, tileHeartBeat, tilePlageK}) {
        EXPECT_EQ(board.level(tile), logEmergency);
        EXPECT_EQ(board.detail(tile), QStringLiteral("Database Shutdown"));
    }
    EXPECT_EQ(board.statusText(0), QStringLiteral("/srv/store.fdb [shutdown]"));
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(state.BasGUID.isEmpty());
    // The callers' sign that the pass did not get through. The same test is false for the rights
    // and connection failures, and true for a pass that stopped on an ordinary error.
    EXPECT_FALSE(infos.normalBranch());
}

TEST(ShowDBInfos, EmptyPathMakesNoConnectionAndHandsTheDefaultSchedule) {
    ManualClock clock(kNow());
    ScopedClock installed(clock);
    // A server that does not exist: the pass must not even try it.
    PassOptions options;
    // A connection attempt on this port would fail and leave an error text. The empty Error below
    // is therefore the proof that none was made.
    options.settings.port = unusedLocalPort();
    const std::unique_ptr<PassRun> run = runPass(QString(), options);
    EXPECT_TRUE(run->infos->FHisto.isEmpty());
    EXPECT_TRUE(run->infos->Error.isEmpty());
    EXPECT_TRUE(run->infos->normalBranch());
    // An empty path is no failure: the normal branch is taken and the schedule is handed over
    // once, with the default of 23:00. At 14:00 that is still to come, so it falls on the same
    // day.
    EXPECT_EQ(run->backupTimeCalls, 1);
    EXPECT_EQ(run->backupTime.Prochain, encodeDateTime(2026, 3, 10, 23, 0));
    // The key tile keeps the level it had before the pass, as no range was read, whereas the
    // backup tile is written even without a database.
    EXPECT_EQ(run->board.level(tilePlageK), logNone);
    EXPECT_EQ(run->board.detail(tilePlageK), QString());
    // The status bar is left as it was.
    EXPECT_EQ(run->board.statusText(0), QString());
    EXPECT_EQ(run->board.level(tileBackupRestore), logTrace);
}

TEST_F(StorePasses, ReplicationDatabase) {
    StoreDatabase store(true);
    const QString path = store.path();
    // Midnight of the cases' day. Expected times are built on it as parts of a day: 23:30 is today
    // + 23.5 / 24, and tomorrow is one more.
    const TDateTime today = encodeDateTime(2026, 3, 10);
    // One row for each parameter the pass looks for, all at position 1001. Each has its own
    // integer or text where possible, so a value stored under the wrong parameter shows up. The
    // last row repeats type 60, code 6 for base 2002 with the value 7, which would appear if the
    // base were not part of the search.
    const QStringList parameters =
        registered(3001, param(3001, 11, 60, 1001, QStringLiteral("1"), QStringLiteral("''"))) +
        registered(3002, param(3002, 81, 1, 1001, QStringLiteral("1"), QStringLiteral("''"))) +
        registered(3003, param(3003, 60, 1, 1001, QStringLiteral("0"),
                               QStringLiteral("'/srv/archives'"))) +
        registered(3004,
                   param(3004, 60, 3, 1001, QStringLiteral("0"), QStringLiteral("'archives'"))) +
        registered(3005, param(3005, 60, 6, 1001, QStringLiteral("1"), QStringLiteral("''"))) +
        registered(3006,
                   param(3006, 60, 8, 1001, QStringLiteral("0"), QStringLiteral("'/srv/stock'"))) +
        registered(3007,
                   param(3007, 3, 36, 1001, QStringLiteral("0"), QStringLiteral("'magasin-42'"))) +
        registered(3008, param(3008, 9, 414, 1001, QStringLiteral("-1"), QStringLiteral("''"))) +
        // Another base's parameter is not this one's.
        registered(3009, param(3009, 60, 6, 2002, QStringLiteral("7"), QStringLiteral("''")));
    // A complete base. The launch time is stored with date 0, because only its hour is meant. Of
    // the two version rows, the one later in date and number must win. The generator is put at 12
    // 900 000 so that the key tile reaches its warning level.
    const QStringList fullBase =
        identifiedBase() + parameters + biModule() +
        launchRow(1, QStringLiteral("'1899-12-30 23:30:00'")) +
        QStringList{
            QStringLiteral("INSERT INTO GENPARAMBASE VALUES ('BASETYPE', '', 1)"),
            QStringLiteral("INSERT INTO GENVERSION VALUES ('24.2.0.1', '2025-01-02 08:00:00')"),
            QStringLiteral("INSERT INTO GENVERSION VALUES ('24.3.0.112', '2026-02-02 08:00:00')"),
            QStringLiteral("INSERT INTO SYM_NODE_IDENTITY VALUES ('MAG042')"),
            QStringLiteral("SET GENERATOR GENERAL_ID TO 12900000"),
        };

    // Each case starts from an emptied base, so its rows are the whole content that the pass sees.
    // The checks look at three places: what the pass read (infos), what was handed to the
    // supervisor (state) and what is displayed (board).
    const QList<PassCase> cases = {
        {"first pass hands the identity, the parameters and the caption over", kNow(), true,
         fullBase,
         [&](const PassRun& r) {
             EXPECT_TRUE(r.infos->Error.isEmpty()) << r.infos->Error.toStdString();
             EXPECT_EQ(r.state.BasGUID, kGuid);
             EXPECT_EQ(r.state.BASID, QStringLiteral("1001"));
             EXPECT_EQ(r.state.BasMAGID, QStringLiteral("42"));
             EXPECT_TRUE(r.state.IsBaseProd);
             EXPECT_EQ(r.state.BasNOMPOURNOUS, QStringLiteral("LYON-CENTRE"));
             EXPECT_EQ(r.infos->FSENDER, QStringLiteral("SENDER42"));
             EXPECT_EQ(r.state.VersionDB, QStringLiteral("24.3.0.112"));
             EXPECT_EQ(r.board.caption(),
                       QStringLiteral("Launcher ZUNA 1.0.0.1 • MAG042 • ") + kGuid);
             // The type and code are checked as well as the values, because they tell a parameter
             // that was found from one that was not: a missing one keeps PRMTYPE 0, which a value
             // of 0 or an empty text alone would not reveal.
             const struct {
                 const TGENPARAM& p;
                 int type, code, integer;
                 const char* text;
             } params[] = {
                 {r.state.PARAM_11_60, 11, 60, 1, ""},
                 {r.state.PARAM_81_1, 81, 1, 1, ""},
                 {r.state.PARAM_60_1, 60, 1, 0, "/srv/archives"},
                 {r.state.PARAM_60_3, 60, 3, 0, "archives"},
                 {r.state.PARAM_60_6, 60, 6, 1, ""},
                 {r.state.PARAM_60_8, 60, 8, 0, "/srv/stock"},
                 {r.state.PARAM_3_36, 3, 36, 0, "magasin-42"},
                 {r.state.PARAM_9_414, 9, 414, -1, ""},
             };
             for (const auto& p : params) {
                 EXPECT_EQ(p.p.PRMTYPE, p.type);
                 EXPECT_EQ(p.p.PRMCODE, p.code);
                 EXPECT_EQ(p.p.PRMINTEGER, p.integer);
                 EXPECT_EQ(p.p.PRMSTRING, QString::fromLatin1(p.text));
             }
             EXPECT_TRUE(r.board.tileVisible(tileGrandsTotaux));
             EXPECT_TRUE(r.board.tileVisible(tileBI));
             // [12M_13M] at 12 900 000.
             EXPECT_EQ(r.board.level(tilePlageK), logWarning);
             EXPECT_EQ(r.board.detail(tilePlageK), QStringLiteral("90,00 %"));
             EXPECT_EQ(r.board.statusText(0), path + QStringLiteral(" [ok]"));
             EXPECT_EQ(r.backupTimeCalls, 1);
             // At 14:00 the launch time of 23:30 still lies ahead, so the next backup is today.
             // The value also differs from the default of 23:00, which proves that the launch row
             // was used.
             EXPECT_EQ(r.backupTime.Prochain, today + 23.5 / 24);
             EXPECT_EQ(autostartExec(), QStringLiteral("/opt/zuna/launcher-zuna"));
         }},
        {"a later pass hands over only the schedule", kNow(), false, fullBase,
         [&](const PassRun& r) {
             // The state is empty since each run has its own. In the program it would keep what
             // the first pass gave it, and this shows that later passes do not write to it.
             EXPECT_TRUE(r.state.BasGUID.isEmpty());
             EXPECT_EQ(r.state.PARAM_11_60.PRMTYPE, 0);
             EXPECT_TRUE(r.board.caption().isEmpty());
             EXPECT_FALSE(r.board.tileVisible(tileBI));
             EXPECT_FALSE(r.board.tileVisible(tileGrandsTotaux));
             EXPECT_TRUE(r.infos->FNode.isEmpty());
             // The GUID is read again by each pass but goes no further than infos when it is not
             // the first. The node, in contrast, is not even read.
             EXPECT_EQ(r.infos->FGUID, kGuid);
             EXPECT_EQ(r.backupTime.Prochain, today + 23.5 / 24);
             EXPECT_EQ(r.board.detail(tilePlageK), QStringLiteral("90,00 %"));
         }},
        {"without identity row every statement runs with BAS_ID 0", kNow(), true,
         registered(1001, QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_GUID) "
                                         "VALUES (1001, 'MAG042', 'X')")) +
             parameters + launchRow(1, QStringLiteral("'1899-12-30 06:00:00'")) +
             history(5001, 3006, kNow() - kHour, 1) +
             QStringList{
                 outgoing(1, QStringLiteral("CENTRAL"), "heartbeat", "OK", 0, kNow() - 5 * kMinute),
                 QStringLiteral("INSERT INTO SYM_NODE_IDENTITY VALUES ('MAG042')")},
         [&](const PassRun& r) {
             // The base row exists, but no IDGENERATEUR row points to it, so the number stays 0.
             // The statements that follow then search for base 0 and find nothing of base 1001: no
             // parameter, no history, and the default 23:00 in place of the row's 06:00.
             EXPECT_EQ(r.infos->BasId, 0);
             EXPECT_TRUE(r.infos->Error.isEmpty()) << r.infos->Error.toStdString();
             EXPECT_TRUE(r.state.BasGUID.isEmpty());
             EXPECT_EQ(r.state.PARAM_11_60.PRMTYPE, 0);
             EXPECT_EQ(r.backupTime.Prochain, today + 23.0 / 24);
             EXPECT_TRUE(autostartExec().isEmpty());
             EXPECT_EQ(r.board.detail(tileBackupRestore), QStringLiteral(" "));
             // The replication steps still ran.
             EXPECT_EQ(r.board.level(tileHeartBeat), logInfo);
             EXPECT_EQ(r.board.caption(), QStringLiteral("Launcher ZUNA 1.0.0.1 • MAG042 • "));
         }},
        {"a disabled K row hides a row; a parameter found twice stays empty", kNow(), true,
         identifiedBase() +
             registered(3001, param(3001, 11, 60, 1001, QStringLiteral("1"), QStringLiteral("''")),
                        0) +
             registered(3002, param(3002, 81, 1, 1001, QStringLiteral("1"), QStringLiteral("''"))) +
             registered(3012, param(3012, 81, 1, 1001, QStringLiteral("1"), QStringLiteral("''"))) +
             registered(3003, param(3003, 60, 1, 1001, QStringLiteral("0"),
                                    QStringLiteral("'/srv/archives'"))) +
             launchRow(1, QStringLiteral("'1899-12-30 22:00:00'")) +
             QStringList{QStringLiteral("UPDATE K SET K_ENABLED = 0 WHERE K_ID = 2001")},
         [&](const PassRun& r) {
             // Three ways of reading are compared in one base: 11/60 is disabled through its K
             // row, 81/1 exists twice and is left empty rather than taken from either row, and
             // 60/1 is still read normally beside them. The tile that depends on 81/1 stays
             // hidden.
             EXPECT_EQ(r.state.PARAM_11_60.PRMTYPE, 0);
             EXPECT_EQ(r.state.PARAM_11_60.PRMINTEGER, 0);
             EXPECT_EQ(r.state.PARAM_81_1.PRMTYPE, 0);
             EXPECT_FALSE(r.board.tileVisible(tileGrandsTotaux));
             EXPECT_EQ(r.state.PARAM_60_1.PRMSTRING, QStringLiteral("/srv/archives"));
             // The launch row's K row is disabled: the default schedule.
             EXPECT_EQ(r.backupTime.Prochain, today + 23.0 / 24);
         }},
        {"a disabled base row leaves the base unidentified", kNow(), true,
         identifiedBase() + QStringList{QStringLiteral("UPDATE K SET K_ENABLED = 0")},
         [&](const PassRun& r) {
             // With every K row disabled the base row is not found, and the number stays 0 as if
             // no identity had been stored.
             EXPECT_EQ(r.infos->BasId, 0);
             EXPECT_TRUE(r.state.BasGUID.isEmpty());
         }},
        {"NULL reads as empty text, 0 or date 0", kNow(), true,
         registered(1001, QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT) VALUES (1001, "
                                         "'MAG042')")) +
             QStringList{QStringLiteral("INSERT INTO GENPARAMBASE VALUES ('IDGENERATEUR', "
                                        "'MAG042', NULL)"),
                         QStringLiteral("INSERT INTO GENVERSION VALUES (NULL, NULL)"),
                         QStringLiteral("INSERT INTO SYM_NODE_IDENTITY VALUES ('MAG042')"),
                         QStringLiteral("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, "
                                        "CHANNEL_ID) VALUES (1, 'CENTRAL', 'heartbeat')"),
                         QStringLiteral("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, "
                                        "CHANNEL_ID, STATUS, DATA_EVENT_COUNT) VALUES (7, "
                                        "'CENTRAL', 'default', 'OK', NULL)"),
                         QStringLiteral("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, "
                                        "CHANNEL_ID, STATUS, DATA_EVENT_COUNT) VALUES (8, "
                                        "'CENTRAL', 'default', 'NE', NULL)")} +
             registered(3001, QStringLiteral("INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, "
                                             "PRM_POS, PRM_INTEGER, PRM_STRING) VALUES (3001, "
                                             "11, 60, 1001, NULL, NULL)")) +
             registered(2001, QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID) VALUES "
                                             "(2001, 1001)")) +
             registered(5001, QStringLiteral("INSERT INTO GENHISTOEVT (HEV_ID, HEV_TYPE, "
                                             "HEV_BASID) VALUES (5001, 3006, 1001)")),
         [&](const PassRun& r) {
             EXPECT_TRUE(r.infos->Error.isEmpty()) << r.infos->Error.toStdString();
             EXPECT_EQ(r.state.BASID, QStringLiteral("1001"));
             EXPECT_TRUE(r.state.BasGUID.isEmpty());
             EXPECT_TRUE(r.state.BasMAGID.isEmpty());
             EXPECT_TRUE(r.state.VersionDB.isEmpty());
             // The type is 11 because the row was found; its NULL integer and text then read as 0
             // and empty. This is the difference from a missing parameter, whose type is 0.
             EXPECT_EQ(r.state.PARAM_11_60.PRMTYPE, 11);
             EXPECT_EQ(r.state.PARAM_11_60.PRMINTEGER, 0);
             EXPECT_TRUE(r.state.PARAM_11_60.PRMSTRING.isEmpty());
             // LAU_BACK NULL is not 1: the default schedule, but the row exists.
             EXPECT_EQ(r.backupTime.Prochain, today + 23.0 / 24);
             // The start entry depends on the launch row being there, not on what it holds, so a
             // row with NULL columns is enough to have it written.
             EXPECT_FALSE(autostartExec().isEmpty());
             // A NULL date reads as 0, which is 30/12/1899 00:00 when shown. The row still counts
             // as an attempt, so its line appears.
             EXPECT_EQ(r.infos->FHisto[histoBackupRestore].HINT,
                       QStringLiteral("Dernière Tentative : 30/12/1899 00:00"));
             EXPECT_EQ(r.board.level(tileHeartBeat), logError);
             EXPECT_EQ(r.board.detail(tileHeartBeat), QStringLiteral(" "));
             // Batch 7 is OK with neither time nor count, and gives date 0 and 0 lines. Batch 8 is
             // pending and counts as one packet with 0 lines. A missing count adds nothing to the
             // sum, but the batch itself is still counted.
             EXPECT_EQ(r.infos->FHisto[histoReplication].HINT,
                       QStringLiteral("PUSH : dernier paquet OK : 30/12/1899 00:00  - 0 lignes "
                                      "(Batch 7)") +
                           kCRLF + QStringLiteral("PUSH : 1 paquet en cours avec 0 lignes"));
         }},
        {"launch row with LAU_BACK 0 at 23:10: tomorrow 23:00", today + (23 + 10.0 / 60) / 24,
         false, identifiedBase() + launchRow(0, QStringLiteral("'1899-12-30 06:00:00'")),
         [&](const PassRun& r) {
             // With LAU_BACK 0 the row's own 06:00 is ignored and 23:00 is used. As that hour is
             // ten minutes past, it moves to the next day.
             EXPECT_EQ(r.backupTime.Prochain, today + 1 + 23.0 / 24);
             EXPECT_EQ(autostartExec(), QStringLiteral("/opt/zuna/launcher-zuna"));
         }},
        {"no launch row at 23:10: today 23:00", today + (23 + 10.0 / 60) / 24, false,
         identifiedBase(),
         [&](const PassRun& r) {
             // Without a launch row the default is handed over as it stands, even when 23:00 has
             // just passed. The move to tomorrow belongs to the handling of a row, which is the
             // difference from the case before.
             EXPECT_EQ(r.backupTime.Prochain, today + 23.0 / 24);
             EXPECT_TRUE(autostartExec().isEmpty());
         }},
        {"06:00 read at 06:04: today", today + (6 + 4.0 / 60) / 24, false,
         identifiedBase() + launchRow(1, QStringLiteral("'2019-07-01 06:00:00'")),
         [&](const PassRun& r) {
             // A time just passed is still given as today's, so that a pass running a little late
             // does not skip the backup. The limit lies between the 4 minutes of this case and the
             // 6 of the next. The date of 2019 in the row has no effect.
             EXPECT_EQ(r.backupTime.Prochain, today + 6.0 / 24);
         }},
        {"06:00 read at 06:06: tomorrow", today + (6 + 6.0 / 60) / 24, false,
         identifiedBase() + launchRow(1, QStringLiteral("'2019-07-01 06:00:00'")),
         [&](const PassRun& r) {
             EXPECT_EQ(r.backupTime.Prochain, today + 1 + 6.0 / 24);
             // The next run is the last line of the hint, after whatever the history gave, and
             // follows the move to tomorrow.
             EXPECT_TRUE(r.board.hint(tileBackupRestore)
                             .endsWith(kCRLF + QStringLiteral("Prochain : 11/03/2026 06:00")));
         }},
        {"history of types 3006 to 3009, several rows of one type", kNow(), true,
         identifiedBase() + biModule() + history(5001, 3006, kNow() - kHour, 1) +
             history(5002, 3006, kNow() - 30 * kHour, 0) + history(5003, 3007, kNow() - kHour, 1) +
             history(5004, 3007, kNow() - 50 * kHour, 1) +
             history(5005, 3008, kNow() - 2 * kHour, 1) + history(5006, 3009, kNow() - kHour, 0) +
             // Another base's row and a disabled row are not read.
             history(5007, 3006, kNow() - 10 * kMinute, 1, 2002) +
             history(5008, 3007, kNow() - 10 * kMinute, 1, 1001, 0),
         [&](const PassRun& r) {
             const THistoEvent& backup = r.infos->FHisto[histoBackupRestore];
             // The attempt's oldest row decides the result; each success adds a line.
             EXPECT_EQ(backup.RESULT, 0);
             // The date ends on the oldest success, 50 hours back, while the result comes from the
             // attempt 30 hours back that failed. Each later row read replaces the one before, so
             // these two fields do not describe the newest backup; lastSuccess and lastAttempt do.
             EXPECT_EQ(backup.DATE, kNow() - 50 * kHour);
             // The metrics take the newest of each, whatever the order.
             EXPECT_NEAR(backup.lastSuccess, kNow() - kHour, 1e-8);
             EXPECT_NEAR(backup.lastAttempt, kNow() - kHour, 1e-8);
             // The attempt line appears once, with the oldest row: 14:00 less 30 hours is 09/03
             // 08:00. The successes keep one line each, newest first: 13:00 today and, 50 hours
             // back, 08/03 12:00.
             EXPECT_EQ(backup.HINT,
                       QStringLiteral("Dernière Tentative : 09/03/2026 08:00") + kCRLF +
                           QStringLiteral("Dernier Réussi : 10/03/2026 13:00") + kCRLF +
                           QStringLiteral("Dernier Réussi : 08/03/2026 12:00"));
             EXPECT_EQ(r.board.hint(tileBackupRestore),
                       backup.HINT + kCRLF + QStringLiteral("Prochain : 10/03/2026 23:00"));
             // The failed result and a success more than two days old give a warning, and the
             // detail is a single blank instead of a date.
             EXPECT_EQ(r.board.level(tileBackupRestore), logWarning);
             EXPECT_EQ(r.board.detail(tileBackupRestore), QStringLiteral(" "));
             EXPECT_EQ(r.board.infoValue1(tileBackupRestore), DateTimeToISO(kNow() - 50 * kHour));
             // An ASSERT, since the checks after it mean nothing for a tile that is not shown.
             ASSERT_TRUE(r.board.tileVisible(tileBI));
             EXPECT_EQ(r.board.level(tileBI), logInfo);
             EXPECT_EQ(r.board.detail(tileBI), shown(kNow() - 2 * kHour));
             EXPECT_EQ(r.board.hint(tileBI), QStringLiteral("Dernier réussi : 10/03/2026 12:00"));
             // The two values come from two types of row: the first from the 3008 success two
             // hours ago, the second from the 3009 row one hour ago, although its result is 0.
             // Only the first appears in the detail and the hint.
             EXPECT_EQ(r.board.infoValue1(tileBI), DateTimeToISO(kNow() - 2 * kHour));
             EXPECT_EQ(r.board.infoValue2(tileBI), DateTimeToISO(kNow() - kHour));
         }},
        {"an attempt that failed after a success", kNow(), false,
         identifiedBase() + history(5001, 3006, kNow() - kHour, 0) +
             history(5002, 3006, kNow() - 25 * kHour, 1) +
             history(5003, 3007, kNow() - 26 * kHour, 1),
         [&](const PassRun& r) {
             const THistoEvent& backup = r.infos->FHisto[histoBackupRestore];
             // The failed row counts as an attempt but not as a success, so the two times part:
             // one hour ago for the attempt, 25 hours ago for the success.
             EXPECT_NEAR(backup.lastAttempt, kNow() - kHour, 1e-8);
             // A 3006 row of result 1 is a success too, newer here than the 3007 row.
             EXPECT_NEAR(backup.lastSuccess, kNow() - 25 * kHour, 1e-8);
         }},
        {"a recent success; no BI module leaves tile 9 alone", kNow(), true,
         identifiedBase() + history(5001, 3006, kNow() - 3 * kHour, 1) +
             history(5003, 3007, kNow() - 3 * kHour, 1) + history(5005, 3008, kNow() - kHour, 1),
         [&](const PassRun& r) {
             EXPECT_EQ(r.board.level(tileBackupRestore), logInfo);
             EXPECT_EQ(r.board.detail(tileBackupRestore), shown(kNow() - 3 * kHour));
             // A 3008 row is in the base, yet the tile stays hidden and empty: the module's
             // parameters decide, not the presence of history.
             EXPECT_FALSE(r.board.tileVisible(tileBI));
             EXPECT_TRUE(r.board.detail(tileBI).isEmpty());
             EXPECT_TRUE(r.board.infoValue1(tileBI).isEmpty());
         }},
        {"no history: a warning, one blank and the ISO text of date 0", kNow(), false,
         identifiedBase(),
         [&](const PassRun& r) {
             EXPECT_EQ(r.board.level(tileBackupRestore), logWarning);
             EXPECT_EQ(r.board.detail(tileBackupRestore), QStringLiteral(" "));
             // The history text is empty, but the line break before the schedule is still written,
             // so the hint begins with an empty line.
             EXPECT_EQ(r.board.hint(tileBackupRestore),
                       kCRLF + QStringLiteral("Prochain : 10/03/2026 23:00"));
             // The value is the ISO text of date 0, not an empty text. Its beginning alone is
             // compared, which leaves the end of the ISO form open.
             EXPECT_TRUE(r.board.infoValue1(tileBackupRestore)
                             .startsWith(QStringLiteral("1899-12-30T00:00:00.000")));
             EXPECT_EQ(r.infos->FHisto[histoBackupRestore].lastSuccess, 0);
             EXPECT_EQ(r.infos->FHisto[histoBackupRestore].lastAttempt, 0);
         }},
        {"no batch at all", kNow(), false, identifiedBase(),
         [&](const PassRun& r) {
             // A store without batches is not in trouble: the tile stays at the information level.
             // Its first value is empty, where the backup tile gives the text of date 0 in the
             // same situation.
             EXPECT_EQ(r.board.level(tileReplication), logInfo);
             EXPECT_EQ(r.board.detail(tileReplication), QStringLiteral(" "));
             EXPECT_TRUE(r.board.hint(tileReplication).isEmpty());
             EXPECT_TRUE(r.board.infoValue1(tileReplication).isEmpty());
             EXPECT_EQ(r.infos->FHisto[histoReplication].lastPush, 0);
             EXPECT_EQ(r.infos->FHisto[histoReplication].lastPull, 0);
             // A heartbeat step that found nothing: an entry without data.
             EXPECT_EQ(r.board.level(tileHeartBeat), logEmergency);
             EXPECT_EQ(r.board.detail(tileHeartBeat), QStringLiteral(" "));
             EXPECT_TRUE(r.board.infoValue1(tileHeartBeat).isEmpty());
         }},
        {"one pending push batch of 12 rows: an empty line first", kNow(), false,
         identifiedBase() + QStringList{outgoing(10, QStringLiteral("CENTRAL"), "default", "NE", 12,
                                                 kNow() - kHour)},
         [&](const PassRun& r) {
             // The line for a single pending batch brings its line break with it, which shows as
             // an empty line when no OK line stands before it. The plural form in the next case
             // has none.
             EXPECT_EQ(r.board.hint(tileReplication),
                       kCRLF + QStringLiteral("PUSH : 1 paquet en cours avec 12 lignes"));
             EXPECT_EQ(r.board.level(tileReplication), logNotice);
             EXPECT_EQ(r.board.detail(tileReplication), QStringLiteral(" "));
         }},
        {"three pending push batches: the plural line alone", kNow(), false,
         identifiedBase() +
             QStringList{
                 outgoing(10, QStringLiteral("CENTRAL"), "default", "NE", 12, kNow() - kHour),
                 outgoing(11, QStringLiteral("CENTRAL"), "default", "NE", 8, kNow() - kHour),
                 outgoing(12, QStringLiteral("CENTRAL"), "default", "NE", 10, kNow() - kHour),
                 // Node -1's batches do not count.
                 outgoing(13, QStringLiteral("-1"), "default", "NE", 99, kNow() - kHour)},
         [&](const PassRun& r) {
             // The sum is 12 + 8 + 10 = 30 over three batches. Counting the one for node -1 would
             // give 4 batches and 129 lines.
             EXPECT_EQ(r.board.hint(tileReplication),
                       QStringLiteral("PUSH : 3 paquets en cours avec 30 lignes"));
         }},
        {"pending batches in error and in NE: an error", kNow(), false,
         identifiedBase() +
             QStringList{
                 outgoing(10, QStringLiteral("CENTRAL"), "default", "NE", 12, kNow() - kHour),
                 outgoing(11, QStringLiteral("CENTRAL"), "default", "ER", 8, kNow() - kHour)},
         [&](const PassRun& r) {
             // One batch in error outweighs the pending one, which alone would give a notice.
             EXPECT_EQ(r.board.level(tileReplication), logError);
         }},
        {"a pull later than the push, batches loading", kNow(), false,
         identifiedBase() +
             QStringList{
                 outgoing(345, QStringLiteral("CENTRAL"), "default", "OK", 12, kNow() - 2 * kHour),
                 // Node -1's batch is newer but not counted.
                 outgoing(346, QStringLiteral("-1"), "default", "OK", 3, kNow() - 10 * kMinute),
                 incoming(77, "OK", 5, kNow() - kHour),
                 incoming(78, "LD", 1, kNow() - 40 * kMinute),
                 incoming(79, "LD", 1, kNow() - 30 * kMinute)},
         [&](const PassRun& r) {
             // The date is the later of the two directions: the pull at 13:00 wins over the push
             // at 12:00. Both are kept apart in lastPull and lastPush.
             EXPECT_NEAR(r.infos->FHisto[histoReplication].DATE, kNow() - kHour, 1e-8);
             EXPECT_NEAR(r.infos->FHisto[histoReplication].lastPush, kNow() - 2 * kHour, 1e-8);
             EXPECT_NEAR(r.infos->FHisto[histoReplication].lastPull, kNow() - kHour, 1e-8);
             EXPECT_EQ(r.board.detail(tileReplication), QStringLiteral("10/03/2026 13:00"));
             EXPECT_EQ(r.board.infoValue1(tileReplication), DateTimeToISO(kNow() - kHour));
             // The lines come in a fixed order: last push, last pull, batches loading. The loading
             // line gives the time of the oldest one, 13:20 for the batch 40 minutes back and not
             // 13:30 for the other, and keeps the singular "paquet" and a closing blank.
             EXPECT_EQ(r.board.hint(tileReplication),
                       QStringLiteral("PUSH : dernier paquet OK : 10/03/2026 12:00  - 12 lignes "
                                      "(Batch 345)") +
                           kCRLF +
                           QStringLiteral("PULL : dernier paquet OK : 10/03/2026 13:00  - 5 "
                                          "lignes (Batch 77)") +
                           kCRLF +
                           QStringLiteral("PULL : 2 paquet en chargement : 10/03/2026 13:20 "));
             EXPECT_EQ(r.board.level(tileReplication), logNotice);
         }},
    };
    runCases(store, true, cases);
}

TEST_F(StorePasses, Heartbeat) {
    StoreDatabase store(true);
    // The age limits are approached from both sides where they are close: an OK heartbeat is fine
    // at 15 minutes and a warning at 17, and an error by 13 hours. NE goes from a notice at one
    // hour to an error at 13 hours. ER is an error and LD a warning even at 5 minutes.
    const struct {
        const char* name;
        const char* status;
        TDateTime age;
        TLogLevel level;
    } beats[] = {
        {"OK 15 minutes old", "OK", 15 * kMinute, logInfo},
        {"OK 17 minutes old", "OK", 17 * kMinute, logWarning},
        {"OK 13 hours old", "OK", 13 * kHour, logError},
        {"NE 13 hours old", "NE", 13 * kHour, logError},
        {"NE one hour old", "NE", kHour, logNotice},
        {"ER 5 minutes old", "ER", 5 * kMinute, logError},
        {"LD 5 minutes old", "LD", 5 * kMinute, logWarning},
    };
    QList<PassCase> cases;
    for (const auto& beat : beats) {
        // The checks run in runCases, after this loop has ended, so the time and level are copied
        // into the lambda. A reference to either would point to a variable that is gone.
        const TDateTime at = kNow() - beat.age;
        const TLogLevel level = beat.level;
        // Batch 19 has the lower number but the later time, and is in error. It proves that the
        // last heartbeat is chosen by batch number: choosing by time would turn each of these
        // cases into an error.
        cases.append({beat.name, kNow(), false,
                      identifiedBase() + QStringList{outgoing(20, QStringLiteral("CENTRAL"),
                                                              "heartbeat", beat.status, 0, at),
                                                     // An older batch does not count.
                                                     outgoing(19, QStringLiteral("CENTRAL"),
                                                              "heartbeat", "ER", 0, kNow())},
                      [at, level](const PassRun& r) {
                          EXPECT_EQ(r.board.level(tileHeartBeat), level);
                          EXPECT_EQ(r.board.detail(tileHeartBeat), shown(at));
                          EXPECT_EQ(r.board.infoValue1(tileHeartBeat), DateTimeToISO(at));
                      }});
    }
    runCases(store, true, cases);
}

// The session's start entry, made sure of by every pass that reads the base's launch row: one the
// package installed with the program's path is left as it is; one that cannot be written (a
// folder of root's, made immutable here as it holds for the store's account) is said, with the
// entry and the reason, for the report to log; without a launch row nothing is asked.
TEST_F(StorePasses, TheSessionsStartEntry) {
    StoreDatabase store(true);
    const QString entry =
        platform::Autostart(m_autostart.path()).entryPath(QStringLiteral("Launch_Replication"));
    const QStringList withLaunch =
        identifiedBase() + launchRow(1, QStringLiteral("'1899-12-30 23:30:00'"));
    const struct {
        const char* name;
        QStringList rows;
        bool packaged; // the entry is there with the program's path
        bool locked;   // its folder cannot be written
        bool checked;
        bool error;
    } cases[] = {
        {"written by the pass", withLaunch, false, false, true, false},
        {"installed by the package: left as it is", withLaunch, true, true, true, false},
        {"cannot be written", withLaunch, false, true, true, true},
        {"no launch row: nothing asked", identifiedBase(), false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.exec(emptyStore(true) + c.rows);
        ManualClock clock(kNow());
        ScopedClock installed(clock);
        QFile::remove(entry);
        // The entry is written by the same class and with the same path that the pass uses, so the
        // pass finds exactly what it would have written itself.
        if (c.packaged) {
            QString error;
            ASSERT_TRUE(platform::Autostart(m_autostart.path())
                            .ensure(QStringLiteral("Launch_Replication"),
                                    QStringLiteral("/opt/zuna/launcher-zuna"), &error));
        }
        // Taken before the pass so that the packaged entry can be compared byte for byte
        // afterwards.
        const QByteArray before = test::readAll(entry);
        // Declared outside the if so that the folder stays locked through the pass and its checks,
        // and is released at the end of the turn, before the next case removes the entry. The lock
        // has to come after the entry is prepared, since nothing can be written in the folder from
        // then on.
        std::unique_ptr<test::ImmutableFile> locked;
        if (c.locked) {
            locked = std::make_unique<test::ImmutableFile>(m_autostart.path());
            // Without this a folder that could not be locked would let the pass write its entry,
            // and the failure would look like one of the pass.
            ASSERT_TRUE(locked->held());
        }
        PassOptions options;
        options.autostartFolder = m_autostart.path();
        const std::unique_ptr<PassRun> run = runPass(store.path(), options);
        // In the last case the folder is locked too, so any attempt to write would leave an error.
        // Neither a check nor an error is expected there, because no launch row was read.
        EXPECT_EQ(run->infos->AutostartChecked, c.checked);
        EXPECT_EQ(!run->infos->AutostartError.isEmpty(), c.error)
            << run->infos->AutostartError.toStdString();
        if (c.error) {
            EXPECT_TRUE(run->infos->AutostartError.startsWith(entry + QStringLiteral(" : ")))
                << run->infos->AutostartError.toStdString();
        }
        // The folder is locked in this case, so an unchanged file and an empty error together show
        // that the pass did not try to write at all.
        if (c.packaged) {
            EXPECT_EQ(test::readAll(entry), before);
        }
    }
}

TEST_F(StorePasses, DatabaseWithoutTheReplicationTables) {
    StoreDatabase store(false);
    const QList<PassCase> cases = {
        {"first pass: ends at the tables' test and hands the identity over", kNow(), true,
         identifiedBase() +
             registered(3002, param(3002, 81, 1, 1001, QStringLiteral("1"), QStringLiteral("''"))) +
             QStringList{QStringLiteral("INSERT INTO GENVERSION VALUES ('24.3', '2026-01-01')")},
         [&](const PassRun& r) {
             // The flag sets an error text but does not leave the normal branch: the identity, the
             // parameter and the version were read before the tables were tested, and they are
             // handed over.
             EXPECT_TRUE(r.infos->FZunaNotInstalled);
             EXPECT_TRUE(r.infos->normalBranch());
             EXPECT_EQ(r.infos->Error, QStringLiteral("Zuna n'est pas installé sur la Base"));
             EXPECT_EQ(r.state.BasGUID, kGuid);
             EXPECT_EQ(r.state.PARAM_81_1.PRMINTEGER, 1);
             EXPECT_EQ(r.state.VersionDB, QStringLiteral("24.3"));
             // The node comes from a SYM_ table and is missing here, so the caption keeps an empty
             // place between its two separators.
             EXPECT_EQ(r.board.caption(), QStringLiteral("Launcher ZUNA 1.0.0.1 •  • ") + kGuid);
             for (int tile : {tileHeartBeat, tileReplication}) {
                 EXPECT_EQ(r.board.level(tile), logEmergency);
                 EXPECT_EQ(r.board.detail(tile), QStringLiteral(" "));
                 EXPECT_TRUE(r.board.infoValue1(tile).isEmpty());
             }
             // The base itself was opened and read, so the status bar says it is in order, even
             // though the replication tiles are at their highest level.
             EXPECT_EQ(r.board.statusText(0), r.infos->FIBFILE + QStringLiteral(" [ok]"));
         }},
        {"later pass: the missing table is an ordinary error", kNow(), false, identifiedBase(),
         [&](const PassRun& r) {
             // The test for the tables belongs to the first pass. A later pass meets the missing
             // table in an ordinary statement, and what it keeps is the server's own message with
             // the table's name.
             EXPECT_FALSE(r.infos->FZunaNotInstalled);
             EXPECT_TRUE(r.infos->normalBranch());
             EXPECT_TRUE(r.infos->Error.contains(QStringLiteral("SYM_OUTGOING_BATCH")))
                 << r.infos->Error.toStdString();
             EXPECT_EQ(r.board.level(tileHeartBeat), logEmergency);
         }},
    };
    runCases(store, false, cases);
}

namespace {

// Runs a Firebird command-line tool against the private server as the store account.
void firebirdTool(const QString& tool, const QStringList& arguments) {
    // The channels are merged so that a message on the error output is part of the failure text. A
    // failed ASSERT returns from this helper alone; the calling test goes on and its own checks
    // then fail.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    ASSERT_TRUE(process.waitForFinished(60000)) << tool.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
}

// The host/port:path form makes the tool go through the private server. A plain path could be
// opened by the tool directly, past the server that holds the base.
QString remotePath(const QString& path) {
    return QStringLiteral("%1/%2:%3")
        .arg(QLatin1String(kFirebirdHost))
        .arg(firebirdPort())
        .arg(path);
}

// The common picture of a pass that could not read its base: four tiles with the same text, the
// reason in the status bar, and nothing handed over. It holds for a first pass, as the empty state
// and caption would mean nothing for a later one.
void expectFailureShown(const PassRun& r, const QString& detail, const QString& status) {
    for (int tile : {tileBackupRestore, tileReplication, tileHeartBeat, tilePlageK}) {
        EXPECT_EQ(r.board.level(tile), logEmergency);
        EXPECT_EQ(r.board.detail(tile), detail);
    }
    EXPECT_EQ(r.board.statusText(0), r.infos->FIBFILE + status);
    // Nothing handed over, not even the schedule.
    EXPECT_EQ(r.backupTimeCalls, 0);
    EXPECT_TRUE(r.state.BasGUID.isEmpty());
    EXPECT_TRUE(r.board.caption().isEmpty());
    EXPECT_FALSE(r.infos->normalBranch());
}

} // namespace

// The four failures use one base. The shutdown has to come last: it closes the base for every
// later connection, and nothing here brings it back.
TEST(StoreFailures, ShutdownRightsAndConnectionFromTheRealServer) {
    ManualClock clock(kNow());
    ScopedClock installed(clock);
    StoreDatabase store(true);
    store.exec(identifiedBase());

    {
        SCOPED_TRACE("the account without rights");
        PassOptions options;
        // The account can connect but may not read the tables, so the failure comes from the first
        // statement and not from the opening.
        options.settings.user = QString::fromLatin1(kNoRightsUser);
        options.settings.password = QString::fromLatin1(kNoRightsPassword);
        const auto r = runPass(store.path(), options);
        EXPECT_TRUE(r->infos->FGRANTprobleme) << r->infos->Error.toStdString();
        EXPECT_FALSE(r->infos->FShutdown);
        expectFailureShown(*r, QStringLiteral("Droits VOSTREL"),
                           QStringLiteral(" [Problèmes de Droits pour VOSTREL]"));
    }
    {
        SCOPED_TRACE("a closed port");
        PassOptions options;
        // The base is intact and only the port is wrong, so what is tested is a server that does
        // not answer.
        options.settings.port = unusedLocalPort();
        const auto r = runPass(store.path(), options);
        EXPECT_TRUE(r->infos->FFailConnection) << r->infos->Error.toStdString();
        expectFailureShown(*r, QStringLiteral("Pb INTERBASE"),
                           QStringLiteral(" [Problème Connection INTERBASE]"));
    }
    {
        // The server's words name no class ("Your user name and password are not defined"):
        // a base that could not be opened was not read, so the pass did not get through.
        SCOPED_TRACE("a refused password");
        PassOptions options;
        options.settings.password = QStringLiteral("pas-le-bon");
        const auto r = runPass(store.path(), options);
        EXPECT_TRUE(r->infos->FFailConnection) << r->infos->Error.toStdString();
        // The connection flag must stand alone here: a shutdown or rights flag raised as well
        // would be displayed in its place.
        EXPECT_FALSE(r->infos->FShutdown || r->infos->FGRANTprobleme);
        expectFailureShown(*r, QStringLiteral("Pb INTERBASE"),
                           QStringLiteral(" [Problème Connection INTERBASE]"));
    }
    {
        SCOPED_TRACE("a database shut down");
        // A full shutdown with a forced delay of 0 seconds takes effect at once, without waiting
        // for attachments to leave.
        firebirdTool(QStringLiteral("gfix"),
                     {QStringLiteral("-user"), QString::fromLatin1(kStoreUser),
                      QStringLiteral("-password"), QString::fromLatin1(kStorePassword),
                      QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-force"),
                      QStringLiteral("0"), remotePath(store.path())});
        const auto r = runPass(store.path());
        EXPECT_TRUE(r->infos->FShutdown) << r->infos->Error.toStdString();
        expectFailureShown(*r, QStringLiteral("Database Shutdown"), QStringLiteral(" [shutdown]"));
    }
}

TEST(StoreFailures, AConversionErrorEndsThePassWithoutAFlag) {
    ManualClock clock(kNow());
    ScopedClock installed(clock);
    StoreDatabase store(true);
    // The column is changed to text in a call of its own, before the rows are written, so that it
    // can hold a value that no conversion to a number accepts.
    store.exec({QStringLiteral("ALTER TABLE GenLaunch ALTER LAU_BACK TYPE VARCHAR(20)")});
    // The launch row is first written with a valid 1 and then changed to 'oui', which lets the
    // usual helper be used. The generator at 12 500 000 gives a key share of 50 %, known to be
    // read before the launch row. The history row would fill the backup tile if the pass went on.
    store.exec(identifiedBase() + launchRow(1, QStringLiteral("'1899-12-30 21:00:00'")) +
               QStringList{QStringLiteral("UPDATE GenLaunch SET LAU_BACK = 'oui'"),
                           QStringLiteral("SET GENERATOR GENERAL_ID TO 12500000")} +
               history(5001, 3006, kNow() - kHour, 1));
    const auto r = runPass(store.path());
    EXPECT_FALSE(r->infos->Error.isEmpty());
    // The error is of no known class, so the pass counts as one that reached its base, and the
    // display shows the part that was read. LaunchRead and FirstPassRead then hold back what is
    // incomplete.
    EXPECT_TRUE(r->infos->normalBranch());
    EXPECT_FALSE(r->infos->FZunaNotInstalled);
    // What was read before the error is shown; the history was not read. The pass ended in its
    // launch row's step: it hands no schedule over (the default of 23:00 is not the base's
    // plan), and as a first pass cut short, nothing of the base's identity.
    EXPECT_FALSE(r->infos->LaunchRead);
    EXPECT_FALSE(r->infos->FirstPassRead);
    EXPECT_EQ(r->backupTimeCalls, 0);
    EXPECT_TRUE(r->state.BasGUID.isEmpty());
    EXPECT_TRUE(r->board.caption().isEmpty());
    EXPECT_EQ(r->board.detail(tilePlageK), QStringLiteral("50,00 %"));
    EXPECT_EQ(r->board.detail(tileBackupRestore), QStringLiteral(" "));
    EXPECT_EQ(r->board.statusText(0), store.path() + QStringLiteral(" [ok]"));
}

TEST(StoreFailures, APassCutShortAfterItsLaunchRowHandsTheScheduleButNotTheIdentity) {
    ManualClock clock(kNow());
    ScopedClock installed(clock);
    StoreDatabase store(true);
    // The history cannot be read (a result that is no number): the pass ends at step 8, after
    // its launch row and before the first pass's node.
    store.exec({QStringLiteral("ALTER TABLE GENHISTOEVT ALTER HEV_RESULT TYPE VARCHAR(20)")});
    store.exec(identifiedBase() + launchRow(1, QStringLiteral("'1899-12-30 21:00:00'")) +
               history(5001, 3006, kNow() - kHour, 1) +
               QStringList{QStringLiteral("UPDATE GENHISTOEVT SET HEV_RESULT = 'non'")});
    const auto first = runPass(store.path());
    EXPECT_FALSE(first->infos->Error.isEmpty());
    // The two marks part here: the launch row was read completely, so its schedule counts; the
    // first pass did not reach its end, so the identity is held back.
    EXPECT_TRUE(first->infos->LaunchRead);
    EXPECT_FALSE(first->infos->FirstPassRead);
    EXPECT_EQ(first->backupTimeCalls, 1);
    // 21:00 is the row's own time. The default of 23:00 here would mean that the schedule was
    // handed over without the row.
    EXPECT_EQ(first->backupTime.Prochain, encodeDateTime(2026, 3, 10, 21, 0));
    EXPECT_TRUE(first->state.BasGUID.isEmpty());
    EXPECT_TRUE(first->board.caption().isEmpty());

    // A later pass cut short there hands its schedule over as well.
    PassOptions later;
    later.firstPass = false;
    const auto next = runPass(store.path(), later);
    EXPECT_EQ(next->backupTimeCalls, 1);
    EXPECT_EQ(next->backupTime.Prochain, encodeDateTime(2026, 3, 10, 21, 0));
}

TEST(StoreFailures, ThePasswordNeverReachesTheErrorText) {
    // Firebird's message names the database file: one whose name holds the password.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("plomvet-store.fdb"));
    const auto r = runPass(path);
    // An empty text would pass the next check without testing anything. The file does not exist in
    // the new folder, so opening it fails and the server's message names it.
    ASSERT_FALSE(r->infos->Error.isEmpty());
    EXPECT_FALSE(r->infos->Error.contains(QStringLiteral("plomvet")))
        << r->infos->Error.toStdString();
    // The stars replace just the matching part: the rest of the file name remains, so the message
    // still tells which base is concerned.
    EXPECT_TRUE(r->infos->Error.contains(QStringLiteral("****-store.fdb")))
        << r->infos->Error.toStdString();
}

TEST_F(StorePasses, APassReadsInOneTransactionAndLeavesNoneOpen) {
    StoreDatabase store(true);
    store.exec(identifiedBase());
    // A second connection that stays open during the passes and observes them from outside through
    // the server's monitoring tables.
    QSqlDatabase watcher = store.connection();
    ASSERT_TRUE(watcher.open()) << watcher.lastError().text().toStdString();
    // The number the server gives its next transaction; each reading takes one of its own.
    const auto nextTransaction = [&watcher]() -> qint64 {
        // The monitoring tables keep one picture for the length of a transaction, so each reading
        // must be a new one to see what the pass did in between. The value -1 stands for a failed
        // reading: the check of before catches it, and for the second reading the difference
        // cannot be 2.
        QSqlQuery query(watcher);
        if (!query.exec(QStringLiteral("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE")) ||
            !query.next())
            return -1;
        return query.value(0).toLongLong();
    };

    // The first attachment to a base just filled costs one more transaction on the server's
    // side, not the pass's: a pass first, not counted.
    EXPECT_TRUE(runPass(store.path())->infos->Error.isEmpty());
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first pass" : "later pass");
        const qint64 before = nextTransaction();
        ASSERT_GE(before, 0);
        PassOptions options;
        options.firstPass = first;
        const auto run = runPass(store.path(), options);
        EXPECT_TRUE(run->infos->Error.isEmpty()) << run->infos->Error.toStdString();
        // Makes sure that the pass really read its base. One that stopped early without an error
        // could also have used a single transaction.
        EXPECT_FALSE(run->infos->FHisto.isEmpty());
        // The pass's one transaction, and the reading's own.
        EXPECT_EQ(nextTransaction() - before, 2);
    }
    // Nothing of the passes is left attached.
    QSqlQuery attachments(watcher);
    // Leaves out the watcher's own connection and the server's internal attachments. What remains
    // would be a connection that a pass did not close, and with it perhaps an open transaction.
    ASSERT_TRUE(attachments.exec(QStringLiteral(
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
        "AND MON$SYSTEM_FLAG = 0")));
    ASSERT_TRUE(attachments.next());
    EXPECT_EQ(attachments.value(0).toInt(), 0);
}

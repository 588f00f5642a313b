// The event-log engine: intake, merging, the lists, the day's file, old files, the store.
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <limits>
#include <optional>
#include <thread>

using namespace zuna;
using zuna::test::logLines;
using zuna::test::readAll;
using zuna::test::storeRecords;
using zuna::test::TempEngine;
using zuna::test::textOf;
using zuna::test::useServers;
using zuna::test::waitFor;
using zuna::test::writeStore;

namespace {

// Settings that point the engine at a server that refuses, so records meant for it wait.
void refuseSending(TempEngine& engine) {
    useServers(engine, {{QStringLiteral("logs"), QStringLiteral("127.0.0.1"),
                         zuna::test::unusedLocalPort()}});
}

// Module and GUID are fixed and the frequency is 0, so two calls through this helper differ only
// in key, value, level, flag and destination. Tests that count records rely on it: the merge
// compares key, value and level, and a distinct value is enough to keep two calls apart.
void logMain(TLog& log, const QString& key, const QString& value, TLogLevel level, bool ovl,
             TLogType send) {
    log.Log(QStringLiteral("Main"), QStringLiteral("GUID"), key, value, level, ovl, 0, send);
}

// The order of the list is kept, so a comparison with an expected list checks the order and the
// number of records along with their texts. The bytes are decoded from Windows-1252, the form in
// which a record holds its value.
QStringList values(const QList<TLogItem>& items) {
    QStringList out;
    for (const TLogItem& item : items)
        out.append(fromCp1252(item.val.bytes()));
    return out;
}

// A thread of this process as /proc shows it.
struct TaskInfo {
    // Kept as text because it is the folder name under /proc/self/task; the main thread is found
    // by comparing it with the process id written as text.
    QString tid;
    QByteArray name;
    int nice = 0;
    qint64 switches = 0; // voluntary and involuntary context switches
};

// Takes one reading of the process's threads, joining the name and nice value from stat with the
// switch counts from status. A thread can end between the listing and the reading, so an entry
// whose stat text lacks the parentheses or has too few fields is left out.
QList<TaskInfo> tasks() {
    QList<TaskInfo> out;
    const QDir folder(QStringLiteral("/proc/self/task"));
    for (const QString& tid : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        TaskInfo task;
        task.tid = tid;
        // "tid (name) state ..."; the nice value is the 19th field.
        const QByteArray stat = readAll(folder.filePath(tid + QStringLiteral("/stat")));
        // A thread name may itself hold spaces and parentheses, so it runs from the first opening
        // one to the last closing one: "12 (a) b) S 1" gives the name "a) b". Splitting the whole
        // line at spaces would shift the later fields.
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        task.name = stat.mid(open + 1, close - open - 1);
        // Skipping the closing parenthesis and the space behind it makes index 0 the state, which
        // is field 3 of the line. Field 19 is then at index 19 - 3 = 16, hence the need for at
        // least 17 pieces.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 17)
            continue;
        task.nice = fields[16].toInt();
        // Both counters are summed, so a wake-up shows whether the thread gave up the processor
        // itself or was pushed off it. The number follows a tab, as in
        // "voluntary_ctxt_switches:\t12", which trimmed() removes before the conversion.
        for (const QByteArray& line :
             readAll(folder.filePath(tid + QStringLiteral("/status"))).split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                task.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        out.append(task);
    }
    return out;
}

// Goes by the name the kernel shows, which Linux cuts to 15 characters, so a longer thread name
// would have to be compared in its cut form. The result is empty as long as no such thread runs,
// so callers first wait for it to appear.
std::optional<TaskInfo> engineTask() {
    for (const TaskInfo& task : tasks()) {
        if (task.name == "TLog")
            return task;
    }
    return std::nullopt;
}

} // namespace

TEST(LogIntake, CallsAreTakenOnlyWhenOpenedAndAtOneOfTheMinimumLevels) {
    // Built without the true argument, the engine has no thread of its own here. Records stay
    // pending until the test calls getNewItems or runPass, which is what makes the counts below
    // exact.
    TempEngine engine;
    refuseSending(engine);
    engine->setFileLogLevel(logInfo);
    engine->setSendLogLevel(logTrace);
    // An error with the override flag would pass each level test, so only the closed state can
    // keep it out. Had it been taken, the first case below would find one pending record instead
    // of none.
    logMain(*engine, QStringLiteral("k"), QStringLiteral("before open"), logError, true, ltBoth);
    engine->Open();
    struct Case {
        TLogLevel level;
        bool ovl;
        bool taken;
    };
    // The intake goes by the lower of the two minimums. Trace is below the file's Info but reaches
    // the server's Trace, so it is taken; Debug is below both, and the override flag does not help
    // it at this stage.
    for (const Case c : {Case{logDebug, true, false}, Case{logDebug, false, false},
                         Case{logTrace, false, true}, Case{logInfo, false, true}}) {
        logMain(*engine, QStringLiteral("k"), QString::number(c.level) + QString::number(c.ovl),
                c.level, c.ovl, ltBoth);
        EXPECT_EQ(engine->pendingItems().size(), c.taken ? 1 : 0) << int(c.level) << c.ovl;
        // Empties the pending list, so that the next case counts from zero.
        engine->getNewItems();
    }
    engine->Close();
    logMain(*engine, QStringLiteral("k"), QStringLiteral("after close"), logError, true, ltBoth);
    EXPECT_TRUE(engine->pendingItems().isEmpty());
}

TEST(LogIntake, TheOverrideFlagKeepsARecordForADestinationBelowItsMinimum) {
    TempEngine engine;
    refuseSending(engine);
    QList<TLogItem> seen;
    engine->setOnLog([&seen](TLog*, const TLogItem& item) { seen.append(item); });
    engine->Open();
    engine->setFileLogLevel(logInfo);
    engine->setSendLogLevel(logTrace); // the launcher's levels

    // All three records are at Trace, below the file's minimum of Info and at the server's. The
    // first gets into the file through its flag, the second has the file as its only destination
    // and is dropped, and the third loses the file but stays for the server.
    logMain(*engine, QStringLiteral("Log"), QStringLiteral("with flag"), logTrace, true, ltLocal);
    logMain(*engine, QStringLiteral("Log"), QStringLiteral("without flag"), logTrace, false,
            ltLocal);
    logMain(*engine, QStringLiteral("Log"), QStringLiteral("both without flag"), logTrace, false,
            ltBoth);
    engine->runPass();

    EXPECT_EQ(values(seen),
              (QStringList{QStringLiteral("with flag"), QStringLiteral("without flag"),
                           QStringLiteral("both without flag")}));
    // The handler sees the record as it was built, before the level filters.
    EXPECT_TRUE(seen[1].store);
    const QStringList lines = logLines(engine->currentLogFilePath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("with flag"))) << lines[0].toStdString();
    EXPECT_EQ(values(engine->sendItems()), QStringList{QStringLiteral("both without flag")});
}

TEST(LogIntake, EveryFormFillsItsDefaults) {
    TempEngine engine;
    useServers(engine, {});
    engine->Open();
    engine->setSrv(QStringLiteral("SRV"));
    engine->setDoss(QStringLiteral("DOS"));
    engine->setRef(QStringLiteral("REF"));
    engine->setMag(QStringLiteral("MAG"));
    engine->setFrequence(3600);
    const QString m = QStringLiteral("M");
    // The calls go from the fullest form to the shortest. The first three name no destination and
    // give each of the five texts as "M", so none of the defaults set above may show in them; the
    // later forms leave out more and more and must take the defaults instead.
    engine->Log(m, m, m, m, m, QStringLiteral("int"), 42, logInfo, true, 5);
    engine->Log(m, m, m, m, m, QStringLiteral("float"), 1.5, logInfo, true, 5);
    engine->Log(m, m, m, m, m, QStringLiteral("bool"), true, logInfo, true, 5);
    engine->Log(m, m, m, QStringLiteral("form5"), QStringLiteral("v"), logInfo, true, -1, ltLocal);
    engine->Log(m, m, QStringLiteral("form6"), QStringLiteral("v"), logInfo, true, 7, ltServer);
    engine->Log(m, QStringLiteral("form7"), QStringLiteral("v"), logInfo, false, 0, ltNone);

    const QList<TLogItem> items = engine->pendingItems();
    ASSERT_EQ(items.size(), 6);
    // Typed values become text at the intake: a fraction is written with a decimal comma and true
    // as 1.
    EXPECT_EQ(values(items).mid(0, 3),
              (QStringList{QStringLiteral("42"), QStringLiteral("1,5"), QStringLiteral("1")}));
    // A call that names no destination is meant for both, the file (store) and the server
    // (sendWait).
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(items[i].store);
        EXPECT_EQ(items[i].send, sendWait);
        EXPECT_EQ(textOf(items[i].srv), QStringLiteral("M"));
    }
    struct Expect {
        const char *srv, *dos, *ref, *mag;
        qint32 freq;
        bool store;
        TLogSendState send;
        bool ovl;
    };
    // One row for each of the last three calls. A frequency of -1 takes the engine's 3600, while 7
    // and 0 are kept as given, so 0 does not stand for the default. ltLocal sets only store,
    // ltServer only sendWait, and ltNone neither, yet that record is still taken in.
    const Expect expected[] = {{"SRV", "DOS", "M", "M", 3600, true, sendNone, true},
                               {"SRV", "DOS", "M", "MAG", 7, false, sendWait, true},
                               {"SRV", "DOS", "REF", "MAG", 0, false, sendNone, false}};
    for (int i = 0; i < 3; ++i) {
        const TLogItem& item = items[i + 3];
        // The trace number matches the key of the call: items 3, 4 and 5 are form5, form6 and
        // form7.
        SCOPED_TRACE(i + 5);
        EXPECT_EQ(textOf(item.srv), QLatin1String(expected[i].srv));
        EXPECT_EQ(textOf(item.dos), QLatin1String(expected[i].dos));
        EXPECT_EQ(textOf(item.ref), QLatin1String(expected[i].ref));
        EXPECT_EQ(textOf(item.mag), QLatin1String(expected[i].mag));
        EXPECT_EQ(item.freq, expected[i].freq);
        EXPECT_EQ(item.store, expected[i].store);
        EXPECT_EQ(item.send, expected[i].send);
        EXPECT_EQ(item.ovl, expected[i].ovl);
        EXPECT_EQ(item.nb, 1);
        EXPECT_EQ(textOf(item.app), engine->App());
    }
}

TEST(LogIntake, The1002ndPendingCallIsDroppedSilently) {
    TempEngine engine;
    int errors = 0;
    engine->setOnInternalError([&errors](TLog*) { ++errors; });
    engine->Open();
    for (int i = 0; i < 1002; ++i)
        logMain(*engine, QStringLiteral("k"), QString::number(i), logInfo, true, ltLocal);
    const QList<TLogItem> pending = engine->pendingItems();
    ASSERT_EQ(pending.size(), 1001);
    // The values differ, so nothing merges: 0 to 1000 fill the 1001 places and the call with 1001
    // is refused. When the pending list is full the newest call is lost, whereas the file and send
    // lists give up their oldest records.
    EXPECT_EQ(fromCp1252(pending.last().val.bytes()), QStringLiteral("1000"));
    EXPECT_EQ(engine->LastError(), QStringLiteral("Ok"));
    EXPECT_EQ(errors, 0);

    // A record with a given date reports the overload.
    engine->LogDT(1000.0, {}, QStringLiteral("M"), {}, {}, {}, QStringLiteral("k"),
                  QStringLiteral("v"), logInfo, false);
    EXPECT_EQ(engine->pendingItems().size(), 1001);
    EXPECT_EQ(engine->LastError(), QStringLiteral("Overload"));
}

TEST(LogIntake, LogDTRecordsOnlyReachTheHandler) {
    TempEngine engine;
    QList<TLogItem> seen;
    engine->setOnLog([&seen](TLog*, const TLogItem& item) { seen.append(item); });
    engine->Open();
    // The date counts days, with the time as the fraction, so .5 is noon. The level is Debug and
    // the two calls are identical, so a level test or a merge would show at once in the number of
    // records the handler sees.
    engine->LogDT(43000.5, QStringLiteral("S"), QStringLiteral("M"), {}, {}, {},
                  QStringLiteral("k"), QStringLiteral("v"), logDebug, false);
    engine->LogDT(43000.5, QStringLiteral("S"), QStringLiteral("M"), {}, {}, {},
                  QStringLiteral("k"), QStringLiteral("v"), logDebug, false);
    engine->runPass();
    ASSERT_EQ(seen.size(), 2); // no merging, no level test
    EXPECT_EQ(seen[0].date, 43000.5);
    EXPECT_EQ(seen[0].nb, 1);
    EXPECT_TRUE(engine->fileItems().isEmpty());
    EXPECT_TRUE(engine->sendItems().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(engine->currentLogFilePath()));
}

TEST(LogIntake, LogDTRefusesADateThatIsNoDate) {
    TempEngine engine;
    QList<TLogItem> seen;
    engine->setOnLog([&seen](TLog*, const TLogItem& item) { seen.append(item); });
    engine->Open();
    // NaN makes every ordered comparison false, so a check of the form "too small or too large"
    // would let it through; the other two values lie far beyond either end of the calendar. Each
    // one must be refused at the call, before it reaches the pending list and the handler.
    for (const double date : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e7}) {
        engine->LogDT(date, {}, QStringLiteral("M"), {}, {}, {}, QStringLiteral("k"),
                      QStringLiteral("v"), logInfo, false);
        EXPECT_EQ(engine->LastError(), QStringLiteral("Log : date out of range")) << date;
    }
    EXPECT_TRUE(engine->pendingItems().isEmpty());
    engine->runPass();
    EXPECT_TRUE(seen.isEmpty());
}

TEST(LogMerging, IdenticalCallsWithinAPassMergeIntoTheFirst) {
    // The clock moves only when the test advances it, so the date of the first call can be
    // compared exactly, and the 600 ms between the calls show that the time plays no part in the
    // merge.
    ManualClock clock(encodeDateTime(2026, 3, 2, 10, 0, 0));
    ScopedClock scoped(clock);
    struct Second {
        const char* value;
        TLogLevel level;
        TLogType send;
    };
    struct Case {
        const char* name;
        bool deboublonage;
        Second second;
        int records;
    };
    // Level and exact text decide, with letter case counting. The destination does not: the server
    // call merges into the local one and leaves a single record, and switching deboublonage off
    // keeps even identical calls apart.
    const Case cases[] = {
        {"identical", true, {"Launcher OK", logInfo, ltLocal}, 1},
        {"other letter case", true, {"launcher ok", logInfo, ltLocal}, 2},
        {"other level", true, {"Launcher OK", logWarning, ltLocal}, 2},
        {"other destination", true, {"Launcher OK", logInfo, ltServer}, 1},
        {"merging off", false, {"Launcher OK", logInfo, ltLocal}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempEngine engine;
        useServers(engine, {});
        engine->setDeboublonage(c.deboublonage);
        engine->Open();
        const TDateTime first = clock.now();
        logMain(*engine, QStringLiteral("Status"), QStringLiteral("Launcher OK"), logInfo, true,
                ltLocal);
        clock.advanceMs(600);
        // The flag and the frequency differ from the first call on purpose (false against true, 99
        // against 0), so the checks below can tell whose values survived the merge.
        engine->Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"),
                    QString::fromLatin1(c.second.value), c.second.level, false, 99, c.second.send);
        const QList<TLogItem> pending = engine->pendingItems();
        ASSERT_EQ(pending.size(), c.records);
        if (c.records == 1) {
            EXPECT_EQ(pending[0].nb, 2);
            // The first call's date, flags and destinations stay.
            EXPECT_EQ(pending[0].date, first);
            EXPECT_TRUE(pending[0].ovl);
            EXPECT_EQ(pending[0].freq, 0);
            EXPECT_TRUE(pending[0].store);
            // This holds for the "other destination" case too: the second call asked for the
            // server, but the merged record keeps the first call's destinations and is not sent.
            EXPECT_EQ(pending[0].send, sendNone);
        }
    }
}

// The merge test finds the equal record among a thousand pending ones, and forgets them all
// once the engine has taken them.
TEST(LogMerging, ACallMergesIntoItsEqualAmongAThousandPendingRecords) {
    TempEngine engine;
    useServers(engine, {});
    engine->Open();
    for (int i = 0; i < 1000; ++i)
        logMain(*engine, QStringLiteral("k"), QString::number(i), logInfo, true, ltLocal);
    // 0 and 999 are the two ends of the list and 500 lies in its middle. 500 comes twice, so its
    // count must reach 3 while the ends reach 2.
    for (const int again : {0, 500, 999, 500})
        logMain(*engine, QStringLiteral("k"), QString::number(again), logInfo, true, ltLocal);
    // Same texts at another level: another record.
    logMain(*engine, QStringLiteral("k"), QStringLiteral("500"), logWarning, true, ltLocal);
    const QList<TLogItem> pending = engine->pendingItems();
    // The 1000 distinct values plus the one at Warning level; the four repeats add no record.
    ASSERT_EQ(pending.size(), 1001);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(pending[i].nb, i == 0 || i == 999 ? 2 : i == 500 ? 3 : 1) << i;
    EXPECT_EQ(pending[1000].lvl, logWarning);

    // Taking the records must also clear what the merge test remembers. Otherwise the next "500"
    // would be counted on a record that has already left the pending list, and the call would be
    // lost.
    engine->getNewItems();
    logMain(*engine, QStringLiteral("k"), QStringLiteral("500"), logInfo, true, ltLocal);
    ASSERT_EQ(engine->pendingItems().size(), 1);
    EXPECT_EQ(engine->pendingItems().first().nb, 1);
}

TEST(LogMerging, CallsInDifferentPassesStaySeparate) {
    TempEngine engine;
    engine->Open();
    // Taken by the first pass before the other three calls come, so those can merge only among
    // themselves: one line with count 1, then one with count 3.
    logMain(*engine, QStringLiteral("k"), QStringLiteral("v"), logInfo, true, ltLocal);
    engine->runPass();
    logMain(*engine, QStringLiteral("k"), QStringLiteral("v"), logInfo, true, ltLocal);
    logMain(*engine, QStringLiteral("k"), QStringLiteral("v"), logInfo, true, ltLocal);
    logMain(*engine, QStringLiteral("k"), QStringLiteral("v"), logInfo, true, ltLocal);
    engine->runPass();
    const QStringList lines = logLines(engine->currentLogFilePath());
    ASSERT_EQ(lines.size(), 2);
    // section() counts from 0, so this is the fourth column, the number of merged calls, padded
    // with spaces to three characters.
    EXPECT_EQ(lines[0].section(QStringLiteral(" | "), 3, 3), QStringLiteral("1  "));
    EXPECT_EQ(lines[1].section(QStringLiteral(" | "), 3, 3), QStringLiteral("3  "));
}

TEST(LogFile, RecordsWrittenAfterMidnightGoToTheNewDaysFile) {
    ManualClock clock(encodeDateTime(2026, 12, 31, 23, 59, 59, 800));
    ScopedClock scoped(clock);
    TempEngine engine;
    engine->setApp(QStringLiteral("LauncherZUNA"));
    engine->setInst(QString());
    engine->setFileLogFormat(kLauncherLogElements);
    engine->setLogKeepDays(0); // the files' own dates are real ones, the clock's are not
    engine->Open();
    logMain(*engine, QStringLiteral("Status"), QStringLiteral("late"), logInfo, true, ltLocal);
    // From 23:59:59.800 this leads to 00:00:00.200 on 1 January. The file is chosen by the time of
    // writing, while the line keeps the time of the call, so a December line stands in the January
    // file.
    clock.advanceMs(400);
    engine->runPass();
    const QString newDay = engine.path(QStringLiteral("logs/log_LauncherZUNA__2027-01-01.log"));
    ASSERT_EQ(engine->currentLogFilePath(), newDay);
    const QStringList lines = logLines(newDay);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("2026-12-31 23:59:59.800 | INF | Status")));
    EXPECT_FALSE(
        QFileInfo::exists(engine.path(QStringLiteral("logs/log_LauncherZUNA__2026-12-31.log"))));

    // Lines are appended to an existing file, each ended by CR LF, in UTF-8.
    logMain(*engine, QStringLiteral("Status"), QStringLiteral("\u00e9t\u00e9"), logInfo, true,
            ltLocal);
    engine->runPass();
    // The record holds each accented letter as the single Windows-1252 byte E9; the two-byte form
    // C3 A9 checked below shows that the text is converted when the line is written.
    const QByteArray bytes = readAll(newDay);
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_TRUE(bytes.contains("\xC3\xA9t\xC3\xA9"));
}

TEST(LogFile, OldFilesAreDeletedAfterLogKeepDays) {
    struct Case {
        qint32 keepDays;
        bool eightDaysOldDeleted;
    };
    // Zero and negative values both switch the deletion off. With 7 days, the file of 8 days goes
    // and the one of 6 days stays.
    for (const Case c : {Case{0, false}, Case{-1, false}, Case{7, true}}) {
        SCOPED_TRACE(c.keepDays);
        TempEngine engine;
        engine->setApp(QStringLiteral("LauncherZUNA"));
        engine->setLogKeepDays(c.keepDays);
        QDir().mkpath(engine.path(QStringLiteral("logs")));
        const QDateTime now = QDateTime::currentDateTime();
        auto make = [&engine, &now](const QString& name, int daysOld) {
            const QString path = engine.path(QStringLiteral("logs/") + name);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // The age is taken from the modification time, so the test sets it and the dates in
            // the names can stay fixed. Qt needs the file open to change its times.
            file.setFileTime(now.addDays(-daysOld), QFileDevice::FileModificationTime);
            return path;
        };
        const QString old = make(QStringLiteral("log_LauncherZUNA__2026-01-01.log"), 8);
        const QString recent = make(QStringLiteral("log_LauncherZUNA__2026-01-03.log"), 6);
        // Thirty days old and well past the limit, but it belongs to another application name: the
        // cleanup may touch only the engine's own files in a shared folder.
        const QString other = make(QStringLiteral("log_Other__2026-01-01.log"), 30);
        // One digit too many after the date. The name must fit the pattern to its end, so a file
        // that merely begins like a log file is kept however old it is.
        const QString notADate = make(QStringLiteral("log_LauncherZUNA__2026-01-011.log"), 30);
        engine->cleanupLogFiles();
        EXPECT_EQ(QFileInfo::exists(old), !c.eightDaysOldDeleted);
        EXPECT_TRUE(QFileInfo::exists(recent));
        EXPECT_TRUE(QFileInfo::exists(other));
        EXPECT_TRUE(QFileInfo::exists(notADate));
    }
}

TEST(LogFile, AnUnwritableFileIsAnInternalErrorAndItsRecordsWait) {
    TempEngine engine;
    // A plain file stands where the log folder would have to be, so neither the folder nor the log
    // file can be created. This fails for every user, even one whom file permissions do not stop.
    QFile blocker(engine.path(QStringLiteral("blocker")));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    engine->setLogFileName(engine.path(QStringLiteral("blocker/log_{%DATE}.log")));
    int errors = 0;
    engine->setOnInternalError([&errors](TLog*) { ++errors; });
    engine->setMaxLogItems(3);
    engine->Open();
    // Each turn brings one record and one failed write. With a limit of 3, records 0 and 1 are
    // pushed out by 3 and 4, and at least one error is reported in each of the five turns.
    for (int i = 0; i < 5; ++i) {
        logMain(*engine, QStringLiteral("k"), QString::number(i), logInfo, true, ltLocal);
        engine->getNewItems();
        engine->LogToFile();
    }
    EXPECT_TRUE(engine->LastError().startsWith(QStringLiteral("LogToFile : ")))
        << engine->LastError().toStdString();
    EXPECT_GE(errors, 5);
    // The list keeps its newest records up to its limit.
    EXPECT_EQ(values(engine->fileItems()),
              (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));

    // Only the path changes; the same waiting records are then written by a single call and leave
    // the list.
    engine->setLogFileName(engine.path(QStringLiteral("logs/log_{%DATE}.log")));
    engine->LogToFile();
    EXPECT_EQ(logLines(engine->currentLogFilePath()).size(), 3);
    EXPECT_TRUE(engine->fileItems().isEmpty());
}

// A write cut short by a file-size limit (as by a full disk), in a child process that lowers
// its own limit to 1000 bytes, logs five records, runs a pass, frees the limit and runs
// another: the lines written whole leave the list, the cut one is taken off the file, the
// error says why, and in the end the file holds each line once and whole.
TEST(LogFile, AWriteCutShortLeavesNoCutLineAndEveryLineIsWrittenOnce) {
    QTemporaryDir dir;
    // The size limit holds for a whole process, so it is set in a child; here it would also hit
    // the files of the other tests and the test's own output.
    QProcess child;
    child.start(QStringLiteral(ZUNA_LOG_FILELIMIT_EXE),
                {dir.path(), QStringLiteral("1000"), QStringLiteral("5")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray output = child.readAllStandardOutput();
    ASSERT_EQ(child.exitCode(), 0)
        << output.toStdString() << child.readAllStandardError().toStdString();
    QMap<QByteArray, QByteArray> said;
    // The child reports one "name=value" on each line, for instance "limited waiting=2". Lines
    // without a name before the equals sign are passed over, and the whole output is traced below
    // for a failure.
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            said[line.left(equals)] = line.mid(equals + 1);
    }
    SCOPED_TRACE(output.toStdString());

    const QStringList files = QDir(dir.filePath(QStringLiteral("logs"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QByteArray bytes = readAll(dir.filePath(QStringLiteral("logs/") + files.first()));
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 6); // five lines and the empty piece behind the last line end
    // split() removes the line feed, so it is added back; the carriage return is still part of the
    // piece. All lines have the same length, which lets the sizes below be given as a number of
    // lines.
    const qsizetype lineBytes = lines.first().size() + 1;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i].endsWith('\r'));
        EXPECT_EQ(lines[i].size() + 1, lineBytes);
        EXPECT_EQ(lines[i].count("record number"), 1);
        // The child counts from 1 and the loop from 0. The space behind the number keeps "1" from
        // matching a number that merely begins with it.
        EXPECT_TRUE(lines[i].contains("| record number " + QByteArray::number(i + 1) + " "));
    }

    // Under the limit: the lines that fit, whole, and the reason.
    const qint64 waiting = said.value("limited waiting").toLongLong();
    // At least one line must have failed and at least one must have fitted, otherwise the limit
    // would not have cut the write in the middle of the batch.
    EXPECT_GE(waiting, 1);
    EXPECT_LE(waiting, 4);
    // With 2 records waiting, for example, the file must be exactly 3 lines long. A remainder of
    // the cut line would make it longer, and a record dropped without being written would make it
    // shorter.
    EXPECT_EQ(said.value("limited size").toLongLong(), (5 - waiting) * lineBytes);
    EXPECT_EQ(said.value("limited error"), "LogToFile : File too large");
    EXPECT_EQ(said.value("limited errors"), "1");
    // Freed: the rest, without another error.
    EXPECT_EQ(said.value("freed waiting"), "0");
    EXPECT_EQ(said.value("freed size").toLongLong(), 5 * lineBytes);
    // The counter runs on over both passes, so 1 means that the second pass added no error.
    EXPECT_EQ(said.value("freed errors"), "1");
}

TEST(LogFile, AFailingHandlerIsReportedAndTheRecordGoesOn) {
    TempEngine engine;
    engine->setOnLog([](TLog*, const TLogItem&) { throw std::runtime_error("handler broke"); });
    engine->Open();
    logMain(*engine, QStringLiteral("k"), QStringLiteral("v"), logInfo, true, ltLocal);
    // The handler runs while the records are being taken in, before the file is written. What it
    // throws is caught there and turned into the last error, so the record still reaches the file
    // list.
    engine->getNewItems();
    EXPECT_EQ(engine->LastError(), QStringLiteral("doOnLog : handler broke"));
    engine->LogToFile();
    EXPECT_EQ(logLines(engine->currentLogFilePath()).size(), 1);
}

TEST(LogStore, RecordsInEachSendStateAreWrittenAndReadBack) {
    TempEngine engine;
    struct Stored {
        const char* value;
        bool store;
        TLogSendState send;
        bool onFileList;
        bool onSendList;
    };
    // The two marks are read independently: store puts a record on the file list, and sendWait or
    // sendDo puts it on the send list. A record with neither of them left to do, such as "none" or
    // "done", is on no list after loading.
    const Stored stored[] = {
        {"none", false, sendNone, false, false},    {"wait", false, sendWait, false, true},
        {"do", false, sendDo, false, true},         {"done", false, sendDone, false, false},
        {"file+wait", true, sendWait, true, true},  {"file only", true, sendNone, true, false},
        {"file+done", true, sendDone, true, false},
    };
    QList<TLogItem> records;
    for (const Stored& s : stored) {
        TLogItem item;
        item.date = 45000.25;
        item.key.assign("k");
        item.val.assign(s.value);
        item.store = s.store;
        item.send = s.send;
        item.lvl = logNotice;
        item.nb = 3;
        item.size = 99; // meaningless on disk
        records.append(item);
    }
    writeStore(engine->StorageFileName(), records);
    useServers(engine, {});
    engine->Open();

    QStringList onFile, onSend;
    for (const Stored& s : stored) {
        if (s.onFileList)
            onFile.append(QLatin1String(s.value));
        if (s.onSendList)
            onSend.append(QLatin1String(s.value));
    }
    EXPECT_EQ(values(engine->fileItems()), onFile);
    const QList<TLogItem> sending = engine->sendItems();
    EXPECT_EQ(values(sending), onSend);
    for (const TLogItem& item : sending) {
        // "do" was being sent when the store was written. Nothing shows that it arrived, so it
        // comes back as waiting and will be sent again.
        EXPECT_EQ(item.send, sendWait);
        EXPECT_EQ(item.nb, 3);
        EXPECT_EQ(item.lvl, logNotice);
        EXPECT_EQ(item.date, 45000.25);
        // The 99 written above must not survive the loading.
        EXPECT_EQ(item.size, 0);
    }

    // Nothing changed: the store of the earlier version is left as it is.
    const QString store = engine->StorageFileName();
    const QByteArray before = readAll(store);
    engine->storeItems();
    EXPECT_EQ(readAll(store), before);

    // The first change makes it a journal: its header, then the send list in order and the new
    // record.
    ManualClock clock(encodeDateTime(2026, 5, 4, 3, 2, 1));
    ScopedClock scoped(clock);
    logMain(*engine, QStringLiteral("k"), QStringLiteral("new"), logInfo, true, ltServer);
    engine->getNewItems();
    engine->storeItems();
    const QByteArray bytes = readAll(store);
    // Each record takes 640 bytes and the header has the same size. Three of the stored records
    // are still to be sent (wait, do and file+wait), so with the header and the new one the file
    // is 5 * 640 = 3200 bytes.
    ASSERT_EQ(bytes.size(), 640 * (2 + onSend.size()));
    const TLogItem header = TLogItem::fromImage(bytes.constData());
    // The manual clock stands still between the call and the writing, so the header's date can be
    // compared exactly.
    EXPECT_EQ(header.date, clock.now());
    EXPECT_EQ(header.app.bytes(), QByteArray("LOGFILE"));
    EXPECT_EQ(header.key.bytes(), QByteArray("VERSION"));
    EXPECT_EQ(header.val.bytes(), QByteArray("4"));
    EXPECT_EQ(header.mdl.bytes(), QByteArray("JOURNAL"));
    EXPECT_EQ(values(storeRecords(store)), onSend + QStringList{QStringLiteral("new")});
}

TEST(LogStore, ARecordForTheFileAndTheServerComesBackOnBothListsAfterARestart) {
    TempEngine engine;
    refuseSending(engine);
    engine->Open();
    logMain(*engine, QStringLiteral("Status"), QStringLiteral("both"), logInfo, true, ltBoth);
    engine->getNewItems();
    engine->storeItems(); // the store as of the intake, before the file is written
    engine.engine->setSendOnClose(false);

    // A second engine on the same folder stands for the restarted program, reading what the first
    // has stored so far. The day's file was not written before that, so the record is still due at
    // both destinations.
    auto restarted = engine.sibling();
    // The configuration is read first, so that the empty server list set next is not replaced by
    // the one from the file.
    restarted->readIni();
    restarted->setServers({});
    restarted->Open();
    EXPECT_EQ(values(restarted->fileItems()), QStringList{QStringLiteral("both")});
    EXPECT_EQ(values(restarted->sendItems()), QStringList{QStringLiteral("both")});
}

TEST(LogStore, AStoreWithAForeignHeaderIsIgnoredAndSetAside) {
    struct Case {
        const char* name;
        QByteArray app, key, val;
    };
    // The accepted header is LOGFILE, VERSION and 4. Each case changes exactly one of the three,
    // so each field is shown to be checked by itself.
    const Case cases[] = {{"other version", "LOGFILE", "VERSION", "3"},
                          {"other header", "SOMETHING", "VERSION", "4"},
                          {"other key", "LOGFILE", "VERSIONS", "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempEngine engine;
        TLogItem record;
        record.val.assign("old");
        record.send = sendWait;
        writeStore(engine->StorageFileName(), {record}, c.app, c.key, c.val);
        // Read before Open, because opening moves the file away; the copy set aside must match it
        // byte for byte.
        const QByteArray foreign = readAll(engine->StorageFileName());
        useServers(engine, {});
        engine->Open();
        EXPECT_TRUE(engine->sendItems().isEmpty());
        EXPECT_TRUE(engine->LastError().startsWith(QStringLiteral("loadItems : ")));
        // Kept aside rather than lost.
        EXPECT_EQ(readAll(engine->StorageFileName() + QStringLiteral(".rejected")), foreign);

        // From here on a server is configured but refuses, so both the engine's own report and the
        // new record stay in the store, where they can be read back. The report comes first
        // because it was made while opening.
        refuseSending(engine);
        logMain(*engine, QStringLiteral("k"), QStringLiteral("new"), logInfo, true, ltServer);
        engine->runPass();
        // The record saying so, then the new one.
        EXPECT_EQ(values(storeRecords(engine->StorageFileName())),
                  (QStringList{QStringLiteral("Fichier des enregistrements en attente : unknown "
                                              "store header, file set aside as ") +
                                   engine->StorageFileName() + QStringLiteral(".rejected"),
                               QStringLiteral("new")}));
    }
}

TEST(LogStore, AnIncompleteLastRecordIsReportedAndTheRestRead) {
    TempEngine engine;
    TLogItem record;
    record.val.assign("whole");
    record.send = sendWait;
    writeStore(engine->StorageFileName(), {record, record});
    QFile file(engine->StorageFileName());
    // Leaves the header, one whole record and the first 100 bytes of the second, as after an
    // append that was cut short. Only the whole one may load.
    file.resize(640 * 2 + 100);
    useServers(engine, {});
    engine->Open();
    EXPECT_EQ(values(engine->sendItems()), QStringList{QStringLiteral("whole")});
    EXPECT_TRUE(engine->LastError().startsWith(QStringLiteral("loadItems : incomplete")));
}

// A record whose fields no engine writes (a date that is not a date, a level or a send state
// out of range) is damaged: it is skipped with one internal error, and the others load.
TEST(LogStore, DamagedRecordsAreSkippedWithAnInternalErrorAndTheOthersLoad) {
    TempEngine engine;
    QStringList errors;
    engine->setOnInternalError([&errors](TLog* sender) { errors.append(sender->LastError()); });
    // Builds a record that is due at both destinations and would load. Each bad one below changes
    // a single field of it, so a refusal can come only from that field.
    const auto record = [](const char* value) {
        TLogItem item;
        item.date = 45000.25;
        item.val.assign(value);
        item.store = true;
        item.send = sendWait;
        item.lvl = logInfo;
        return item;
    };
    QList<TLogItem> records{record("first")};
    // Four bad dates here, then a bad level and a bad send state, give the 6 of the error text.
    // They stand between "first" and "last", so the loader has to go on past them.
    for (const double date : {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e300, -1e6}) {
        TLogItem bad = record("bad date");
        bad.date = date;
        records.append(bad);
    }
    TLogItem badLevel = record("bad level");
    badLevel.lvl = static_cast<TLogLevel>(9);
    records.append(badLevel);
    TLogItem badState = record("bad send state");
    badState.send = static_cast<TLogSendState>(7);
    records.append(badState);
    records.append(record("last"));
    writeStore(engine->StorageFileName(), records);
    useServers(engine, {});
    engine->Open();

    const QStringList kept{QStringLiteral("first"), QStringLiteral("last")};
    EXPECT_EQ(values(engine->fileItems()), kept);
    EXPECT_EQ(values(engine->sendItems()), kept);
    // One report for the whole load, with the count in it, rather than one for each of the six
    // records.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(), QStringLiteral("loadItems : 6 damaged record(s) skipped in ") +
                                  engine->StorageFileName());
    // The store keeps only what loaded; a pass writes it to the day's file, with a record saying
    // what was skipped.
    EXPECT_EQ(values(storeRecords(engine->StorageFileName())), kept);
    engine->runPass();
    const QStringList lines = logLines(engine->currentLogFilePath());
    ASSERT_EQ(lines.size(), 3);
    // The loaded records keep their own date, day 45000, in the file of the current day. The
    // engine's report is made after them and therefore stands last.
    EXPECT_TRUE(lines.first().startsWith(formatDateTime(QStringLiteral("yyyy-mm-dd"), 45000.25)));
    EXPECT_TRUE(lines.last().contains(QStringLiteral("Fichier des enregistrements en attente : 6 "
                                                     "damaged record(s) skipped")))
        << lines.last().toStdString();
}

// The store of the fault report: a header and one record, kept for the file, whose date bytes
// are 00 00 00 00 00 00 f8 7f (NaN).
TEST(LogStore, ARecordWithANotANumberDateIsRefused) {
    TempEngine engine;
    TLogItem record;
    // Marked for the file, so the record would appear in the day's file if it were accepted.
    record.store = true;
    writeStore(engine->StorageFileName(), {record});
    QFile file(engine->StorageFileName());
    // Opened for reading and writing because WriteOnly alone would empty the file. Only the eight
    // date bytes at the start of the first record, right behind the 640-byte header, are replaced.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(640));
    file.write(QByteArray::fromHex("000000000000f87f"));
    file.close();
    useServers(engine, {});
    engine->Open();
    EXPECT_TRUE(engine->fileItems().isEmpty());
    EXPECT_TRUE(engine->LastError().startsWith(QStringLiteral("loadItems : 1 damaged record")));
    engine->runPass();
    // The day's file has the record saying so, and nothing of the refused one.
    const QStringList lines = logLines(engine->currentLogFilePath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("1 damaged record(s) skipped")))
        << lines.first().toStdString();
}

// Loading keeps at most what the lists may hold, the newest, however large the store: memory
// stays bounded (bench_logstore measures it).
TEST(LogStore, ALargeStoreKeepsTheNewestRecordsTheListsMayHold) {
    constexpr int kRecords = 100000;
    TempEngine engine;
    QList<TLogItem> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        TLogItem item;
        item.date = 45000.25;
        item.val.assign(QByteArray::number(i));
        // Every record is due for the file, whereas only two in three are still due for the
        // server. The two lists therefore reach back to different places in the store.
        item.store = true;
        // Every third record was sent already: it is on the file list only.
        item.send = i % 3 == 0 ? sendDone : sendWait;
        records.append(item);
    }
    writeStore(engine->StorageFileName(), records);
    records.clear();
    useServers(engine, {});
    // Set before Open, since the limit is applied while the store is being loaded.
    engine->setMaxLogItems(10000);
    engine->Open();

    const QList<TLogItem> onFile = engine->fileItems();
    ASSERT_EQ(onFile.size(), 10000);
    EXPECT_EQ(fromCp1252(onFile.first().val.bytes()), QString::number(kRecords - 10000));
    EXPECT_EQ(fromCp1252(onFile.last().val.bytes()), QString::number(kRecords - 1));
    const QList<TLogItem> onSend = engine->sendItems();
    // The limit holds for each list by itself. The last 10000 records of the store contain only
    // 6666 that are still to be sent, so the loader must go further back: the 15000 records from
    // 85000 to 99999 include 5000 already sent, which leaves exactly 10000.
    ASSERT_EQ(onSend.size(), 10000);
    EXPECT_EQ(fromCp1252(onSend.last().val.bytes()), QString::number(kRecords - 2)); // 99999 sent
    // The newest 10000 of the 66666 records still to send: from index 85000 on.
    EXPECT_EQ(fromCp1252(onSend.first().val.bytes()), QStringLiteral("85000"));
}

TEST(LogStore, AnEngineThatWasNeverOpenedLeavesTheStoreAlone) {
    TempEngine engine;
    TLogItem record;
    record.val.assign("kept");
    record.send = sendWait;
    writeStore(engine->StorageFileName(), {record});
    const QByteArray before = readAll(engine->StorageFileName());
    // The end of an engine normally writes the store. This one never loaded it, so its lists are
    // empty and writing them would wipe out the waiting record. The path is spelled out below
    // because the engine can no longer be asked for it.
    engine.engine.reset();
    EXPECT_EQ(readAll(engine.path(QStringLiteral("launcher-zuna.log.tmp"))), before);
}

TEST(LogLifeCycle, CloseThenOpenKeepsTheConfigurationAndTheSendList) {
    TempEngine engine;
    {
        QFile ini(engine->ConfigFileName());
        ini.open(QIODevice::WriteOnly);
        ini.write("[Log]\nminLogLevel=5\nnbServers=0\n");
    }
    // The first Open reads the configuration file, where level 5 is Warning. The level is then
    // changed in memory only, so the three possible sources can be told apart after the reopening.
    engine->Open();
    EXPECT_EQ(engine->FileLogLevel(), logWarning);
    engine->setFileLogLevel(logNotice);
    logMain(*engine, QStringLiteral("k"), QStringLiteral("waiting"), logNotice, true, ltServer);
    engine->getNewItems();
    // The record is now both in memory and in the store. If the second Open loaded the store
    // again, it would be on the send list twice.
    engine->storeItems();
    {
        QFile ini(engine->ConfigFileName());
        ini.open(QIODevice::WriteOnly);
        // Level 1 must not show up after the reopening: an engine that is already configured keeps
        // its settings, including those changed by calls, and does not read the file again.
        ini.write("[Log]\nminLogLevel=1\nnbServers=0\n");
    }
    engine->Close();
    logMain(*engine, QStringLiteral("k"), QStringLiteral("closed"), logError, true, ltBoth);
    engine->Open();
    EXPECT_EQ(engine->FileLogLevel(), logNotice);
    EXPECT_EQ(values(engine->sendItems()), QStringList{QStringLiteral("waiting")});
    EXPECT_TRUE(engine->pendingItems().isEmpty());
}

// The engine with its own thread: records reach the file within about a second, the handlers run
// on the thread that created the engine, Close suspends and Open resumes, and the end writes the
// store.
TEST(LogThread, TheEngineThreadWritesSuspendsResumesAndStoresAtTheEnd) {
    TempEngine engine(true);
    refuseSending(engine);
    // Handlers are handed over to the thread that created the engine, which is this one, so they
    // run while waitFor is waiting. That is also why the list of threads needs no lock.
    engine->setSynchronized(true);
    QList<QThread*> handlerThreads;
    engine->setOnLog([&handlerThreads](TLog*, const TLogItem&) {
        handlerThreads.append(QThread::currentThread());
    });
    engine->Open();
    EXPECT_TRUE(engine->Configured());
    // The call comes from a third thread, so the check below can tell the creating thread from
    // both the caller's and the engine's.
    std::thread caller([&engine] {
        logMain(*engine, QStringLiteral("Status"), QStringLiteral("from a thread"), logInfo, true,
                ltBoth);
    });
    caller.join();
    ASSERT_TRUE(waitFor([&] { return logLines(engine->currentLogFilePath()).size() == 1; }));
    ASSERT_EQ(handlerThreads.size(), 1);
    EXPECT_EQ(handlerThreads[0], QThread::currentThread());
    // The store is waited for separately, because the line being in the file does not mean that
    // the store has been brought up to date. The file part is done by then, and the record stays
    // only for the refusing server.
    EXPECT_TRUE(waitFor([&] {
        return values(storeRecords(engine->StorageFileName())) ==
               QStringList{QStringLiteral("from a thread")};
    }));

    engine->Close();
    // Would pass each level, so only the closed state keeps it out. It must not turn up later
    // either: the file gets exactly one more line, and the handler is called three times in all.
    logMain(*engine, QStringLiteral("Status"), QStringLiteral("ignored"), logInfo, true, ltBoth);
    engine->Open();
    logMain(*engine, QStringLiteral("Status"), QStringLiteral("after reopen"), logInfo, true,
            ltBoth);
    ASSERT_TRUE(waitFor([&] { return logLines(engine->currentLogFilePath()).size() == 2; }));

    // Logged right before the end and not waited for. The shutdown must still take it in, call the
    // handler and store it.
    logMain(*engine, QStringLiteral("Status"), QStringLiteral("last"), logInfo, true, ltServer);
    engine.engine.reset(); // the shutdown sequence runs here
    EXPECT_EQ(values(storeRecords(engine.path(QStringLiteral("launcher-zuna.log.tmp")))),
              (QStringList{QStringLiteral("from a thread"), QStringLiteral("after reopen"),
                           QStringLiteral("last")}));
    EXPECT_EQ(handlerThreads.size(), 3);
}

// The engine thread runs below the main thread: its nice value is higher.
TEST(LogThread, TheEngineThreadRunsAtAHigherNiceValueThanTheMainThread) {
    TempEngine engine(true);
    useServers(engine, {});
    engine->Open();
    int mainNice = 0;
    // On Linux the main thread's id equals the process id, which is how its entry is found.
    for (const TaskInfo& task : tasks()) {
        if (task.tid == QString::number(QCoreApplication::applicationPid()))
            mainNice = task.nice;
    }
    std::optional<TaskInfo> worker;
    // The thread may show up before its priority has been lowered, so the condition is tried again
    // until both hold. If no thread was found, the message shows -100, which lies outside the
    // range of nice values.
    ASSERT_TRUE(waitFor([&] {
        worker = engineTask();
        return worker && worker->nice > mainNice;
    })) << (worker ? worker->nice : -100)
        << " against " << mainNice;
}

// With nothing to do the engine thread sleeps (the cleanup wakes it once a minute); a record
// wakes it, and its line reaches the file within about a second.
TEST(LogThread, AnIdleEngineThreadSleepsUntilARecordArrives) {
    TempEngine engine(true);
    useServers(engine, {});
    engine->Open();
    std::optional<TaskInfo> worker;
    ASSERT_TRUE(waitFor([&] { return (worker = engineTask()).has_value(); }));
    // The first passes, then quiet.
    QThread::msleep(1500);
    // Read anew instead of using the worker found above, whose count dates from before the quiet
    // time.
    const qint64 before = engineTask()->switches;
    QThread::msleep(3000);
    // A thread that looked for work every 100 ms would add about 30 switches in these three
    // seconds. Up to 3 leaves room for the minute's cleanup and a stray interruption.
    EXPECT_LE(engineTask()->switches - before, 3);

    logMain(*engine, QStringLiteral("Status"), QStringLiteral("wake up"), logInfo, true, ltLocal);
    // The shorter time limit is part of the test: a thread that was not woken by the record and
    // slept on until the next cleanup would usually miss it.
    EXPECT_TRUE(waitFor([&] { return logLines(engine->currentLogFilePath()).size() == 1; }, 3000));
}

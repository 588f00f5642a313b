// The records the engine holds after intake: a record on the file list and the send list at once
// is released exactly once, whichever way it leaves them (written, delivered and purged, cut by
// the limit, a reopening, the engine's end). Run under the address sanitizer, a double release
// or a leak fails here too.
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace zuna;
using zuna::test::logLines;
using zuna::test::readAll;
using zuna::test::storeRecords;
using zuna::test::TempEngine;
using zuna::test::useServers;

namespace {

void logRecord(TLog& log, const QString& value, TLogType send) {
    log.Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"), value,
            logInfo, true, 0, send);
}

QStringList values(const QList<TLogItem>& items) {
    QStringList out;
    for (const TLogItem& item : items)
        out.append(fromCp1252(item.val.bytes()));
    return out;
}

// A day's file that cannot be written: its folder is a plain file.
void blockTheFile(TempEngine& engine) {
    QFile blocker(engine.path(QStringLiteral("blocker")));
    blocker.open(QIODevice::WriteOnly);
    engine->setLogFileName(engine.path(QStringLiteral("blocker/log_{%DATE}.log")));
}

void unblockTheFile(TempEngine& engine) {
    engine->setLogFileName(engine.path(QStringLiteral("logs/log_{%DATE}.log")));
}

QStringList texts(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out.append(QLatin1String(item));
    return out;
}

// With no server configured, a batch counts as delivered.
void deliverAndPurge(TLog& log) {
    ASSERT_TRUE(log.sendPendingItems());
    log.purgeSentItems();
}

} // namespace

// Record A goes to both lists; a second record (when there is one) goes where the case says,
// with a limit of one record a list, so that it pushes A off that list. Then A leaves the
// lists in the case's order; the records held are counted after each step.
TEST(LogQueues, ARecordOnBothListsIsReleasedOnceWhicheverWayItLeaves) {
    enum class Step { Write, DeliverAndPurge, Reopen };
    struct Expect {
        Step step;
        std::size_t held; // after the step
    };
    struct Case {
        const char* name;
        TLogType second; // ltNone: no second record
        QStringList onFile, onSend;
        std::size_t held; // after the intake
        std::vector<Expect> steps;
        QStringList lines; // values written to the day's file in the end
    };
    const QStringList a{QStringLiteral("A")};
    const QStringList b{QStringLiteral("B")};
    const Case cases[] = {
        {"written, then delivered",
         ltNone,
         a,
         a,
         1,
         {{Step::Write, 1}, {Step::DeliverAndPurge, 0}},
         a},
        {"delivered, then written",
         ltNone,
         a,
         a,
         1,
         {{Step::DeliverAndPurge, 1}, {Step::Write, 0}},
         a},
        {"cut from the send list, then written",
         ltServer,
         a,
         b,
         2,
         {{Step::Write, 1}, {Step::DeliverAndPurge, 0}},
         a},
        {"cut from the file list, then delivered",
         ltLocal,
         b,
         a,
         2,
         {{Step::DeliverAndPurge, 1}, {Step::Write, 0}},
         b},
        {"cut from both lists at once",
         ltBoth,
         b,
         b,
         1,
         {{Step::Write, 1}, {Step::DeliverAndPurge, 0}},
         b},
        {"file list emptied by a reopening, then delivered",
         ltNone,
         a,
         a,
         1,
         {{Step::Reopen, 1}, {Step::DeliverAndPurge, 0}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempEngine engine;
        useServers(engine, {});
        engine->setMaxLogItems(1);
        engine->Open();
        logRecord(*engine, QStringLiteral("A"), ltBoth);
        if (c.second != ltNone)
            logRecord(*engine, QStringLiteral("B"), c.second);
        EXPECT_EQ(engine->heldRecords(), 0u); // still pending
        engine->getNewItems();
        EXPECT_EQ(values(engine->fileItems()), c.onFile);
        EXPECT_EQ(values(engine->sendItems()), c.onSend);
        EXPECT_EQ(engine->heldRecords(), c.held);
        for (const Expect& e : c.steps) {
            switch (e.step) {
            case Step::Write:
                engine->LogToFile();
                EXPECT_TRUE(engine->fileItems().isEmpty());
                break;
            case Step::DeliverAndPurge:
                deliverAndPurge(*engine);
                EXPECT_TRUE(engine->sendItems().isEmpty());
                break;
            case Step::Reopen:
                engine->Close();
                engine->Open();
                EXPECT_TRUE(engine->fileItems().isEmpty());
                break;
            }
            EXPECT_EQ(engine->heldRecords(), e.held) << int(e.step);
        }
        QStringList written;
        if (QFile::exists(engine->currentLogFilePath())) {
            for (const QString& line : logLines(engine->currentLogFilePath()))
                written.append(line.section(QStringLiteral(" | "), 4, 4).trimmed());
        }
        EXPECT_EQ(written, c.lines);
    }
}

// A record the day's file could not take and the server has not had is on both lists when the
// engine ends: the store keeps it, as it was, and the engine's end releases it once.
TEST(LogQueues, ARecordStillOnBothListsAtTheEndIsStoredAndReleased) {
    TempEngine engine;
    useServers(engine, {{QStringLiteral("logs"), QStringLiteral("127.0.0.1"),
                         zuna::test::unusedLocalPort()}});
    blockTheFile(engine);
    engine->Open();
    logRecord(*engine, QStringLiteral("both"), ltBoth);
    engine->runPass();
    ASSERT_EQ(values(engine->fileItems()), QStringList{QStringLiteral("both")});
    ASSERT_EQ(values(engine->sendItems()), QStringList{QStringLiteral("both")});
    EXPECT_EQ(engine->heldRecords(), 1u);
    const QString store = engine->StorageFileName();
    engine.engine.reset();
    const QList<TLogItem> stored = storeRecords(store);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].store);
    EXPECT_EQ(stored[0].send, sendWait);
}

// The oldest-first cut and the purge of delivered records on the same records: a delivered
// record not yet purged is cut like any other, a record cut from the send list is not purged
// again, and each record is released when its last list lets it go.
TEST(LogQueues, TheOldestFirstCutAndThePurgeOfDeliveredRecordsAgree) {
    TempEngine engine;
    useServers(engine, {});
    blockTheFile(engine);
    engine->setMaxLogItems(3);
    engine->Open();
    const auto log = [&engine](const char* value, TLogType send) {
        logRecord(*engine, QLatin1String(value), send);
    };
    const auto states = [](const QList<TLogItem>& items) {
        QStringList out;
        for (const TLogItem& item : items)
            out.append(fromCp1252(item.val.bytes()) + QLatin1Char(':') +
                       QString::number(item.send) + (item.store ? QStringLiteral("f") : QString()));
        return out;
    };

    for (const char* value : {"1", "2", "3"})
        log(value, ltBoth);
    engine->getNewItems();
    engine->LogToFile(); // fails: the three wait for the file
    ASSERT_TRUE(engine->sendPendingItems());
    EXPECT_EQ(states(engine->sendItems()), texts({"1:3f", "2:3f", "3:3f"}));
    // Delivered records on the send list wait for nothing.
    EXPECT_EQ(engine->recordsWaitingToSend(), 0u);

    // Two more: 1 and 2 leave both lists, delivered or not, and are released.
    log("4", ltBoth);
    log("5", ltBoth);
    engine->getNewItems();
    EXPECT_EQ(states(engine->fileItems()), texts({"3:3f", "4:1f", "5:1f"}));
    EXPECT_EQ(states(engine->sendItems()), texts({"3:3f", "4:1f", "5:1f"}));
    EXPECT_EQ(engine->heldRecords(), 3u);
    EXPECT_EQ(engine->recordsWaitingToSend(), 2u);

    // The purge takes 3, delivered, off the send list; the file list keeps it.
    engine->purgeSentItems();
    EXPECT_EQ(states(engine->sendItems()), texts({"4:1f", "5:1f"}));
    EXPECT_EQ(states(engine->fileItems()), texts({"3:3f", "4:1f", "5:1f"}));
    EXPECT_EQ(engine->heldRecords(), 3u);

    // Two for the server only: 4 is cut from the send list and stays for the file.
    log("6", ltServer);
    log("7", ltServer);
    engine->getNewItems();
    EXPECT_EQ(states(engine->sendItems()), texts({"5:1f", "6:1", "7:1"}));
    EXPECT_EQ(states(engine->fileItems()), texts({"3:3f", "4:0f", "5:1f"}));
    EXPECT_EQ(engine->heldRecords(), 5u);
    // 4, cut from the send list, no longer waits for a server.
    EXPECT_EQ(engine->recordsWaitingToSend(), 3u);
    // Nothing of the send list is delivered: the purge leaves it as it is.
    engine->purgeSentItems();
    EXPECT_EQ(states(engine->sendItems()), texts({"5:1f", "6:1", "7:1"}));
    EXPECT_EQ(engine->heldRecords(), 5u);

    // The file can be written again: 3 and 4 are released, 5 stays for the server.
    unblockTheFile(engine);
    engine->LogToFile();
    EXPECT_TRUE(engine->fileItems().isEmpty());
    EXPECT_EQ(states(engine->sendItems()), texts({"5:1", "6:1", "7:1"}));
    EXPECT_EQ(engine->heldRecords(), 3u);
    QStringList written;
    for (const QString& line : logLines(engine->currentLogFilePath()))
        written.append(line.section(QStringLiteral(" | "), 4, 4).trimmed());
    EXPECT_EQ(written, texts({"3", "4", "5"}));

    // The store holds the send list as it is now.
    engine->storeItems();
    EXPECT_EQ(states(storeRecords(engine->StorageFileName())), texts({"5:1", "6:1", "7:1"}));

    deliverAndPurge(*engine);
    EXPECT_TRUE(engine->sendItems().isEmpty());
    EXPECT_EQ(engine->heldRecords(), 0u);
    EXPECT_EQ(engine->recordsWaitingToSend(), 0u);
}

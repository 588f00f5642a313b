// The pending-record store as a journal: a pass appends its records and writes nothing when
// nothing changed; what was delivered is marked and not sent again after a restart; the file is
// compacted once its delivered part passes half of it and the threshold; an append a crash cut
// short is dropped with a record saying so; a store that cannot be written keeps its records in
// memory and writes them once it can; and the program's stop stores first, then sends within
// its bound, whatever the server does.
#include "LogPeer.h"
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include <sys/stat.h>

#include <thread>

using namespace zuna;
using zuna::test::ImmutableFile;
using zuna::test::LogPeer;
using zuna::test::readAll;
using zuna::test::storeImages;
using zuna::test::storeRecords;
using zuna::test::TempEngine;
using zuna::test::useServers;
using zuna::test::waitFor;

namespace {

void logServer(TLog& log, const QString& value) {
    log.Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"), value,
            logInfo, true, 0, ltServer);
}

QStringList values(const QList<TLogItem>& items) {
    QStringList out;
    for (const TLogItem& item : items)
        out.append(fromCp1252(item.val.bytes()));
    return out;
}

QStringList numbered(const QString& prefix, int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i)
        out.append(prefix + QString::number(i));
    return out;
}

TLogServer serverAt(quint16 port) {
    return {QStringLiteral("logs"), QStringLiteral("127.0.0.1"), port};
}

// What tells a write of the file: its inode, size and last modification to the nanosecond.
struct FileState {
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    static FileState of(const QString& path) {
        FileState state;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            state.inode = info.st_ino;
            state.size = info.st_size;
            state.modified = info.st_mtim;
        }
        return state;
    }
    bool operator==(const FileState& other) const {
        return inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The values of every record a log server received, in order.
QStringList receivedValues(const LogPeer& peer) {
    QStringList out;
    for (const QByteArray& request : peer.requests()) {
        const qsizetype body = request.indexOf("\r\n\r\n");
        for (const QJsonValue& record :
             QJsonDocument::fromJson(request.mid(body + 4).trimmed()).array())
            out.append(record.toObject().value(QStringLiteral("val")).toString());
    }
    return out;
}

// An engine whose server cannot be reached, after a pass that took a1 to a3: its store.
QString storeThreeWhileTheServerIsDown(TempEngine& engine) {
    useServers(engine, {serverAt(zuna::test::unusedLocalPort())});
    engine->Open();
    for (const QString& value : numbered(QStringLiteral("a"), 1, 3))
        logServer(*engine, value);
    engine->runPass();
    return engine->StorageFileName();
}

// The journal's identity, in its header's size field.
qint64 identityOf(const QString& store) {
    const QByteArray bytes = readAll(store);
    return bytes.size() >= 640 ? TLogItem::fromImage(bytes.constData()).size : 0;
}

} // namespace

// While the server cannot be reached, a pass appends the images of its new records and leaves
// the bytes before them as they were; a pass without new records for the server writes nothing.
TEST(LogJournal, APassAppendsItsRecordsAndNothingIsWrittenWhenNothingChanged) {
    TempEngine engine;
    const QString store = storeThreeWhileTheServerIsDown(engine);
    ASSERT_EQ(readAll(store).size(), 640 * 4);

    for (const int added : {2, 1, 5}) {
        SCOPED_TRACE(added);
        const QByteArray before = readAll(store);
        const FileState state = FileState::of(store);
        for (int i = 0; i < added; ++i)
            logServer(*engine, QStringLiteral("b") + QString::number(i));
        engine->runPass();
        const QByteArray after = readAll(store);
        EXPECT_EQ(after.size(), before.size() + 640 * added);
        EXPECT_EQ(after.left(before.size()), before);
        EXPECT_EQ(FileState::of(store).inode, state.inode);
    }

    // Nothing new for the server: a pass, lines for the day's file only, the cleanup.
    const FileState idle = FileState::of(store);
    engine->runPass();
    engine->Log(QStringLiteral("Main"), QStringLiteral("Status"), QStringLiteral("local"), logInfo,
                true, 0, ltLocal);
    engine->runPass();
    engine->cleanupLogFiles();
    engine->storeItems();
    EXPECT_TRUE(FileState::of(store) == idle);
    EXPECT_EQ(storeRecords(store).size(), 3 + 2 + 1 + 5);
}

// A batch delivered is marked with the next write: a restart from the store as it stands then
// sends only what was not delivered, and a clean stop marks the last batches too.
TEST(LogJournal, DeliveredRecordsAreMarkedAndNeverSentAgainAfterARestart) {
    ManualClock clock(encodeDateTime(2026, 6, 1, 8, 0, 0));
    ScopedClock scoped(clock);
    LogPeer peer;
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->Open();
    const QString store = engine->StorageFileName();
    for (const QString& value : numbered(QStringLiteral("a"), 1, 3))
        logServer(*engine, value);
    clock.advanceMs(10); // the first send falls due once the clock has moved
    engine->runPass();
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_EQ(receivedValues(peer), numbered(QStringLiteral("a"), 1, 3));
    // Delivered, not marked yet: nothing else changed, so nothing was written.
    EXPECT_EQ(values(storeRecords(store)), numbered(QStringLiteral("a"), 1, 3));

    clock.advanceMs(1100);
    logServer(*engine, QStringLiteral("b1"));
    engine->runPass();
    // b1 and the mark of a1 to a3 in one append; b1 delivered in the same pass.
    const QList<TLogItem> images = storeImages(store);
    ASSERT_EQ(images.size(), 5);
    EXPECT_EQ(images.at(4).key.bytes(), QByteArray("DELIVERED"));
    EXPECT_EQ(images.at(4).val.bytes(), QByteArray("3"));
    EXPECT_EQ(values(storeRecords(store)), QStringList{QStringLiteral("b1")});

    // A restart from the store as it is now (a crash): b1 is sent again, a1 to a3 are not.
    QTemporaryDir crashed;
    const QString copy = QDir(crashed.path()).filePath(QStringLiteral("launcher-zuna.log.tmp"));
    ASSERT_TRUE(QFile::copy(store, copy));
    {
        LogPeer again;
        TLog restarted;
        restarted.setConfigFileName(QDir(crashed.path()).filePath(QStringLiteral("none.ini")));
        restarted.setStorageFileName(copy);
        restarted.setLogFileName(QDir(crashed.path()).filePath(QStringLiteral("{%DATE}.log")));
        restarted.setAutoRun(false);
        restarted.setSynchronized(false);
        restarted.readIni();
        restarted.setServers({serverAt(again.port())});
        restarted.Open();
        clock.advanceMs(10);
        restarted.runPass();
        ASSERT_TRUE(again.waitForRequests(1));
        EXPECT_EQ(receivedValues(again), QStringList{QStringLiteral("b1")});
    }

    // A clean stop marks b1: the next start has nothing to send.
    engine.engine.reset();
    EXPECT_TRUE(storeRecords(store).isEmpty());
    auto next = engine.sibling();
    next->readIni();
    next->setServers({serverAt(peer.port())});
    next->Open();
    EXPECT_TRUE(next->sendItems().isEmpty());
    next->runPass();
    next.reset();
    ASSERT_TRUE(peer.waitForRequests(2));
    EXPECT_EQ(receivedValues(peer),
              numbered(QStringLiteral("a"), 1, 3) + QStringList{QStringLiteral("b1")});
}

// Once the part that needs nothing holds the threshold and half the file, the next write makes
// the file anew with the records still waiting, under a new identity; below it, appends go on.
TEST(LogJournal, TheStoreIsCompactedOnceItsDeliveredPartPassesHalfTheFileAndTheThreshold) {
    ManualClock clock(encodeDateTime(2026, 6, 1, 8, 0, 0));
    ScopedClock scoped(clock);
    LogPeer peer;
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->setStoreCompactionBytes(640 * 4);
    engine->Open();
    const QString store = engine->StorageFileName();
    for (const QString& value : numbered(QStringLiteral("a"), 1, 4))
        logServer(*engine, value);
    clock.advanceMs(10);
    engine->runPass();
    ASSERT_EQ(readAll(store).size(), 640 * 5);
    const qint64 first = identityOf(store);
    EXPECT_GT(first, 0);

    // a1 to a4 delivered: 4 images of 4 need nothing and hold the threshold.
    clock.advanceMs(1100);
    peer.setReply({}); // b1 is not taken: it waits
    engine->setReadTimeoutMs(100);
    logServer(*engine, QStringLiteral("b1"));
    engine->runPass();
    EXPECT_EQ(readAll(store).size(), 640 * 2);
    EXPECT_NE(identityOf(store), first);
    EXPECT_EQ(values(storeRecords(store)), QStringList{QStringLiteral("b1")});
    EXPECT_EQ(QDir(engine.dir.path()).entryList({QStringLiteral("launcher-zuna.log.tmp*")}),
              QStringList{QStringLiteral("launcher-zuna.log.tmp")});

    // Below the threshold: appended to.
    const qint64 second = identityOf(store);
    clock.advanceMs(2100);
    logServer(*engine, QStringLiteral("b2"));
    engine->runPass();
    EXPECT_EQ(readAll(store).size(), 640 * 3);
    EXPECT_EQ(identityOf(store), second);
    EXPECT_EQ(values(storeRecords(store)),
              (QStringList{QStringLiteral("b1"), QStringLiteral("b2")}));
}

// An append a crash cut short: a last image not whole, or whole but half written. The records
// before it load, the cut one is dropped with a record saying so, and the next append overwrites
// the cut end.
TEST(LogJournal, ATornEndIsDroppedWithARecordSayingSoAndOverwrittenByTheNextAppend) {
    struct Case {
        const char* name;
        qint64 cut;      // bytes taken off the end
        qint64 zeroedAt; // bytes zeroed from there on in the last image, -1: none
        qint64 dropped;
    };
    const Case cases[] = {{"last image cut", 300, -1, 340},
                          {"last image half written", 0, 100, 640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempEngine engine;
        const QString store = storeThreeWhileTheServerIsDown(engine);
        engine.engine.reset();
        {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            if (c.cut > 0) {
                ASSERT_TRUE(file.resize(file.size() - c.cut));
            }
            if (c.zeroedAt >= 0) {
                ASSERT_TRUE(file.seek(640 * 3 + c.zeroedAt));
                file.write(QByteArray(300, '\0'));
            }
        }

        auto restarted = engine.sibling();
        QStringList errors;
        restarted->setOnInternalError([&errors](TLog* log) { errors.append(log->LastError()); });
        restarted->readIni();
        restarted->setServers({serverAt(zuna::test::unusedLocalPort())});
        restarted->Open();
        EXPECT_EQ(values(restarted->sendItems()), numbered(QStringLiteral("a"), 1, 2));
        const QString problem =
            QStringLiteral("incomplete record at the end of %1 dropped (%2 bytes)")
                .arg(store)
                .arg(c.dropped);
        EXPECT_EQ(errors, QStringList{QStringLiteral("loadItems : ") + problem});
        EXPECT_EQ(
            values(restarted->pendingItems()),
            QStringList{QStringLiteral("Fichier des enregistrements en attente : ") + problem});

        logServer(*restarted, QStringLiteral("b1"));
        restarted->runPass();
        EXPECT_EQ(readAll(store).size(), 640 * 5);
        EXPECT_EQ(
            values(storeRecords(store)),
            (QStringList{QStringLiteral("a1"), QStringLiteral("a2"),
                         QStringLiteral("Fichier des enregistrements en attente : ") + problem,
                         QStringLiteral("b1")}));
        // The record saying so reached the day's file too.
        EXPECT_TRUE(readAll(restarted->currentLogFilePath()).contains("incomplete record"));
    }
}

// A store that another program changed between two passes (bytes added at its end, or records
// taken away): the next pass does not append to a file it does not know, which could cut or
// misplace what is there, but writes it anew from the records in memory.
TEST(LogJournal, AStoreChangedByAnotherProgramIsWrittenAnewFromMemory) {
    const struct {
        const char* name;
        std::function<void(QFile&)> change;
    } cases[] = {
        {"bytes added",
         [](QFile& file) {
             file.write(QByteArray(1000, 'x'));
         }},
        {"records taken away",
         [](QFile& file) {
             ASSERT_TRUE(file.resize(640 * 2));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempEngine engine;
        const QString store = storeThreeWhileTheServerIsDown(engine);
        {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::Append));
            c.change(file);
        }
        logServer(*engine, QStringLiteral("a4"));
        engine->runPass();
        EXPECT_EQ(values(storeRecords(store)), numbered(QStringLiteral("a"), 1, 4));
        EXPECT_EQ(readAll(store).size(), 640 * 5);
        EXPECT_FALSE(engine->writeHealth().problem(TWriteTarget::Store));
    }
}

// A store file that cannot be written (immutable, which holds for root too): the failure is
// reported at each pass, the records wait in memory, and the first pass that can writes them,
// with or without new records.
TEST(LogJournal, AStoreThatCannotBeWrittenKeepsItsRecordsAndWritesThemOnceItCan) {
    TempEngine engine;
    useServers(engine, {serverAt(zuna::test::unusedLocalPort())});
    QStringList errors;
    engine->setOnInternalError([&errors](TLog* log) { errors.append(log->LastError()); });
    engine->Open();
    const QString store = engine->StorageFileName();
    logServer(*engine, QStringLiteral("a1"));
    engine->runPass();
    EXPECT_FALSE(engine->writeHealth().problem(TWriteTarget::Store));

    {
        ImmutableFile unwritable(store);
        ASSERT_TRUE(unwritable.held()) << "chattr cannot make the store unwritable here";
        logServer(*engine, QStringLiteral("a2"));
        errors.clear();
        engine->runPass();
        engine->runPass();
        EXPECT_EQ(errors.filter(QStringLiteral("StoreItems : ")).size(), 2)
            << errors.join(QLatin1Char('|')).toStdString();
        const std::optional<TWriteProblem> problem =
            engine->writeHealth().problem(TWriteTarget::Store);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->path, store);
        EXPECT_EQ(values(storeRecords(store)), QStringList{QStringLiteral("a1")});
        EXPECT_EQ(values(engine->sendItems()),
                  (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
    }
    engine->runPass();
    EXPECT_EQ(values(storeRecords(store)),
              (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
    EXPECT_FALSE(engine->writeHealth().problem(TWriteTarget::Store));
}

// A folder that refuses new files (immutable, which holds for root too) while the store itself
// can be written: the compaction cannot make its new file, so the records go on being appended,
// the failure is reported, and the compaction follows once the folder allows it.
TEST(LogJournal, AFolderRefusingNewFilesDelaysTheCompactionButNotTheRecords) {
    ManualClock clock(encodeDateTime(2026, 6, 1, 8, 0, 0));
    ScopedClock scoped(clock);
    LogPeer peer;
    TempEngine engine;
    useServers(engine, {serverAt(peer.port())});
    engine->setStoreCompactionBytes(640 * 4);
    engine->setLogFileName(engine.path(QStringLiteral("{%DATE}.log")));
    engine->Open();
    const QString store = engine->StorageFileName();
    for (const QString& value : numbered(QStringLiteral("a"), 1, 4))
        logServer(*engine, value);
    clock.advanceMs(10);
    engine->runPass();
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_EQ(receivedValues(peer).size(), 4);
    peer.setReply({});
    engine->setReadTimeoutMs(100);

    QStringList errors;
    engine->setOnInternalError([&errors](TLog* log) { errors.append(log->LastError()); });
    {
        ImmutableFile folder(engine.dir.path());
        ASSERT_TRUE(folder.held()) << "chattr cannot make the folder refuse new files here";
        clock.advanceMs(1100);
        logServer(*engine, QStringLiteral("b1"));
        engine->runPass();
        EXPECT_EQ(values(storeRecords(store)), QStringList{QStringLiteral("b1")});
        EXPECT_EQ(readAll(store).size(), 640 * 7); // a1 to a4, b1 and the mark
        EXPECT_FALSE(errors.filter(QStringLiteral("StoreItems : compaction: ")).isEmpty())
            << errors.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(engine->writeHealth().problem(TWriteTarget::Store));
    }
    // The next pass compacts, new records or not.
    engine->runPass();
    EXPECT_EQ(readAll(store).size(), 640 * 2);
    EXPECT_EQ(values(storeRecords(store)), QStringList{QStringLiteral("b1")});
    EXPECT_FALSE(engine->writeHealth().problem(TWriteTarget::Store));
}

// The program stops while the log server takes the connection and never answers: the records
// waiting are in the store before the stop sends anything, the attempt under way is given up and
// the stop ends within its bound (the final send delay) instead of the server's 30 seconds, and
// the next start delivers each record once.
TEST(LogJournal, AStopWhileTheServerHangsStoresFirstEndsInTimeAndLosesNothing) {
    LogPeer hanging(QByteArray{});
    TempEngine engine(true);
    useServers(engine, {serverAt(hanging.port())});
    engine->setSendOnClose(true);
    engine->setFinalSendDelay(2);
    engine->Open();
    const QString store = engine->StorageFileName();
    const QStringList waiting = numbered(QStringLiteral("w"), 1, 5);
    // The pass's attempt waits for the server's reply (30 s): the next records wait behind it.
    logServer(*engine, QStringLiteral("first"));
    ASSERT_TRUE(waitFor([&] { return hanging.connections() >= 1; }));
    for (const QString& value : waiting)
        logServer(*engine, value);

    QElapsedTimer stopping;
    stopping.start();
    std::thread stop([&engine] { engine.engine.reset(); });
    // The stop's own attempt: by then every record is in the store.
    const bool attempted = waitFor([&] { return hanging.connections() >= 2; }, 20000, 2);
    const QStringList storedWhileSending = values(storeRecords(store));
    stop.join();
    const qint64 stopMs = stopping.elapsed();
    ASSERT_TRUE(attempted);
    EXPECT_EQ(storedWhileSending, QStringList{QStringLiteral("first")} + waiting);
    // The final send delay and a margin for the last steps, far below the server's 30 seconds.
    EXPECT_LT(stopMs, 2000 + 3000);

    LogPeer taking;
    auto next = engine.sibling();
    next->readIni();
    next->setServers({serverAt(taking.port())});
    next->Open();
    ASSERT_TRUE(waitFor([&next] {
        next->runPass();
        return next->sendItems().isEmpty();
    }));
    next.reset();
    ASSERT_TRUE(taking.waitForRequests(1));
    auto third = engine.sibling();
    third->readIni();
    third->setServers({serverAt(taking.port())});
    third->Open();
    EXPECT_TRUE(third->sendItems().isEmpty());
    third.reset();
    EXPECT_EQ(receivedValues(taking), QStringList{QStringLiteral("first")} + waiting);
}

// A server that takes the connection and never answers holds the pass's attempt for the reply's
// 30 seconds: the records logged meanwhile are in the store within a second or two, while the
// attempt still waits, so that a program killed then loses none of them.
TEST(LogJournal, RecordsLoggedWhileAnAttemptWaitsForTheServerAreStoredMeanwhile) {
    LogPeer hanging(QByteArray{});
    TempEngine engine(true);
    useServers(engine, {serverAt(hanging.port())});
    engine->setSendOnClose(false);
    engine->Open();
    const QString store = engine->StorageFileName();
    logServer(*engine, QStringLiteral("first"));
    ASSERT_TRUE(waitFor([&] { return hanging.connections() >= 1; }));
    const QStringList later = numbered(QStringLiteral("w"), 1, 4);
    for (const QString& value : later)
        logServer(*engine, value);

    const QStringList expected = QStringList{QStringLiteral("first")} + later;
    const bool stored = waitFor([&] { return values(storeRecords(store)) == expected; }, 8000, 20);
    EXPECT_TRUE(stored) << values(storeRecords(store)).join(QLatin1Char(' ')).toStdString();
    // Still the first attempt, far from its end.
    EXPECT_EQ(hanging.connections(), 1);
}

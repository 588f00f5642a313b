// The engine's steps and inspection copies called on the thread that created the engine while
// the engine thread waits for that very thread to run a synchronised handler (OnLog or
// OnInternalError): every call must return. Each scenario runs in a child process with an alarm,
// so that a call that never returns fails the test instead of hanging the test program; the
// child says on its standard error which call it was in.
#include "LogTestSupport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace zuna;
using zuna::test::TempEngine;
using zuna::test::useServers;

namespace {

// Seconds a call, with the wait for the handler before it, may take in the child.
constexpr unsigned kCallAlarmSeconds = 15;

struct Call {
    const char* name;
    std::function<void(TLog&)> run;
};

const std::vector<Call>& everyCall() {
    static const std::vector<Call> calls = {
        {"pendingItems",
         [](TLog& log) {
             (void)log.pendingItems();
         }},
        {"fileItems",
         [](TLog& log) {
             (void)log.fileItems();
         }},
        {"sendItems",
         [](TLog& log) {
             (void)log.sendItems();
         }},
        {"getNewItems",
         [](TLog& log) {
             log.getNewItems();
         }},
        {"LogToFile",
         [](TLog& log) {
             log.LogToFile();
         }},
        {"storeItems",
         [](TLog& log) {
             log.storeItems();
         }},
        {"loadItems",
         [](TLog& log) {
             log.loadItems();
         }},
        {"purgeSentItems",
         [](TLog& log) {
             log.purgeSentItems();
         }},
        {"sendPendingItems",
         [](TLog& log) {
             (void)log.sendPendingItems();
         }},
        {"cleanupLogFiles",
         [](TLog& log) {
             log.cleanupLogFiles();
         }},
        {"runPass",
         [](TLog& log) {
             log.runPass();
         }},
    };
    return calls;
}

[[noreturn]] void quit(int code, const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::fflush(stderr);
    std::_Exit(code);
}

// Runs this thread's queued calls (the synchronised handlers), at least once, so that a call
// queued before is run, then until `done`, for at most 10 s.
template <typename F>
bool serveUntil(F done) {
    const QDeadlineTimer deadline(10000);
    do {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (!done());
    return true;
}

// Waits without running this thread's queued calls, for at most 10 s.
template <typename F>
bool waitWithoutServing(F done) {
    return zuna::test::waitFor(done, 10000, 2);
}

// Before each call, `arm` brings the engine thread to a handler call that waits for this
// thread; after it, `served` runs the handler calls still queued.
void callEach(TempEngine& engine, const std::function<bool()>& arm,
              const std::function<bool()>& served) {
    for (const Call& call : everyCall()) {
        ::alarm(kCallAlarmSeconds);
        if (!arm())
            quit(3, call.name);
        std::fprintf(stderr, "calling %s while a handler waits\n", call.name);
        std::fflush(stderr);
        call.run(*engine);
        std::fprintf(stderr, "returned from %s\n", call.name);
        if (!serveUntil(served))
            quit(4, "the handler was not served");
    }
    ::alarm(0);
}

[[noreturn]] void endWell(TempEngine& engine) {
    ::alarm(kCallAlarmSeconds);
    engine.engine.reset(); // serves the handlers of the shutdown sequence
    engine.dir.remove();
    quit(0, "every call returned");
}

// OnLog waits: a record was taken by the engine thread, whose pass now waits for this thread.
[[noreturn]] void whileOnLogWaits() {
    TempEngine engine(true);
    useServers(engine, {});
    engine->setSynchronized(true);
    std::atomic<int> handled{0};
    engine->setOnLog([&handled](TLog*, const TLogItem&) { ++handled; });
    engine->Open();
    int logged = 0;
    callEach(
        engine,
        [&] {
            engine->Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"),
                        QString::number(++logged), logInfo, true, 0, ltBoth);
            return waitWithoutServing([&] { return engine->pendingItems().isEmpty(); });
        },
        [&] { return handled.load() >= logged; });
    endWell(engine);
}

// OnInternalError waits: the engine thread's pass could not write the day's file. Before each
// call the file is moved under another plain file, so that the report naming it can only be the
// engine thread's, made after the move.
[[noreturn]] void whileAFileErrorWaits() {
    TempEngine engine(true);
    useServers(engine, {});
    engine->setSynchronized(true);
    std::atomic<int> handled{0};
    engine->setOnInternalError([&handled](TLog*) { ++handled; });
    int blockers = 0;
    // The day's file under a plain file from the start: the engine thread can never write the
    // record's line, which waits from pass to pass (written before the first move, it would
    // leave no line for a report).
    const auto blockTheFile = [&] {
        const QString blocker = engine.path(QStringLiteral("blocker%1").arg(++blockers));
        QFile file(blocker);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        engine->setLogFileName(blocker + QStringLiteral("/log_{%DATE}.log"));
        return blocker;
    };
    if (blockTheFile().isEmpty())
        quit(3, "no blocking file");
    engine->Open();
    engine->Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"),
                QStringLiteral("for the file"), logInfo, true, 0, ltLocal);
    int served = 0;
    callEach(
        engine,
        [&] {
            const QString blocker = blockTheFile();
            if (blocker.isEmpty())
                return false;
            const QString report =
                QStringLiteral("LogToFile : cannot create the folder ") + blocker;
            return waitWithoutServing([&] { return engine->LastError() == report; });
        },
        [&] {
            if (handled.load() <= served)
                return false;
            served = handled.load();
            return true;
        });
    endWell(engine);
}

// OnInternalError waits: the engine thread could not reach the log server. The same report
// waits through the inspection copies; the step after them serves it.
[[noreturn]] void whileASendErrorWaits() {
    TempEngine engine(true);
    useServers(engine, {{QStringLiteral("logs"), QStringLiteral("127.0.0.1"),
                         zuna::test::unusedLocalPort()}});
    engine->setSynchronized(true);
    std::atomic<int> handled{0};
    engine->setOnInternalError([&handled](TLog*) { ++handled; });
    engine->Open();
    engine->Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Status"),
                QStringLiteral("for the server"), logInfo, true, 0, ltServer);
    ::alarm(kCallAlarmSeconds);
    if (!waitWithoutServing([&engine] {
            return engine->LastError().startsWith(QStringLiteral("sendBufferToServer : Connect"));
        }))
        quit(3, "no send error");
    for (const char* name : {"pendingItems", "fileItems", "sendItems", "sendPendingItems"}) {
        for (const Call& call : everyCall()) {
            if (qstrcmp(call.name, name) != 0)
                continue;
            std::fprintf(stderr, "calling %s while a handler waits\n", call.name);
            std::fflush(stderr);
            call.run(*engine);
            std::fprintf(stderr, "returned from %s\n", call.name);
        }
    }
    if (handled.load() < 1)
        quit(4, "the step did not serve the waiting report");
    endWell(engine);
}

} // namespace

TEST(LogSteps, CallsOfTheCreatingThreadReturnWhileOnLogWaitsForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(whileOnLogWaits(), ::testing::ExitedWithCode(0), "every call returned");
}

TEST(LogSteps, CallsOfTheCreatingThreadReturnWhileAFileErrorReportWaitsForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(whileAFileErrorWaits(), ::testing::ExitedWithCode(0), "every call returned");
}

TEST(LogSteps, CallsOfTheCreatingThreadReturnWhileASendErrorReportWaitsForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(whileASendErrorWaits(), ::testing::ExitedWithCode(0), "every call returned");
}

// The pattern of the monitors' passes: collection on the pass's thread into a plain result,
// display on the main thread while the pass waits, completion on the main thread after it, the
// pass freed; and the program's stop while passes are in flight.
#include "TestEnv.h"
#include "TestLogEngine.h"

#include "core/PassThread.h"
#include "core/PlainBoard.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>

using namespace zuna;
using zuna::test::waitFor;

namespace {

// What a pass saw, shared with the test so that it outlives the pass.
struct Trace {
    std::atomic<QThread*> collectedOn{nullptr};
    std::atomic<QThread*> displayedOn{nullptr};
    std::atomic<int> displays{0};
    std::atomic<bool> freed{false};
    std::atomic<bool> collectionEnded{false};
};

// A made-up monitor: counts to a number while collecting, then shows it on a tile.
class CountingPass : public TPassThread {
public:
    CountingPass(std::shared_ptr<Trace> trace, TBoard& board, int count, int slowMs = 0,
                 bool heedsStop = true)
        : m_trace(std::move(trace))
        , m_board(board)
        , m_count(count)
        , m_slowMs(slowMs)
        , m_heedsStop(heedsStop) {}
    ~CountingPass() override { m_trace->freed = true; }

    // The pass's result: a plain value.
    int result() const { return m_result; }

    void Execute() override {
        m_trace->collectedOn = QThread::currentThread();
        QElapsedTimer slow;
        slow.start();
        while (slow.elapsed() < m_slowMs && !(m_heedsStop && stopRequested()))
            QThread::msleep(5);
        for (int i = 0; i < m_count; ++i)
            ++m_result;
        m_trace->collectionEnded = true;
    }
    void Display() override {
        m_trace->displayedOn = QThread::currentThread();
        ++m_trace->displays;
        m_board.setDetail(tileDisques, QString::number(m_result));
    }

private:
    std::shared_ptr<Trace> m_trace;
    TBoard& m_board;
    int m_count;
    int m_slowMs;
    bool m_heedsStop;
    int m_result = 0;
};

// A made-up monitor whose step lets an error escape, as a fault of the launcher would.
class FailingPass : public TPassThread {
public:
    enum class Fails { Collecting, Showing, CollectingWithoutStdException };
    FailingPass(Fails fails, std::atomic<int>& displays)
        : m_fails(fails)
        , m_displays(displays) {}

    void Execute() override {
        if (m_fails == Fails::Collecting)
            throw std::runtime_error("lecture impossible");
        if (m_fails == Fails::CollectingWithoutStdException)
            throw 42;
    }
    void Display() override {
        ++m_displays;
        if (m_fails == Fails::Showing)
            throw std::logic_error("tuile absente");
    }

private:
    Fails m_fails;
    std::atomic<int>& m_displays;
};

} // namespace

TEST(PassPattern, WhatEscapesAStepIsLoggedAndThePassStillShowsAndReports) {
    struct Case {
        FailingPass::Fails fails;
        const char* key;
        const char* value;
        int displays;
    };
    const Case cases[] = {
        {FailingPass::Fails::Collecting, "Execute", "Erreur non traitée : lecture impossible", 1},
        {FailingPass::Fails::CollectingWithoutStdException, "Execute",
         "Erreur non traitée : exception inconnue", 1},
        {FailingPass::Fails::Showing, "Display", "Erreur non traitée : tuile absente", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        test::TestLogEngine log;
        log.engine().Open();
        TPassSet passes;
        std::atomic<int> displays{0};
        bool completed = false;
        ASSERT_TRUE(passes.start(new FailingPass(c.fails, displays), [&] { completed = true; }));
        ASSERT_TRUE(waitFor([&] { return completed; }, 10000));
        EXPECT_EQ(displays.load(), c.displays);
        const QList<TLogItem> records = log.engine().pendingItems();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(QString::fromLatin1(records.first().mdl.bytes()), QStringLiteral("TPassThread"));
        EXPECT_EQ(QString::fromLatin1(records.first().key.bytes()), QLatin1String(c.key));
        EXPECT_EQ(fromCp1252(records.first().val.bytes()), QString::fromUtf8(c.value));
        EXPECT_EQ(records.first().lvl, logError);
    }
}

TEST(PassPattern, ACollectionIsAPlainValueATestReadsWithoutAThread) {
    TPlainBoard board;
    auto trace = std::make_shared<Trace>();
    CountingPass pass(trace, board, 42);
    pass.Execute();
    EXPECT_EQ(pass.result(), 42);
    EXPECT_EQ(board.detail(tileDisques), QString()) << "collecting touches no tile";
    pass.Display();
    EXPECT_EQ(board.detail(tileDisques), QStringLiteral("42"));
}

TEST(PassPattern, CollectsOnItsThreadShowsOnTheMainThreadThenCompletesAndIsFreed) {
    TPlainBoard board;
    TPassSet passes;
    auto trace = std::make_shared<Trace>();
    QString detailAtCompletion;
    QThread* completedOn = nullptr;
    ASSERT_TRUE(passes.start(new CountingPass(trace, board, 7, 50), [&] {
        completedOn = QThread::currentThread();
        detailAtCompletion = board.detail(tileDisques);
    }));
    EXPECT_EQ(passes.running(), 1);
    ASSERT_TRUE(waitFor([&] { return completedOn != nullptr; }, 10000));
    EXPECT_NE(trace->collectedOn.load(), QThread::currentThread());
    EXPECT_EQ(trace->displayedOn.load(), QThread::currentThread());
    EXPECT_EQ(completedOn, QThread::currentThread());
    // The completion sees what the display step showed.
    EXPECT_EQ(detailAtCompletion, QStringLiteral("7"));
    EXPECT_TRUE(trace->freed);
    EXPECT_EQ(passes.running(), 0);
}

TEST(PassPattern, PassesThatOverlapEachReportOnce) {
    TPlainBoard board;
    TPassSet passes;
    int completions = 0;
    std::vector<std::shared_ptr<Trace>> traces;
    for (int i = 0; i < 5; ++i) {
        traces.push_back(std::make_shared<Trace>());
        passes.start(new CountingPass(traces.back(), board, i, 20 * (5 - i)),
                     [&] { ++completions; });
    }
    ASSERT_TRUE(waitFor([&] { return completions == 5; }, 10000));
    for (const auto& trace : traces) {
        EXPECT_EQ(trace->displays.load(), 1);
        EXPECT_TRUE(trace->freed);
    }
}

TEST(PassPattern, TheStopEndsASlowPassWithoutItsDisplayOrCompletion) {
    TPlainBoard board;
    TPassSet passes;
    auto trace = std::make_shared<Trace>();
    bool completed = false;
    passes.start(new CountingPass(trace, board, 1, 60000), [&] { completed = true; });
    QThread::msleep(50); // in the middle of its collection
    QElapsedTimer stop;
    stop.start();
    EXPECT_TRUE(passes.stopAll(5000));
    EXPECT_LT(stop.elapsed(), 5000);
    EXPECT_TRUE(trace->collectionEnded);
    EXPECT_EQ(trace->displays.load(), 0);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(trace->freed);
    // Nothing starts once the stop has begun.
    auto late = std::make_shared<Trace>();
    EXPECT_FALSE(passes.start(new CountingPass(late, board, 1), [&] { completed = true; }));
    EXPECT_TRUE(late->freed);
}

TEST(PassPattern, APassWaitingForItsDisplayDuringTheStopIsNotStuck) {
    TPlainBoard board;
    TPassSet passes;
    auto trace = std::make_shared<Trace>();
    passes.start(new CountingPass(trace, board, 3), [] {});
    // The main thread does not turn its loop: the pass collects and waits for its display.
    ASSERT_TRUE(waitFor([&] { return trace->collectionEnded.load(); }, 10000));
    QThread::msleep(50);
    EXPECT_TRUE(passes.stopAll(5000));
    EXPECT_TRUE(trace->freed);
}

TEST(PassPattern, APassStuckBeyondTheStopIsLeftToEndOnItsOwn) {
    TPlainBoard board;
    auto trace = std::make_shared<Trace>();
    {
        TPassSet passes;
        // A collection that does not look at the stop (a read that does not return).
        passes.start(new CountingPass(trace, board, 1, 1500, false), [] {});
        QElapsedTimer stop;
        stop.start();
        EXPECT_FALSE(passes.stopAll(200));
        EXPECT_LT(stop.elapsed(), 1500);
    }
    // The set is gone; the pass ends later without showing anything or touching the set.
    ASSERT_TRUE(waitFor([&] { return trace->collectionEnded.load(); }, 10000));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(trace->displays.load(), 0);
}

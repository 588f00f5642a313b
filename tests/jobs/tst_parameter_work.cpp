// The jobs' writes into the base's parameters, each on a thread of its own, their outcome taken
// in a later event of the main thread: the outcome of a piece of work that ends, the bound of one
// that does not (never read as the program's stop, whatever the timer's precision), and the
// program's stop, told explicitly, cutting a report once instead of making each of its writes
// wait again.
#include "JobsFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace zuna;
using namespace zuna::test;

namespace {

// A piece of work that waits until released, as one waiting in the database client does.
struct Blocked {
    std::shared_ptr<std::atomic_bool> released = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_int> started = std::make_shared<std::atomic_int>(0);

    std::function<TUpdateOutcome()> work() const {
        return [released = released, started = started] {
            ++*started;
            while (!released->load())
                QThread::msleep(5);
            return TUpdateOutcome{false, QString(), true};
        };
    }
};

// Where a piece's outcome lands.
struct Outcome {
    std::optional<TUpdateOutcome> value;
    TParameterWork::TDone done() {
        return [this](const TUpdateOutcome& outcome) {
            value = outcome;
        };
    }
};

const QString kInterrupted = QStringLiteral("écriture interrompue par l'arrêt du Launcher");

} // namespace

TEST(ParameterWork, TheOutcomeComesInALaterEvent) {
    TParameterWork work;
    Outcome ended;
    work.start(
        [] {
            return TUpdateOutcome{true, QStringLiteral("refusé"), true};
        },
        10000, ended.done());
    // Never within the call: the caller's step has ended first.
    EXPECT_FALSE(ended.value);
    EXPECT_EQ(work.pending(), 1);
    ASSERT_TRUE(waitFor([&] { return ended.value.has_value(); }));
    EXPECT_TRUE(ended.value->failed);
    EXPECT_EQ(ended.value->error, QStringLiteral("refusé"));
    EXPECT_TRUE(ended.value->answer);
    EXPECT_EQ(work.pending(), 0);
    EXPECT_TRUE(work.stopAll(QDeadlineTimer(10000)));
}

// Work that does not end within its bound fails past it and is left to end by itself. The bound
// (2 s) starts just after a whole second of the monotonic clock, where a coarse timer would be
// rounded to that second and end 40 to 60 ms early: the bound is still a bound, never the
// program's stop, and the writes that follow still run.
TEST(ParameterWork, TheBoundEndsWorkThatDoesNotAndIsNeverTakenForTheStop) {
    for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count() %
                        1000;
        if (ms >= 40 && ms < 60)
            break;
        QThread::usleep(500);
    }
    TParameterWork work;
    Blocked blocked;
    Outcome late;
    work.start(blocked.work(), 2000, late.done());
    ASSERT_TRUE(waitFor([&] { return late.value.has_value(); }, 10000));
    EXPECT_TRUE(late.value->failed);
    EXPECT_EQ(late.value->error,
              QStringLiteral("pas de réponse de la base de données dans les 2 s"));
    EXPECT_FALSE(late.value->answer);
    EXPECT_FALSE(work.stopping());
    Outcome next;
    work.start([] { return TUpdateOutcome{}; }, 10000, next.done());
    ASSERT_TRUE(waitFor([&] { return next.value.has_value(); }));
    EXPECT_FALSE(next.value->failed);

    // The late one's own end, when it comes, changes nothing.
    blocked.released->store(true);
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(late.value->error,
              QStringLiteral("pas de réponse de la base de données dans les 2 s"));
    EXPECT_TRUE(work.stopAll(QDeadlineTimer(10000)));
    EXPECT_EQ(blocked.started->load(), 1);
}

TEST(ParameterWork, TheStopCutsThePiecesInFlightAndNoFurtherWorkStarts) {
    TParameterWork work;
    Blocked blocked;
    Outcome cut;
    work.start(blocked.work(), 30000, cut.done());
    ASSERT_TRUE(waitFor([&] { return blocked.started->load() == 1; }));
    // The stop is told: the piece in flight counts as cut at once.
    work.requestStop();
    ASSERT_TRUE(cut.value);
    EXPECT_TRUE(cut.value->failed);
    EXPECT_EQ(cut.value->error, kInterrupted);
    EXPECT_TRUE(work.stopping());
    EXPECT_EQ(work.pending(), 0);

    // The report's next writes come back at once, without a thread.
    Blocked next;
    Outcome refused;
    work.start(next.work(), 30000, refused.done());
    ASSERT_TRUE(refused.value);
    EXPECT_EQ(refused.value->error, kInterrupted);
    QThread::msleep(100);
    EXPECT_EQ(next.started->load(), 0);

    // The one in flight is still running: the process's end takes it.
    EXPECT_FALSE(work.stopAll(QDeadlineTimer(100)));
    blocked.released->store(true);
    EXPECT_TRUE(work.stopAll(QDeadlineTimer(10000)));
}

// What escapes the handling of an outcome is logged, never let into the event loop.
TEST(ParameterWork, WhatEscapesTheHandlingOfAnOutcomeIsLogged) {
    TestLogEngine log;
    log.engine().setFileLogLevel(logTrace);
    log.engine().Open();
    TParameterWork work;
    bool handled = false;
    work.start([] { return TUpdateOutcome{}; }, 10000,
               [&handled](const TUpdateOutcome&) {
                   handled = true;
                   throw std::runtime_error("étape en échec");
               });
    ASSERT_TRUE(waitFor([&] { return handled; }));
    bool logged = false;
    for (const TLogItem& item : log.engine().pendingItems())
        logged = logged || (fromCp1252(item.hasData() ? item.data : item.val.bytes()) ==
                                QStringLiteral("CallBackThreadWMIError : étape en échec") &&
                            item.lvl == logError);
    EXPECT_TRUE(logged);
    EXPECT_TRUE(work.stopAll(QDeadlineTimer(10000)));
}

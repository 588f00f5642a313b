// The jobs' writes into the base's parameters, each on a thread of its own: the outcome of a
// piece of work that ends, the bound of one that does not, and the program's stop cutting a
// report once instead of making each of its writes wait again.
#include "JobsFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <memory>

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

const QString kInterrupted = QStringLiteral("écriture interrompue par l'arrêt du Launcher");

} // namespace

TEST(ParameterWork, TheOutcomeOfWorkThatEndsAndTheBoundOfWorkThatDoesNot) {
    TParameterWork work;
    const TUpdateOutcome ended = work.run(
        [] {
            return TUpdateOutcome{true, QStringLiteral("refusé"), true};
        },
        10000);
    EXPECT_TRUE(ended.failed);
    EXPECT_EQ(ended.error, QStringLiteral("refusé"));
    EXPECT_TRUE(ended.answer);

    Blocked blocked;
    const TUpdateOutcome late = work.run(blocked.work(), 200);
    EXPECT_TRUE(late.failed);
    EXPECT_EQ(late.error, QStringLiteral("pas de réponse de la base de données dans les 0.2 s"));
    EXPECT_FALSE(late.answer);
    // A late piece is not a stop: the next one runs.
    EXPECT_FALSE(work.stopping());
    EXPECT_FALSE(work.run([] { return TUpdateOutcome{}; }, 10000).failed);

    // At the stop the late one is still waited for, up to the stop's own bound.
    EXPECT_FALSE(work.stopAll(QDeadlineTimer(100)));
    blocked.released->store(true);
    EXPECT_TRUE(work.stopAll(QDeadlineTimer(10000)));
    EXPECT_EQ(blocked.started->load(), 1);
}

TEST(ParameterWork, TheStopEndsTheWaitAndNoFurtherWorkStarts) {
    TParameterWork work;
    Blocked blocked;
    const ProgramStopAfter stop(200);
    const TUpdateOutcome cut = work.run(blocked.work(), 30000);
    EXPECT_TRUE(cut.failed);
    EXPECT_EQ(cut.error, kInterrupted);
    EXPECT_TRUE(work.stopping());

    // The report's next writes come back at once, without a thread.
    Blocked next;
    const TUpdateOutcome refused = work.run(next.work(), 30000);
    EXPECT_EQ(refused.error, kInterrupted);
    QThread::msleep(100);
    EXPECT_EQ(next.started->load(), 0);

    // The one in flight is still running: the process's end takes it.
    EXPECT_FALSE(work.stopAll(QDeadlineTimer(100)));
    blocked.released->store(true);
    EXPECT_TRUE(work.stopAll(QDeadlineTimer(10000)));
}

// Crash safety of the pending-record store, on a real process killed at random moments: while
// it appends (the log server refuses everything, as in a long outage) and while it marks what
// was delivered and compacts the store (a server takes every batch, with a small compaction
// threshold). bench_logstore --crash runs the same for hundreds of kills.
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>

using namespace zuna;

namespace {

// The numbers after the last line of `output` that starts with `word`: "pass 120 waiting 81".
QList<qint64> lastNumbers(const QByteArray& output, const QByteArray& word) {
    QList<qint64> numbers;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith(word + ' '))
            continue;
        numbers.clear();
        for (const QByteArray& piece : line.split(' ')) {
            bool ok = false;
            const qint64 n = piece.toLongLong(&ok);
            if (ok)
                numbers.append(n);
        }
    }
    return numbers;
}

struct Mode {
    const char* name;
    QStringList arguments;
    int rounds;
};

} // namespace

TEST(LogStoreCrash, AKilledWriterNeverLosesAStoredRecordNorReadsATornOne) {
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    const Mode modes[] = {
        {"server refusing", {QStringLiteral("refuse")}, 15},
        {"server taking every batch",
         {QStringLiteral("deliver"), QStringLiteral("10"), QStringLiteral("16384")},
         20},
    };
    int tornEnds = 0;
    int interruptedCompactions = 0;
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        QTemporaryDir dir;
        const QString store = QDir(dir.path()).filePath(QStringLiteral("crasher.log.tmp"));
        qint64 newest = 0;    // the newest record the store held after the previous kill
        qint64 firstHeld = 1; // and the first one
        int passesSeen = 0;
        for (int round = 0; round < mode.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            QProcess writer;
            writer.setProcessChannelMode(QProcess::SeparateChannels);
            writer.start(QStringLiteral(ZUNA_LOG_CRASHER_EXE),
                         QStringList{dir.path()} + mode.arguments);
            ASSERT_TRUE(writer.waitForStarted(10000));
            QByteArray output;
            QDeadlineTimer started(20000);
            while (!output.contains('\n') && !started.hasExpired() &&
                   writer.state() == QProcess::Running) {
                writer.waitForReadyRead(100);
                output += writer.readAllStandardOutput();
            }
            // The writer took up every record the store held.
            ASSERT_EQ(lastNumbers(output, "loaded"), QList<qint64>{newest}) << output.toStdString();

            // Let it write for a while, then kill it without warning.
            QDeadlineTimer runFor(static_cast<qint64>(random.bounded(20, 400)));
            while (!runFor.hasExpired()) {
                writer.waitForReadyRead(
                    static_cast<int>(std::max<qint64>(1, runFor.remainingTime())));
                output += writer.readAllStandardOutput();
            }
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            ASSERT_TRUE(writer.waitForFinished(10000));
            output += writer.readAllStandardOutput();
            passesSeen += static_cast<int>(output.count("pass "));
            const QList<qint64> pass = lastNumbers(output, "pass");
            // Stored: every record up to the last completed pass; delivered: every one before the
            // first still waiting then.
            const qint64 stored = pass.isEmpty() ? newest : pass.at(0);
            const qint64 waitingFrom = pass.isEmpty() ? firstHeld : pass.at(1);
            interruptedCompactions +=
                QDir(dir.path())
                        .entryList({QStringLiteral("crasher.log.tmp.new-*")}, QDir::Files)
                        .isEmpty()
                    ? 0
                    : 1;

            // Read by an engine: whole records only, in order, without a gap.
            TLog reader;
            reader.setConfigFileName(QDir(dir.path()).filePath(QStringLiteral("none.ini")));
            reader.setStorageFileName(store);
            reader.setLogFileName(QDir(dir.path()).filePath(QStringLiteral("reader/{%DATE}.log")));
            reader.setAutoRun(false);
            reader.setSynchronized(false);
            reader.setMaxLogItems(60000);
            QStringList problems;
            reader.setOnInternalError(
                [&problems](TLog* sender) { problems.append(sender->LastError()); });
            reader.readIni();
            reader.loadItems();
            for (const QString& problem : std::as_const(problems)) {
                // Only the end of an append the kill cut short, dropped.
                EXPECT_TRUE(problem.startsWith(QStringLiteral("loadItems : incomplete record at "
                                                              "the end of ") +
                                               store))
                    << problem.toStdString();
            }
            tornEnds += problems.isEmpty() ? 0 : 1;
            qint64 first = 0;
            qint64 last = 0;
            for (const TLogItem& item : reader.sendItems()) {
                ASSERT_EQ(item.send, sendWait);
                // The engine's own record of a torn end dropped at an earlier start.
                if (item.key.bytes() == "Store") {
                    EXPECT_TRUE(item.val.bytes().startsWith("Fichier des enregistrements en "
                                                            "attente : incomplete record"));
                    continue;
                }
                ASSERT_EQ(item.key.bytes(), QByteArray("seq"));
                bool ok = false;
                const qint64 sequence = item.val.bytes().toLongLong(&ok);
                ASSERT_TRUE(ok) << item.val.bytes().toStdString();
                if (first == 0)
                    first = sequence;
                else
                    ASSERT_EQ(sequence, last + 1);
                last = sequence;
            }
            // Every record stored and not delivered is there; what is missing at the front was
            // delivered.
            if (waitingFrom <= stored) {
                EXPECT_LE(first, waitingFrom);
                EXPECT_GE(last, stored);
            }
            newest = last;
            firstHeld = first > 0 ? first : 1;
        }
        EXPECT_GT(passesSeen, mode.rounds);
        // No half-written copies are left beside the store once it was read.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  QStringList{QStringLiteral("crasher.log.tmp")});
    }
    RecordProperty("torn_ends", tornEnds);
    RecordProperty("interrupted_compactions", interruptedCompactions);
}

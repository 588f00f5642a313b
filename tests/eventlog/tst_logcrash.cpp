// Crash safety of the pending-record store, on a real process killed at random moments.
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>

using namespace zuna;
using zuna::test::readAll;
using zuna::test::storeRecords;

namespace {

// The number after the last line of `output` that starts with `word`, or -1.
qint64 lastNumber(const QByteArray& output, const QByteArray& word) {
    qint64 value = -1;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(word + ' '))
            value = line.mid(word.size() + 1).toLongLong();
    }
    return value;
}

} // namespace

TEST(LogStoreCrash, AKilledWriterAlwaysLeavesACompleteStoreWithEveryRecordOfItsLastPass) {
    QTemporaryDir dir;
    const QString store = QDir(dir.path()).filePath(QStringLiteral("crasher.log.tmp"));
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);

    qint64 verified = 0; // records the store held after the previous kill
    int passesSeen = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(QStringLiteral(ZUNA_LOG_CRASHER_EXE), {dir.path()});
        ASSERT_TRUE(writer.waitForStarted(10000));
        QByteArray output;
        QDeadlineTimer started(20000);
        while (!output.contains('\n') && !started.hasExpired() &&
               writer.state() == QProcess::Running) {
            writer.waitForReadyRead(100);
            output += writer.readAllStandardOutput();
        }
        ASSERT_EQ(lastNumber(output, "loaded"), verified) << output.toStdString();

        // Let it write for a while, then kill it without warning.
        QDeadlineTimer runFor(static_cast<qint64>(random.bounded(20, 400)));
        while (!runFor.hasExpired()) {
            writer.waitForReadyRead(static_cast<int>(std::max<qint64>(1, runFor.remainingTime())));
            output += writer.readAllStandardOutput();
        }
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        output += writer.readAllStandardOutput();
        const qint64 lastPass = std::max(lastNumber(output, "pass"), verified);
        passesSeen += static_cast<int>(output.count("pass "));

        // A complete file: whole records behind a header that names the format.
        const QByteArray bytes = readAll(store);
        ASSERT_GE(bytes.size(), TLogItem::kImageSize);
        ASSERT_EQ(bytes.size() % TLogItem::kImageSize, 0);
        const TLogItem header = TLogItem::fromImage(bytes.constData());
        EXPECT_EQ(header.app.bytes(), QByteArray("LOGFILE"));
        EXPECT_EQ(header.val.bytes(), QByteArray("4"));

        // Read whole by the engine, in order, without a gap, holding the last completed pass.
        TLog reader;
        reader.setConfigFileName(QDir(dir.path()).filePath(QStringLiteral("none.ini")));
        reader.setStorageFileName(store);
        reader.setLogFileName(QDir(dir.path()).filePath(QStringLiteral("reader/{%DATE}.log")));
        reader.setAutoRun(false);
        reader.setMaxLogItems(60000);
        reader.readIni();
        reader.loadItems();
        EXPECT_FALSE(reader.LastError().startsWith(QStringLiteral("loadItems")))
            << reader.LastError().toStdString();
        const QList<TLogItem> items = reader.sendItems();
        for (qsizetype i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i].val.bytes().toLongLong(), i + 1);
            ASSERT_EQ(items[i].send, sendWait);
        }
        EXPECT_GE(items.size(), lastPass);
        EXPECT_EQ(items.size(), storeRecords(store).size());
        verified = items.size();
    }
    EXPECT_GT(passesSeen, 30);
    // No half-written copies are left beside the store.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("crasher.log.tmp")});
}

#pragma once

// The crash test of the pending-record store, shared by the suite (tst_logcrash.cpp) and the
// benchmark (bench_logstore --crash): the store's writer (zuna-log-crasher) is started on a
// folder, killed at a random moment, and the store it leaves is read back by an engine.

#include "eventlog/uLog.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <csignal>

namespace zuna::test {

// The send list's limit of the writer and of the engine that reads its store back: a store that
// holds as many has had its oldest records cut, as the limit wants.
inline constexpr quint16 kCrasherListLimit = 60000;

// What one kill left.
struct CrashRound {
    bool started = false;
    // The writer took up every record the store held after the previous kill.
    bool tookUpTheStore = false;
    qint64 passes = 0;
    // Stored: every record up to the last pass the writer said it completed; delivered: every
    // one before the first still waiting then.
    qint64 stored = 0;
    qint64 waitingFrom = 1;
    // A compaction's temporary file was left beside the store (killed mid-compaction).
    bool compactionCut = false;
    // What the engine said when it read the store back (an append cut short: killed mid-append).
    QStringList problems;
    // The writer's records read back: the first and the last (0: none), all of them, those that
    // are not whole records of the writer in sequence, and the records stored and not delivered
    // that are missing.
    qint64 first = 0;
    qint64 last = 0;
    qint64 read = 0;
    qint64 tornRead = 0;
    qint64 storedLost = 0;
};

// The numbers of the last line of `output` that starts with `word`: "pass 120 waiting 81".
inline QList<qint64> lastNumbers(const QByteArray& output, const QByteArray& word) {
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

// Kills after kills of the writer on one folder, each run taking up the store the last one left.
class CrashSeries {
public:
    // `arguments`: the writer's, after the folder (see tests/doubles/logcrasher.cpp).
    CrashSeries(QString crasher, QString folder, QStringList arguments)
        : m_crasher(std::move(crasher))
        , m_folder(std::move(folder))
        , m_arguments(std::move(arguments)) {}

    QString store() const { return QDir(m_folder).filePath(QStringLiteral("crasher.log.tmp")); }

    // Runs the writer for 20 to 400 ms, kills it, reads the store back.
    CrashRound round(QRandomGenerator& random) {
        CrashRound r;
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(m_crasher, QStringList{m_folder} + m_arguments);
        if (!writer.waitForStarted(10000))
            return r;
        r.started = true;
        QByteArray output;
        const QDeadlineTimer started(20000);
        while (!output.contains('\n') && !started.hasExpired() &&
               writer.state() == QProcess::Running) {
            writer.waitForReadyRead(100);
            output += writer.readAllStandardOutput();
        }
        r.tookUpTheStore = lastNumbers(output, "loaded") == QList<qint64>{m_newest};
        const QDeadlineTimer runFor(static_cast<qint64>(random.bounded(20, 400)));
        while (!runFor.hasExpired()) {
            writer.waitForReadyRead(static_cast<int>(std::max<qint64>(1, runFor.remainingTime())));
            output += writer.readAllStandardOutput();
        }
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        writer.waitForFinished(10000);
        output += writer.readAllStandardOutput();
        r.passes = output.count("pass ");
        const QList<qint64> pass = lastNumbers(output, "pass");
        r.stored = pass.size() == 2 ? pass.at(0) : m_newest;
        r.waitingFrom = pass.size() == 2 ? pass.at(1) : m_firstHeld;
        r.compactionCut = !QDir(m_folder)
                               .entryList({QStringLiteral("crasher.log.tmp.new-*")}, QDir::Files)
                               .isEmpty();

        TLog reader;
        reader.setConfigFileName(QDir(m_folder).filePath(QStringLiteral("none.ini")));
        reader.setStorageFileName(store());
        reader.setLogFileName(QDir(m_folder).filePath(QStringLiteral("reader/{%DATE}.log")));
        reader.setAutoRun(false);
        reader.setSynchronized(false);
        reader.setMaxLogItems(kCrasherListLimit);
        reader.setOnInternalError([&r](TLog* log) { r.problems.append(log->LastError()); });
        reader.readIni();
        reader.loadItems();
        for (const TLogItem& item : reader.sendItems()) {
            ++r.read;
            // The engine's own record of an append cut short, dropped at an earlier start.
            if (item.key.bytes() == "Store" &&
                item.val.bytes().startsWith("Fichier des enregistrements en attente : "
                                            "incomplete record"))
                continue;
            bool ok = false;
            const qint64 sequence = item.val.bytes().toLongLong(&ok);
            if (item.key.bytes() != "seq" || item.send != sendWait || !ok ||
                (r.first > 0 && sequence != r.last + 1)) {
                ++r.tornRead;
                continue;
            }
            if (r.first == 0)
                r.first = sequence;
            r.last = sequence;
        }
        // Every record stored and not delivered must be there; what is missing at the front was
        // delivered, or cut by the limit when the store holds as many.
        const bool cutByTheLimit = r.read >= kCrasherListLimit;
        if (r.waitingFrom <= r.stored) {
            if (r.first == 0)
                r.storedLost = r.stored - r.waitingFrom + 1;
            else if (r.first > r.waitingFrom && !cutByTheLimit)
                r.storedLost = r.first - r.waitingFrom;
            if (r.last < r.stored)
                r.storedLost += r.stored - r.last;
        }
        m_newest = r.last;
        m_firstHeld = r.first > 0 ? r.first : 1;
        return r;
    }

private:
    QString m_crasher;
    QString m_folder;
    QStringList m_arguments;
    // The newest and the first record the store held after the previous kill.
    qint64 m_newest = 0;
    qint64 m_firstHeld = 1;
};

} // namespace zuna::test

#pragma once

// The event log: the one engine that every part of the launcher reports through. A Log call
// builds a record and hands it to the engine's pending list; the engine thread, about once a
// second, writes the records to the day's log file, keeps those meant for the log server in a
// send queue that survives restarts (the pending-record store) and posts them as JSON batches.
//
// TLog is the façade and the engine's loop; each seam of the work lives in its own unit:
// - LogIntake.h: Log calls to the pending list, merging of identical calls (PendingIndex.h);
// - LogQueues.h: the records taken from it, on the file queue, the send queue or both, and
//   their ownership (a record lives as long as a queue holds it);
// - LogDayFile.h: the lines of the day's file and the deletion of old files;
// - LogStore.h: the pending-record store on disk, a journal appended to, marked and compacted,
//   and read back;
// - LogSender.h: batches, servers and failover;
// - LogConfig.cpp: the section "Log" of the settings file; LogFormat.h: lines and JSON.
//
// Threads: Log calls come from any thread. The engine's steps (runPass and the step functions
// below) run one at a time, on the engine thread or on a caller's. The handlers OnLog and
// OnInternalError run on the thread that created the engine when Synchronized is on; the
// engine never holds a lock of the lists while it waits for one, and when that thread must wait
// for the engine's steps (a step of its own, Open, the end) it goes on serving the handler calls
// meanwhile, so no call of the creating thread can wait on a handler it is to run itself. A
// handler may log and inspect the lists, but not run the engine's steps.

#include "common/Clock.h"
#include "common/DateTime.h"
#include "eventlog/LogFormat.h"
#include "eventlog/LogIntake.h"
#include "eventlog/LogItem.h"
#include "eventlog/LogQueues.h"
#include "eventlog/LogSender.h"
#include "eventlog/LogStore.h"
#include "eventlog/WriteHealth.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <condition_variable>

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zuna {

class TLog;

// The host of a log server whose settings name none. A local address: records never leave the
// machine unless a server is configured.
inline constexpr char kDefaultLogServerHost[] = "127.0.0.1";

// Handler of the engine's OnLog: the sender and a copy of the record as it was built.
using TLogEvent = std::function<void(TLog* aSender, const TLogItem& aLog)>;
// Handler of OnInternalError; LastError holds the message.
using TLogNotifyEvent = std::function<void(TLog* aSender)>;

class TLog {
public:
    // Paths default to the launcher's folders (platform/LauncherFolders.h): the settings file
    // (".ini"), the pending-record store (".log.tmp") and "logs/log_{%APP}_{%INST}_{%DATE}.log"
    // in the state folder.
    TLog();
    // Closes the engine, lets the thread run its shutdown sequence (last lines, final sends,
    // the store) and releases every record.
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // --- The Log forms; any thread. Each builds a record and passes it to the intake. ---
    // 1: the full form.
    void Log(const QString& aSrv, const QString& aMdl, const QString& aDos, const QString& aRef,
             const QString& aMag, const QString& aKey, const QString& aVal, TLogLevel aLvl,
             bool aOvl, qint32 aFreq, TLogType aSend);
    // 2: an integer value, as decimal text, to the file and the server.
    template <std::integral I>
    requires(!std::same_as<I, bool>) void Log(const QString& aSrv, const QString& aMdl,
                                              const QString& aDos, const QString& aRef,
                                              const QString& aMag, const QString& aKey, I aVal,
                                              TLogLevel aLvl, bool aOvl, qint32 aFreq) {
        Log(aSrv, aMdl, aDos, aRef, aMag, aKey, integerText(static_cast<qint64>(aVal)), aLvl, aOvl,
            aFreq, ltBoth);
    }
    // 3: a floating-point value in general format (15 significant digits, the locale's
    // decimal separator), to the file and the server.
    template <std::floating_point F>
    void Log(const QString& aSrv, const QString& aMdl, const QString& aDos, const QString& aRef,
             const QString& aMag, const QString& aKey, F aVal, TLogLevel aLvl, bool aOvl,
             qint32 aFreq) {
        Log(aSrv, aMdl, aDos, aRef, aMag, aKey, floatText(static_cast<long double>(aVal)), aLvl,
            aOvl, aFreq, ltBoth);
    }
    // 4: a boolean value, "1" or "0", to the file and the server.
    template <std::same_as<bool> B>
    void Log(const QString& aSrv, const QString& aMdl, const QString& aDos, const QString& aRef,
             const QString& aMag, const QString& aKey, B aVal, TLogLevel aLvl, bool aOvl,
             qint32 aFreq) {
        Log(aSrv, aMdl, aDos, aRef, aMag, aKey, aVal ? QStringLiteral("1") : QStringLiteral("0"),
            aLvl, aOvl, aFreq, ltBoth);
    }
    // 5: server and dossier are the engine's Srv and Doss.
    void Log(const QString& aMdl, const QString& aRef, const QString& aMag, const QString& aKey,
             const QString& aVal, TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend);
    // 6: as 5, the shop is the engine's Mag. The launcher's everyday form.
    void Log(const QString& aMdl, const QString& aRef, const QString& aKey, const QString& aVal,
             TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend);
    // 7: as 6, the reference is the engine's Ref.
    void Log(const QString& aMdl, const QString& aKey, const QString& aVal, TLogLevel aLvl,
             bool aOvl, qint32 aFreq, TLogType aSend);
    // A record with a given date and no destination: it only reaches OnLog. No level test, no
    // merging; dropped with LastError "Overload" when the pending list is full.
    void LogDT(TDateTime adate, const QString& aSrv, const QString& aMdl, const QString& aDos,
               const QString& aRef, const QString& aMag, const QString& aKey, const QString& aVal,
               TLogLevel aLvl, bool aOvl);

    // The JSON object of a record (see LogFormat.h).
    QByteArray ItemToJSON(const TLogItem& aItem) const { return zuna::ItemToJSON(aItem); }

    // --- Life cycle (main thread). ---
    // Empties the pending and file lists, reads the configuration unless one was read already,
    // loads the pending-record store (at the first opening only) and runs the thread.
    void Open();
    // Later Log calls are ignored; the thread suspends at the end of its pass.
    void Close();
    bool Opened() const { return m_opened.load(); }

    // --- Configuration: section "Log" of a settings file; empty name = ConfigFileName. ---
    void readIni(const QString& aFileName = {});
    // False when the file could not be written: its values wait in memory (see ProfileFile)
    // and the write health says so.
    [[nodiscard]] bool saveIni(const QString& aFileName = {});
    bool Configured() const { return m_configured.load(); }

    // --- Properties. ---
    QString Host() const;
    void setHost(const QString& value);
    QString App() const;
    void setApp(const QString& value);
    QString Inst() const;
    void setInst(const QString& value);
    QString Srv() const;
    void setSrv(const QString& value);
    QString Doss() const;
    void setDoss(const QString& value);
    QString Ref() const;
    void setRef(const QString& value);
    QString Mag() const;
    void setMag(const QString& value);

    TLogLevel FileLogLevel() const { return m_minLogLevel.load(); }
    void setFileLogLevel(TLogLevel value) { m_minLogLevel.store(value); }
    TLogLevel SendLogLevel() const { return m_minSendLevel.load(); }
    void setSendLogLevel(TLogLevel value) { m_minSendLevel.store(value); }
    TLogElements FileLogFormat() const { return m_fileLogFormat.load(); }
    void setFileLogFormat(TLogElements value) { m_fileLogFormat.store(value); }
    qint32 Frequence() const { return m_freq.load(); }
    void setFrequence(qint32 value) { m_freq.store(value); }
    qint32 LogKeepDays() const { return m_logKeepDays.load(); }
    void setLogKeepDays(qint32 value) { m_logKeepDays.store(value); }
    // Limit of the pending list (at most MaxItems + 1 records wait).
    quint16 MaxItems() const { return m_maxNewItems.load(); }
    void setMaxItems(quint16 value) { m_maxNewItems.store(value); }
    // Limit of the file list and of the send list.
    quint16 MaxLogItems() const { return m_maxLogItems.load(); }
    void setMaxLogItems(quint16 value) { m_maxLogItems.store(value); }
    bool Deboublonage() const { return m_deboublonage.load(); }
    void setDeboublonage(bool value) { m_deboublonage.store(value); }
    bool SendOnClose() const { return m_sendOnClose.load(); }
    void setSendOnClose(bool value) { m_sendOnClose.store(value); }
    // Seconds the shutdown keeps trying to send.
    qint32 finalSendDelay() const { return m_finalSendDelay.load(); }
    void setFinalSendDelay(qint32 value) { m_finalSendDelay.store(value); }
    // Run OnLog and OnInternalError on the thread that created the engine (true) or on the
    // engine thread.
    bool Synchronized() const { return m_synchronized.load(); }
    void setSynchronized(bool value) { m_synchronized.store(value); }
    // "Ok", "Running", "New Items", "Send on close", "storeItems", "Terminated", "Overload",
    // or the message of the last internal error.
    QString LastError() const;

    void setOnLog(TLogEvent handler);
    void setOnInternalError(TLogNotifyEvent handler);

    // --- Files. ---
    QString ConfigFileName() const;
    void setConfigFileName(const QString& path);
    QString StorageFileName() const;
    void setStorageFileName(const QString& path);
    // The store is compacted (written anew to the records still waiting) once the part of it
    // that needs nothing holds this many bytes and half the file; 1 MiB by default.
    qint64 StoreCompactionBytes() const { return m_storeCompactionBytes.load(); }
    void setStoreCompactionBytes(qint64 bytes) { m_storeCompactionBytes.store(bytes); }
    // The log file name template, with "{%DATE}", "{%APP}" and "{%INST}".
    QString LogFileName() const;
    void setLogFileName(const QString& pathTemplate);
    // The file today's lines go to.
    QString currentLogFilePath() const;
    // The template as an absolute path: a relative one lies in the state folder.
    QString logFileTemplate() const;

    // --- Log servers. ---
    QList<TLogServer> Servers() const;
    void setServers(const QList<TLogServer>& servers);
    // The sender's settings (see LogSender.h).
    int CurrentServer() const { return m_sender.currentServer(); }
    void setCurrentServer(int index) { m_sender.setCurrentServer(index); }
    int ConnectTimeoutMs() const { return m_sender.connectTimeoutMs(); }
    void setConnectTimeoutMs(int ms) { m_sender.setConnectTimeoutMs(ms); }
    // The wait for the reply's status line, counted from the end of the request's write.
    int ReadTimeoutMs() const { return m_sender.readTimeoutMs(); }
    void setReadTimeoutMs(int ms) { m_sender.setReadTimeoutMs(ms); }
    // The write of a request may take `baseMs` plus its size at `minBytesPerSecond`.
    void setWriteTimeout(int baseMs, int minBytesPerSecond) {
        m_sender.setWriteTimeout(baseMs, minBytesPerSecond);
    }
    qint64 writeTimeoutMs(qint64 bytes) const { return m_sender.writeTimeoutMs(bytes); }

    // --- The engine's steps. The thread runs them; with AutoRun off, Open does not start the
    // thread and a caller drives the passes itself (runPass), which makes a pass
    // deterministic. They run one at a time whoever calls them: a call waits for the step under
    // way (on the creating thread, serving the handler calls meanwhile). ---
    bool AutoRun() const { return m_autoRun; }
    void setAutoRun(bool value) { m_autoRun = value; }
    // One pass of the engine loop without its wait: intake, file, store, send when due, purge,
    // cleanup when due.
    void runPass();
    bool getNewItems();
    void LogToFile();
    void cleanupLogFiles();
    // Writes to the store what changed since its last write: the records newly on the send
    // queue (appended), what was delivered (marked), or the whole store when it is compacted.
    // Nothing when nothing changed.
    void storeItems();
    void loadItems();
    void purgeSentItems();
    bool sendPendingItems();

    // Copies of the lists, oldest first, for inspection. They wait for no step and no handler.
    QList<TLogItem> pendingItems() const;
    QList<TLogItem> fileItems() const;
    QList<TLogItem> sendItems() const;
    // The records taken from the pending list that the engine still holds (on the file list,
    // the send list or both, each counted once).
    std::size_t heldRecords() const { return m_queues.held(); }
    // The records waiting for a log server: on the send queue and not delivered yet. Waits for
    // no step.
    std::size_t recordsWaitingToSend() const { return m_queues.undeliveredCount(); }

    // How the engine's own writes (the day's file, the store) and those of the settings file and
    // the read position went, for the board and the log servers.
    WriteHealth& writeHealth() { return m_writeHealth; }
    const WriteHealth& writeHealth() const { return m_writeHealth; }

private:
    class EngineThread;
    friend class EngineThread;

    static QString integerText(qint64 value);
    static QString floatText(long double value);

    // Every Log form: a null text is the engine's own (Srv, Doss, Ref, Mag).
    void logCall(const QString* aSrv, const QString& aMdl, const QString* aDos, const QString* aRef,
                 const QString* aMag, const QString& aKey, const QString& aVal, TLogLevel aLvl,
                 bool aOvl, qint32 aFreq, TLogType aSend);
    void wakeEngine();
    // Hands the text properties to the intake; m_propsLock is held.
    void publishIdentity();
    void setInternalError(const QString& message);
    void setLastError(const QString& state);
    void doOnLog(const TLogItem& item);
    void runOnOwnerThread(const std::function<void()>& call);
    // Takes a lock, serving meanwhile the handler calls queued to this thread when it is the
    // creating one (the engine may wait for them before it lets the lock go).
    template <typename Mutex>
    void lockServingHandlers(Mutex& mutex);
    // Holds the steps' lock: one step at a time.
    std::unique_lock<QRecursiveMutex> lockSteps();

    void Execute();
    // Sleeps until the next pass is due: `nextPass`, or the one-second step after `lastPass`
    // once a record arrives.
    void waitForPass(quint64& nextPass, quint64 lastPass);
    // When the engine has something to do again after a pass at `now`.
    quint64 nextDuty(quint64 now);
    void passBody(quint64 now);
    void shutdownSequence();
    // One batch to the servers. At the stop, `deadline` (a tick) cuts the attempt short; in a
    // pass, `abandonAtStop` gives the attempt up when the stop is asked meanwhile, so that the
    // stop is not held by a server that does not answer.
    bool sendBatch(std::optional<quint64> deadline, bool abandonAtStop);
    // Says in a record what the store's loading found wrong, once the engine takes records.
    void reportLoadProblems();
    bool terminating() const { return m_terminate.load(); }
    void waitWhileSuspended();

    LogIntake m_intake;
    // The taken pending list, kept for its capacity: each take gives it back to the intake.
    std::vector<std::unique_ptr<TLogItem>> m_taken;
    LogQueues m_queues;
    // The store on disk, under the steps' lock.
    LogJournal m_journal;
    QStringList m_loadProblems;
    LogSender m_sender;
    // One step at a time; recursive, since a pass is made of steps.
    QRecursiveMutex m_stepLock;

    // Text properties, guarded together; the intake keeps their 8-bit forms.
    mutable QMutex m_propsLock;
    QString fHost, fApp, fInst, fSrv, fDoss, fRef, fMag;
    QString m_logFileName;
    QString m_configFileName;
    QString m_storageFileName;
    QList<TLogServer> m_servers;
    QString FLastError = QStringLiteral("Ok");
    TLogEvent fOnLog;
    TLogNotifyEvent FOnInternalError;

    std::atomic<TLogLevel> m_minLogLevel{logInfo};
    std::atomic<TLogLevel> m_minSendLevel{logInfo};
    std::atomic<TLogElements> m_fileLogFormat{kDefaultLogElements};
    std::atomic<qint32> m_freq{86400};
    std::atomic<qint32> m_logKeepDays{7};
    std::atomic<quint16> m_maxNewItems{1000};
    std::atomic<quint16> m_maxLogItems{10000};
    std::atomic<bool> m_deboublonage{true};
    std::atomic<bool> m_sendOnClose{false};
    std::atomic<qint32> m_finalSendDelay{5};
    std::atomic<qint64> m_storeCompactionBytes{LogJournal::kDefaultCompactionBytes};
    std::atomic<bool> m_synchronized{true};
    std::atomic<bool> m_configured{false};
    std::atomic<bool> m_opened{false};

    // Engine loop state, under the steps' lock.
    quint64 m_nextSend = 0;
    quint64 m_nextCleanup = 0;
    quint64 m_sendInterval = 1000;

    bool m_autoRun = true;
    bool m_loaded = false;
    // The last write of the store failed: the next pass writes it again, new records or not, so
    // that the records waiting reach the disk as soon as the folder can be written.
    bool m_storeUnwritten = false;
    WriteHealth m_writeHealth;
    std::atomic<bool> m_terminate{false};
    // The engine thread sleeps on m_wake: woken by the first record of a pass, Open and the
    // end; m_recordsArrived and the opened and terminate flags change under m_wakeLock.
    QMutex m_wakeLock;
    std::condition_variable_any m_wake;
    bool m_recordsArrived = false;
    std::unique_ptr<EngineThread> m_thread;
    // Lives on the creating thread: synchronised handler calls are queued to it.
    std::unique_ptr<QObject> m_owner;
};

// The program's one engine. Without an installed engine, an idle engine that is never opened
// (and so ignores every call) answers.
TLog& LogEngine();
// Installs the engine (not owned) that LogEngine() returns; nullptr uninstalls. Returns the
// one installed before.
TLog* setLogEngine(TLog* engine);

// Installs an engine for the life of a scope, then puts back the one before.
class ScopedLogEngine {
public:
    explicit ScopedLogEngine(TLog& engine)
        : m_previous(setLogEngine(&engine)) {}
    ~ScopedLogEngine() { setLogEngine(m_previous); }
    ScopedLogEngine(const ScopedLogEngine&) = delete;
    ScopedLogEngine& operator=(const ScopedLogEngine&) = delete;

private:
    TLog* m_previous;
};

} // namespace zuna

#include "eventlog/uLog.h"

#include "common/Clock.h"
#include "eventlog/LogDayFile.h"
#include "eventlog/LogStore.h"
#include "platform/LauncherFolders.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "platform/ThreadPriority.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <algorithm>
#include <exception>
#include <mutex>

namespace zuna {

namespace {

std::atomic<TLog*> g_engine{nullptr};

// The engine thread runs below normal priority: five nice levels under the program's.
constexpr int kEngineNiceSteps = 5;
// Passes come about once a second while records wait.
constexpr quint64 kPassIntervalMs = 1000;
// While an attempt waits for a server, the records logged meanwhile are stored this often.
constexpr qint64 kStoreWhileSendingMs = 1000;

QString failureText(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// The engine's thread: runs the loop of passes, then the shutdown sequence.
class TLog::EngineThread : public QThread {
public:
    explicit EngineThread(TLog& engine)
        : m_engine(engine) {}

protected:
    void run() override { m_engine.Execute(); }

private:
    TLog& m_engine;
};

TLog::TLog()
    : m_owner(std::make_unique<QObject>()) {
    const QString program = platform::executablePath();
    {
        QMutexLocker lock(&m_propsLock);
        fHost = GetLocalHostName();
        fApp = QFileInfo(program).completeBaseName();
        publishIdentity();
    }
    const platform::LauncherFolders& folders = platform::launcherFolders();
    m_configFileName = folders.settingsFile;
    m_storageFileName = folders.stateFolder + platform::changeFileExt(QFileInfo(program).fileName(),
                                                                      QStringLiteral("log.tmp"));
    // Relative, so that the settings file written back stays right when the program's folder
    // is copied elsewhere; resolved against the state folder (beside the program, or the
    // account's) when a file is named.
    m_logFileName = QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log");
}

TLog::~TLog() {
    Close();
    if (m_thread) {
        {
            QMutexLocker lock(&m_wakeLock);
            m_terminate.store(true);
            m_wake.notify_all();
        }
        // The shutdown sequence may still hand records to a handler on this thread.
        const bool onOwnerThread = QThread::currentThread() == m_owner->thread();
        while (!m_thread->wait(20)) {
            if (onOwnerThread)
                QCoreApplication::sendPostedEvents(m_owner.get(), QEvent::MetaCall);
        }
        m_thread.reset();
    } else if (m_loaded) {
        // Driven by hand: the same last steps, on this thread.
        m_terminate.store(true);
        const auto steps = lockSteps();
        shutdownSequence();
    }
    // Neither opened nor driven: nothing was loaded, so the store is left as it is. The records
    // go with the intake and the queues.
}

// ---------------------------------------------------------------------------------------------
// Properties

#define ZUNA_TEXT_PROPERTY(Name, field)                                                            \
    QString TLog::Name() const {                                                                   \
        QMutexLocker lock(&m_propsLock);                                                           \
        return field;                                                                              \
    }

ZUNA_TEXT_PROPERTY(Host, fHost)
ZUNA_TEXT_PROPERTY(App, fApp)
ZUNA_TEXT_PROPERTY(Inst, fInst)
ZUNA_TEXT_PROPERTY(Srv, fSrv)
ZUNA_TEXT_PROPERTY(Doss, fDoss)
ZUNA_TEXT_PROPERTY(Ref, fRef)
ZUNA_TEXT_PROPERTY(Mag, fMag)
ZUNA_TEXT_PROPERTY(LastError, FLastError)
ZUNA_TEXT_PROPERTY(ConfigFileName, m_configFileName)
ZUNA_TEXT_PROPERTY(StorageFileName, m_storageFileName)
ZUNA_TEXT_PROPERTY(LogFileName, m_logFileName)
#undef ZUNA_TEXT_PROPERTY

#define ZUNA_IDENTITY_PROPERTY(Name, field)                                                        \
    void TLog::set##Name(const QString& value) {                                                   \
        QMutexLocker lock(&m_propsLock);                                                           \
        field = value;                                                                             \
        publishIdentity();                                                                         \
    }

ZUNA_IDENTITY_PROPERTY(Host, fHost)
ZUNA_IDENTITY_PROPERTY(App, fApp)
ZUNA_IDENTITY_PROPERTY(Inst, fInst)
ZUNA_IDENTITY_PROPERTY(Srv, fSrv)
ZUNA_IDENTITY_PROPERTY(Doss, fDoss)
ZUNA_IDENTITY_PROPERTY(Ref, fRef)
ZUNA_IDENTITY_PROPERTY(Mag, fMag)
#undef ZUNA_IDENTITY_PROPERTY

void TLog::publishIdentity() {
    m_intake.setIdentity(fHost, fApp, fInst, fSrv, fDoss, fRef, fMag);
}

void TLog::setConfigFileName(const QString& path) {
    QMutexLocker lock(&m_propsLock);
    m_configFileName = path;
}

void TLog::setStorageFileName(const QString& path) {
    QMutexLocker lock(&m_propsLock);
    m_storageFileName = path;
}

void TLog::setLogFileName(const QString& pathTemplate) {
    QMutexLocker lock(&m_propsLock);
    m_logFileName = pathTemplate;
}

void TLog::setOnLog(TLogEvent handler) {
    QMutexLocker lock(&m_propsLock);
    fOnLog = std::move(handler);
}

void TLog::setOnInternalError(TLogNotifyEvent handler) {
    QMutexLocker lock(&m_propsLock);
    FOnInternalError = std::move(handler);
}

QList<TLogServer> TLog::Servers() const {
    QMutexLocker lock(&m_propsLock);
    return m_servers;
}

void TLog::setServers(const QList<TLogServer>& servers) {
    QMutexLocker lock(&m_propsLock);
    m_servers = servers;
}

void TLog::setLastError(const QString& state) {
    QMutexLocker lock(&m_propsLock);
    FLastError = state;
}

QString TLog::logFileTemplate() const {
    return absoluteLogTemplate(LogFileName());
}

QString TLog::currentLogFilePath() const {
    return dayLogFilePath(logFileTemplate(), App(), Inst(), clock().now());
}

// ---------------------------------------------------------------------------------------------
// The Log calls

QString TLog::integerText(qint64 value) {
    return QString::number(value);
}

QString TLog::floatText(long double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(value), 'g', 15);
}

void TLog::logCall(const QString* aSrv, const QString& aMdl, const QString* aDos,
                   const QString* aRef, const QString* aMag, const QString& aKey,
                   const QString& aVal, TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend) {
    if (!m_opened.load(std::memory_order_relaxed) || m_intake.count() > m_maxNewItems.load())
        return;
    // The override flag does not lift this test: a record must reach one of the two minimums.
    if (aLvl < m_minLogLevel.load() && aLvl < m_minSendLevel.load())
        return;
    try {
        const LogIntake::CallTexts texts{.srv = aSrv,
                                         .mdl = aMdl,
                                         .dos = aDos,
                                         .ref = aRef,
                                         .mag = aMag,
                                         .key = aKey,
                                         .val = aVal};
        const LogIntake::Outcome outcome =
            m_intake.add(texts, aLvl, aOvl, aFreq >= 0 ? aFreq : m_freq.load(), aSend,
                         m_maxNewItems.load(), m_deboublonage.load());
        // The engine sleeps while nothing waits: the first record of a pass wakes it.
        if (outcome == LogIntake::Outcome::First)
            wakeEngine();
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Log : ") + failureText(e));
    }
}

void TLog::wakeEngine() {
    QMutexLocker lock(&m_wakeLock);
    m_recordsArrived = true;
    m_wake.notify_all();
}

void TLog::Log(const QString& aSrv, const QString& aMdl, const QString& aDos, const QString& aRef,
               const QString& aMag, const QString& aKey, const QString& aVal, TLogLevel aLvl,
               bool aOvl, qint32 aFreq, TLogType aSend) {
    logCall(&aSrv, aMdl, &aDos, &aRef, &aMag, aKey, aVal, aLvl, aOvl, aFreq, aSend);
}

void TLog::Log(const QString& aMdl, const QString& aRef, const QString& aMag, const QString& aKey,
               const QString& aVal, TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend) {
    logCall(nullptr, aMdl, nullptr, &aRef, &aMag, aKey, aVal, aLvl, aOvl, aFreq, aSend);
}

void TLog::Log(const QString& aMdl, const QString& aRef, const QString& aKey, const QString& aVal,
               TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend) {
    logCall(nullptr, aMdl, nullptr, &aRef, nullptr, aKey, aVal, aLvl, aOvl, aFreq, aSend);
}

void TLog::Log(const QString& aMdl, const QString& aKey, const QString& aVal, TLogLevel aLvl,
               bool aOvl, qint32 aFreq, TLogType aSend) {
    logCall(nullptr, aMdl, nullptr, nullptr, nullptr, aKey, aVal, aLvl, aOvl, aFreq, aSend);
}

void TLog::LogDT(TDateTime adate, const QString& aSrv, const QString& aMdl, const QString& aDos,
                 const QString& aRef, const QString& aMag, const QString& aKey, const QString& aVal,
                 TLogLevel aLvl, bool aOvl) {
    try {
        // A date the date-time cannot stand for would break every conversion of the record.
        if (!isValidDateTime(adate)) {
            setInternalError(QStringLiteral("Log : date out of range"));
            return;
        }
        const LogIntake::CallTexts texts{.srv = &aSrv,
                                         .mdl = aMdl,
                                         .dos = &aDos,
                                         .ref = &aRef,
                                         .mag = &aMag,
                                         .key = aKey,
                                         .val = aVal};
        switch (m_intake.addDated(adate, texts, aLvl, aOvl, m_maxNewItems.load())) {
        case LogIntake::Outcome::First:
            wakeEngine();
            break;
        case LogIntake::Outcome::Full:
            setLastError(QStringLiteral("Overload"));
            break;
        case LogIntake::Outcome::Merged:
        case LogIntake::Outcome::Appended:
            break;
        }
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Log : ") + failureText(e));
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers, internal errors and the steps' lock

void TLog::runOnOwnerThread(const std::function<void()>& call) {
    if (!m_synchronized.load() || !QCoreApplication::instance() ||
        QThread::currentThread() == m_owner->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(m_owner.get(), call, Qt::BlockingQueuedConnection);
}

template <typename Mutex>
void TLog::lockServingHandlers(Mutex& mutex) {
    if (QThread::currentThread() != m_owner->thread() || !QCoreApplication::instance()) {
        mutex.lock();
        return;
    }
    while (!mutex.tryLock(10))
        QCoreApplication::sendPostedEvents(m_owner.get(), QEvent::MetaCall);
}

std::unique_lock<QRecursiveMutex> TLog::lockSteps() {
    lockServingHandlers(m_stepLock);
    return std::unique_lock<QRecursiveMutex>(m_stepLock, std::adopt_lock);
}

void TLog::setInternalError(const QString& message) {
    setLastError(message);
    TLogNotifyEvent handler;
    {
        QMutexLocker lock(&m_propsLock);
        handler = FOnInternalError;
    }
    if (!handler)
        return;
    runOnOwnerThread([this, &handler] {
        try {
            handler(this);
        } catch (...) {
            // A failing error handler must not take the engine down.
        }
    });
}

void TLog::doOnLog(const TLogItem& item) {
    TLogEvent handler;
    {
        QMutexLocker lock(&m_propsLock);
        handler = fOnLog;
    }
    if (!handler)
        return;
    QString failure;
    runOnOwnerThread([this, &handler, &item, &failure] {
        try {
            const TLogItem copy = item;
            handler(this, copy);
        } catch (const std::exception& e) {
            failure = failureText(e);
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
    });
    if (!failure.isNull())
        setInternalError(QStringLiteral("doOnLog : ") + failure);
}

// ---------------------------------------------------------------------------------------------
// Life cycle and the engine loop

void TLog::Open() {
    {
        const auto steps = lockSteps();
        m_intake.clear();
        m_queues.clearFileQueue();
        if (!m_configured.load())
            readIni();
        // The store is read once: after a Close, the send queue in memory is newer than the
        // store, and loading it again would put every waiting record on it twice.
        if (!m_loaded) {
            loadItems();
            m_loaded = true;
            const quint64 start = clock().tickMs();
            m_nextSend = start;
            m_nextCleanup = start;
            m_sendInterval = 1000;
        }
    }
    {
        QMutexLocker lock(&m_wakeLock);
        m_opened.store(true);
        m_wake.notify_all();
    }
    reportLoadProblems();
    if (m_autoRun && !m_thread) {
        m_thread = std::make_unique<EngineThread>(*this);
        m_thread->setObjectName(QStringLiteral("TLog"));
        // Qt's thread priorities change nothing under Linux's normal scheduler: the thread
        // lowers its own nice value when it starts.
        m_thread->start();
    }
}

void TLog::Close() {
    m_opened.store(false);
}

void TLog::waitWhileSuspended() {
    QMutexLocker lock(&m_wakeLock);
    while (!m_opened.load() && !m_terminate.load())
        m_wake.wait(m_wakeLock);
}

void TLog::Execute() {
    QString error;
    if (!platform::lowerCurrentThreadPriority(kEngineNiceSteps, &error))
        setInternalError(QStringLiteral("Execute : ") + error);
    quint64 nextPass = clock().tickMs();
    quint64 lastPass = nextPass;
    while (!terminating()) {
        try {
            setLastError(QStringLiteral("Running"));
            waitForPass(nextPass, lastPass);
            if (terminating())
                break;
            const quint64 now = clock().tickMs();
            lastPass = now;
            {
                const auto steps = lockSteps();
                passBody(now);
            }
            // Outside the steps' lock: Open takes it before it resumes the thread.
            if (!m_opened.load() && !terminating())
                waitWhileSuspended();
            const auto steps = lockSteps();
            nextPass = nextDuty(now);
        } catch (const std::exception& e) {
            setInternalError(QStringLiteral("Execute : ") + failureText(e));
            nextPass = clock().tickMs() + kPassIntervalMs;
        }
    }
    const auto steps = lockSteps();
    shutdownSequence();
}

void TLog::waitForPass(quint64& nextPass, quint64 lastPass) {
    QMutexLocker lock(&m_wakeLock);
    for (;;) {
        if (m_terminate.load())
            return;
        const quint64 now = clock().tickMs();
        if (m_recordsArrived) {
            m_recordsArrived = false;
            // Passes keep their one-second steps, so that calls made within about a second of
            // each other still merge.
            const quint64 steps =
                std::max<quint64>(1, (now - lastPass + kPassIntervalMs - 1) / kPassIntervalMs);
            nextPass = std::min(nextPass, lastPass + steps * kPassIntervalMs);
        }
        if (now >= nextPass)
            return;
        clock().waitForTick(m_wake, m_wakeLock, nextPass);
    }
}

quint64 TLog::nextDuty(quint64 now) {
    const quint64 soonest = now + kPassIntervalMs;
    // Records that arrived during the pass, or lines the file did not take: the next second.
    if (m_intake.count() > 0 || !m_queues.fileEmpty())
        return soonest;
    // The cleanup every minute, and the next send while records wait for the server.
    quint64 due = std::max(soonest, m_nextCleanup + 1);
    if (!m_queues.sendEmpty())
        due = std::min(due, std::max(soonest, m_nextSend + 1));
    return due;
}

void TLog::runPass() {
    const auto steps = lockSteps();
    passBody(clock().tickMs());
}

void TLog::passBody(quint64 now) {
    const bool took = getNewItems();
    if (took)
        setLastError(QStringLiteral("New Items"));
    // The day's file first, so that the store keeps whether each record's line is written.
    LogToFile();
    if (took || m_storeUnwritten)
        storeItems();
    if (m_nextSend < now && !terminating()) {
        const bool sent = sendBatch(std::nullopt, true);
        m_sendInterval = sent ? 1000 : std::min<quint64>(m_sendInterval * 2, 64000);
        m_nextSend = now + m_sendInterval;
    }
    purgeSentItems();
    if (m_nextCleanup < now && !terminating()) {
        m_nextCleanup = clock().tickMs() + 60000;
        cleanupLogFiles();
    }
}

void TLog::shutdownSequence() {
    try {
        getNewItems();
        LogToFile();
        // Stored before anything is sent: whatever the servers do, and however the program's end
        // comes, nothing that waits is lost.
        setLastError(QStringLiteral("storeItems"));
        storeItems();
        if (m_sendOnClose.load()) {
            setLastError(QStringLiteral("Send on close"));
            const quint64 deadline =
                clock().tickMs() +
                static_cast<quint64>(std::max(0, m_finalSendDelay.load())) * 1000;
            // Each attempt ends at the deadline too, whatever the servers do.
            while (!m_queues.sendEmpty() && clock().tickMs() < deadline) {
                sendBatch(deadline, false);
                purgeSentItems();
                const quint64 now = clock().tickMs();
                if (!m_queues.sendEmpty() && now < deadline)
                    clock().sleepMs(int(std::min<quint64>(1000, deadline - now)));
            }
            // What was delivered meanwhile is marked, so that it is not sent again.
            setLastError(QStringLiteral("storeItems"));
            storeItems();
        }
        setLastError(QStringLiteral("Terminated"));
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Execute : ") + failureText(e));
    }
}

// ---------------------------------------------------------------------------------------------
// The steps of a pass

bool TLog::getNewItems() {
    const auto steps = lockSteps();
    bool took = false;
    try {
        m_intake.take(m_taken);
        took = !m_taken.empty();
        const TLogLevel minLog = m_minLogLevel.load();
        const TLogLevel minSend = m_minSendLevel.load();
        const std::size_t limit = m_maxLogItems.load();
        for (std::unique_ptr<TLogItem>& item : m_taken) {
            // No lock of the lists is held while the handler runs.
            doOnLog(*item);
            if (item->lvl < minLog && !item->ovl)
                item->store = false;
            if (item->lvl < minSend && !item->ovl)
                item->send = sendNone;
            if (const LogRecord toSend = m_queues.place(std::move(item), limit))
                m_journal.add(toSend);
        }
        // Kept for its capacity: the next take gives it back to the callers.
        m_taken.clear();
    } catch (const std::exception& e) {
        // The records not yet placed are lost with the failure.
        m_taken.clear();
        setInternalError(QStringLiteral("getNewItems : ") + failureText(e));
    }
    return took;
}

void TLog::LogToFile() {
    const auto steps = lockSteps();
    try {
        const std::vector<LogRecord> records = m_queues.fileSnapshot();
        if (records.empty())
            return;
        std::vector<const TLogItem*> items;
        items.reserve(records.size());
        for (const LogRecord& record : records)
            items.push_back(record.get());
        const QString path = currentLogFilePath();
        const DayFileWrite result = appendLogLines(path, items, m_fileLogFormat.load());
        // The records whose line is whole in the file leave the queue; the others wait for the
        // next pass.
        m_queues.releaseWritten(records, result.written);
        if (result.failure.isNull()) {
            m_writeHealth.succeeded(TWriteTarget::DayFile);
        } else {
            m_writeHealth.failed(TWriteTarget::DayFile, path, result.failure);
            setInternalError(QStringLiteral("LogToFile : ") + result.failure);
        }
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("LogToFile : ") + failureText(e));
    }
}

void TLog::cleanupLogFiles() {
    const auto steps = lockSteps();
    try {
        const QStringList failures = deleteOldLogFiles(logFileTemplate(), App(), Inst(),
                                                       m_logKeepDays.load(), clock().now());
        for (const QString& failure : failures)
            setInternalError(QStringLiteral("cleanupLogFiles : ") + failure);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("cleanupLogFiles : ") + failureText(e));
    }
}

void TLog::storeItems() {
    const auto steps = lockSteps();
    try {
        QString error;
        const QString path = StorageFileName();
        m_journal.setCompactionBytes(m_storeCompactionBytes.load());
        // The program's last write also marks what was cut, and rewrites what the store holds
        // amiss.
        m_storeUnwritten = !m_journal.write(path, m_queues, clock().now(), terminating(), &error);
        if (!m_storeUnwritten) {
            m_writeHealth.succeeded(TWriteTarget::Store);
            return;
        }
        m_writeHealth.failed(TWriteTarget::Store, path, error);
        setInternalError(QStringLiteral("StoreItems : ") + error);
    } catch (const std::exception& e) {
        m_storeUnwritten = true;
        m_writeHealth.failed(TWriteTarget::Store, StorageFileName(), failureText(e));
        setInternalError(QStringLiteral("StoreItems : ") + failureText(e));
    }
}

void TLog::loadItems() {
    const auto steps = lockSteps();
    try {
        LogStoreReader reader(StorageFileName());
        m_journal.resume(reader);
        // Only the newest records that the queues may hold are kept as the store is read, so
        // that memory stays bounded whatever the file's size.
        const std::size_t limit = m_maxLogItems.load();
        for (LogStoreReader::Entry entry = reader.next(); entry.item; entry = reader.next()) {
            const qint64 index = entry.index;
            m_journal.loaded(index, m_queues.place(std::move(entry.item), limit));
        }
        for (const QString& problem : reader.problems()) {
            m_loadProblems.append(problem);
            setInternalError(QStringLiteral("loadItems : ") + problem);
        }
    } catch (const std::exception& e) {
        // The queues hold what was read; the store is written anew at the next write.
        m_journal.forget();
        setInternalError(QStringLiteral("loadItems : ") + failureText(e));
    }
}

void TLog::reportLoadProblems() {
    QStringList problems;
    {
        const auto steps = lockSteps();
        problems.swap(m_loadProblems);
    }
    for (const QString& problem : std::as_const(problems))
        Log(QStringLiteral("Log"), QStringLiteral("Store"),
            QStringLiteral("Fichier des enregistrements en attente : ") + problem, logWarning, true,
            0, ltBoth);
}

void TLog::purgeSentItems() {
    const auto steps = lockSteps();
    m_queues.purgeSent();
}

bool TLog::sendPendingItems() {
    return sendBatch(std::nullopt, false);
}

bool TLog::sendBatch(std::optional<quint64> deadline, bool abandonAtStop) {
    const auto steps = lockSteps();
    if (m_queues.sendEmpty())
        return true;
    std::vector<LogRecord> inBatch;
    try {
        const std::vector<LogRecord> waiting = m_queues.waitingToSend();
        LogBatch batch;
        for (const LogRecord& record : waiting) {
            batch.add(*record);
            inBatch.push_back(record);
            if (batch.full())
                break;
        }
        if (batch.isEmpty())
            return true;
        m_queues.markSending(inBatch);
        // No lock of the lists is held while the servers are waited for.
        QDeadlineTimer until(QDeadlineTimer::Forever);
        if (deadline) {
            const quint64 now = clock().tickMs();
            until.setRemainingTime(qint64(*deadline > now ? *deadline - now : 0));
        }
        // A server that takes the connection and answers late holds the attempt up to the
        // reply's time-out, 30 s per server: the records logged meanwhile are taken and stored
        // as a pass would, so that a program killed during the wait finds them in the store.
        QElapsedTimer sinceStored;
        sinceStored.start();
        const auto storeMeanwhile = [this, &sinceStored] {
            if (sinceStored.elapsed() < kStoreWhileSendingMs)
                return;
            sinceStored.restart();
            if (!getNewItems())
                return;
            LogToFile();
            storeItems();
        };
        const bool delivered = m_sender.deliver(
            batch.closed(), Servers(),
            [this](const QString& failure) { setInternalError(failure); }, until,
            abandonAtStop ? &m_terminate : nullptr, storeMeanwhile);
        m_queues.markSent(inBatch, delivered);
        if (delivered)
            m_journal.delivered();
        return delivered;
    } catch (const std::exception& e) {
        m_queues.markSent(inBatch, false);
        setInternalError(failureText(e));
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Inspection

QList<TLogItem> TLog::pendingItems() const {
    return m_intake.copies();
}

QList<TLogItem> TLog::fileItems() const {
    QList<TLogItem> out;
    m_queues.visitFileQueue([&out](const TLogItem& item) { out.append(item); });
    return out;
}

QList<TLogItem> TLog::sendItems() const {
    QList<TLogItem> out;
    m_queues.visitSendQueue([&out](const TLogItem& item) { out.append(item); });
    return out;
}

// ---------------------------------------------------------------------------------------------
// The global engine

TLog& LogEngine() {
    if (TLog* engine = g_engine.load(std::memory_order_acquire))
        return *engine;
    // Never opened, so it ignores every call: code that logs runs the same without an engine.
    // Never destroyed either: a thread may still log through it while the program exits.
    static TLog* const idle = new TLog();
    return *idle;
}

TLog* setLogEngine(TLog* engine) {
    return g_engine.exchange(engine, std::memory_order_acq_rel);
}

} // namespace zuna

#include "eventlog/uLog.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "platform/ThreadPriority.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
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

const QString kStoreApp = QStringLiteral("LOGFILE");
const QString kStoreKey = QStringLiteral("VERSION");
const QString kStoreVersion = QStringLiteral("4");

QString failureText(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}

// The store's first record: it names the format of the records behind it.
TLogItem storeHeader(TDateTime now) {
    TLogItem header;
    header.date = now;
    header.app.assign(toCp1252(kStoreApp));
    header.key.assign(toCp1252(kStoreKey));
    header.val.assign(toCp1252(kStoreVersion));
    header.nb = 0;
    return header;
}

template <int N>
void setText(ShortText<N>& field, QStringView text) {
    field.assignWith(
        [text](char* out, qsizetype capacity) { return toCp1252(text, out, capacity); });
}

// The call's text, or the engine's own when the call gives none.
template <int N>
void setTextOr(ShortText<N>& field, const QString* text, const ShortText<N>& own) {
    if (text)
        setText(field, *text);
    else
        field = own;
}

// Each calling thread keeps one record ready to fill: a call that merges into a pending record
// then allocates nothing, and one that adds a record hands this one over.
std::unique_ptr<TLogItem>& spareItem() {
    thread_local std::unique_ptr<TLogItem> spare;
    if (!spare)
        spare = std::make_unique<TLogItem>();
    return spare;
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
    {
        QMutexLocker lock(&m_propsLock);
        publishIdentity();
    }
    const QString program = platform::executablePath();
    setHost(GetLocalHostName());
    setApp(QFileInfo(program).completeBaseName());
    m_configFileName = platform::ProfileFile::settingsPathFor(program);
    m_storageFileName = platform::changeFileExt(program, QStringLiteral("log.tmp"));
    // Relative, so that the settings file written back stays right when the program's folder
    // is copied elsewhere; resolved against the program's folder when a file is named.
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
        shutdownSequence();
    }
    // Neither opened nor driven: nothing was loaded, so the store is left as it is.
    QMutexLocker logLock(&lckLog);
    QMutexLocker sendLock(&lckSend);
    QMutexLocker newLock(&lckNew);
    for (TLogItem* item : newItems)
        delete item;
    // A record on both lists is released once.
    for (TLogItem* item : logItems) {
        if (std::find(sendItemsList.begin(), sendItemsList.end(), item) == sendItemsList.end())
            delete item;
    }
    for (TLogItem* item : sendItemsList)
        delete item;
    newItems.clear();
    logItems.clear();
    sendItemsList.clear();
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
    auto identity = std::make_unique<Identity>();
    setText(identity->host, fHost);
    setText(identity->app, fApp);
    setText(identity->inst, fInst);
    setText(identity->srv, fSrv);
    setText(identity->dos, fDoss);
    setText(identity->ref, fRef);
    setText(identity->mag, fMag);
    m_identities.push_back(std::move(identity));
    m_identity.store(m_identities.back().get(), std::memory_order_release);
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
    const QString pathTemplate = LogFileName();
    return QDir::isAbsolutePath(pathTemplate)
               ? pathTemplate
               : QDir(platform::executableFolder()).filePath(pathTemplate);
}

QString TLog::currentLogFilePath() const {
    QString path = logFileTemplate();
    path.replace(QStringLiteral("{%DATE}"),
                 formatDateTime(QStringLiteral("yyyy-mm-dd"), clock().now()));
    path.replace(QStringLiteral("{%APP}"), App());
    path.replace(QStringLiteral("{%INST}"), Inst());
    return QFileInfo(path).absoluteFilePath();
}

// ---------------------------------------------------------------------------------------------
// Building records and the intake

QString TLog::integerText(qint64 value) {
    return QString::number(value);
}

QString TLog::floatText(long double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(value), 'g', 15);
}

TLogItem& TLog::buildItem(const QString* aSrv, const QString& aMdl, const QString* aDos,
                          const QString* aRef, const QString* aMag, const QString& aKey,
                          const QString& aVal, TLogLevel aLvl, bool aOvl) const {
    TLogItem& item = *spareItem();
    const Identity& identity = *m_identity.load(std::memory_order_acquire);
    item.date = clock().now();
    item.host = identity.host;
    item.app = identity.app;
    item.inst = identity.inst;
    setTextOr(item.srv, aSrv, identity.srv);
    setText(item.mdl, aMdl);
    setTextOr(item.dos, aDos, identity.dos);
    setTextOr(item.ref, aRef, identity.ref);
    setTextOr(item.mag, aMag, identity.mag);
    setText(item.key, aKey);
    setText(item.val, aVal);
    item.data.clear();
    item.size = 0;
    item.lvl = aLvl;
    item.ovl = aOvl;
    item.freq = 0;
    item.nb = 1;
    item.store = false;
    item.send = sendNone;
    return item;
}

void TLog::logCall(const QString* aSrv, const QString& aMdl, const QString* aDos,
                   const QString* aRef, const QString* aMag, const QString& aKey,
                   const QString& aVal, TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend) {
    if (!m_opened.load(std::memory_order_relaxed) ||
        m_pendingCount.load(std::memory_order_relaxed) > m_maxNewItems.load())
        return;
    // The override flag does not lift this test: a record must reach one of the two minimums.
    if (aLvl < m_minLogLevel.load() && aLvl < m_minSendLevel.load())
        return;
    try {
        TLogItem& item = buildItem(aSrv, aMdl, aDos, aRef, aMag, aKey, aVal, aLvl, aOvl);
        item.freq = aFreq >= 0 ? aFreq : m_freq.load();
        item.store = aSend == ltLocal || aSend == ltBoth;
        item.send = (aSend == ltServer || aSend == ltBoth) ? sendWait : sendNone;
        intake(aVal);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Log : ") + failureText(e));
    }
}

void TLog::intake(const QString& aVal) {
    TLogItem& item = *spareItem();
    const quint64 hash = PendingIndex::hashOf(item);
    const bool merging = m_deboublonage.load();
    // Merged into the first equal pending record, if any.
    auto merged = [this, hash, &item] {
        TLogItem* pending = m_pendingIndex.find(hash, item);
        if (!pending)
            return false;
        // The count saturates rather than wrapping to zero.
        if (pending->nb < 0xFFFF)
            ++pending->nb;
        return true;
    };
    if (merging) {
        QMutexLocker lock(&lckNew);
        if (newItems.size() > m_maxNewItems.load() || merged())
            return;
    }
    // A new record: its full-value block is made outside the lock, then the list is looked at
    // again, since another call may have added the same record meanwhile.
    item.setData(toCp1252(aVal));
    bool first = false;
    {
        QMutexLocker lock(&lckNew);
        if (newItems.size() > m_maxNewItems.load() || (merging && merged()))
            return;
        appendPending(hash);
        first = newItems.size() == 1;
    }
    // The engine sleeps while nothing waits: the first record of a pass wakes it.
    if (first)
        wakeEngine();
}

void TLog::appendPending(quint64 hash) {
    std::unique_ptr<TLogItem>& spare = spareItem();
    newItems.push_back(spare.get());
    try {
        m_pendingIndex.insert(hash, spare.get());
    } catch (...) {
        newItems.pop_back();
        throw;
    }
    spare.release();
    m_pendingCount.store(static_cast<int>(newItems.size()), std::memory_order_relaxed);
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
        TLogItem& item = buildItem(&aSrv, aMdl, &aDos, &aRef, &aMag, aKey, aVal, aLvl, aOvl);
        item.date = adate;
        const quint64 hash = PendingIndex::hashOf(item);
        {
            QMutexLocker lock(&lckNew);
            if (newItems.size() <= m_maxNewItems.load()) {
                appendPending(hash);
                if (newItems.size() == 1) {
                    lock.unlock();
                    wakeEngine();
                }
                return;
            }
        }
        setLastError(QStringLiteral("Overload"));
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Log : ") + failureText(e));
    }
}

void TLog::freeItem(TLogItem* item) {
    if (!item->store && (item->send == sendNone || item->send == sendDone))
        delete item;
}

// ---------------------------------------------------------------------------------------------
// Handlers and internal errors

void TLog::runOnOwnerThread(const std::function<void()>& call) {
    if (!m_synchronized.load() || !QCoreApplication::instance() ||
        QThread::currentThread() == m_owner->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(m_owner.get(), call, Qt::BlockingQueuedConnection);
}

void TLog::lockServingHandlers(QMutex& mutex) {
    const bool onOwnerThread = QThread::currentThread() == m_owner->thread();
    while (!mutex.tryLock(10)) {
        if (onOwnerThread)
            QCoreApplication::sendPostedEvents(m_owner.get(), QEvent::MetaCall);
    }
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
        lockServingHandlers(lckLog);
        std::unique_lock<QMutex> logLock(lckLog, std::adopt_lock);
        QMutexLocker newLock(&lckNew);
        for (TLogItem* item : newItems)
            delete item;
        newItems.clear();
        m_pendingIndex.clear();
        m_pendingCount.store(0);
        for (TLogItem* item : logItems) {
            item->store = false;
            freeItem(item);
        }
        logItems.clear();
    }
    if (!m_configured.load())
        readIni();
    // The store is read once: after a Close, the send list in memory is newer than the store,
    // and loading it again would put every waiting record on the list twice.
    if (!m_loaded) {
        loadItems();
        m_loaded = true;
        const quint64 start = clock().tickMs();
        m_nextSend = start;
        m_nextCleanup = start;
        m_sendInterval = 1000;
    }
    {
        QMutexLocker lock(&m_wakeLock);
        m_opened.store(true);
        m_wake.notify_all();
    }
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
            passBody(now);
            if (!m_opened.load() && !terminating())
                waitWhileSuspended();
            nextPass = nextDuty(now);
        } catch (const std::exception& e) {
            setInternalError(QStringLiteral("Execute : ") + failureText(e));
            nextPass = clock().tickMs() + kPassIntervalMs;
        }
    }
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
    if (m_pendingCount.load() > 0)
        return soonest;
    {
        QMutexLocker lock(&lckLog);
        if (!logItems.empty())
            return soonest;
    }
    // The cleanup every minute, and the next send while records wait for the server.
    quint64 due = std::max(soonest, m_nextCleanup + 1);
    QMutexLocker lock(&lckSend);
    if (!sendItemsList.empty())
        due = std::min(due, std::max(soonest, m_nextSend + 1));
    return due;
}

void TLog::runPass() {
    passBody(clock().tickMs());
}

void TLog::passBody(quint64 now) {
    if (getNewItems()) {
        setLastError(QStringLiteral("New Items"));
        storeItems();
    }
    LogToFile();
    if (m_nextSend < now && !terminating()) {
        const bool sent = sendPendingItems();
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
        if (m_sendOnClose.load()) {
            setLastError(QStringLiteral("Send on close"));
            const quint64 deadline =
                clock().tickMs() +
                static_cast<quint64>(std::max(0, m_finalSendDelay.load())) * 1000;
            auto sendListEmpty = [this] {
                QMutexLocker lock(&lckSend);
                return sendItemsList.empty();
            };
            while (!sendListEmpty() && clock().tickMs() < deadline) {
                sendPendingItems();
                purgeSentItems();
                if (!sendListEmpty())
                    clock().sleepMs(1000);
            }
        }
        setLastError(QStringLiteral("storeItems"));
        storeItems();
        setLastError(QStringLiteral("Terminated"));
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Execute : ") + failureText(e));
    }
}

// ---------------------------------------------------------------------------------------------
// The steps of a pass

bool TLog::getNewItems() {
    bool took = false;
    try {
        QMutexLocker logLock(&lckLog);
        QMutexLocker sendLock(&lckSend);
        {
            // The whole pending list in one step: callers wait on this lock for no longer
            // than a swap.
            QMutexLocker newLock(&lckNew);
            m_takenItems.swap(newItems);
            m_pendingIndex.clear();
            m_pendingCount.store(0, std::memory_order_relaxed);
        }
        if (m_takenItems.empty())
            return false;
        took = true;
        const TLogLevel minLog = m_minLogLevel.load();
        const TLogLevel minSend = m_minSendLevel.load();
        std::size_t next = 0;
        try {
            for (; next < m_takenItems.size(); ++next) {
                TLogItem* item = m_takenItems[next];
                doOnLog(*item);
                if (item->lvl < minLog && !item->ovl)
                    item->store = false;
                if (item->lvl < minSend && !item->ovl)
                    item->send = sendNone;
                bool kept = false;
                if (item->store) {
                    logItems.push_back(item);
                    kept = true;
                }
                if (item->send == sendWait) {
                    sendItemsList.push_back(item);
                    kept = true;
                }
                if (!kept)
                    delete item;
            }
        } catch (...) {
            // The records not yet placed are lost with the failure; none stays half-owned.
            for (std::size_t i = next + 1; i < m_takenItems.size(); ++i)
                delete m_takenItems[i];
            m_takenItems.clear();
            throw;
        }
        // Kept for its capacity: the next swap gives it back to the callers.
        m_takenItems.clear();
        dropOldestBeyond(m_maxLogItems.load());
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("getNewItems : ") + failureText(e));
    }
    return took;
}

void TLog::LogToFile() {
    try {
        {
            QMutexLocker lock(&lckLog);
            if (logItems.empty())
                return;
        }
        const QString path = currentLogFilePath();
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            setInternalError(QStringLiteral("LogToFile : cannot create the folder ") +
                             info.absolutePath());
            return;
        }
        // Unbuffered: each write goes straight to the file, so its count and error are the
        // system's.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            setInternalError(QStringLiteral("LogToFile : ") + file.errorString());
            return;
        }
        const qint64 start = file.size();
        const TLogElements format = m_fileLogFormat.load();
        QString failure;
        {
            QMutexLocker lock(&lckLog);
            QByteArray lines;
            std::vector<qint64> ends; // where each record's line ends in `lines`
            ends.reserve(logItems.size());
            for (const TLogItem* item : logItems) {
                lines += FormatLogItem(*item, format).toUtf8();
                lines += "\r\n";
                ends.push_back(lines.size());
            }
            qint64 written = 0;
            while (written < lines.size()) {
                const qint64 n = file.write(lines.constData() + written, lines.size() - written);
                // A write cut short (disk full, file-size limit) leaves no error behind; the
                // next one fails with the system's reason.
                if (n <= 0) {
                    failure = file.errorString();
                    break;
                }
                written += n;
            }
            // The records whose line went out whole leave the list; a cut line is taken off
            // the file again, so that the next pass writes it whole after the others.
            const auto whole = static_cast<std::size_t>(
                std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
            const qint64 wholeBytes = whole > 0 ? ends[whole - 1] : 0;
            if (written > wholeBytes && !file.resize(start + wholeBytes))
                failure += QStringLiteral(" (the cut line stays in the file: ") +
                           file.errorString() + QLatin1Char(')');
            for (std::size_t i = 0; i < whole; ++i) {
                TLogItem* item = logItems.front();
                logItems.pop_front();
                item->store = false;
                freeItem(item);
            }
        }
        if (!failure.isNull())
            setInternalError(QStringLiteral("LogToFile : ") + failure);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("LogToFile : ") + failureText(e));
    }
}

void TLog::cleanupLogFiles() {
    try {
        const qint32 keepDays = m_logKeepDays.load();
        if (keepDays <= 0)
            return;
        QString pattern = logFileTemplate();
        pattern.replace(QStringLiteral("{%DATE}"), QStringLiteral("????"
                                                                  "-??"
                                                                  "-??"));
        pattern.replace(QStringLiteral("{%APP}"), App());
        pattern.replace(QStringLiteral("{%INST}"), Inst());
        const QFileInfo patternInfo(QFileInfo(pattern).absoluteFilePath());
        // Each "?" stands for one character; everything else matches itself.
        QString expression;
        for (const QChar c : patternInfo.fileName())
            expression += c == QLatin1Char('?') ? QStringLiteral(".")
                                                : QRegularExpression::escape(QString(c));
        const QRegularExpression matcher(QRegularExpression::anchoredPattern(expression));
        const TDateTime limit = clock().now() - keepDays;
        const QDir folder(patternInfo.absolutePath());
        const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo& entry : entries) {
            if (!matcher.match(entry.fileName()).hasMatch())
                continue;
            if (limit > fromQDateTime(entry.lastModified()) &&
                !QFile::remove(entry.absoluteFilePath()))
                setInternalError(QStringLiteral("cleanupLogFiles : cannot delete ") +
                                 entry.absoluteFilePath());
        }
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("cleanupLogFiles : ") + failureText(e));
    }
}

void TLog::storeItems() {
    try {
        QByteArray content = storeHeader(clock().now()).image();
        {
            QMutexLocker lock(&lckSend);
            content.reserve(
                static_cast<qsizetype>((sendItemsList.size() + 1) * TLogItem::kImageSize));
            for (const TLogItem* item : sendItemsList)
                content += item->image();
        }
        // The new store is written beside the old one, flushed to disk and renamed over it, so
        // the file is always one complete version, whenever the process stops.
        QString error;
        if (!platform::replaceFileAtomically(StorageFileName(), content, &error))
            setInternalError(QStringLiteral("StoreItems : ") + error);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("StoreItems : ") + failureText(e));
    }
}

void TLog::loadItems() {
    try {
        const QString path = StorageFileName();
        // A copy left by a write that a crash interrupted is incomplete: the store itself is
        // the last complete version.
        QFile::remove(platform::pendingReplacementOf(path));
        QFile file(path);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly)) {
            setInternalError(QStringLiteral("loadItems : ") + file.errorString());
            return;
        }
        QByteArray head = file.read(TLogItem::kImageSize);
        head.resize(TLogItem::kImageSize, '\0');
        const TLogItem header = TLogItem::fromImage(head.constData());
        if (fromCp1252(header.app.bytes()) != kStoreApp ||
            fromCp1252(header.key.bytes()) != kStoreKey ||
            fromCp1252(header.val.bytes()) != kStoreVersion) {
            // Not a store this engine can read. It is ignored, but kept aside rather than
            // overwritten by the next store.
            file.close();
            const QString aside = path + QStringLiteral(".rejected");
            QFile::remove(aside);
            QFile::rename(path, aside);
            setInternalError(
                QStringLiteral("loadItems : unknown store header, file set aside as ") + aside);
            return;
        }
        // Only the newest records that the lists may hold are kept as the store is read, so
        // that memory stays bounded whatever the file's size.
        const std::size_t limit = m_maxLogItems.load();
        qint64 damaged = 0;
        bool incomplete = false;
        {
            QMutexLocker logLock(&lckLog);
            QMutexLocker sendLock(&lckSend);
            for (;;) {
                const QByteArray record = file.read(TLogItem::kImageSize);
                if (record.isEmpty())
                    break;
                if (record.size() != TLogItem::kImageSize) {
                    incomplete = true;
                    break;
                }
                auto item = std::make_unique<TLogItem>(TLogItem::fromImage(record.constData()));
                if (!item->isSound()) {
                    ++damaged;
                    continue;
                }
                item->data.clear();
                item->size = 0;
                const bool toSend = item->send == sendWait || item->send == sendDo;
                item->send = toSend ? sendWait : sendNone;
                if (!toSend && !item->store)
                    continue;
                TLogItem* kept = item.release();
                if (toSend)
                    sendItemsList.push_back(kept);
                if (kept->store)
                    logItems.push_back(kept);
                dropOldestBeyond(limit);
            }
        }
        // The damaged records are left out; the others load, and the next store drops them.
        if (damaged > 0)
            setInternalError(QStringLiteral("loadItems : %1 damaged record(s) skipped in %2")
                                 .arg(damaged)
                                 .arg(path));
        if (incomplete)
            setInternalError(QStringLiteral("loadItems : incomplete record at the end of ") + path);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("loadItems : ") + failureText(e));
    }
}

void TLog::dropOldestBeyond(std::size_t limit) {
    while (logItems.size() > limit) {
        TLogItem* oldest = logItems.front();
        logItems.pop_front();
        oldest->store = false;
        freeItem(oldest);
    }
    while (sendItemsList.size() > limit) {
        TLogItem* oldest = sendItemsList.front();
        sendItemsList.pop_front();
        oldest->send = sendNone;
        freeItem(oldest);
    }
}

void TLog::purgeSentItems() {
    QMutexLocker lock(&lckSend);
    for (auto it = sendItemsList.end(); it != sendItemsList.begin();) {
        --it;
        TLogItem* item = *it;
        if (item->send == sendNone || item->send == sendDone) {
            it = sendItemsList.erase(it);
            freeItem(item);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Inspection

namespace {
template <typename List>
QList<TLogItem> copyOf(const List& list) {
    QList<TLogItem> out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const TLogItem* item : list)
        out.append(*item);
    return out;
}
} // namespace

QList<TLogItem> TLog::pendingItems() const {
    QMutexLocker lock(&lckNew);
    return copyOf(newItems);
}

QList<TLogItem> TLog::fileItems() const {
    QMutexLocker lock(&lckLog);
    return copyOf(logItems);
}

QList<TLogItem> TLog::sendItems() const {
    QMutexLocker lock(&lckSend);
    return copyOf(sendItemsList);
}

// ---------------------------------------------------------------------------------------------
// The global engine

TLog& LogEngine() {
    if (TLog* engine = g_engine.load(std::memory_order_acquire))
        return *engine;
    // Never opened, so it ignores every call: code that logs runs the same without an engine.
    static TLog* const idle = new TLog();
    return *idle;
}

TLog* setLogEngine(TLog* engine) {
    return g_engine.exchange(engine, std::memory_order_acq_rel);
}

} // namespace zuna

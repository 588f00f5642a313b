#include "eventlog/uLog.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"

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
            QMutexLocker lock(&m_suspendLock);
            m_terminate.store(true);
            m_resumed.wakeAll();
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

void TLog::setHost(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fHost = value;
    m_hostText.assign(toCp1252(value));
}

void TLog::setApp(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fApp = value;
    m_appText.assign(toCp1252(value));
}

void TLog::setInst(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fInst = value;
    m_instText.assign(toCp1252(value));
}

void TLog::setSrv(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fSrv = value;
}

void TLog::setDoss(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fDoss = value;
}

void TLog::setRef(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fRef = value;
}

void TLog::setMag(const QString& value) {
    QMutexLocker lock(&m_propsLock);
    fMag = value;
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

std::unique_ptr<TLogItem> TLog::buildItem(const QString& aSrv, const QString& aMdl,
                                          const QString& aDos, const QString& aRef,
                                          const QString& aMag, const QString& aKey,
                                          const QString& aVal, TLogLevel aLvl, bool aOvl) const {
    auto item = std::make_unique<TLogItem>();
    item->date = clock().now();
    {
        QMutexLocker lock(&m_propsLock);
        item->host = m_hostText;
        item->app = m_appText;
        item->inst = m_instText;
    }
    item->srv.assign(toCp1252(aSrv));
    item->mdl.assign(toCp1252(aMdl));
    item->dos.assign(toCp1252(aDos));
    item->ref.assign(toCp1252(aRef));
    item->mag.assign(toCp1252(aMag));
    item->key.assign(toCp1252(aKey));
    item->val.assign(toCp1252(aVal));
    item->lvl = aLvl;
    item->ovl = aOvl;
    item->nb = 1;
    return item;
}

void TLog::Log(const QString& aSrv, const QString& aMdl, const QString& aDos, const QString& aRef,
               const QString& aMag, const QString& aKey, const QString& aVal, TLogLevel aLvl,
               bool aOvl, qint32 aFreq, TLogType aSend) {
    if (!m_opened.load(std::memory_order_relaxed) ||
        m_pendingCount.load(std::memory_order_relaxed) > m_maxNewItems.load())
        return;
    // The override flag does not lift this test: a record must reach one of the two minimums.
    if (aLvl < m_minLogLevel.load() && aLvl < m_minSendLevel.load())
        return;
    try {
        std::unique_ptr<TLogItem> item =
            buildItem(aSrv, aMdl, aDos, aRef, aMag, aKey, QString(), aLvl, aOvl);
        const QByteArray fullValue = toCp1252(aVal);
        item->val.assign(fullValue);
        item->freq = aFreq >= 0 ? aFreq : m_freq.load();
        item->store = aSend == ltLocal || aSend == ltBoth;
        item->send = (aSend == ltServer || aSend == ltBoth) ? sendWait : sendNone;

        QMutexLocker lock(&lckNew);
        if (newItems.size() > m_maxNewItems.load())
            return;
        if (m_deboublonage.load()) {
            for (TLogItem* pending : newItems) {
                if (sameItem(*pending, *item)) {
                    // The count saturates rather than wrapping to zero.
                    if (pending->nb < 0xFFFF)
                        ++pending->nb;
                    return;
                }
            }
        }
        item->setData(fullValue);
        newItems.push_back(item.release());
        m_pendingCount.store(static_cast<int>(newItems.size()), std::memory_order_relaxed);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Log : ") + failureText(e));
    }
}

void TLog::Log(const QString& aMdl, const QString& aRef, const QString& aMag, const QString& aKey,
               const QString& aVal, TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend) {
    QString srv, doss;
    {
        QMutexLocker lock(&m_propsLock);
        srv = fSrv;
        doss = fDoss;
    }
    Log(srv, aMdl, doss, aRef, aMag, aKey, aVal, aLvl, aOvl, aFreq, aSend);
}

void TLog::Log(const QString& aMdl, const QString& aRef, const QString& aKey, const QString& aVal,
               TLogLevel aLvl, bool aOvl, qint32 aFreq, TLogType aSend) {
    Log(aMdl, aRef, Mag(), aKey, aVal, aLvl, aOvl, aFreq, aSend);
}

void TLog::Log(const QString& aMdl, const QString& aKey, const QString& aVal, TLogLevel aLvl,
               bool aOvl, qint32 aFreq, TLogType aSend) {
    Log(aMdl, Ref(), Mag(), aKey, aVal, aLvl, aOvl, aFreq, aSend);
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
        std::unique_ptr<TLogItem> item =
            buildItem(aSrv, aMdl, aDos, aRef, aMag, aKey, aVal, aLvl, aOvl);
        item->date = adate;
        item->freq = 0;
        item->store = false;
        item->send = sendNone;
        QMutexLocker lock(&lckNew);
        if (newItems.size() > m_maxNewItems.load()) {
            lock.unlock();
            setLastError(QStringLiteral("Overload"));
            return;
        }
        newItems.push_back(item.release());
        m_pendingCount.store(static_cast<int>(newItems.size()), std::memory_order_relaxed);
    } catch (const std::exception& e) {
        setInternalError(QStringLiteral("Log : ") + failureText(e));
    }
}

bool TLog::sameItem(const TLogItem& a, const TLogItem& b) const {
    if (&a == &b)
        return true;
    return a.lvl == b.lvl && a.val == b.val && a.key == b.key && a.mdl == b.mdl && a.ref == b.ref &&
           a.mag == b.mag && a.srv == b.srv && a.dos == b.dos && a.inst == b.inst &&
           a.app == b.app && a.host == b.host;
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
        QMutexLocker lock(&m_suspendLock);
        m_opened.store(true);
        m_resumed.wakeAll();
    }
    if (m_autoRun && !m_thread) {
        m_thread = std::make_unique<EngineThread>(*this);
        m_thread->setObjectName(QStringLiteral("TLog"));
        m_thread->start(QThread::LowPriority);
    }
}

void TLog::Close() {
    m_opened.store(false);
}

void TLog::waitWhileSuspended() {
    QMutexLocker lock(&m_suspendLock);
    while (!m_opened.load() && !m_terminate.load())
        m_resumed.wait(&m_suspendLock);
}

void TLog::Execute() {
    quint64 nextPass = clock().tickMs();
    while (!terminating()) {
        try {
            setLastError(QStringLiteral("Running"));
            while (!terminating() && clock().tickMs() < nextPass)
                clock().sleepMs(50);
            const quint64 now = clock().tickMs();
            nextPass = now + 1000;
            passBody(now);
            if (!m_opened.load() && !terminating())
                waitWhileSuspended();
        } catch (const std::exception& e) {
            setInternalError(QStringLiteral("Execute : ") + failureText(e));
        }
    }
    shutdownSequence();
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
        const TLogLevel minLog = m_minLogLevel.load();
        const TLogLevel minSend = m_minSendLevel.load();
        for (;;) {
            TLogItem* item = nullptr;
            {
                QMutexLocker newLock(&lckNew);
                if (newItems.empty())
                    break;
                item = newItems.front();
                newItems.pop_front();
                m_pendingCount.store(static_cast<int>(newItems.size()), std::memory_order_relaxed);
            }
            took = true;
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
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            setInternalError(QStringLiteral("LogToFile : ") + file.errorString());
            return;
        }
        const TLogElements format = m_fileLogFormat.load();
        QMutexLocker lock(&lckLog);
        QByteArray lines;
        for (const TLogItem* item : logItems) {
            lines += FormatLogItem(*item, format).toUtf8();
            lines += "\r\n";
        }
        if (file.write(lines) != lines.size() || !file.flush()) {
            // The records stay on the list for the next pass.
            setInternalError(QStringLiteral("LogToFile : ") + file.errorString());
            return;
        }
        for (TLogItem* item : logItems) {
            item->store = false;
            freeItem(item);
        }
        logItems.clear();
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
QList<TLogItem> copyOf(const std::deque<TLogItem*>& list) {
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

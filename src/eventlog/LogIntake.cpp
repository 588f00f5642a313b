#include "eventlog/LogIntake.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"

namespace zuna {

namespace {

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

// Each calling thread keeps one record ready to fill: a call that merges into a waiting record
// then allocates nothing, and one that adds a record hands this one over. Shared by every
// intake of the process: the record carries nothing of an engine until it is filled.
std::unique_ptr<TLogItem>& readyItem() {
    thread_local std::unique_ptr<TLogItem> ready;
    if (!ready)
        ready = std::make_unique<TLogItem>();
    return ready;
}

} // namespace

LogIntake::LogIntake() {
    setIdentity({}, {}, {}, {}, {}, {}, {});
}

LogIntake::~LogIntake() = default;

void LogIntake::setIdentity(const QString& host, const QString& app, const QString& inst,
                            const QString& srv, const QString& doss, const QString& ref,
                            const QString& mag) {
    auto identity = std::make_unique<Identity>();
    setText(identity->host, host);
    setText(identity->app, app);
    setText(identity->inst, inst);
    setText(identity->srv, srv);
    setText(identity->dos, doss);
    setText(identity->ref, ref);
    setText(identity->mag, mag);
    m_identities.push_back(std::move(identity));
    m_identity.store(m_identities.back().get(), std::memory_order_release);
}

TLogItem& LogIntake::build(const CallTexts& texts, TLogLevel lvl, bool ovl) const {
    TLogItem& item = *readyItem();
    const Identity& identity = *m_identity.load(std::memory_order_acquire);
    item.date = clock().now();
    item.host = identity.host;
    item.app = identity.app;
    item.inst = identity.inst;
    setTextOr(item.srv, texts.srv, identity.srv);
    setText(item.mdl, texts.mdl);
    setTextOr(item.dos, texts.dos, identity.dos);
    setTextOr(item.ref, texts.ref, identity.ref);
    setTextOr(item.mag, texts.mag, identity.mag);
    setText(item.key, texts.key);
    setText(item.val, texts.val);
    item.data.clear();
    item.size = 0;
    item.lvl = lvl;
    item.ovl = ovl;
    item.freq = 0;
    item.nb = 1;
    item.store = false;
    item.send = sendNone;
    return item;
}

LogIntake::Outcome LogIntake::add(const CallTexts& texts, TLogLevel lvl, bool ovl, qint32 freq,
                                  TLogType send, std::size_t maxPending, bool merge) {
    TLogItem& item = build(texts, lvl, ovl);
    item.freq = freq;
    item.store = send == ltLocal || send == ltBoth;
    item.send = (send == ltServer || send == ltBoth) ? sendWait : sendNone;
    const quint64 hash = PendingIndex::hashOf(item);
    if (merge) {
        QMutexLocker lock(&m_lock);
        if (m_pending.size() > maxPending)
            return Outcome::Full;
        if (mergeReady(hash))
            return Outcome::Merged;
    }
    // A new record: its full-value block is made outside the lock, then the list is looked at
    // again, since another call may have added the same record meanwhile.
    item.setData(toCp1252(texts.val));
    QMutexLocker lock(&m_lock);
    if (m_pending.size() > maxPending)
        return Outcome::Full;
    if (merge && mergeReady(hash))
        return Outcome::Merged;
    return appendReady(hash);
}

LogIntake::Outcome LogIntake::addDated(TDateTime date, const CallTexts& texts, TLogLevel lvl,
                                       bool ovl, std::size_t maxPending) {
    TLogItem& item = build(texts, lvl, ovl);
    item.date = date;
    const quint64 hash = PendingIndex::hashOf(item);
    QMutexLocker lock(&m_lock);
    if (m_pending.size() > maxPending)
        return Outcome::Full;
    return appendReady(hash);
}

bool LogIntake::mergeReady(quint64 hash) {
    TLogItem* pending = m_index.find(hash, *readyItem());
    if (!pending)
        return false;
    // The count saturates rather than wrapping to zero.
    if (pending->nb < 0xFFFF)
        ++pending->nb;
    return true;
}

LogIntake::Outcome LogIntake::appendReady(quint64 hash) {
    std::unique_ptr<TLogItem>& ready = readyItem();
    TLogItem* item = ready.get();
    m_pending.push_back(std::move(ready));
    try {
        m_index.insert(hash, item);
    } catch (...) {
        // Not indexed, not kept: the thread's ready record is this one again.
        ready = std::move(m_pending.back());
        m_pending.pop_back();
        throw;
    }
    m_count.store(m_pending.size(), std::memory_order_relaxed);
    return m_pending.size() == 1 ? Outcome::First : Outcome::Appended;
}

void LogIntake::take(std::vector<std::unique_ptr<TLogItem>>& into) {
    QMutexLocker lock(&m_lock);
    m_pending.swap(into);
    m_index.clear();
    m_count.store(0, std::memory_order_relaxed);
}

void LogIntake::clear() {
    std::vector<std::unique_ptr<TLogItem>> released;
    take(released);
}

QList<TLogItem> LogIntake::copies() const {
    QMutexLocker lock(&m_lock);
    QList<TLogItem> out;
    out.reserve(static_cast<qsizetype>(m_pending.size()));
    for (const std::unique_ptr<TLogItem>& item : m_pending)
        out.append(*item);
    return out;
}

} // namespace zuna

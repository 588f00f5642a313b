#include "eventlog/LogStore.h"

#include "platform/AtomicFile.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <bit>

namespace zuna {

namespace {

constexpr qint64 kImage = TLogItem::kImageSize;
constexpr int kCheckAt = TLogItem::kTrailingPadding;
// Images read at once.
constexpr qint64 kScanImages = 256;

const QByteArray kStoreApp = "LOGFILE";
const QByteArray kStoreKey = "VERSION";
const QByteArray kStoreVersion = "4";
const QByteArray kJournalModule = "JOURNAL";
const QByteArray kMarkKey = "DELIVERED";

// A check of an image's bytes before its trailing padding: a mix of its 8-byte words, enough to
// tell an image a crash left half-written (or zeros, or another image's bytes) from a whole one.
// Not a protection against anyone who writes the file on purpose.
quint32 checkOf(const char* image) {
    constexpr quint64 k1 = 0x87C37B91114253D5ULL;
    constexpr quint64 k2 = 0x4CF5AD432745937FULL;
    quint64 h = 0x9E3779B97F4A7C15ULL;
    int at = 0;
    for (; at + 8 <= kCheckAt; at += 8) {
        h ^= qFromLittleEndian<quint64>(image + at) * k1;
        h = std::rotl(h, 31) * k2;
    }
    h ^= quint64(qFromLittleEndian<quint32>(image + at)) * k1;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<quint32>(h ^ (h >> 32));
}

bool checkHolds(const char* image) {
    return qFromLittleEndian<quint32>(image + kCheckAt) == checkOf(image);
}

// The image of a journal: the record's, with its check.
QByteArray journalImage(const TLogItem& item) {
    QByteArray image = item.image();
    qToLittleEndian<quint32>(checkOf(image.constData()), image.data() + kCheckAt);
    return image;
}

bool isStoreRecord(const TLogItem& item) {
    return item.app.bytes() == kStoreApp;
}

bool isMark(const TLogItem& item) {
    return isStoreRecord(item) && item.key.bytes() == kMarkKey;
}

// Only the store's own images have "LOGFILE" for app: their length byte is a quick first test.
bool mayBeStoreRecord(const char* image) {
    return static_cast<unsigned char>(image[TLogItem::kAppOffset]) == kStoreApp.size();
}

QByteArray headerImage(TDateTime now, quint64 identity) {
    TLogItem header;
    header.date = now;
    header.app.assign(kStoreApp);
    header.key.assign(kStoreKey);
    header.val.assign(kStoreVersion);
    header.mdl.assign(kJournalModule);
    header.nb = 0;
    header.size = static_cast<qint64>(identity);
    return journalImage(header);
}

QByteArray markImage(TDateTime now, qint64 settled) {
    TLogItem mark;
    mark.date = now;
    mark.app.assign(kStoreApp);
    mark.key.assign(kMarkKey);
    mark.val.assign(QByteArray::number(settled));
    mark.nb = 0;
    return journalImage(mark);
}

// A journal's identity: never 0, which stands for "none".
quint64 newIdentity() {
    quint64 identity = 0;
    while (identity == 0)
        identity = QRandomGenerator::global()->generate64() >> 1;
    return identity;
}

// A header's identity when it is a journal's, whole.
quint64 identityOfHeader(const QByteArray& head) {
    if (head.size() != kImage || !checkHolds(head.constData()))
        return 0;
    const TLogItem header = TLogItem::fromImage(head.constData());
    if (header.mdl.bytes() != kJournalModule || header.size <= 0)
        return 0;
    return static_cast<quint64>(header.size);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading

LogStoreReader::LogStoreReader(const QString& path)
    : m_path(path)
    , m_file(path) {
    platform::removeInterruptedReplacements(path);
    if (!m_file.exists())
        return;
    // Read by chunks of its own.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_opened = Opened::Failed;
        m_openProblem = m_file.errorString();
        return;
    }
    // A header too short to read counts as zeros.
    QByteArray head = m_file.read(kImage);
    const bool wholeHead = head.size() == kImage;
    head.resize(kImage, '\0');
    const TLogItem header = TLogItem::fromImage(head.constData());
    if (header.app.bytes() != kStoreApp || header.key.bytes() != kStoreKey ||
        header.val.bytes() != kStoreVersion) {
        // Not a store this engine can read. It is ignored, but kept aside rather than
        // overwritten by the next store.
        m_file.close();
        const QString aside = path + QStringLiteral(".rejected");
        QFile::remove(aside);
        QFile::rename(path, aside);
        m_opened = Opened::Foreign;
        m_openProblem = QStringLiteral("unknown store header, file set aside as ") + aside;
        return;
    }
    m_opened = Opened::Ready;
    m_fileSize = m_file.size();
    m_journal = header.mdl.bytes() == kJournalModule;
    if (m_journal) {
        m_identity = wholeHead ? identityOfHeader(head) : 0;
        scanJournal();
    }
}

const char* LogStoreReader::nextImage() {
    if (m_chunkIndex >= m_chunkImages) {
        if (m_chunkEnd)
            return nullptr;
        m_chunk.resize(kScanImages * kImage);
        const qint64 got = std::max<qint64>(0, m_file.read(m_chunk.data(), m_chunk.size()));
        m_chunkEnd = got < m_chunk.size();
        m_chunkImages = got / kImage;
        m_chunkRest = got % kImage;
        m_chunkIndex = 0;
        if (m_chunkImages == 0)
            return nullptr;
    }
    return m_chunk.constData() + m_chunkIndex++ * kImage;
}

void LogStoreReader::readFrom(qint64 index) {
    m_file.seek(kImage + index * kImage);
    m_nextIndex = index;
    m_chunkImages = 0;
    m_chunkIndex = 0;
    m_chunkRest = 0;
    m_chunkEnd = false;
}

void LogStoreReader::scanJournal() {
    // Looked through once for the last mark and the last whole image; the records are read
    // after it, from the first one the mark leaves.
    qint64 index = 0;
    qint64 lastWhole = -1;
    for (const char* image = nextImage(); image; image = nextImage(), ++index) {
        if (!checkHolds(image))
            continue;
        lastWhole = index;
        if (!mayBeStoreRecord(image))
            continue;
        const TLogItem item = TLogItem::fromImage(image);
        if (!isMark(item))
            continue;
        bool ok = false;
        const qint64 settled = item.val.bytes().toLongLong(&ok);
        // A mark counts images before itself.
        if (ok && settled >= 0)
            m_settled = std::max(m_settled, std::min(settled, index));
    }
    m_tornBytes = m_chunkRest;
    m_images = lastWhole + 1;
    m_tornImages = index - m_images;
    readFrom(m_settled);
}

LogStoreReader::Entry LogStoreReader::next() {
    if (m_opened != Opened::Ready)
        return {};
    for (;;) {
        // A journal's images after its last whole one were cut short by a crash: never read.
        if (m_journal && m_nextIndex >= m_images)
            return {};
        const char* image = nextImage();
        if (!image) {
            m_incomplete = !m_journal && m_chunkRest > 0;
            return {};
        }
        const qint64 index = m_nextIndex++;
        if (m_journal && !checkHolds(image)) {
            ++m_damaged;
            continue;
        }
        auto item = std::make_unique<TLogItem>(TLogItem::fromImage(image));
        if (m_journal && isMark(*item))
            continue;
        if (!item->isSound()) {
            ++m_damaged;
            continue;
        }
        item->data.clear();
        item->size = 0;
        item->send = item->send == sendWait || item->send == sendDo ? sendWait : sendNone;
        return {std::move(item), index};
    }
}

QStringList LogStoreReader::problems() const {
    QStringList out;
    if (!m_openProblem.isNull())
        out.append(m_openProblem);
    // The damaged records are left out; the others load, and the next store drops them.
    if (m_damaged > 0)
        out.append(QStringLiteral("%1 damaged record(s) skipped in %2").arg(m_damaged).arg(m_path));
    if (m_incomplete)
        out.append(QStringLiteral("incomplete record at the end of ") + m_path);
    if (tornEnd())
        out.append(QStringLiteral("incomplete record at the end of %1 dropped (%2 bytes)")
                       .arg(m_path)
                       .arg(m_tornImages * kImage + m_tornBytes));
    return out;
}

quint64 LogStoreReader::identityOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return identityOfHeader(file.read(kImage));
}

// ---------------------------------------------------------------------------------------------
// Writing

void LogJournal::forget() {
    m_known = false;
    m_identity = 0;
    m_fileSize = 0;
    m_images = 0;
    m_settled = 0;
    m_marked = 0;
    m_deliveredSinceMark = false;
    m_compactionFailed = false;
    m_open.clear();
    m_pending.clear();
}

void LogJournal::resume(const LogStoreReader& reader) {
    forget();
    // Only a journal whose header and end are known may be appended to; anything else is
    // written anew at the first write.
    if (reader.opened() != LogStoreReader::Opened::Ready || !reader.isJournal() ||
        reader.identity() == 0)
        return;
    m_known = true;
    m_identity = reader.identity();
    m_fileSize = reader.fileSize();
    m_images = reader.images();
    m_settled = reader.settled();
    m_marked = m_settled;
}

void LogJournal::loaded(qint64 index, const LogRecord& record) {
    // The images the reader skipped before this one need nothing.
    while (m_settled + qint64(m_open.size()) < index)
        m_open.push_back({});
    m_open.push_back({record, record && record->store});
    m_images = std::max(m_images, index + 1);
}

void LogJournal::add(const LogRecord& record) {
    m_pending.push_back(record);
}

void LogJournal::settle(const LogQueues& queues) {
    // The images behind the last record loaded (marks, damaged ones) need nothing either.
    while (m_settled + qint64(m_open.size()) < m_images)
        m_open.push_back({});
    while (!m_open.empty()) {
        const LogRecord record = m_open.front().record.lock();
        if (record && queues.undelivered(*record))
            break;
        m_open.pop_front();
        ++m_settled;
    }
}

bool LogJournal::staleFileFlags(const LogQueues& queues) const {
    std::vector<LogRecord> written;
    for (const Image& image : m_open) {
        if (!image.fileFlag)
            continue;
        if (LogRecord record = image.record.lock())
            written.push_back(std::move(record));
    }
    bool stale = false;
    queues.visitRecords(written, [&stale](const TLogItem& item) {
        stale = stale || ((item.send == sendWait || item.send == sendDo) && !item.store);
    });
    return stale;
}

bool LogJournal::write(const QString& path, const LogQueues& queues, TDateTime now, bool closing,
                       QString* error) {
    settle(queues);
    std::vector<LogRecord> appending;
    for (const std::weak_ptr<TLogItem>& pending : m_pending) {
        if (LogRecord record = pending.lock(); record && queues.undelivered(*record))
            appending.push_back(std::move(record));
    }
    const bool mark = m_settled > m_marked && (m_deliveredSinceMark || closing);
    const bool stale = closing && staleFileFlags(queues);
    if (appending.empty() && !mark && !stale && !m_compactionFailed) {
        m_pending.clear();
        return true;
    }

    QString compactionFailure;
    const bool compactionDue =
        m_settled > 0 && m_settled * 2 >= m_images && m_settled * kImage >= m_compactionBytes;
    if (!m_known || stale || compactionDue || m_compactionFailed) {
        if (compact(path, queues, now, &compactionFailure))
            return true;
        if (!m_known) {
            if (error)
                *error = compactionFailure;
            // Kept for the next write; those no longer waiting need nothing.
            std::erase_if(m_pending, [](const std::weak_ptr<TLogItem>& p) { return p.expired(); });
            return false;
        }
        // The journal as it was is still the file: the records go on being appended to it.
    }

    QByteArray bytes;
    bytes.reserve(qsizetype(appending.size() + 1) * kImage);
    std::vector<bool> fileFlags;
    fileFlags.reserve(appending.size());
    queues.visitRecords(appending, [&bytes, &fileFlags](const TLogItem& item) {
        bytes += journalImage(item);
        fileFlags.push_back(item.store);
    });
    if (mark)
        bytes += markImage(now, m_settled);
    const qint64 offset = kImage + m_images * kImage;
    QString failure;
    if (!platform::writeFileAt(path, offset, bytes, platform::Durability::Synced, &failure,
                               m_fileSize)) {
        // Gone, changed by someone else or left with a part of this append: written anew from
        // the records in memory, now if it can be.
        m_known = false;
        if (compactionFailure.isNull() && compact(path, queues, now, &compactionFailure))
            return true;
        if (error)
            *error = compactionFailure.isNull()
                         ? failure
                         : failure + QStringLiteral("; ") + compactionFailure;
        std::erase_if(m_pending, [](const std::weak_ptr<TLogItem>& p) { return p.expired(); });
        return false;
    }
    m_fileSize = offset + bytes.size();
    for (std::size_t i = 0; i < appending.size(); ++i)
        m_open.push_back({appending[i], fileFlags[i]});
    m_images += qint64(appending.size());
    if (mark) {
        m_open.push_back({});
        ++m_images;
        m_marked = m_settled;
        m_deliveredSinceMark = false;
    }
    m_pending.clear();
    if (!compactionFailure.isNull()) {
        // The records are on the disk; the compaction is tried again at the next write.
        if (error)
            *error = QStringLiteral("compaction: ") + compactionFailure;
        return false;
    }
    return true;
}

bool LogJournal::compact(const QString& path, const LogQueues& queues, TDateTime now,
                         QString* error) {
    const quint64 identity = newIdentity();
    std::vector<LogRecord> waiting;
    QByteArray content = headerImage(now, identity);
    std::vector<bool> fileFlags;
    queues.visitUndelivered([&](const LogRecord& record) {
        waiting.push_back(record);
        content += journalImage(*record);
        fileFlags.push_back(record->store);
    });
    QString failure;
    m_compactionFailed = !platform::replaceFileAtomically(path, content, &failure);
    if (m_compactionFailed) {
        if (error)
            *error = failure;
        // Only the folder's sync may have failed, after the rename: the file is then the new one,
        // which this writer does not take up, so that the next write makes it anew and syncs
        // the folder again.
        if (m_known && LogStoreReader::identityOf(path) != m_identity)
            m_known = false;
        return false;
    }
    m_known = true;
    m_identity = identity;
    m_fileSize = content.size();
    m_images = qint64(waiting.size());
    m_settled = 0;
    m_marked = 0;
    m_deliveredSinceMark = false;
    m_open.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i)
        m_open.push_back({waiting[i], fileFlags[i]});
    m_pending.clear();
    return true;
}

} // namespace zuna

#include "eventlog/LogStore.h"

#include "eventlog/Cp1252.h"
#include "platform/AtomicFile.h"

namespace zuna {

namespace {

const QString kStoreApp = QStringLiteral("LOGFILE");
const QString kStoreKey = QStringLiteral("VERSION");
const QString kStoreVersion = QStringLiteral("4");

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

QByteArray logStoreHeader(TDateTime now) {
    return storeHeader(now).image();
}

bool writeLogStore(const QString& path, const QByteArray& content, QString* error) {
    // The new store is written beside the old one, flushed to disk and renamed over it.
    return platform::replaceFileAtomically(path, content, error);
}

LogStoreReader::LogStoreReader(const QString& path)
    : m_path(path)
    , m_file(path) {
    platform::removeInterruptedReplacements(path);
    if (!m_file.exists())
        return;
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_opened = Opened::Failed;
        m_openProblem = m_file.errorString();
        return;
    }
    // A header too short to read counts as zeros.
    QByteArray head = m_file.read(TLogItem::kImageSize);
    head.resize(TLogItem::kImageSize, '\0');
    const TLogItem header = TLogItem::fromImage(head.constData());
    if (fromCp1252(header.app.bytes()) != kStoreApp ||
        fromCp1252(header.key.bytes()) != kStoreKey ||
        fromCp1252(header.val.bytes()) != kStoreVersion) {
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
}

std::unique_ptr<TLogItem> LogStoreReader::next() {
    if (m_opened != Opened::Ready)
        return nullptr;
    for (;;) {
        const QByteArray image = m_file.read(TLogItem::kImageSize);
        if (image.isEmpty())
            return nullptr;
        if (image.size() != TLogItem::kImageSize) {
            m_incomplete = true;
            return nullptr;
        }
        auto item = std::make_unique<TLogItem>(TLogItem::fromImage(image.constData()));
        if (!item->isSound()) {
            ++m_damaged;
            continue;
        }
        item->data.clear();
        item->size = 0;
        item->send = item->send == sendWait || item->send == sendDo ? sendWait : sendNone;
        return item;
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
    return out;
}

} // namespace zuna

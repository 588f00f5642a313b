/*
 * Converts a log record to and from its fixed 640-byte image and tells whether a record's date,
 * level and send state are plausible. image() and fromImage() use the same offsets, so a field
 * moved there moves for both. fromImage() takes the level and send state as they come, which
 * leaves it to isSound() to reject a damaged record afterwards.
 */
#include "eventlog/LogItem.h"

#include <QtEndian>

#include <bit>

namespace zuna {

namespace {

// Offsets of the 640-byte image.
constexpr int kOffDate = 0;
// A short text takes its capacity plus the length byte: host is 8 + 16 = 24, where app starts, and
// app is 24 + 21 = 45, where inst starts. The value ends at 610, and two padding bytes bring the
// next field to 612.
constexpr int kOffHost = 8;
constexpr int kOffApp = TLogItem::kAppOffset;
constexpr int kOffInst = 45;
constexpr int kOffSrv = 50;
constexpr int kOffMdl = 82;
constexpr int kOffDos = 103;
constexpr int kOffRef = 167;
constexpr int kOffMag = 231;
constexpr int kOffKey = 263;
constexpr int kOffVal = 354;
constexpr int kOffData = 612;
constexpr int kOffSize = 616;
constexpr int kOffLvl = 624;
constexpr int kOffOvl = 625;
constexpr int kOffFreq = 628;
constexpr int kOffNb = 632;
constexpr int kOffStore = 634;
constexpr int kOffSend = 635;
static_assert(kOffSend < TLogItem::kTrailingPadding);

template <int N>
void putText(char* image, int offset, const ShortText<N>& text) {
    image[offset] = static_cast<char>(text.length);
    std::memcpy(image + offset + 1, text.chars, N);
}

template <int N>
void getText(const char* image, int offset, ShortText<N>& text) {
    // A length beyond the field (a damaged record) keeps what the field can hold.
    const auto length = static_cast<unsigned char>(image[offset]);
    // The length must be unsigned: where char is signed, a byte of 200 would read as -56, pass
    // assign's size test and make it copy 200 bytes into the field.
    text.assign(image + offset + 1, length);
}

} // namespace

QByteArray TLogItem::image() const {
    // Starting from zeros keeps the padding bytes between fields and at the end defined.
    QByteArray out(kImageSize, '\0');
    char* p = out.data();
    qToLittleEndian(std::bit_cast<quint64>(date), p + kOffDate);
    putText(p, kOffHost, host);
    putText(p, kOffApp, app);
    putText(p, kOffInst, inst);
    putText(p, kOffSrv, srv);
    putText(p, kOffMdl, mdl);
    putText(p, kOffDos, dos);
    putText(p, kOffRef, ref);
    putText(p, kOffMag, mag);
    putText(p, kOffKey, key);
    putText(p, kOffVal, val);
    // The block's address means nothing outside this process; its size is kept as it was.
    qToLittleEndian<quint32>(0, p + kOffData);
    qToLittleEndian<qint64>(size, p + kOffSize);
    p[kOffLvl] = static_cast<char>(lvl);
    p[kOffOvl] = ovl ? 1 : 0;
    qToLittleEndian<qint32>(freq, p + kOffFreq);
    qToLittleEndian<quint16>(nb, p + kOffNb);
    p[kOffStore] = store ? 1 : 0;
    p[kOffSend] = static_cast<char>(send);
    return out;
}

TLogItem TLogItem::fromImage(const char* bytes) {
    TLogItem item;
    item.date = std::bit_cast<double>(qFromLittleEndian<quint64>(bytes + kOffDate));
    getText(bytes, kOffHost, item.host);
    getText(bytes, kOffApp, item.app);
    getText(bytes, kOffInst, item.inst);
    getText(bytes, kOffSrv, item.srv);
    getText(bytes, kOffMdl, item.mdl);
    getText(bytes, kOffDos, item.dos);
    getText(bytes, kOffRef, item.ref);
    getText(bytes, kOffMag, item.mag);
    getText(bytes, kOffKey, item.key);
    getText(bytes, kOffVal, item.val);
    item.size = qFromLittleEndian<qint64>(bytes + kOffSize);
    // Any byte fits the enum's 8-bit type, so an unknown level survives the cast and isSound() can
    // see it.
    item.lvl = static_cast<TLogLevel>(static_cast<unsigned char>(bytes[kOffLvl]));
    item.ovl = bytes[kOffOvl] != 0;
    item.freq = qFromLittleEndian<qint32>(bytes + kOffFreq);
    item.nb = qFromLittleEndian<quint16>(bytes + kOffNb);
    item.store = bytes[kOffStore] != 0;
    item.send = static_cast<TLogSendState>(static_cast<unsigned char>(bytes[kOffSend]));
    return item;
}

bool TLogItem::isSound() const {
    return isValidDateTime(date) && lvl <= logEmergency && send <= sendDone;
}

} // namespace zuna

#include "eventlog/Cp1252.h"

#include <array>

namespace zuna {

namespace {

// Windows-1252 from 0x80 to 0x9F. The five bytes the code page leaves undefined map to the
// control character of the same number, as Windows itself converts them, so they round-trip.
constexpr std::array<char16_t, 32> kHighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char encodeOne(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (std::size_t i = 0; i < kHighBlock.size(); ++i) {
        if (kHighBlock[i] == unit)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray toCp1252(QStringView text) {
    const qsizetype n = text.size();
    QByteArray out(n, Qt::Uninitialized);
    char* dst = out.data();
    const char16_t* src = text.utf16();
    qsizetype length = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = src[i];
        if (unit < 0x80) {
            dst[length++] = static_cast<char>(unit);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(src[i + 1])) {
            // One character outside the code page, whatever its two halves.
            dst[length++] = '?';
            ++i;
        } else {
            dst[length++] = encodeOne(unit);
        }
    }
    out.truncate(length);
    return out;
}

QString fromCp1252(const char* bytes, qsizetype length) {
    QString out(length, Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        dst[i] = (byte >= 0x80 && byte < 0xA0) ? QChar(kHighBlock[byte - 0x80])
                                               : QChar(static_cast<char16_t>(byte));
    }
    return out;
}

} // namespace zuna

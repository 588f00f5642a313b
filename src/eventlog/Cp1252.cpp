#include "eventlog/Cp1252.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

#ifdef __SSE2__
// Eight characters at once when each is its own byte (ASCII and the Latin-1 letters,
// 0x00-0x7F and 0xA0-0xFF: nearly every text the launcher logs); false, writing nothing, when
// one is not.
bool encodeBlock(const char16_t* src, char* out) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i wide = _mm_andnot_si128(
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF00))),
                        _mm_setzero_si128()),
        _mm_set1_epi16(-1));
    const __m128i c1 = _mm_cmpeq_epi16(
        _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFFE0))), _mm_set1_epi16(0x0080));
    if (_mm_movemask_epi8(_mm_or_si128(wide, c1)) != 0)
        return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
    return true;
}
#endif

} // namespace

qsizetype toCp1252(QStringView text, char* out, qsizetype capacity) {
    const qsizetype n = text.size();
    const char16_t* src = text.utf16();
    qsizetype length = 0;
    qsizetype i = 0;
    while (i < n && length < capacity) {
#ifdef __SSE2__
        bool afterBlock = false;
        while (n - i >= 8 && capacity - length >= 8 && encodeBlock(src + i, out + length)) {
            length += 8;
            i += 8;
            afterBlock = true;
        }
        // The last few characters as the block that ends the text: it overlaps characters the
        // previous block wrote one for one, and writes the same bytes there again.
        const qsizetype rest = n - i;
        if (afterBlock && rest > 0 && rest < 8 && capacity - length >= rest &&
            encodeBlock(src + n - 8, out + length + rest - 8)) {
            length += rest;
            break;
        }
        if (i >= n || length >= capacity)
            break;
#endif
        // Four ASCII characters at once (short texts, and the ends of longer ones).
        if (n - i >= 4 && capacity - length >= 4) {
            quint64 units;
            std::memcpy(&units, src + i, sizeof units);
            if ((units & 0xFF80FF80FF80FF80ull) == 0) {
                for (int k = 0; k < 4; ++k)
                    out[length + k] = static_cast<char>(src[i + k]);
                length += 4;
                i += 4;
                continue;
            }
        }
        // One character: the one that stopped a block, or one of the last few.
        const char16_t unit = src[i];
        if (unit < 0x80) {
            out[length++] = static_cast<char>(unit);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(src[i + 1])) {
            // One character outside the code page, whatever its two halves.
            out[length++] = '?';
            ++i;
        } else {
            out[length++] = encodeOne(unit);
        }
        ++i;
    }
    return length;
}

QByteArray toCp1252(QStringView text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    out.truncate(toCp1252(text, out.data(), out.size()));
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

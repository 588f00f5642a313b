#pragma once

#include "common/DateTime.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>
#include <type_traits>

namespace zuna {

// Severity, ordered: every level test compares by this order.
enum TLogLevel : quint8 {
    logNone = 0,
    logDebug = 1,
    logTrace = 2,
    logInfo = 3,
    logNotice = 4,
    logWarning = 5,
    logError = 6,
    logCritical = 7,
    logEmergency = 8,
};

// Where a record goes.
enum TLogType : quint8 { ltNone = 0, ltLocal = 1, ltServer = 2, ltBoth = 3 };

// A record's place on the way to the log server.
enum TLogSendState : quint8 { sendNone = 0, sendWait = 1, sendDo = 2, sendDone = 3 };

// The columns a file line can show.
enum TLogElement : quint8 {
    elDate = 0,
    elHost = 1,
    elApp = 2,
    elInst = 3,
    elSrv = 4,
    elMdl = 5,
    elDos = 6,
    elRef = 7,
    elMag = 8,
    elKey = 9,
    elValue = 10,
    elLevel = 11,
    elNb = 12,
    elData = 13,
};

// A set of elements: bit n stands for the element of value n.
using TLogElements = quint16;
constexpr TLogElements logElements(std::initializer_list<TLogElement> elements) {
    TLogElements mask = 0;
    for (TLogElement e : elements)
        mask = static_cast<TLogElements>(mask | (1u << e));
    return mask;
}
constexpr bool hasElement(TLogElements mask, TLogElement e) {
    return (mask >> e) & 1u;
}

// The engine's default line (0x1FF1) and the launcher's (7713).
inline constexpr TLogElements kDefaultLogElements = 0x1FF1;
inline constexpr TLogElements kLauncherLogElements = 0x1E21;

// One log server.
struct TLogServer {
    QString name;
    QString host;
    quint16 port = 0;
    bool operator==(const TLogServer&) const = default;
};

// A text of at most N 8-bit characters (Windows-1252) behind a length byte, as the record's
// image holds it. Bytes behind the text are kept zero.
template <int N>
struct ShortText {
    static_assert(N > 0 && N < 256);
    static constexpr int kCapacity = N;

    quint8 length = 0;
    char chars[N] = {};

    // Keeps the first N bytes; nothing signals the cut.
    void assign(const char* bytes, qsizetype size) {
        const auto n = static_cast<quint8>(size < N ? size : N);
        std::memcpy(chars, bytes, n);
        if (n < length)
            std::memset(chars + n, 0, length - n);
        length = n;
    }
    void assign(const QByteArray& bytes) { assign(bytes.constData(), bytes.size()); }
    // Lets `encode(char* out, qsizetype capacity)` write the text in place and give its length.
    template <typename Encode>
    void assignWith(Encode encode) {
        const auto n = static_cast<quint8>(encode(chars, qsizetype(N)));
        if (n < length)
            std::memset(chars + n, 0, length - n);
        length = n;
    }
    QByteArray bytes() const { return QByteArray(chars, length); }
    bool isEmpty() const { return length == 0; }
    bool operator==(const ShortText& other) const {
        return length == other.length && std::memcmp(chars, other.chars, length) == 0;
    }
};

// The texts of a record, side by side in one plain block of bytes, so that the texts of two
// records built alike compare in one step.
struct TLogTexts {
    ShortText<15> host;
    ShortText<20> app;
    ShortText<4> inst;
    ShortText<31> srv;
    ShortText<20> mdl;
    ShortText<63> dos;
    ShortText<63> ref;
    ShortText<31> mag;
    ShortText<90> key;
    ShortText<255> val;
};
static_assert(std::is_standard_layout_v<TLogTexts> &&
              sizeof(TLogTexts) == 16 + 21 + 5 + 32 + 21 + 64 + 64 + 32 + 91 + 256);

// One log record. In memory its fields are typed; image() and fromImage() give the 640-byte
// form that the pending-record store keeps on disk (offsets, widths, padding, little-endian).
struct TLogItem : TLogTexts {
    static constexpr int kImageSize = 640;
    // Where the image holds the app's short text (its length byte first), and its last four
    // padding bytes, which no reader gives a meaning to: the store keeps a check there.
    static constexpr int kAppOffset = 24;
    static constexpr int kTrailingPadding = 636;

    TDateTime date = 0;
    // The full-value block: the whole value in 8-bit text, without its terminating zero; empty
    // when there is none. size counts its bytes with the zero (0: no block).
    QByteArray data;
    qint64 size = 0;
    TLogLevel lvl = logNone;
    bool ovl = false;
    qint32 freq = 0;
    quint16 nb = 1;
    bool store = false;
    TLogSendState send = sendNone;

    bool hasData() const { return size > 0; }
    // Gives the record its full-value block.
    void setData(const QByteArray& fullValue) {
        data = fullValue;
        size = fullValue.size() + 1;
    }

    // The 640-byte image; the block's address is written as zero (it means nothing on disk).
    QByteArray image() const;
    // Reads an image of kImageSize bytes; the block is left absent.
    static TLogItem fromImage(const char* bytes);
    // False for a record that no engine writes: a date that is not a valid date-time (not a
    // number, infinite, before the year 100 or after 9999), a level above logEmergency or an
    // unknown send state. Such a record read from disk is damaged.
    bool isSound() const;
};

} // namespace zuna

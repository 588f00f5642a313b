/*
 * Turns log records into text in two shapes: the padded line of the day file, built by
 * FormatLogItem, and a compact JSON object, built by ItemToJSON. Both read the record's short
 * Windows-1252 fields through text(), which decodes them before they are padded or escaped. The
 * JSON and script escapes share one routine, and the level conversions use tables indexed by the
 * level's number. No function keeps state between calls.
 */
#include "eventlog/LogFormat.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"
#include "platform/ProgramFiles.h"

#include <QHostInfo>

#include <array>
#include <cstdlib>

namespace zuna {

namespace {

// The position is the numeric value of TLogLevel, and StrToLogLevel casts a found position back to
// a level, so a new level must keep the codes, the names and the enum in step.
constexpr std::array<const char*, 9> kLevelCodes = {"   ", "DGB", "TRA", "INF", "NOT",
                                                    "WAR", "ERR", "CRI", "EMG"};
constexpr std::array<const char*, 9> kLevelNames = {
    "", "Debug", "Trace", "Info", "Notice", "Warning", "Error", "Critical", "Emergency"};

const QString kSeparator = QStringLiteral(" | ");
const QString kRule = QString(83, QLatin1Char('-'));
const QString kCrLf = QStringLiteral("\r\n");

template <int N>
QString text(const ShortText<N>& field) {
    return fromCp1252(field.chars, field.length);
}

void escapeInto(QByteArray& out, QStringView str, bool apostrophe) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.reserve(out.size() + str.size());
    for (const QChar qc : str) {
        const char16_t c = qc.unicode();
        switch (c) {
        case 8:
            out.append("\\b");
            continue;
        case 9:
            out.append("\\t");
            continue;
        case 10:
            out.append("\\n");
            continue;
        case 12:
            out.append("\\f");
            continue;
        case 13:
            out.append("\\r");
            continue;
        case '"':
            out.append("\\\"");
            continue;
        case '/':
            out.append("\\/");
            continue;
        case '\\':
            out.append("\\\\");
            continue;
        default:
            break;
        }
        if (apostrophe && c == '\'') {
            out.append("\\'");
        } else if (c < 32 || c > 126) {
            // Four bits per digit, highest first: 0x00E9 gives 0, 0, E, 9. The array has no
            // terminating zero, so its size is passed along.
            const char hex[] = {'\\',
                                'u',
                                kHex[(c >> 12) & 0xF],
                                kHex[(c >> 8) & 0xF],
                                kHex[(c >> 4) & 0xF],
                                kHex[c & 0xF]};
            out.append(hex, sizeof hex);
        } else {
            out.append(static_cast<char>(c));
        }
    }
}

template <int N>
void jsonText(QByteArray& out, const char* name, const ShortText<N>& field) {
    out.append('"').append(name).append("\":\"");
    escapeInto(out, text(field), false);
    out.append('"');
}

} // namespace

QString LogLevelToStr(TLogLevel aLogLevel) {
    // TLogItem::fromImage casts a raw byte to a level, so values above 8 can occur and must not
    // index the table.
    return QString::fromLatin1(aLogLevel < kLevelCodes.size() ? kLevelCodes[aLogLevel] : "   ");
}

QString LogLevelToString(TLogLevel aLogLevel) {
    return QString::fromLatin1(aLogLevel < kLevelNames.size() ? kLevelNames[aLogLevel] : "");
}

TLogLevel StrToLogLevel(const QString& aLevel) {
    const QString code = aLevel.toUpper();
    for (std::size_t i = 1; i < kLevelCodes.size(); ++i) {
        if (code == QLatin1String(kLevelCodes[i]))
            return static_cast<TLogLevel>(i);
    }
    return logNone;
}

QString PadText(const QString& text, int width, QChar fill) {
    if (text.size() < width)
        return text + QString(width - text.size(), fill);
    return text.left(width);
}

QString FormatLogItem(const TLogItem& aLogItem, TLogElements aElements) {
    QString line;
    auto add = [&](TLogElement element, const QString& value) {
        if (hasElement(aElements, element)) {
            line += value;
            line += kSeparator;
        }
    };
    auto column = [&](TLogElement element, const QString& value, int width) {
        if (hasElement(aElements, element)) {
            line += PadText(value, width);
            line += kSeparator;
        }
    };
    // Tested here as well as in add, since the argument would otherwise be formatted even when the
    // date is not wanted.
    if (hasElement(aElements, elDate))
        add(elDate, formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzzz"), aLogItem.date));
    add(elLevel, LogLevelToStr(aLogItem.lvl));
    column(elKey, text(aLogItem.key), 32);
    column(elNb, QString::number(aLogItem.nb), 3);
    if (hasElement(aElements, elValue)) {
        QString value = text(aLogItem.val);
        // Replaced before the padding: each CR LF turned into one blank shortens the value by one,
        // and column then fills it up to 255.
        value.replace(kCrLf, QStringLiteral(" "));
        column(elValue, value, 255);
    }
    column(elSrv, text(aLogItem.srv), 31);
    column(elMdl, text(aLogItem.mdl), 63);
    column(elDos, text(aLogItem.dos), 63);
    column(elHost, text(aLogItem.host), 16);
    column(elApp, text(aLogItem.app), 20);
    column(elRef, text(aLogItem.ref), 64);
    column(elMag, text(aLogItem.mag), 32);
    // A value of 255 characters or more is written whole below the line.
    if (hasElement(aElements, elData) && aLogItem.hasData() && aLogItem.size > 255) {
        // size counts the terminating zero: 254 bytes give 255 and no block, 255 bytes give 256
        // and a block. The value keeps its own line breaks here, and no CR LF follows the last
        // rule because the caller ends the line.
        line += kCrLf + kRule + kCrLf + fromCp1252(aLogItem.data) + kCrLf + kRule;
    }
    return line;
}

QByteArray ItemToJSON(const TLogItem& aItem) {
    QByteArray out;
    out.reserve(160 + aItem.val.length + aItem.key.length);
    out.append("{\"date\":\"");
    out.append(formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), aItem.date).toLatin1());
    out.append("\",");
    jsonText(out, "host", aItem.host);
    out.append(',');
    jsonText(out, "app", aItem.app);
    // Empty texts are left out of the object, while host, app, key and val are written even when
    // empty.
    auto optional = [&out](const char* name, const auto& field) {
        if (!field.isEmpty()) {
            out.append(',');
            jsonText(out, name, field);
        }
    };
    optional("inst", aItem.inst);
    optional("srv", aItem.srv);
    optional("mdl", aItem.mdl);
    optional("dos", aItem.dos);
    optional("ref", aItem.ref);
    optional("mag", aItem.mag);
    out.append(',');
    jsonText(out, "key", aItem.key);
    out.append(',');
    jsonText(out, "val", aItem.val);
    if (aItem.nb > 1)
        out.append(",\"nb\":").append(QByteArray::number(aItem.nb));
    out.append(",\"lvl\":").append(QByteArray::number(static_cast<int>(aItem.lvl)));
    out.append(",\"ovl\":").append(aItem.ovl ? "true" : "false");
    out.append(",\"freq\":").append(QByteArray::number(aItem.freq));
    out.append('}');
    return out;
}

QByteArray JSONEscapeValue(QStringView aStr) {
    QByteArray out;
    escapeInto(out, aStr, false);
    return out;
}

// Not for JSON output: a backslash before an apostrophe is no valid JSON escape.
QByteArray JSEscape(QStringView aStr) {
    QByteArray out;
    escapeInto(out, aStr, true);
    return out;
}

QString GetLocalHostName() {
    // The system's host-name call with a 101-byte buffer: at most 100 characters.
    return QHostInfo::localHostName().left(100);
}

QString GetModulePath() {
    return platform::executablePath();
}

QString DateTimeToISO(TDateTime value) {
    // The offset in force at the moment of the call, in whole hours toward zero.
    const int offsetMinutes = clock().utcOffsetSeconds() / 60;
    // Both divisions drop the remainder: 19800 seconds are 330 minutes and give 5, written "+05";
    // -12600 seconds give -210 and -3, written "-03". The sign is written apart from the absolute
    // value so that the zero padding falls between them.
    const int hours = offsetMinutes / 60;
    return formatDateTime(QStringLiteral("yyyy-mm-dd"), value) + QLatin1Char('T') +
           formatDateTime(QStringLiteral("hh:nn:ss.zzz"), value) +
           (hours >= 0 ? QLatin1Char('+') : QLatin1Char('-')) +
           QString::number(std::abs(hours)).rightJustified(2, QLatin1Char('0'));
}

} // namespace zuna

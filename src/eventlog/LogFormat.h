#pragma once

#include "common/DateTime.h"
#include "eventlog/LogItem.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace zuna {

// Three-character code of a level ("DGB", "TRA", "INF"...); three blanks for logNone or a
// value above 8.
QString LogLevelToStr(TLogLevel aLogLevel);
// Name of a level ("Debug", "Info"...); empty for logNone or a value above 8.
QString LogLevelToString(TLogLevel aLogLevel);
// The level whose code equals the upper-cased text; logNone when none does. Reads codes, not
// names: "inf" gives logInfo, "Info" gives logNone.
TLogLevel StrToLogLevel(const QString& aLevel);

// The file line of a record: the chosen elements in their fixed order, each padded or cut to
// its column and followed by " | "; the caller adds the line end.
QString FormatLogItem(const TLogItem& aLogItem, TLogElements aElements);
// The JSON object of a record, plain ASCII, no white space.
QByteArray ItemToJSON(const TLogItem& aItem);
// JSON string escapes; every code unit outside 32..126 becomes \uXXXX. JSEscape also escapes
// the apostrophe.
QByteArray JSONEscapeValue(QStringView aStr);
QByteArray JSEscape(QStringView aStr);

// The text filled with `fill` up to `width` characters, or its first `width` characters.
QString PadText(const QString& text, int width, QChar fill = QLatin1Char(' '));
// The machine's network host name; empty when it cannot be read.
QString GetLocalHostName();
// The full path of the program file.
QString GetModulePath();
// "yyyy-mm-ddThh:nn:ss.zzz" followed by the current offset of local time from UTC in whole
// hours ("+02", "-05"); the offset is the one in force now, not at the given moment.
QString DateTimeToISO(TDateTime value);

} // namespace zuna

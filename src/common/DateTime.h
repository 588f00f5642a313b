#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

// A date-time is a number of days since 1899-12-30 00:00, local time; its fraction is the time
// of day. 0 means "never"; a stored date counts as a real date only when it is above 100.
using TDateTime = double;

namespace zuna {

inline constexpr double kMsPerDay = 86400000.0;
inline constexpr TDateTime kRealDateThreshold = 100.0;
// The days a date-time can name: 1 January 100 (-657434) to 31 December 9999 (2958465). A value
// whose whole part lies outside them, or that is not a number, stands for no date.
inline constexpr TDateTime kMinDateTime = -657434.0;
inline constexpr TDateTime kMaxDateTime = 2958465.0;

// True when a value names a day of that range (NaN and infinities never do). Dates read from
// outside (files, settings, callers) are checked with it before anything converts them.
inline bool isValidDateTime(TDateTime value) {
    return value > kMinDateTime - 1.0 && value < kMaxDateTime + 1.0;
}

// True when a stored date stands for a real date (greater than 100).
inline bool isRealDate(TDateTime value) {
    return value > kRealDateThreshold;
}

// The date-time of a day number (days since 1899-12-30) and a time of day in milliseconds.
TDateTime dateTimeOf(qint64 dayNumber, qint64 msOfDay);
TDateTime fromQDateTime(const QDateTime& value);
// An invalid QDateTime for a value that is not a valid date-time.
QDateTime toQDateTime(TDateTime value);
TDateTime encodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
TDateTime dateOf(TDateTime value);
TDateTime timeOf(TDateTime value);
// Whole days of a date-time (the day number of its date); 0 for a value that is not a valid
// date-time.
int dayNumber(TDateTime value);

// Whole units between two moments: the whole part of the absolute difference of the two
// local-time numbers (not the real time elapsed: across a daylight-saving change the hour that
// the clocks skip or repeat does not count), so that 1440 and 1441 minutes fall on either side
// of a 24-hour limit. A value that is not a valid date-time counts as 0 ("never").
qint64 millisecondsBetween(TDateTime a, TDateTime b);
qint64 secondsBetween(TDateTime a, TDateTime b);
qint64 minutesBetween(TDateTime a, TDateTime b);

// The moment a local date-time names, in milliseconds since 1970-01-01 UTC, by the C library's
// time zone. A local time that the clocks pass twice (the hour repeated when summer time ends)
// names its first passage; one that they skip (the hour skipped when it begins) names the moment
// they skip to. Nothing for a value that is not a valid date-time.
std::optional<qint64> momentOf(TDateTime local);
// The local date-time of a moment given in milliseconds since 1970-01-01 UTC.
TDateTime localDateTimeAt(qint64 utcMs);
// The real milliseconds from the moment `from` names to the one `to` names (momentOf), negative
// when `to` comes first. A schedule's window is measured on them, so that a plan in the hour the
// clocks skip still has its window and one in the hour they repeat has it once. A value that is
// not a valid date-time names the start of 1970.
qint64 realMillisecondsBetween(TDateTime from, TDateTime to);

// Formats with the launcher's fixed patterns ("dd/mm/yyyy hh:nn", "yyyy-mm-dd hh:nn:ss.zzzz",
// "hh:nn:ss", "dd/mm/yyy hh:nn", "dd/mm/yyyy HH:mm"...). Letters: d, dd (day), m, mm (month,
// or minutes right after an hour), yy, yyy, yyyy (three or four y give four digits), h, hh,
// n, nn, s, ss, z, zzz (zzzz gives three digits too); any other character is copied. A value
// that is not a valid date-time gives the empty text.
QString formatDateTime(const QString& pattern, TDateTime value);

// The locale's date-and-time text: short date, a space, long time; the time is left out at
// exactly midnight. A French locale gives "15/12/2026 23:00:00". A value that is not a valid
// date-time gives the empty text.
QString dateTimeToStr(TDateTime value, const QLocale& locale = QLocale());
// Reads back what dateTimeToStr wrote (with or without the time); fallback when it does not
// convert or names no valid date-time.
TDateTime strToDateTimeDef(const QString& text, TDateTime fallback,
                           const QLocale& locale = QLocale());

} // namespace zuna

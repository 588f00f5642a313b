#include "common/DateTime.h"

#include <cmath>
#include <utility>

namespace zuna {

namespace {

const QDate kEpoch(1899, 12, 30);

// The locale's short date with a four-digit year, so that a date read back never lands in
// another century.
QString dateFormatOf(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// The locale's long time without its time-zone part.
QString timeFormatOf(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.simplified();
}

} // namespace

TDateTime dateTimeOf(qint64 dayNumber, qint64 msOfDay) {
    const double fraction = static_cast<double>(msOfDay) / kMsPerDay;
    // Before the epoch the fraction counts away from zero, as the date type has it.
    return dayNumber >= 0 ? static_cast<double>(dayNumber) + fraction
                          : static_cast<double>(dayNumber) - fraction;
}

TDateTime fromQDateTime(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    return dateTimeOf(kEpoch.daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

namespace {

// The whole days and the milliseconds of the day that a date-time's number holds (before the
// epoch the fraction counts away from zero, as the type has it), the fraction rounded to the
// millisecond so that its floating-point error never loses one.
struct DaysAndMs {
    qint64 days;
    qint64 ms;
};

DaysAndMs daysAndMs(TDateTime value) {
    // Outside the range the conversions to integers below would not be defined: a value that
    // is no date counts as 0, "never".
    if (!isValidDateTime(value))
        return {0, 0};
    const double whole = std::trunc(value);
    qint64 ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    qint64 days = static_cast<qint64>(whole);
    if (ms >= static_cast<qint64>(kMsPerDay)) {
        // Rounded up to midnight: the next day, unless that is past the last day the type can
        // name, where the value stays at the last millisecond (never a year 10000).
        if (days == static_cast<qint64>(kMaxDateTime)) {
            ms = static_cast<qint64>(kMsPerDay) - 1;
        } else {
            ms -= static_cast<qint64>(kMsPerDay);
            days += 1;
        }
    }
    return {days, ms};
}

// The calendar date and time of day that a date-time's number stands for. Plain arithmetic:
// the number is local time already, so no time-zone rule is involved.
struct DateAndTime {
    QDate date;
    QTime time;
};

DateAndTime splitDateTime(TDateTime value) {
    const DaysAndMs parts = daysAndMs(value);
    return {kEpoch.addDays(parts.days),
            QTime::fromMSecsSinceStartOfDay(static_cast<int>(parts.ms))};
}

// The moment as a count of milliseconds on the date type's own scale: days and the time of day
// as the numbers say, local time without any zone.
qint64 localMilliseconds(TDateTime value) {
    const DaysAndMs parts = daysAndMs(value);
    return parts.days * static_cast<qint64>(kMsPerDay) + parts.ms;
}

} // namespace

QDateTime toQDateTime(TDateTime value) {
    if (!isValidDateTime(value))
        return {};
    const DateAndTime parts = splitDateTime(value);
    return QDateTime(parts.date, parts.time);
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    return fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec)));
}

TDateTime dateOf(TDateTime value) {
    return std::trunc(value);
}

TDateTime timeOf(TDateTime value) {
    return std::fabs(value - std::trunc(value));
}

int dayNumber(TDateTime value) {
    if (!isValidDateTime(value))
        return 0;
    return static_cast<int>(std::trunc(value));
}

qint64 millisecondsBetween(TDateTime a, TDateTime b) {
    // On the numbers, not on elapsed time: across a daylight-saving change a window of the
    // schedules keeps the length its local times give it.
    return std::llabs(localMilliseconds(b) - localMilliseconds(a));
}

qint64 secondsBetween(TDateTime a, TDateTime b) {
    return millisecondsBetween(a, b) / 1000;
}

qint64 minutesBetween(TDateTime a, TDateTime b) {
    return millisecondsBetween(a, b) / 60000;
}

namespace {

// 1970-01-01 as a day number of the date type.
constexpr qint64 kUnixEpochDay = 25569;
constexpr qint64 kMsPerDayInt = 86400000;

// Seconds east of UTC of the C library's zone at a moment.
int offsetSecondsAt(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

} // namespace

std::optional<qint64> momentOf(TDateTime local) {
    if (!isValidDateTime(local))
        return std::nullopt;
    // The local time read as if it were UTC; the moment lies an offset away from it.
    const qint64 wall = localMilliseconds(local) - kUnixEpochDay * kMsPerDayInt;
    // No zone changes its offset twice within two days: the offsets a day either side are the
    // ones that can hold at that local time.
    const int before = offsetSecondsAt(wall - kMsPerDayInt);
    const int after = offsetSecondsAt(wall + kMsPerDayInt);
    std::optional<qint64> found;
    for (const int offset : {before, after}) {
        const qint64 candidate = wall - qint64(offset) * 1000;
        if (offsetSecondsAt(candidate) == offset && (!found || candidate < *found))
            found = candidate;
    }
    if (found)
        return found;
    // Skipped: the change from `before` to `after` lies between these two moments; the first
    // moment under the new offset is where the clocks land.
    qint64 low = wall - qint64(after) * 1000;
    qint64 high = wall - qint64(before) * 1000;
    if (low > high)
        std::swap(low, high);
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        if (offsetSecondsAt(middle) == before)
            low = middle;
        else
            high = middle;
    }
    return high;
}

TDateTime localDateTimeAt(qint64 utcMs) {
    return fromQDateTime(QDateTime::fromMSecsSinceEpoch(utcMs));
}

qint64 realMillisecondsBetween(TDateTime from, TDateTime to) {
    return momentOf(to).value_or(0) - momentOf(from).value_or(0);
}

QString formatDateTime(const QString& pattern, TDateTime value) {
    if (!isValidDateTime(value))
        return {};
    // Straight from the number: going through a local QDateTime would consult the time zone.
    const DateAndTime parts = splitDateTime(value);
    const QDate& date = parts.date;
    const QTime& time = parts.time;
    QString out;
    bool afterHour = false;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    auto runOf = [&](QChar c) {
        qsizetype len = 0;
        while (i + len < n && pattern.at(i + len).toLower() == c)
            ++len;
        return len;
    };
    auto pad = [](int v, int width) {
        return QString::number(v).rightJustified(width, QLatin1Char('0'));
    };
    while (i < n) {
        const QChar c = pattern.at(i).toLower();
        qsizetype len = 0;
        if (c == QLatin1Char('d')) {
            len = std::min<qsizetype>(runOf(c), 2);
            out += pad(date.day(), static_cast<int>(len));
            afterHour = false;
        } else if (c == QLatin1Char('m')) {
            len = std::min<qsizetype>(runOf(c), 2);
            out += afterHour ? pad(time.minute(), static_cast<int>(len))
                             : pad(date.month(), static_cast<int>(len));
            afterHour = false;
        } else if (c == QLatin1Char('y')) {
            len = runOf(c);
            out += len <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4);
            afterHour = false;
        } else if (c == QLatin1Char('h')) {
            len = std::min<qsizetype>(runOf(c), 2);
            out += pad(time.hour(), static_cast<int>(len));
            afterHour = true;
        } else if (c == QLatin1Char('n')) {
            len = std::min<qsizetype>(runOf(c), 2);
            out += pad(time.minute(), static_cast<int>(len));
            afterHour = false;
        } else if (c == QLatin1Char('s')) {
            len = std::min<qsizetype>(runOf(c), 2);
            out += pad(time.second(), static_cast<int>(len));
        } else if (c == QLatin1Char('z')) {
            len = runOf(c);
            out += len >= 3 ? pad(time.msec(), 3) : QString::number(time.msec());
        } else {
            out += pattern.at(i);
            len = 1;
        }
        i += len;
    }
    return out;
}

QString dateTimeToStr(TDateTime value, const QLocale& locale) {
    if (!isValidDateTime(value))
        return {};
    const QDateTime dt = toQDateTime(value);
    QString text = locale.toString(dt.date(), dateFormatOf(locale));
    if (dt.time() != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(dt.time(), timeFormatOf(locale));
    return text;
}

TDateTime strToDateTimeDef(const QString& text, TDateTime fallback, const QLocale& locale) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    const QString dateFormat = dateFormatOf(locale);
    const QDateTime full =
        locale.toDateTime(trimmed, dateFormat + QLatin1Char(' ') + timeFormatOf(locale));
    TDateTime value = 0;
    if (full.isValid()) {
        value = fromQDateTime(full);
    } else {
        const QDate dateOnly = locale.toDate(trimmed, dateFormat);
        if (!dateOnly.isValid())
            return fallback;
        value = fromQDateTime(QDateTime(dateOnly, QTime(0, 0)));
    }
    // A year the date-time cannot stand for (before 100) is no date either.
    return isValidDateTime(value) ? value : fallback;
}

} // namespace zuna

#include "common/Clock.h"
#include "common/DateTime.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <ctime>
#include <limits>

using namespace zuna;

namespace {

const QLocale kFrench(QLocale::French, QLocale::France);

} // namespace

TEST(DateTime, EpochAndDayNumbers) {
    EXPECT_DOUBLE_EQ(encodeDateTime(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(encodeDateTime(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(encodeDateTime(2026, 12, 15, 12), 46371.5);
    EXPECT_EQ(dayNumber(encodeDateTime(2026, 12, 15, 23, 59, 59)), 46371);
    EXPECT_EQ(toQDateTime(46371.75), QDateTime(QDate(2026, 12, 15), QTime(18, 0)));
    // A day and a time survive the trip through the floating-point form to the millisecond.
    const QDateTime moment(QDate(2018, 4, 26), QTime(15, 32, 43, 7));
    EXPECT_EQ(toQDateTime(fromQDateTime(moment)), moment);
}

TEST(DateTime, WholeUnitsBetween) {
    const TDateTime start = encodeDateTime(2026, 12, 14, 23, 0, 0);
    struct Case {
        int addSeconds;
        qint64 seconds;
        qint64 minutes;
    };
    const Case cases[] = {
        {0, 0, 0},
        {59, 59, 0},
        {60, 60, 1},
        {1440 * 60, 86400, 1440},
        {1441 * 60 - 1, 1441 * 60 - 1, 1440},
        {1441 * 60, 1441 * 60, 1441},
    };
    for (const Case& c : cases) {
        const TDateTime later = fromQDateTime(toQDateTime(start).addSecs(c.addSeconds));
        EXPECT_EQ(secondsBetween(start, later), c.seconds) << c.addSeconds;
        EXPECT_EQ(minutesBetween(start, later), c.minutes) << c.addSeconds;
        // The order of the two moments does not matter.
        EXPECT_EQ(minutesBetween(later, start), c.minutes) << c.addSeconds;
    }
}

TEST(DateTime, WholeUnitsCountOnTheLocalNumbersAcrossBothDaylightSavingChanges) {
    // Under the store servers' zone, the night of a change is an hour shorter or longer in real
    // time; a schedule's window counts the local times as they read.
    const zuna::test::ParisZone paris;
    const struct {
        TDateTime from;
        TDateTime to;
        qint64 minutes;
    } cases[] = {
        // Autumn: 02:00-03:00 happens twice (1470 minutes elapse).
        {encodeDateTime(2026, 10, 24, 23, 30), encodeDateTime(2026, 10, 25, 23, 0), 1410},
        // Spring: 02:00-03:00 is skipped (1350 minutes elapse).
        {encodeDateTime(2026, 3, 28, 23, 30), encodeDateTime(2026, 3, 29, 23, 0), 1410},
        // Across the hour before and after each change, in minutes of local time.
        {encodeDateTime(2026, 10, 25, 1, 0), encodeDateTime(2026, 10, 25, 4, 0), 180},
        {encodeDateTime(2026, 3, 29, 1, 0), encodeDateTime(2026, 3, 29, 4, 0), 180},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minutesBetween(c.from, c.to), c.minutes);
        EXPECT_EQ(secondsBetween(c.from, c.to), c.minutes * 60);
    }
    // The real time elapsed does differ: the count is not that.
    EXPECT_EQ(toQDateTime(cases[0].from).secsTo(toQDateTime(cases[0].to)), 1470 * 60);
}

namespace {

qint64 utc(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

TEST(DateTime, TheMomentALocalTimeNamesAcrossBothDaylightSavingChanges) {
    const zuna::test::ParisZone paris;
    const struct {
        const char* what;
        TDateTime local;
        qint64 moment;
    } cases[] = {
        {"winter", encodeDateTime(2026, 1, 10, 23, 0), utc(2026, 1, 10, 22, 0)},
        {"summer", encodeDateTime(2026, 7, 10, 23, 0), utc(2026, 7, 10, 21, 0)},
        // Spring: 02:00-03:00 does not happen; the clocks land on 03:00 summer time.
        {"skipped 02:30", encodeDateTime(2026, 3, 29, 2, 30), utc(2026, 3, 29, 1, 0)},
        {"skipped 02:00", encodeDateTime(2026, 3, 29, 2, 0), utc(2026, 3, 29, 1, 0)},
        {"just before the skip", encodeDateTime(2026, 3, 29, 1, 59), utc(2026, 3, 29, 0, 59)},
        {"just after it", encodeDateTime(2026, 3, 29, 3, 0), utc(2026, 3, 29, 1, 0)},
        // Autumn: 02:00-03:00 happens twice; the first time is the one meant.
        {"repeated 02:30", encodeDateTime(2026, 10, 25, 2, 30), utc(2026, 10, 25, 0, 30)},
        {"after the repeat", encodeDateTime(2026, 10, 25, 3, 0), utc(2026, 10, 25, 2, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(momentOf(c.local).has_value());
        EXPECT_EQ(*momentOf(c.local), c.moment);
    }
    EXPECT_FALSE(momentOf(std::numeric_limits<double>::quiet_NaN()).has_value());
    // Every 7 minutes for two days around each change, there and back: each moment is found
    // again from its local date-time, except the second passage of the repeated hour, which
    // reads as the first.
    for (const qint64 change : {utc(2026, 3, 29, 1, 0), utc(2026, 10, 25, 1, 0)}) {
        for (qint64 ms = change - 86400000; ms <= change + 86400000; ms += 7 * 60000) {
            const TDateTime local = localDateTimeAt(ms);
            const std::optional<qint64> back = momentOf(local);
            ASSERT_TRUE(back);
            if (*back != ms) {
                ASSERT_EQ(*back, ms - 3600000) << "at " << ms;
                ASSERT_TRUE(ms >= change && ms < change + 3600000) << "at " << ms;
            }
            ASSERT_EQ(localDateTimeAt(*back), local);
        }
    }
    // Real time between local times: the spring night is an hour shorter, the autumn one an
    // hour longer, and a plan in the skipped hour is reached at 03:00.
    EXPECT_EQ(realMillisecondsBetween(encodeDateTime(2026, 3, 29, 1, 0),
                                      encodeDateTime(2026, 3, 29, 4, 0)),
              2 * 3600000);
    EXPECT_EQ(realMillisecondsBetween(encodeDateTime(2026, 10, 25, 1, 0),
                                      encodeDateTime(2026, 10, 25, 4, 0)),
              4 * 3600000);
    EXPECT_EQ(realMillisecondsBetween(encodeDateTime(2026, 3, 29, 2, 30),
                                      encodeDateTime(2026, 3, 29, 3, 0, 20)),
              20000);
    EXPECT_EQ(localDateTimeAt(utc(2026, 3, 29, 1, 0)), encodeDateTime(2026, 3, 29, 3, 0));
}

TEST(ManualClock, PassesThroughBothDaylightSavingChangesAsARealClock) {
    const zuna::test::ParisZone paris;
    // Spring: from 01:59:40, twenty seconds at a time, the clock lands on 03:00:00.
    ManualClock spring(encodeDateTime(2026, 3, 29, 1, 59, 40));
    spring.advanceMs(20000);
    EXPECT_EQ(spring.now(), encodeDateTime(2026, 3, 29, 3, 0, 0));
    EXPECT_EQ(spring.utcOffsetSeconds(), 7200);

    // Autumn: the hour from 02:00 is read twice, an hour of real time apart.
    ManualClock autumn(encodeDateTime(2026, 10, 25, 1, 30));
    QList<TDateTime> readings;
    const qint64 start = autumn.utcMs();
    for (int step = 0; step < 5; ++step) {
        readings.append(autumn.now());
        autumn.advanceMs(30 * 60000);
    }
    EXPECT_EQ(readings, (QList<TDateTime>{
                            encodeDateTime(2026, 10, 25, 1, 30), encodeDateTime(2026, 10, 25, 2, 0),
                            encodeDateTime(2026, 10, 25, 2, 30), encodeDateTime(2026, 10, 25, 2, 0),
                            encodeDateTime(2026, 10, 25, 2, 30)}));
    EXPECT_EQ(autumn.now(), encodeDateTime(2026, 10, 25, 3, 0));
    EXPECT_EQ(autumn.utcMs() - start, 150 * 60000);
    EXPECT_EQ(autumn.utcOffsetSeconds(), 3600);
    // Set at a time of the repeated hour, it stands at its first passage.
    autumn.set(encodeDateTime(2026, 10, 25, 2, 15));
    EXPECT_EQ(autumn.utcOffsetSeconds(), 7200);
}

TEST(DateTime, FixedPatterns) {
    const TDateTime value = encodeDateTime(2018, 4, 6, 5, 2, 3, 7);
    const struct {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"dd/mm/yyyy hh:nn", "06/04/2018 05:02"},
        {"dd/mm/yyyy HH:mm", "06/04/2018 05:02"}, // "mm" right after an hour means minutes
        {"dd/mm/yyy hh:nn", "06/04/2018 05:02"},  // three y print four digits
        {"yyyy-mm-dd hh:nn:ss.zzzz", "2018-04-06 05:02:03.007"},
        {"yyyy-mm-dd hh:nn:ss", "2018-04-06 05:02:03"},
        {"hh:nn:ss", "05:02:03"},
        {"yyyy-mm-dd", "2018-04-06"},
        {"HH:mm", "05:02"},
        {"dd/mm/yyyy hh:nn ", "06/04/2018 05:02 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDateTime(QString::fromLatin1(c.pattern), value),
                  QString::fromLatin1(c.expected))
            << c.pattern;
}

TEST(DateTime, LocaleTextReadsBackWhatItWrote) {
    const TDateTime evening = encodeDateTime(2026, 12, 15, 23, 0, 0);
    EXPECT_EQ(dateTimeToStr(evening, kFrench), QStringLiteral("15/12/2026 23:00:00"));
    EXPECT_DOUBLE_EQ(strToDateTimeDef(QStringLiteral("15/12/2026 23:00:00"), 0, kFrench), evening);

    // Midnight is written without its time and read back as midnight.
    const TDateTime midnight = encodeDateTime(2026, 12, 15);
    EXPECT_EQ(dateTimeToStr(midnight, kFrench), QStringLiteral("15/12/2026"));
    EXPECT_DOUBLE_EQ(strToDateTimeDef(QStringLiteral("15/12/2026"), 0, kFrench), midnight);

    // Other locales read back what they wrote too, to the second, year included.
    const TDateTime moment = encodeDateTime(1999, 7, 4, 13, 5, 9);
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale::c()}) {
        const QString text = dateTimeToStr(moment, locale);
        EXPECT_DOUBLE_EQ(strToDateTimeDef(text, 0, locale), moment)
            << locale.name().toStdString() << " " << text.toStdString();
    }
}

TEST(DateTime, TextsThatDoNotConvertGiveTheFallback) {
    for (const char* text :
         {"", "0", "  ", "32/12/2026", "15/12/2026 25:00:00", "hier", "12:00:00"})
        EXPECT_DOUBLE_EQ(strToDateTimeDef(QString::fromLatin1(text), 0, kFrench), 0.0) << text;
}

// A date-time names a day from 1 January 100 to 31 December 9999; anything else (NaN,
// infinities, far out of range, as a damaged file can hold) is no date, and every conversion
// gives its empty answer instead of converting it.
TEST(DateTime, ValuesOutsideTheRangeAreNoDates) {
    EXPECT_DOUBLE_EQ(encodeDateTime(100, 1, 1), kMinDateTime);
    EXPECT_DOUBLE_EQ(encodeDateTime(9999, 12, 31), kMaxDateTime);
    const struct {
        double value;
        bool valid;
    } cases[] = {
        {0, true},
        {kMinDateTime, true},
        {kMinDateTime - 0.75, true}, // 1 January 100, 18:00
        {kMinDateTime - 1, false},
        {kMaxDateTime + 0.99, true},
        {kMaxDateTime + 1, false},
        {1e300, false},
        {-1e300, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(isValidDateTime(c.value), c.valid);
        EXPECT_EQ(toQDateTime(c.value).isValid(), c.valid);
        EXPECT_EQ(formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), c.value).isEmpty(),
                  !c.valid);
        EXPECT_EQ(dateTimeToStr(c.value, kFrench).isEmpty(), !c.valid);
        if (!c.valid) {
            EXPECT_EQ(dayNumber(c.value), 0);
        }
    }
    EXPECT_EQ(formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), kMinDateTime - 0.75),
              QStringLiteral("0100-01-01 18:00:00"));
    EXPECT_EQ(formatDateTime(QStringLiteral("yyyy-mm-dd"), kMaxDateTime),
              QStringLiteral("9999-12-31"));
    // In the whole units between two moments, a value that is no date counts as 0, "never".
    EXPECT_EQ(secondsBetween(std::numeric_limits<double>::quiet_NaN(), 1.0), 86400);
    EXPECT_EQ(millisecondsBetween(1e300, 0.0), 0);
    EXPECT_EQ(minutesBetween(-std::numeric_limits<double>::infinity(), 0.5), 720);
    // A settings text naming a year the date-time cannot stand for reads as the fallback.
    EXPECT_DOUBLE_EQ(strToDateTimeDef(QStringLiteral("01/01/0099 12:00:00"), -1, kFrench), -1);
    EXPECT_DOUBLE_EQ(strToDateTimeDef(QStringLiteral("31/12/9999 12:00:00"), -1, kFrench),
                     kMaxDateTime + 0.5);
}

// The last half millisecond of 31 December 9999 rounds to the millisecond like any other time,
// but not into a year 10000 that no conversion can write in four digits (found by fuzzing: a
// record of that date made a file line one character too long).
TEST(DateTime, TheLastHalfMillisecondStaysInTheYear9999) {
    const TDateTime lastHalfMs = 2958465.9999999995; // 23:59:59.99999995
    ASSERT_TRUE(isValidDateTime(lastHalfMs));
    EXPECT_EQ(formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzzz"), lastHalfMs),
              QStringLiteral("9999-12-31 23:59:59.999"));
    EXPECT_EQ(toQDateTime(lastHalfMs), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
    EXPECT_EQ(dateTimeToStr(lastHalfMs, kFrench), QStringLiteral("31/12/9999 23:59:59"));
    // Elsewhere the rounding still carries into the next day, before the epoch too.
    EXPECT_EQ(formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzzz"), 2958464.9999999995),
              QStringLiteral("9999-12-31 00:00:00.000"));
    EXPECT_EQ(
        formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzzz"), kMinDateTime - 0.9999999999),
        QStringLiteral("0100-01-02 00:00:00.000"));
}

TEST(Clock, ManualClockIsTheClockInForceAndAdvancesBySleeping) {
    const TDateTime start = encodeDateTime(2026, 12, 15, 22, 59, 59);
    ManualClock manual(start);
    {
        ScopedClock installed(manual);
        EXPECT_DOUBLE_EQ(zuna::clock().now(), start);
        const quint64 tick = zuna::clock().tickMs();
        zuna::clock().sleepMs(1500);
        EXPECT_EQ(zuna::clock().tickMs() - tick, 1500u);
        EXPECT_EQ(secondsBetween(start, zuna::clock().now()), 1);
        manual.advanceMs(60000);
        EXPECT_EQ(formatDateTime(QStringLiteral("hh:nn:ss"), zuna::clock().now()),
                  QStringLiteral("23:01:00"));
    }
    // Back to the system clock: today, not the manual date.
    EXPECT_GT(zuna::clock().now(), encodeDateTime(2020, 1, 1));
}

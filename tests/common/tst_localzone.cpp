// The local clock's time zone: the same local time as the C library's from 1970 to 2100 in
// zones of both hemispheres, half-hour changes and changed rules, zone names, paths and POSIX
// rules in TZ; daylight saving changes to the second; and a change of the zone followed within
// the check period without touching the file in between.
#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/LocalZone.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

using namespace zuna;

namespace {

const QString kZoneInfo = QStringLiteral("/usr/share/zoneinfo/");

QByteArray zoneData(const char* name) {
    QFile file(kZoneInfo + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "no zone file for " << name;
    return file.readAll();
}

// Writes a file whole: a new file renamed over the old one, as the system's tools replace a
// zone file.
void replaceFile(const QString& path, const QByteArray& content) {
    const QString next = path + QStringLiteral(".new");
    QFile file(next);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(next, path));
}

void rewriteInPlace(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

qint64 utcMs(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC)
        .toMSecsSinceEpoch();
}

// A zone of the test reading its own file, not the TZ variable.
struct ZoneOfFile {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<LocalZone> zone;

    explicit ZoneOfFile(const char* name, qint64 checkPeriodMs = 60000)
        : path(QDir(dir.path()).filePath(QStringLiteral("localtime"))) {
        replaceFile(path, zoneData(name));
        LocalZone::Settings settings;
        settings.zoneFile = path;
        settings.checkPeriodMs = checkPeriodMs;
        settings.followTz = false;
        zone = std::make_unique<LocalZone>(settings);
    }
    LocalZone* operator->() const { return zone.get(); }
};

QString localText(LocalZone& zone, qint64 ms) {
    return formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), zone.localDateTime(ms));
}

// Sets TZ (null: unsets it) for the C library and the zones the test makes, for the life of a
// scope.
class ScopedTz {
public:
    explicit ScopedTz(const char* value)
        : m_saved(qgetenv("TZ"))
        , m_wasSet(qEnvironmentVariableIsSet("TZ")) {
        if (value)
            setenv("TZ", value, 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ~ScopedTz() {
        if (m_wasSet)
            setenv("TZ", m_saved.constData(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    QByteArray m_saved;
    bool m_wasSet;
};

// The zone of the TZ variable in force. Its check period is longer than the years the tests
// go through, so that the zone's source is looked at once.
std::unique_ptr<LocalZone> zoneOfTz(const QString& zoneFolder = {}) {
    LocalZone::Settings settings;
    settings.zoneFolder = zoneFolder;
    settings.checkPeriodMs = qint64(400) * 366 * 86400000;
    return std::make_unique<LocalZone>(settings);
}

// What the C library says of a moment (seconds since 1970 UTC): the offset and the local
// date-time.
struct CLocal {
    int offset;
    TDateTime local;
};

CLocal cLocal(qint64 utcSeconds) {
    const time_t moment = static_cast<time_t>(utcSeconds);
    tm fields{};
    if (!localtime_r(&moment, &fields))
        ADD_FAILURE() << "localtime_r failed at " << utcSeconds;
    const QDate date(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    const qint64 msOfDay = (fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec) * 1000LL;
    return {static_cast<int>(fields.tm_gmtoff),
            dateTimeOf(QDate(1899, 12, 30).daysTo(date), msOfDay)};
}

std::string utcText(qint64 utcSeconds) {
    return QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc())
        .toString(Qt::ISODate)
        .toStdString();
}

// Compares the zone with the C library at a moment; false (with a failure) when they differ.
bool agreesAt(LocalZone& zone, qint64 utcSeconds) {
    const CLocal expected = cLocal(utcSeconds);
    const qint64 ms = utcSeconds * 1000;
    const int offset = zone.offsetAt(ms);
    const TDateTime local = zone.localDateTime(ms);
    if (offset == expected.offset && local == expected.local)
        return true;
    ADD_FAILURE()
        << "at " << utcText(utcSeconds) << ": offset " << offset << ", local "
        << formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), local).toStdString()
        << "; the C library: " << expected.offset << ", "
        << formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), expected.local).toStdString();
    return false;
}

// The first second at which the C library's offset is no longer the one at `before`, between
// `before` and `after` (which differ).
qint64 cChangeBetween(qint64 before, qint64 after) {
    const int offset = cLocal(before).offset;
    while (after - before > 1) {
        const qint64 middle = before + (after - before) / 2;
        if (cLocal(middle).offset == offset)
            before = middle;
        else
            after = middle;
    }
    return after;
}

const qint64 k1970 = 0;
const qint64 k2100 = 4102444800; // 2100-01-01 00:00 UTC

} // namespace

// The hour before and after each of the two changes of 2026 in Paris: 29 March at 01:00 UTC
// (02:00 becomes 03:00) and 25 October at 01:00 UTC (03:00 becomes 02:00).
TEST(LocalZone, ParisAcrossBothDaylightSavingChanges) {
    ZoneOfFile paris("Europe/Paris");
    struct Case {
        qint64 utc;
        const char* local;
        int offset;
    };
    const qint64 spring = utcMs(2026, 3, 29, 1);
    const qint64 autumn = utcMs(2026, 10, 25, 1);
    const Case cases[] = {
        {spring - 3600000, "2026-03-29 01:00:00", 3600},
        {spring - 1000, "2026-03-29 01:59:59", 3600},
        {spring, "2026-03-29 03:00:00", 7200},
        {spring + 1000, "2026-03-29 03:00:01", 7200},
        {spring + 3600000, "2026-03-29 04:00:00", 7200},
        {autumn - 3600000, "2026-10-25 02:00:00", 7200},
        {autumn - 1000, "2026-10-25 02:59:59", 7200},
        {autumn, "2026-10-25 02:00:00", 3600},
        {autumn + 1000, "2026-10-25 02:00:01", 3600},
        {autumn + 3600000, "2026-10-25 03:00:00", 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(localText(*paris.zone, c.utc), QLatin1String(c.local));
        EXPECT_EQ(paris->offsetAt(c.utc), c.offset);
    }
    // Every second of those four hours, against Qt's own reading of the same zone.
    const QTimeZone reference("Europe/Paris");
    for (const qint64 change : {spring, autumn}) {
        for (qint64 ms = change - 3600000; ms <= change + 3600000; ms += 1000) {
            const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            ASSERT_EQ(paris->offsetAt(ms), reference.offsetFromUtc(moment))
                << moment.toString(Qt::ISODate).toStdString();
            const QDateTime local = moment.toTimeZone(reference);
            ASSERT_EQ(paris->localDateTime(ms),
                      dateTimeFromLocalMs(
                          QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch()))
                << moment.toString(Qt::ISODate).toStdString();
        }
    }
}

// Around every change Qt knows of, in zones of both hemispheres, with half hours, and in years
// the files tabulate, years only their rule gives, and years after the rule's table.
TEST(LocalZone, EveryChangeToTheSecondInSeveralZonesAndCenturies) {
    const char* zones[] = {"Europe/Paris",     "America/New_York", "Australia/Sydney",
                           "America/St_Johns", "Asia/Kolkata",     "America/Sao_Paulo"};
    const int years[] = {1975, 1996, 2026, 2037, 2045, 2099, 2150};
    for (const char* name : zones) {
        SCOPED_TRACE(name);
        ZoneOfFile zone(name);
        const QTimeZone reference(name);
        for (const int year : years) {
            SCOPED_TRACE(year);
            const QDateTime from(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
            const QDateTime to(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC);
            // Mid-year and mid-winter, whatever the zone does.
            for (const QDateTime& moment : {from.addDays(15), from.addDays(196)})
                EXPECT_EQ(zone->offsetAt(moment.toMSecsSinceEpoch()),
                          reference.offsetFromUtc(moment));
            for (const QTimeZone::OffsetData& change : reference.transitions(from, to)) {
                const qint64 at = change.atUtc.toMSecsSinceEpoch();
                for (const qint64 ms : {at - 1000, at, at + 1000}) {
                    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
                    EXPECT_EQ(zone->offsetAt(ms), reference.offsetFromUtc(moment))
                        << moment.toString(Qt::ISODate).toStdString();
                }
            }
        }
    }
}

// The local time of the C library from 1970 to 2100, every few hours and to the second around
// each change the C library shows, then at moments in no order: zones of both hemispheres, a
// half-hour daylight saving (Lord Howe), a quarter-hour offset that changed once (Kathmandu),
// daylight saving that ended (Sao Paulo), UTC, the machine's zone, a zone named with ':' or by
// its path, and POSIX rules.
TEST(LocalZone, AgreesWithTheCLibraryFrom1970To2100) {
    struct Zone {
        const char* tz; // null: TZ unset, the machine's /etc/localtime
        int minChanges;
    };
    const std::string newYorkPath = (kZoneInfo + QStringLiteral("America/New_York")).toStdString();
    const Zone zones[] = {
        {"Europe/Paris", 2 * 124},
        {"America/New_York", 2 * 125},
        {"Australia/Lord_Howe", 2 * 118},
        {"Asia/Kathmandu", 1},
        {"America/Sao_Paulo", 2 * 30},
        {"UTC", 0},
        {nullptr, 0},
        {":Europe/Paris", 2 * 124},
        {newYorkPath.c_str(), 2 * 125},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2 * 129},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2 * 129},
    };
    // An odd step, so that the samples fall at every time of day in turn.
    constexpr qint64 kStep = 3 * 3600 + 17 * 60 + 13;
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz ? z.tz : "TZ unset");
        const ScopedTz tz(z.tz);
        const std::unique_ptr<LocalZone> zone = zoneOfTz();
        int changes = 0;
        int failures = 0;
        int previousOffset = cLocal(k1970).offset;
        for (qint64 t = k1970; t < k2100 && failures < 5; t += kStep) {
            const int offset = cLocal(t).offset;
            if (offset != previousOffset) {
                const qint64 change = cChangeBetween(t - kStep, t);
                ++changes;
                for (qint64 s = change - 3; s <= change + 3; ++s)
                    failures += !agreesAt(*zone, s);
                for (const qint64 s : {change - 3600, change - 1800, change + 1800, change + 3600})
                    failures += !agreesAt(*zone, s);
            }
            previousOffset = offset;
            failures += !agreesAt(*zone, t);
        }
        // The sampling saw the zone's changes (none in UTC).
        EXPECT_GE(changes, z.minChanges);
        if (z.minChanges == 0 && z.tz) {
            EXPECT_EQ(changes, 0);
        }
        // Moments in no order: the span a thread keeps is left for earlier and later ones.
        std::mt19937_64 random(42);
        std::uniform_int_distribution<qint64> anyMoment(k1970, k2100 - 1);
        for (int i = 0; i < 20000 && failures < 5; ++i)
            failures += !agreesAt(*zone, anyMoment(random));
    }
}

// POSIX rules in TZ, with no zone file of that name: the rule of Paris the day of each change,
// a southern hemisphere over the new year, both ways of counting days, a daylight saving time
// without its dates, fixed offsets, names that are also those of other things, and the leading
// ':'. Each expected offset is the C library's too.
TEST(LocalZone, PosixRulesInTz) {
    QTemporaryDir noZoneFiles;
    struct Case {
        const char* rule;
        qint64 utc;
        int offset;
    };
    const Case cases[] = {
        // The rule of Paris, the day of each change.
        {"CET-1CEST,M3.5.0,M10.5.0/3", utcMs(2030, 3, 31, 0, 59, 59), 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utcMs(2030, 3, 31, 1), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utcMs(2030, 10, 27, 0, 59, 59), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utcMs(2030, 10, 27, 1), 3600},
        {":CET-1CEST,M3.5.0,M10.5.0/3", utcMs(2030, 3, 31, 1), 7200},
        // Southern hemisphere: daylight time over the new year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utcMs(2030, 1, 10, 12), 39600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utcMs(2030, 7, 10, 12), 36000},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utcMs(2030, 4, 6, 15, 59, 59), 39600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utcMs(2030, 4, 6, 16), 36000},
        // Days counted from 1 without 29 February, and from 0 with it (2028 is a leap year):
        // J60 is 1 March, 59 is 29 February.
        {"EST5EDT,J60/2,J300/2", utcMs(2028, 3, 1, 6, 59, 59), -18000},
        {"EST5EDT,J60/2,J300/2", utcMs(2028, 3, 1, 7), -14400},
        {"EST5EDT,59/2,J300/2", utcMs(2028, 2, 29, 7), -14400},
        {"EST5EDT,59/2,J300/2", utcMs(2028, 2, 29, 6, 59, 59), -18000},
        // No dates: the United States' rule.
        {"EST5EDT", utcMs(2026, 7, 1, 12), -14400},
        {"XST5XDT", utcMs(2026, 7, 1, 12), -14400},
        {"XST5XDT", utcMs(2026, 3, 8, 6, 59, 59), -18000},
        {"XST5XDT", utcMs(2026, 3, 8, 7), -14400},
        // Fixed zones, quoted names, minutes; a positive offset is west of Greenwich, also in a
        // zone named UTC or GMT.
        {"<+0330>-3:30", utcMs(2026, 7, 1, 12), 12600},
        {"UTC0", utcMs(2026, 7, 1, 12), 0},
        {"<-03>3", utcMs(2026, 7, 1, 12), -10800},
        {"UTC+1", utcMs(2026, 7, 1, 12), -3600},
        {"UTC+01:00", utcMs(2026, 7, 1, 12), -3600},
        {"GMT-2", utcMs(2026, 7, 1, 12), 7200},
        {"UTC-1CEST,M3.5.0,M10.5.0/3", utcMs(2030, 7, 1, 12), 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " at " + utcText(c.utc / 1000));
        ScopedTz tz(c.rule);
        EXPECT_EQ(zoneOfTz(noZoneFiles.path())->offsetAt(c.utc), c.offset);
        EXPECT_EQ(cLocal(c.utc / 1000).offset, c.offset);
    }
    // Not rules (nor zone files): UTC, as the C library has it.
    for (const char* bad : {"", "C", "CET", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
                            "CET-1CEST,M3.5.0,M10.5.0/3x", "<+03", "Europe/Nowhere", "/nowhere"}) {
        SCOPED_TRACE(bad);
        ScopedTz tz(bad);
        EXPECT_EQ(zoneOfTz(noZoneFiles.path())->offsetAt(utcMs(2026, 7, 1, 12)), 0);
    }
}

// A zone file that does not read as one from the start: UTC, as the C library has it.
TEST(LocalZone, AFileThatIsNoZoneFileMeansUtc) {
    const QByteArray paris = zoneData("Europe/Paris");
    for (const QByteArray& content :
         {QByteArray("not a zone file"), paris.left(100), paris.left(paris.size() / 2)}) {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("localtime"));
        replaceFile(path, content);
        LocalZone::Settings settings;
        settings.zoneFile = path;
        settings.followTz = false;
        LocalZone zone(settings);
        EXPECT_EQ(zone.offsetAt(utcMs(2026, 7, 1, 12)), 0) << content.size();
    }
}

// Several threads read one zone across both changes of a year at once, each keeping the span
// it read last.
TEST(LocalZone, ThreadsReadingAcrossTheChangesAtOnce) {
    ScopedTz tz("Europe/Paris");
    const std::unique_ptr<LocalZone> zone = zoneOfTz();
    std::vector<std::pair<qint64, int>> expected;
    for (const qint64 change : {utcMs(2026, 3, 29, 1) / 1000, utcMs(2026, 10, 25, 1) / 1000}) {
        for (qint64 s = change - 7200; s <= change + 7200; s += 7)
            expected.emplace_back(s, cLocal(s).offset);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::size_t count = expected.size();
            for (std::size_t i = 0; i < 3 * count; ++i) {
                const auto& [moment, offset] = expected[(i + t * count / 4) % count];
                if (zone->offsetAt(moment * 1000) != offset)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The zone file changes (the server's zone is set anew): the calls within the check period
// keep the rules in force without looking at the file, the first call after it follows.
TEST(LocalZone, AChangeOfTheZoneFileIsFollowedWithinTheCheckPeriod) {
    enum class Change { ReplacedByRename, RewrittenInPlace, LinkRepointed };
    for (const Change how :
         {Change::ReplacedByRename, Change::RewrittenInPlace, Change::LinkRepointed}) {
        SCOPED_TRACE(static_cast<int>(how));
        QTemporaryDir dir;
        const QString link = QDir(dir.path()).filePath(QStringLiteral("localtime"));
        const QString paris = QDir(dir.path()).filePath(QStringLiteral("Paris"));
        const QString newYork = QDir(dir.path()).filePath(QStringLiteral("New_York"));
        replaceFile(paris, zoneData("Europe/Paris"));
        replaceFile(newYork, zoneData("America/New_York"));
        if (how == Change::LinkRepointed)
            ASSERT_TRUE(QFile::link(paris, link));
        else
            replaceFile(link, zoneData("Europe/Paris"));

        LocalZone::Settings settings;
        settings.zoneFile = link;
        settings.checkPeriodMs = 60000;
        settings.followTz = false;
        LocalZone zone(settings);
        const qint64 start = utcMs(2026, 1, 15, 12);
        EXPECT_EQ(zone.offsetAt(start), 3600);
        EXPECT_EQ(zone.checks(), 1);

        switch (how) {
        case Change::ReplacedByRename:
            replaceFile(link, zoneData("America/New_York"));
            break;
        case Change::RewrittenInPlace:
            rewriteInPlace(link, zoneData("America/New_York"));
            break;
        case Change::LinkRepointed:
            ASSERT_TRUE(QFile::remove(link));
            ASSERT_TRUE(QFile::link(newYork, link));
            break;
        }
        // A thousand readings within the period: the rules in force, the file not looked at.
        for (qint64 ms = 0; ms < 60000; ms += 60)
            ASSERT_EQ(zone.offsetAt(start + ms), 3600) << ms;
        EXPECT_EQ(zone.checks(), 1);
        // The period is over: the new zone.
        EXPECT_EQ(zone.offsetAt(start + 60000), -18000);
        EXPECT_EQ(localText(zone, start + 60000), QStringLiteral("2026-01-15 07:01:00"));
        EXPECT_EQ(zone.checks(), 2);
        // Looked at once a period from then on, and left alone when nothing changed.
        EXPECT_EQ(zone.offsetAt(start + 120000), -18000);
        EXPECT_EQ(zone.offsetAt(start + 150000), -18000);
        EXPECT_EQ(zone.checks(), 3);
    }
}

// A zone file caught half-written keeps the rules in force until it reads again; a removed
// one means UTC, as the C library has it; a clock set back is no reason to stop checking.
TEST(LocalZone, AnUnreadableZoneFileKeepsTheRulesInForce) {
    ZoneOfFile zone("Europe/Paris", 1000);
    const qint64 start = utcMs(2026, 7, 1, 12);
    EXPECT_EQ(zone->offsetAt(start), 7200);
    rewriteInPlace(zone.path, zoneData("America/New_York").left(200));
    EXPECT_EQ(zone->offsetAt(start + 1000), 7200);
    ASSERT_TRUE(QFile::remove(zone.path));
    EXPECT_EQ(zone->offsetAt(start + 2000), 0);
    rewriteInPlace(zone.path, zoneData("America/New_York"));
    EXPECT_EQ(zone->offsetAt(start + 3000), -14400);
    // The clock goes back a day: the next reading checks again.
    replaceFile(zone.path, zoneData("Australia/Sydney"));
    EXPECT_EQ(zone->offsetAt(start - 86400000), 36000);
}

// The system clock reads the same local time as the C library, with no file read a call.
TEST(LocalZone, TheSystemClockAgreesWithTheCLibrary) {
    Clock system;
    const QDateTime before = QDateTime::currentDateTime();
    const TDateTime now = system.now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_GE(now, fromQDateTime(before));
    EXPECT_LE(now, fromQDateTime(after));
    EXPECT_EQ(system.utcOffsetSeconds(), after.offsetFromUtc());
}

// Local date-times around the calendar's edges: the day-number origin (1899-12-30), the day
// before it (a negative day with a positive time), the Unix origin and a late one.
const QDateTime kCalendarMoments[] = {
    QDateTime(QDate(2018, 4, 26), QTime(15, 32, 43, 7)),
    QDateTime(QDate(1899, 12, 30), QTime(0, 0)),
    QDateTime(QDate(1899, 12, 29), QTime(18, 0)),
    QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0, 1)),
    QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59, 999)),
};

TEST(LocalZone, LocalMillisecondsGiveTheSameNumberAsTheCalendar) {
    for (const QDateTime& local : kCalendarMoments) {
        const qint64 localMs = QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
        EXPECT_EQ(dateTimeFromLocalMs(localMs), fromQDateTime(local))
            << local.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(LocalZone, LocalMillisecondsReadBackFromADateTime) {
    for (const QDateTime& local : kCalendarMoments) {
        const qint64 localMs = QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
        EXPECT_EQ(localMsOf(dateTimeFromLocalMs(localMs)), localMs)
            << local.toString(Qt::ISODateWithMs).toStdString();
    }
    EXPECT_FALSE(localMsOf(kMaxDateTime + 2));
    EXPECT_FALSE(localMsOf(std::nan("")));
}

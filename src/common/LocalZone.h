#pragma once

#include "common/DateTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace zuna {

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard offset and, when the zone has
// daylight saving time, its offset and the two yearly changes.
struct PosixZoneRule {
    // A day of the year: Jn (1..365, 29 February never counted), n (0..365, counted) or
    // Mm.w.d (day d of week w of month m, week 5 being the last).
    struct Day {
        enum Kind { JulianNoLeap, JulianZero, MonthWeekDay } kind = MonthWeekDay;
        int day = 0;
        int week = 0;
        int month = 0;
    };
    qint32 standardOffset = 0; // seconds east of UTC
    bool hasDaylight = false;
    qint32 daylightOffset = 0;
    Day start, end;
    qint32 startTime = 7200; // seconds after local midnight, standard time
    qint32 endTime = 7200;   // seconds after local midnight, daylight time

    static std::optional<PosixZoneRule> parse(QByteArrayView text);
    // The moments (seconds since 1970 UTC) daylight time starts and ends in a year.
    qint64 startOf(int year) const;
    qint64 endOf(int year) const;
    int offsetAt(qint64 utcSeconds) const;
};

// The rules of one time zone: its offsets from UTC and the moments they change, as the
// system's zone files (TZif) or a POSIX TZ rule give them. Immutable once built.
class ZoneRules {
public:
    // UTC.
    ZoneRules() = default;
    // TZif data, versions 1 to 4; nullopt when the data is not a zone file.
    static std::optional<ZoneRules> fromTzif(QByteArrayView data);
    static std::optional<ZoneRules> fromPosixRule(QByteArrayView rule);

    // Seconds east of UTC in force at a moment given in seconds since 1970-01-01 UTC.
    int offsetAt(qint64 utcSeconds) const;

private:
    // Adds the rule's changes after the file's last one, up to a far year, so that a reading
    // is a binary search in every zone, "slim" zone files included.
    void extendWithRule();

    std::vector<qint64> m_changes;       // ascending
    std::vector<qint32> m_offsets;       // the offset from each change on
    qint32 m_initial = 0;                // before the first change
    std::optional<PosixZoneRule> m_rule; // after the last change, when the zone has one
};

// The machine's local time zone. Its rules are read once and kept; the zone's source (the TZ
// variable, and the zone file's path, size and change times) is looked at again at most once
// per check period, so that reading the local time costs no file access, and a change of the
// server's zone is still followed within the period. The file is re-read only when its
// identity changed. Any thread may read it.
class LocalZone {
public:
    struct Settings {
        QString zoneFile = QStringLiteral("/etc/localtime");
        // Where a zone named by the TZ variable lies; TZDIR when set.
        QString zoneFolder;
        qint64 checkPeriodMs = 60000;
        // The TZ variable names the zone when it is set, as the C library has it.
        bool followTz = true;
    };

    explicit LocalZone(Settings settings);
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // The local date-time of a moment given in milliseconds since 1970-01-01 UTC; the moment
    // also serves as the time of the periodic check.
    TDateTime localDateTime(qint64 utcMs);
    // Seconds east of UTC in force at that moment.
    int offsetAt(qint64 utcMs);
    // How many times the zone's source was looked at (the first reading included).
    int checks() const { return m_checks.load(); }

private:
    // Where the rules came from; a different one means the zone changed.
    struct Source {
        bool tzSet = false;
        QByteArray tz;
        QString path; // the zone file read, empty for a rule or UTC
        QString canonicalPath;
        qint64 size = -1;
        qint64 modified = 0;
        qint64 metadataChanged = 0;
        bool operator==(const Source&) const = default;
    };

    const ZoneRules& rulesAt(qint64 utcMs);
    void recheck(qint64 utcMs);
    Source currentSource() const;
    static std::unique_ptr<ZoneRules> rulesOf(const Source& source);

    const Settings m_settings;
    std::atomic<const ZoneRules*> m_rules{nullptr};
    // Not started until the first reading, which sets the first check one period later.
    std::atomic<qint64> m_nextCheckMs;
    std::atomic<int> m_checks{0};
    // Held by the one thread that checks; readers never wait for it.
    QMutex m_checkLock;
    Source m_source;
    // Every set of rules ever published: a reader may still hold an older one. A zone changes
    // a few times in a program's life at most.
    std::vector<std::unique_ptr<ZoneRules>> m_published;
};

// The zone of the system clock: /etc/localtime, or the TZ variable's zone.
LocalZone& systemLocalZone();

// The date-time of a local moment given in milliseconds since 1970-01-01 (local time counted
// as if it were UTC).
TDateTime dateTimeFromLocalMs(qint64 localMs);

} // namespace zuna

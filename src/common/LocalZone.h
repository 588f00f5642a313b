#pragma once

#include "common/DateTime.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace zuna {

// The rules of one time zone as a time-zone library holds them (see LocalZone.cpp). Immutable
// once built.
class ZoneRules;

// The machine's local time zone. Its rules are read once and kept; the zone's source (the TZ
// variable, and the zone file's path, size and change times) is looked at again at most once
// per check period, so that reading the local time costs no file access, and a change of the
// server's zone is still followed within the period. The file is re-read only when its
// identity changed. Each thread keeps the offset it last read with the span of time it holds
// for (from one change of the zone to the next), so that a reading within that span asks the
// library nothing. Any thread may read it.
//
// The zone is found as the C library finds it: the TZ variable names a zone file (under TZDIR,
// or a path, with or without a leading ':') or holds a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3"; without TZ, /etc/localtime; nothing readable means UTC.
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
    ~LocalZone();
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
        qint64 size = -1; // -1: no regular file there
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
    // The last source that did not read as a zone (a file caught half-written): not read again
    // until it changes.
    std::optional<Source> m_rejected;
    // Every set of rules ever published: a reader may still hold an older one. A zone changes
    // a few times in a program's life at most.
    std::vector<std::unique_ptr<ZoneRules>> m_published;
};

// The zone of the system clock: /etc/localtime, or the TZ variable's zone.
LocalZone& systemLocalZone();

// The date-time of a local moment given in milliseconds since 1970-01-01 (local time counted
// as if it were UTC).
TDateTime dateTimeFromLocalMs(qint64 localMs);
// The reverse: a date-time's local milliseconds since 1970-01-01 (local time counted as if it
// were UTC); empty for a value that is not a valid date-time.
std::optional<qint64> localMsOf(TDateTime value);

} // namespace zuna

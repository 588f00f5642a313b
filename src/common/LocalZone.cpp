#include "common/LocalZone.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zuna {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kMsPerDayInt = 86400000;
// Days from 1899-12-30, the date-time's day 0, to 1970-01-01.
constexpr qint64 kEpochDayNumber = 25569;
// The rule's changes are laid out in the table up to this year; later moments ask the rule.
constexpr int kLastTabulatedYear = 2100;
// A zone file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxZoneFileSize = 1 << 20;
constexpr qint64 kNotStarted = std::numeric_limits<qint64>::min();

constexpr qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
constexpr qint64 daysFromCivil(qint64 year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const qint64 era = floorDiv(year, 400);
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The year of a day counted from 1970-01-01.
constexpr qint64 yearOfDays(qint64 days) {
    days += 719468;
    const qint64 era = floorDiv(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    return yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0);
}

constexpr bool isLeapYear(qint64 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(qint64 year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// --- Reading a POSIX TZ rule -----------------------------------------------------------------

class RuleReader {
public:
    explicit RuleReader(QByteArrayView text)
        : m_text(text) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }

    // A zone abbreviation: three letters or more, or anything between '<' and '>'.
    bool name() {
        if (take('<')) {
            const qsizetype start = m_at;
            while (!atEnd() && peek() != '>')
                ++m_at;
            return take('>') && m_at - start >= 4;
        }
        const qsizetype start = m_at;
        while (!atEnd() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z')))
            ++m_at;
        return m_at - start >= 3;
    }

    // A number of at most `maxDigits` digits.
    std::optional<int> number(int maxDigits) {
        int value = 0;
        int digits = 0;
        while (digits < maxDigits && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            ++m_at;
            ++digits;
        }
        return digits > 0 ? std::optional<int>(value) : std::nullopt;
    }

    // [+-]hh[:mm[:ss]] in seconds; hours of at most `hourDigits` digits.
    std::optional<qint32> duration(int hourDigits) {
        int sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        const std::optional<int> hours = number(hourDigits);
        if (!hours)
            return std::nullopt;
        int minutes = 0;
        int seconds = 0;
        if (take(':')) {
            const std::optional<int> m = number(2);
            if (!m)
                return std::nullopt;
            minutes = *m;
            if (take(':')) {
                const std::optional<int> s = number(2);
                if (!s)
                    return std::nullopt;
                seconds = *s;
            }
        }
        return sign * (*hours * 3600 + minutes * 60 + seconds);
    }

    std::optional<PosixZoneRule::Day> day() {
        PosixZoneRule::Day result;
        if (take('J')) {
            const std::optional<int> n = number(3);
            if (!n || *n < 1 || *n > 365)
                return std::nullopt;
            result.kind = PosixZoneRule::Day::JulianNoLeap;
            result.day = *n;
        } else if (take('M')) {
            const std::optional<int> month = number(2);
            if (!month || *month < 1 || *month > 12 || !take('.'))
                return std::nullopt;
            const std::optional<int> week = number(1);
            if (!week || *week < 1 || *week > 5 || !take('.'))
                return std::nullopt;
            const std::optional<int> weekDay = number(1);
            if (!weekDay || *weekDay > 6)
                return std::nullopt;
            result.kind = PosixZoneRule::Day::MonthWeekDay;
            result.month = *month;
            result.week = *week;
            result.day = *weekDay;
        } else {
            const std::optional<int> n = number(3);
            if (!n || *n > 365)
                return std::nullopt;
            result.kind = PosixZoneRule::Day::JulianZero;
            result.day = *n;
        }
        return result;
    }

    // ",date[/time]": one of the two yearly changes; the time stays as it was when not given.
    bool change(PosixZoneRule::Day& day, qint32& time) {
        if (!take(','))
            return false;
        const std::optional<PosixZoneRule::Day> date = this->day();
        if (!date)
            return false;
        day = *date;
        if (take('/')) {
            const std::optional<qint32> at = duration(3);
            if (!at)
                return false;
            time = *at;
        }
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// Days since 1970-01-01 of a rule's day in a year.
qint64 dayOf(const PosixZoneRule::Day& day, int year) {
    const qint64 newYear = daysFromCivil(year, 1, 1);
    switch (day.kind) {
    case PosixZoneRule::Day::JulianNoLeap:
        return newYear + day.day - 1 + (isLeapYear(year) && day.day >= 60 ? 1 : 0);
    case PosixZoneRule::Day::JulianZero:
        return newYear + day.day;
    case PosixZoneRule::Day::MonthWeekDay:
        break;
    }
    const qint64 first = daysFromCivil(year, day.month, 1);
    // 1970-01-01 was a Thursday; 0 is Sunday.
    const int firstWeekDay = static_cast<int>(((first + 4) % 7 + 7) % 7);
    qint64 result = first + (day.day - firstWeekDay + 7) % 7 + (day.week - 1) * 7;
    // Week 5 is the last such day of the month, whether the month has four or five.
    while (result >= first + daysInMonth(year, day.month))
        result -= 7;
    return result;
}

} // namespace

// --- PosixZoneRule ---------------------------------------------------------------------------

std::optional<PosixZoneRule> PosixZoneRule::parse(QByteArrayView text) {
    RuleReader reader(text);
    PosixZoneRule rule;
    if (!reader.name())
        return std::nullopt;
    // POSIX counts offsets west of Greenwich as positive.
    const std::optional<qint32> standard = reader.duration(2);
    if (!standard)
        return std::nullopt;
    rule.standardOffset = -*standard;
    if (reader.atEnd())
        return rule;
    if (!reader.name())
        return std::nullopt;
    rule.hasDaylight = true;
    rule.daylightOffset = rule.standardOffset + 3600;
    if (!reader.atEnd() && reader.peek() != ',') {
        const std::optional<qint32> daylight = reader.duration(2);
        if (!daylight)
            return std::nullopt;
        rule.daylightOffset = -*daylight;
    }
    if (reader.atEnd()) {
        // No dates: the C library's default, the United States' rule.
        rule.start = {Day::MonthWeekDay, 0, 2, 3};
        rule.end = {Day::MonthWeekDay, 0, 1, 11};
        return rule;
    }
    if (!reader.change(rule.start, rule.startTime) || !reader.change(rule.end, rule.endTime))
        return std::nullopt;
    if (!reader.atEnd())
        return std::nullopt;
    return rule;
}

qint64 PosixZoneRule::startOf(int year) const {
    return dayOf(start, year) * kSecondsPerDay + startTime - standardOffset;
}

qint64 PosixZoneRule::endOf(int year) const {
    return dayOf(end, year) * kSecondsPerDay + endTime - daylightOffset;
}

int PosixZoneRule::offsetAt(qint64 utcSeconds) const {
    if (!hasDaylight)
        return standardOffset;
    const int year =
        static_cast<int>(yearOfDays(floorDiv(utcSeconds + standardOffset, kSecondsPerDay)));
    const qint64 begins = startOf(year);
    const qint64 ends = endOf(year);
    const bool daylight = begins < ends ? (utcSeconds >= begins && utcSeconds < ends)
                                        // Southern hemisphere: daylight time spans the new year.
                                        : (utcSeconds < ends || utcSeconds >= begins);
    return daylight ? daylightOffset : standardOffset;
}

// --- ZoneRules -------------------------------------------------------------------------------

namespace {

struct TzifReader {
    QByteArrayView data;
    qsizetype at = 0;

    // Offsets count from the reading position.
    bool has(qsizetype n) const { return n >= 0 && at + n <= data.size(); }
    quint8 byte(qsizetype offset) const { return static_cast<quint8>(data[at + offset]); }
    qint64 bigEndian(qsizetype offset, int width) const {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | byte(offset + i);
        if (width == 4)
            return static_cast<qint32>(static_cast<quint32>(value));
        return static_cast<qint64>(value);
    }
};

struct TzifHeader {
    char version = 0;
    qint64 isUtCount = 0, isStdCount = 0, leapCount = 0, timeCount = 0, typeCount = 0,
           charCount = 0;

    qint64 dataSize(int timeWidth) const {
        return timeCount * timeWidth + timeCount + typeCount * 6 + charCount +
               leapCount * (timeWidth + 4) + isStdCount + isUtCount;
    }
};

std::optional<TzifHeader> readHeader(TzifReader& reader) {
    if (!reader.has(44) || std::memcmp(reader.data.data() + reader.at, "TZif", 4) != 0)
        return std::nullopt;
    TzifHeader header;
    header.version = static_cast<char>(reader.byte(4));
    header.isUtCount = reader.bigEndian(20, 4);
    header.isStdCount = reader.bigEndian(24, 4);
    header.leapCount = reader.bigEndian(28, 4);
    header.timeCount = reader.bigEndian(32, 4);
    header.typeCount = reader.bigEndian(36, 4);
    header.charCount = reader.bigEndian(40, 4);
    if (header.typeCount < 1 || header.timeCount < 0 || header.leapCount < 0 ||
        header.isStdCount < 0 || header.isUtCount < 0 || header.charCount < 0)
        return std::nullopt;
    reader.at += 44;
    return header;
}

} // namespace

std::optional<ZoneRules> ZoneRules::fromTzif(QByteArrayView data) {
    TzifReader reader{data};
    std::optional<TzifHeader> header = readHeader(reader);
    if (!header)
        return std::nullopt;
    int timeWidth = 4;
    if (header->version >= '2') {
        // The second part holds the same data with 64-bit times, then the rule for later years.
        if (!reader.has(header->dataSize(4)))
            return std::nullopt;
        reader.at += header->dataSize(4);
        header = readHeader(reader);
        if (!header)
            return std::nullopt;
        timeWidth = 8;
    }
    if (!reader.has(header->dataSize(timeWidth)))
        return std::nullopt;

    ZoneRules rules;
    // The data block: change moments, their types, then the types (offset, flag, name).
    const qsizetype indices = header->timeCount * timeWidth;
    const qsizetype types = indices + header->timeCount;
    auto offsetOfType = [&](qint64 type) {
        return static_cast<qint32>(reader.bigEndian(types + type * 6, 4));
    };
    // Before the first change, the first type is in force.
    rules.m_initial = offsetOfType(0);
    rules.m_changes.reserve(static_cast<std::size_t>(header->timeCount));
    rules.m_offsets.reserve(static_cast<std::size_t>(header->timeCount));
    for (qint64 i = 0; i < header->timeCount; ++i) {
        const qint64 moment = reader.bigEndian(i * timeWidth, timeWidth);
        const quint8 type = reader.byte(indices + i);
        if (type >= header->typeCount)
            return std::nullopt;
        if (!rules.m_changes.empty() && moment <= rules.m_changes.back())
            return std::nullopt;
        rules.m_changes.push_back(moment);
        rules.m_offsets.push_back(offsetOfType(type));
    }
    // Leap-second corrections (the "right/" zones) are not applied: the system's clock counts
    // without them and such a zone is not used on a store server.
    reader.at += header->dataSize(timeWidth);

    if (timeWidth == 8 && reader.has(1) && reader.byte(0) == '\n') {
        const QByteArrayView rest = data.sliced(reader.at + 1);
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView footer = end < 0 ? rest : rest.first(end);
        if (!footer.isEmpty()) {
            rules.m_rule = PosixZoneRule::parse(footer);
            if (!rules.m_rule)
                return std::nullopt;
        }
    }
    rules.extendWithRule();
    return rules;
}

std::optional<ZoneRules> ZoneRules::fromPosixRule(QByteArrayView text) {
    std::optional<PosixZoneRule> rule = PosixZoneRule::parse(text);
    if (!rule)
        return std::nullopt;
    ZoneRules rules;
    rules.m_initial = rule->standardOffset;
    rules.m_rule = rule;
    rules.extendWithRule();
    return rules;
}

void ZoneRules::extendWithRule() {
    if (!m_rule || !m_rule->hasDaylight)
        return;
    const qint64 after = m_changes.empty() ? std::numeric_limits<qint64>::min() : m_changes.back();
    const int firstYear =
        m_changes.empty() ? 1970 : static_cast<int>(yearOfDays(floorDiv(after, kSecondsPerDay)));
    for (int year = firstYear; year <= kLastTabulatedYear; ++year) {
        qint64 begins = m_rule->startOf(year);
        qint64 ends = m_rule->endOf(year);
        qint32 first = m_rule->daylightOffset;
        qint32 second = m_rule->standardOffset;
        if (ends < begins) {
            std::swap(begins, ends);
            std::swap(first, second);
        }
        for (const auto& [moment, offset] : {std::pair{begins, first}, std::pair{ends, second}}) {
            if (moment > after && (m_changes.empty() || moment > m_changes.back())) {
                m_changes.push_back(moment);
                m_offsets.push_back(offset);
            }
        }
    }
}

int ZoneRules::offsetAt(qint64 utcSeconds) const {
    if (m_rule && m_rule->hasDaylight &&
        utcSeconds >= daysFromCivil(kLastTabulatedYear + 1, 1, 1) * kSecondsPerDay)
        return m_rule->offsetAt(utcSeconds);
    const auto next = std::upper_bound(m_changes.begin(), m_changes.end(), utcSeconds);
    if (next == m_changes.begin())
        return m_initial;
    return m_offsets[static_cast<std::size_t>(next - m_changes.begin() - 1)];
}

// --- LocalZone -------------------------------------------------------------------------------

TDateTime dateTimeFromLocalMs(qint64 localMs) {
    const qint64 days = floorDiv(localMs, kMsPerDayInt);
    const qint64 msOfDay = localMs - days * kMsPerDayInt;
    return dateTimeOf(days + kEpochDayNumber, msOfDay);
}

LocalZone::LocalZone(Settings settings)
    : m_settings([&settings] {
        if (settings.zoneFolder.isEmpty())
            settings.zoneFolder =
                qEnvironmentVariable("TZDIR", QStringLiteral("/usr/share/zoneinfo"));
        return settings;
    }())
    , m_nextCheckMs(kNotStarted) {
    QMutexLocker lock(&m_checkLock);
    m_source = currentSource();
    std::unique_ptr<ZoneRules> rules = rulesOf(m_source);
    // Nothing readable: UTC, as the C library has it.
    m_published.push_back(rules ? std::move(rules) : std::make_unique<ZoneRules>());
    m_rules.store(m_published.back().get(), std::memory_order_release);
    m_checks.store(1);
}

TDateTime LocalZone::localDateTime(qint64 utcMs) {
    const int offset = rulesAt(utcMs).offsetAt(floorDiv(utcMs, 1000));
    return dateTimeFromLocalMs(utcMs + offset * qint64(1000));
}

int LocalZone::offsetAt(qint64 utcMs) {
    return rulesAt(utcMs).offsetAt(floorDiv(utcMs, 1000));
}

const ZoneRules& LocalZone::rulesAt(qint64 utcMs) {
    qint64 due = m_nextCheckMs.load(std::memory_order_relaxed);
    if (due == kNotStarted) [[unlikely]] {
        // The first reading starts the period.
        m_nextCheckMs.compare_exchange_strong(due, utcMs + m_settings.checkPeriodMs,
                                              std::memory_order_relaxed);
    } else if (utcMs >= due || utcMs < due - 2 * m_settings.checkPeriodMs) [[unlikely]] {
        // Due, or the clock went back by more than a period.
        recheck(utcMs);
    }
    return *m_rules.load(std::memory_order_acquire);
}

void LocalZone::recheck(qint64 utcMs) {
    // One thread checks; the others go on with the rules in force.
    if (!m_checkLock.tryLock())
        return;
    const qint64 due = m_nextCheckMs.load(std::memory_order_relaxed);
    if (utcMs >= due || utcMs < due - 2 * m_settings.checkPeriodMs) {
        m_nextCheckMs.store(utcMs + m_settings.checkPeriodMs, std::memory_order_relaxed);
        m_checks.fetch_add(1);
        Source source = currentSource();
        if (!(source == m_source)) {
            // A file caught half-written keeps the rules in force until the next check.
            if (std::unique_ptr<ZoneRules> rules = rulesOf(source)) {
                m_published.push_back(std::move(rules));
                m_rules.store(m_published.back().get(), std::memory_order_release);
                m_source = std::move(source);
            }
        }
    }
    m_checkLock.unlock();
}

LocalZone::Source LocalZone::currentSource() const {
    Source source;
    if (m_settings.followTz) {
        source.tzSet = qEnvironmentVariableIsSet("TZ");
        source.tz = qgetenv("TZ");
    }
    if (!source.tzSet) {
        source.path = m_settings.zoneFile;
    } else if (!source.tz.isEmpty()) {
        // ":Europe/Paris", "Europe/Paris" or a path; a POSIX rule names no file.
        const QString name =
            QString::fromLocal8Bit(source.tz.startsWith(':') ? source.tz.mid(1) : source.tz);
        source.path =
            QDir::isAbsolutePath(name) ? name : QDir(m_settings.zoneFolder).filePath(name);
    }
    if (!source.path.isEmpty()) {
        const QFileInfo info(source.path);
        if (info.exists()) {
            source.canonicalPath = info.canonicalFilePath();
            source.size = info.size();
            source.modified = info.lastModified().toMSecsSinceEpoch();
            source.metadataChanged =
                info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch();
        }
    }
    return source;
}

std::unique_ptr<ZoneRules> LocalZone::rulesOf(const Source& source) {
    if (source.size >= 0) {
        QFile file(source.path);
        if (source.size <= kMaxZoneFileSize && file.open(QIODevice::ReadOnly)) {
            if (std::optional<ZoneRules> rules = ZoneRules::fromTzif(file.read(kMaxZoneFileSize)))
                return std::make_unique<ZoneRules>(std::move(*rules));
        }
        // A zone file that does not read as one: keep what is in force.
        if (!source.tzSet)
            return nullptr;
    }
    if (source.tzSet && !source.tz.isEmpty() && !source.tz.startsWith(':')) {
        if (std::optional<ZoneRules> rules = ZoneRules::fromPosixRule(source.tz))
            return std::make_unique<ZoneRules>(std::move(*rules));
    }
    // No zone file and no rule (or TZ empty): UTC, as the C library has it.
    if (source.size < 0)
        return std::make_unique<ZoneRules>();
    return nullptr;
}

LocalZone& systemLocalZone() {
    static LocalZone zone(LocalZone::Settings{});
    return zone;
}

} // namespace zuna

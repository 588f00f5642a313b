#include "common/LocalZone.h"

#include <cctz/time_zone.h>
#include <cctz/zone_info_source.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

// The zone's rules come from two libraries, each for what it reads:
// - a zone file (TZif) goes to cctz. The program reads the file itself and hands its bytes over
//   through cctz's source factory under a name of its own, new at each reading: cctz keeps
//   every zone it loaded by name for the life of the process, so loading the same path again
//   would give back the rules of the file as it was;
// - a POSIX rule in TZ goes to Qt's QTimeZone, which takes such a rule as a zone's name (the
//   cctz of the distribution reads a rule only as the footer of a zone file). A rule's text
//   is all there is to it, so Qt keeping it by name is harmless.

namespace zuna {

namespace {

constexpr qint64 kMsPerDayInt = 86400000;
// Days from 1899-12-30, the date-time's day 0, to 1970-01-01.
constexpr qint64 kEpochDayNumber = 25569;
// A zone file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxZoneFileSize = 1 << 20;
constexpr qint64 kNotStarted = std::numeric_limits<qint64>::min();
// The spans of one offset are kept between 1900-01-01 and 2200-01-01 UTC, where both libraries
// name every change (cctz tabulates a zone file's rule for 400 years after its last change);
// outside them each reading asks the library.
constexpr qint64 kFirstKeptSecond = -2208988800;
constexpr qint64 kLastKeptSecond = 7258118400;
// The prefix of the names under which the program hands zone files to cctz.
constexpr char kZoneFileName[] = "zuna-zone-file:";

constexpr qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

quint64 nextRulesId() {
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

class ZoneRules {
public:
    // A span of time, in seconds since 1970-01-01 UTC, [from, until), with one offset.
    struct Span {
        qint64 from = 0;
        qint64 until = 0;
        int offset = 0;
    };

    virtual ~ZoneRules() = default;
    // The offset in force at a moment, with the span around it that keeps that offset (the
    // moment alone when the library names no change around it).
    virtual Span spanAt(qint64 utcSeconds) const = 0;
    // Tells one set of rules from another, also when a later one takes a freed one's address.
    quint64 id() const { return m_id; }

protected:
    // A span the library gave, bounded to the years where spans are kept.
    static Span kept(qint64 utcSeconds, int offset, std::optional<qint64> previousChange,
                     std::optional<qint64> nextChange) {
        if (utcSeconds < kFirstKeptSecond || utcSeconds >= kLastKeptSecond)
            return {utcSeconds, utcSeconds + 1, offset};
        Span span{std::max(previousChange.value_or(kFirstKeptSecond), kFirstKeptSecond),
                  std::min(nextChange.value_or(kLastKeptSecond), kLastKeptSecond), offset};
        if (span.from > utcSeconds || span.until <= utcSeconds)
            return {utcSeconds, utcSeconds + 1, offset};
        return span;
    }

private:
    const quint64 m_id = nextRulesId();
};

namespace {

// --- Zone files, through cctz ---------------------------------------------------------------

class CctzRules final : public ZoneRules {
public:
    explicit CctzRules(cctz::time_zone zone)
        : m_zone(zone) {}

    Span spanAt(qint64 utcSeconds) const override {
        using Moment = cctz::time_point<cctz::seconds>;
        const Moment at{cctz::seconds(utcSeconds)};
        const int offset = m_zone.lookup(at).offset;
        // A change is named by the local times it jumps between; its moment is where the
        // local time it jumps to begins.
        const auto momentOf = [this](const cctz::time_zone::civil_transition& change) {
            return qint64(m_zone.lookup(change.to).trans.time_since_epoch().count());
        };
        cctz::time_zone::civil_transition change;
        std::optional<qint64> previous;
        std::optional<qint64> next;
        if (m_zone.prev_transition(at + cctz::seconds(1), &change))
            previous = momentOf(change);
        if (m_zone.next_transition(at, &change))
            next = momentOf(change);
        return kept(utcSeconds, offset, previous, next);
    }

private:
    const cctz::time_zone m_zone;
};

// The bytes of the zone file being loaded, for the source factory below; set only during a
// load, on the loading thread, which is where cctz calls its factory.
thread_local const QByteArray* t_loadingZoneFile = nullptr;

class BytesZoneSource final : public cctz::ZoneInfoSource {
public:
    explicit BytesZoneSource(QByteArray data)
        : m_data(std::move(data)) {}

    std::size_t Read(void* into, std::size_t size) override {
        const std::size_t count = std::min(size, remaining());
        std::memcpy(into, m_data.constData() + m_at, count);
        m_at += count;
        return count;
    }
    int Skip(std::size_t offset) override {
        if (offset > remaining()) {
            m_at = std::size_t(m_data.size());
            return -1;
        }
        m_at += offset;
        return 0;
    }

private:
    std::size_t remaining() const { return std::size_t(m_data.size()) - m_at; }

    const QByteArray m_data;
    std::size_t m_at = 0;
};

std::unique_ptr<cctz::ZoneInfoSource> zoneSource(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
    if (name.rfind(kZoneFileName, 0) == 0) {
        if (!t_loadingZoneFile)
            return nullptr;
        return std::make_unique<BytesZoneSource>(*t_loadingZoneFile);
    }
    return fallback(name);
}

// The rules of a zone file's content; null when it does not read as one.
std::unique_ptr<ZoneRules> zoneOfFile(const QByteArray& data, const QString& path) {
    static std::atomic<quint64> loads{0};
    const std::string name =
        kZoneFileName + std::to_string(++loads) + ":" + path.toLocal8Bit().toStdString();
    cctz::time_zone zone;
    t_loadingZoneFile = &data;
    const bool loaded = cctz::load_time_zone(name, &zone);
    t_loadingZoneFile = nullptr;
    if (!loaded)
        return nullptr;
    return std::make_unique<CctzRules>(zone);
}

// --- POSIX rules, through QTimeZone -----------------------------------------------------------

class QtRules final : public ZoneRules {
public:
    explicit QtRules(QTimeZone zone)
        : m_zone(std::move(zone)) {}

    Span spanAt(qint64 utcSeconds) const override {
        // QTimeZone is reentrant, not thread-safe; only a reader whose kept span is over gets
        // here.
        QMutexLocker lock(&m_lock);
        const QDateTime at = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc());
        const int offset = m_zone.offsetFromUtc(at);
        std::optional<qint64> previous;
        std::optional<qint64> next;
        const QTimeZone::OffsetData before = m_zone.previousTransition(at.addSecs(1));
        if (before.atUtc.isValid())
            previous = before.atUtc.toSecsSinceEpoch();
        const QTimeZone::OffsetData after = m_zone.nextTransition(at);
        if (after.atUtc.isValid())
            next = after.atUtc.toSecsSinceEpoch();
        return kept(utcSeconds, offset, previous, next);
    }

private:
    const QTimeZone m_zone;
    mutable QMutex m_lock;
};

// The rule in the form Qt is handed, or empty when the text is not a rule. The form is checked
// first: Qt 6.4 loops for ever on a month past 12 ("M13.5.0"). The zones' names are replaced
// by neutral ones: Qt takes a rule naming "UTC" or "GMT" for one of its own names ("UTC+1",
// one hour east, where the rule means one hour west) or refuses it, and a name never changes
// an offset. A daylight saving time without its dates changes as in the United States, as the
// C library has it.
QByteArray ruleForQt(const QByteArray& text) {
    static const QString name = QStringLiteral("([A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)");
    static const QString offset =
        QStringLiteral("([+-]?(?:2[0-4]|[01]?[0-9])(?::[0-5][0-9]){0,2})");
    static const QString day =
        QStringLiteral("(?:J(?:36[0-5]|3[0-5][0-9]|[12][0-9][0-9]|[1-9][0-9]?)"
                       "|36[0-5]|3[0-5][0-9]|[12][0-9][0-9]|[1-9]?[0-9]"
                       "|M(?:1[0-2]|[1-9])\\.[1-5]\\.[0-6])");
    static const QString time = QStringLiteral("(?:/[+-]?[0-9]{1,3}(?::[0-5][0-9]){0,2})?");
    const QRegularExpression form(
        QStringLiteral("^%1%2(?:%1%2?(?:,(%3%4,%3%4))?)?$").arg(name, offset, day, time));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return {};
    QByteArray rule = "<STD>" + match.captured(2).toLatin1();
    if (match.hasCaptured(3)) {
        rule += "<DST>" + match.captured(4).toLatin1() + ",";
        rule += match.hasCaptured(5) ? match.captured(5).toLatin1()
                                     : QByteArrayLiteral("M3.2.0,M11.1.0");
    }
    return rule;
}

// The rules of a POSIX rule; null when the text is not one.
std::unique_ptr<ZoneRules> zoneOfRule(const QByteArray& text) {
    const QByteArray rule = ruleForQt(text);
    if (rule.isEmpty())
        return nullptr;
    QTimeZone zone(rule);
    if (!zone.isValid())
        return nullptr;
    return std::make_unique<QtRules>(zone);
}

// The span a thread read last.
struct KeptSpan {
    quint64 rules = 0;
    qint64 from = 0;
    qint64 until = 0;
    int offset = 0;
};

thread_local KeptSpan t_keptSpan;

} // namespace

// --- LocalZone -------------------------------------------------------------------------------

TDateTime dateTimeFromLocalMs(qint64 localMs) {
    const qint64 days = floorDiv(localMs, kMsPerDayInt);
    const qint64 msOfDay = localMs - days * kMsPerDayInt;
    return dateTimeOf(days + kEpochDayNumber, msOfDay);
}

std::optional<qint64> localMsOf(TDateTime value) {
    if (!isValidDateTime(value))
        return std::nullopt;
    // Before 1899-12-30 the fraction (the time of day) counts away from zero, as the type has it.
    const double days = std::trunc(value);
    const qint64 msOfDay = std::llround(std::fabs(value - days) * double(kMsPerDayInt));
    return (qint64(days) - kEpochDayNumber) * kMsPerDayInt + msOfDay;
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
    m_published.push_back(rules ? std::move(rules)
                                : std::make_unique<CctzRules>(cctz::utc_time_zone()));
    m_rules.store(m_published.back().get(), std::memory_order_release);
    m_checks.store(1);
}

LocalZone::~LocalZone() = default;

TDateTime LocalZone::localDateTime(qint64 utcMs) {
    return dateTimeFromLocalMs(utcMs + offsetAt(utcMs) * qint64(1000));
}

int LocalZone::offsetAt(qint64 utcMs) {
    const ZoneRules& rules = rulesAt(utcMs);
    const qint64 second = floorDiv(utcMs, 1000);
    KeptSpan& kept = t_keptSpan;
    if (kept.rules != rules.id() || second < kept.from || second >= kept.until) [[unlikely]] {
        const ZoneRules::Span span = rules.spanAt(second);
        kept = {rules.id(), span.from, span.until, span.offset};
    }
    return kept.offset;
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
        if (!(source == m_source) && !(m_rejected && source == *m_rejected)) {
            // A file caught half-written keeps the rules in force until it changes again.
            if (std::unique_ptr<ZoneRules> rules = rulesOf(source)) {
                m_published.push_back(std::move(rules));
                m_rules.store(m_published.back().get(), std::memory_order_release);
                m_source = std::move(source);
                m_rejected.reset();
            } else {
                m_rejected = std::move(source);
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
        // Only a regular file is read: a pipe or a device would make the reading wait.
        if (info.isFile()) {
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
            if (std::unique_ptr<ZoneRules> rules =
                    zoneOfFile(file.read(kMaxZoneFileSize), source.path))
                return rules;
        }
        // A zone file that does not read as one: keep what is in force.
        if (!source.tzSet)
            return nullptr;
    }
    if (source.tzSet && !source.tz.isEmpty()) {
        // With or without the leading ':', a TZ that names no zone file may be a rule.
        if (std::unique_ptr<ZoneRules> rules =
                zoneOfRule(source.tz.startsWith(':') ? source.tz.mid(1) : source.tz))
            return rules;
    }
    // No zone file and no rule (or TZ empty): UTC, as the C library has it.
    if (source.size < 0)
        return std::make_unique<CctzRules>(cctz::utc_time_zone());
    return nullptr;
}

LocalZone& systemLocalZone() {
    static LocalZone zone(LocalZone::Settings{});
    return zone;
}

} // namespace zuna

// cctz asks this factory for the data of every zone it loads: the program's own names get the
// bytes of the zone file being loaded, any other name cctz's own reading of ${TZDIR}.
namespace cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = zuna::zoneSource;
} // namespace cctz_extension

#include "logwatch/uThreadLog.h"

#include "core/LauncherSettings.h"
#include "eventlog/LogCall.h"
#include "logwatch/LogLineExpression.h"
#include "platform/FileIdentity.h"

#include <QDate>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zuna::logwatch {

namespace {

using namespace std::string_view_literals;

const QString kModuleSymLog = QStringLiteral("SymLog");
const QString kModuleReplication = QStringLiteral("Replication");
const QString kKeyStatus = QStringLiteral("Status");

QString textOf(std::string_view bytes) {
    // Invalid UTF-8 becomes the replacement character rather than losing the line.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The number made of the digits text[at..at+count), or -1 when one is not a digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "yyyy-mm-dd hh:nn:ss,zzz" has its separators where they belong.
bool stampShaped(std::string_view text) {
    return text.size() == 23 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
           text[13] == ':' && text[16] == ':' && text[19] == ',';
}

// Days from 1899-12-30 to the date "yyyy-mm-dd" at the start of a shaped timestamp; empty when
// it names no day, or a day before the year 100 that a date-time cannot stand for.
std::optional<qint64> dayOf(std::string_view text) {
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (year < 100 || month < 0 || day < 0 || !QDate::isValid(year, month, day))
        return std::nullopt;
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    return QDate(year, month, day).toJulianDay() - epoch;
}

// The time of day "hh:nn:ss,zzz" at the end of a shaped timestamp, in milliseconds; -1 when it
// names no time.
int millisecondsOf(std::string_view text) {
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    const int msec = digitsAt(text, 20, 3);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0)
        return -1;
    return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

// The wall-clock time as written: the date-time counts local days, whatever the time zone
// makes of that moment.
TDateTime dateTimeOf(qint64 days, int ms) {
    const double fraction = ms / kMsPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// A timestamp as read: its day and its time of day; turned into a date-time only for the
// events that are kept.
struct Stamp {
    qint64 days = 0;
    int ms = 0;
};

// ParseLogDate for a run's lines, which share their day for hours: the day of the last
// timestamp is kept and only the time of day is read again.
class DateReader {
public:
    std::optional<Stamp> read(std::string_view text) {
        if (!stampShaped(text))
            return std::nullopt;
        const int ms = millisecondsOf(text);
        if (ms < 0)
            return std::nullopt;
        const std::string_view day = text.substr(0, 10);
        if (!m_known || day != std::string_view(m_day, sizeof m_day)) {
            const std::optional<qint64> days = dayOf(text);
            if (!days)
                return std::nullopt;
            day.copy(m_day, sizeof m_day);
            m_days = *days;
            m_known = true;
        }
        return Stamp{m_days, ms};
    }

private:
    bool m_known = false;
    char m_day[10] = {};
    qint64 m_days = 0;
};

// An event the run may keep. Most are replaced by a newer one before the end, so the text stays
// a view into the read buffer until the buffer is about to change (settle), and is only decoded
// for the two that are kept.
struct PendingEvent {
    bool set = false;
    qint64 index = 0;
    Stamp stamp;
    std::string_view view;
    std::string text;
    bool viewed = false;
    TLogLevel level = logInfo;

    void assign(qint64 at, Stamp when, std::string_view message, TLogLevel lineLevel) {
        set = true;
        index = at;
        stamp = when;
        view = message;
        viewed = true;
        level = lineLevel;
    }
    void settle() {
        if (!viewed)
            return;
        text.assign(view);
        viewed = false;
    }
    TLogEvent event() const {
        return {dateTimeOf(stamp.days, stamp.ms), textOf(viewed ? view : text), level};
    }
};

// Handles the run's lines one by one, in file order.
class LineHandler {
public:
    LineHandler(const QString& guid, TLogRunResult& result)
        : m_guid(guid)
        , m_result(result) {}

    void handle(std::string_view line) {
        ++m_result.lines;
        if (line.size() < 2 || !TLogLineScanner::match(line, m_groups))
            return;
        ++m_result.matched;
        const std::string_view levelWord = m_groups[2];
        const std::string_view component = m_groups[4];
        const std::string_view message = m_groups[6];
        // Exact, case-sensitive words; anything else (Info, DEBUG, "INFO " before a second
        // blank) counts as an error.
        TLogLevel level = logError;
        if (levelWord == "INFO"sv)
            level = logInfo;
        else if (levelWord == "WARN"sv)
            level = logWarning;
        else if (levelWord == "ERROR"sv)
            level = logError;

        if (const std::optional<Stamp> stamp = m_dates.read(m_groups[1])) {
            if (level == logInfo && message.find("failure"sv) != std::string_view::npos)
                level = logWarning;
            ++m_result.eventCount;
            m_newest.assign(m_result.eventCount, *stamp, message, level);
            if (level >= logWarning)
                m_newestWarning.assign(m_result.eventCount, *stamp, message, level);
            if (level > m_result.highest)
                m_result.highest = level;
        }

        const bool pullOrPush = component == "PullService"sv || component == "PushService"sv;
        if (level <= logInfo && !pullOrPush)
            return;
        const QString value = textOf(message);
        send(kModuleSymLog, keyOf(component), value);
        if (pullOrPush)
            send(kModuleReplication, kKeyStatus, value);
    }

    // The lines handled so far are about to leave the read buffer.
    void settle() {
        m_newest.settle();
        m_newestWarning.settle();
    }

    // The events the tile can choose from, in file order.
    TLogEvents events() const {
        TLogEvents events;
        if (m_newestWarning.set && m_newestWarning.index < m_newest.index)
            events.append(m_newestWarning.event());
        if (m_newest.set)
            events.append(m_newest.event());
        return events;
    }

private:
    // A record for the log server. It carries the highest level of the run so far, not the
    // line's own.
    void send(const QString& module, const QString& key, const QString& value) {
        Log({.module = module,
             .ref = m_guid,
             .key = key,
             .value = value,
             .level = m_result.highest,
             .freq = 0,
             .send = ltServer});
        ++m_result.records;
    }

    // The component's name as a record key. A log names a handful of components, over and over:
    // their texts are kept rather than decoded for every record.
    QString keyOf(std::string_view component) {
        for (const auto& [bytes, text] : m_keys)
            if (bytes == component)
                return text;
        QString text = textOf(component);
        if (m_keys.size() < kKeptKeys)
            m_keys.emplace_back(std::string(component), text);
        return text;
    }
    static constexpr std::size_t kKeptKeys = 16;

    const QString& m_guid;
    TLogRunResult& m_result;
    std::vector<std::pair<std::string, QString>> m_keys;
    TLogLineGroups m_groups;
    DateReader m_dates;
    PendingEvent m_newest;
    PendingEvent m_newestWarning;
};

} // namespace

std::optional<TDateTime> ParseLogDate(std::string_view text) {
    if (!stampShaped(text))
        return std::nullopt;
    const int ms = millisecondsOf(text);
    const std::optional<qint64> days = dayOf(text);
    if (ms < 0 || !days)
        return std::nullopt;
    return dateTimeOf(*days, ms);
}

void ShowLastEvent(const TLogEvents& events, qint64 position, TBoard& board) {
    if (events.isEmpty())
        return;
    const TLogEvent* shown = &events.last();
    for (qsizetype i = events.size() - 1; i >= 0; --i) {
        if (events.at(i).LEVEL >= logWarning) {
            shown = &events.at(i);
            break;
        }
    }
    board.setDetail(tileZunaLog, formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), shown->DATE));
    board.setHint(tileZunaLog, shown->TEXT + QStringLiteral(" [%1]").arg(position));
    board.setLevel(tileZunaLog, shown->LEVEL);
}

TThreadLOG::TThreadLOG(QString aGUID, QString aLogFile, QString aIniFile, TBoard& board,
                       QObject* parent)
    : TPassThread(parent)
    , FGUID(std::move(aGUID))
    , FLogFile(std::move(aLogFile))
    , FIniFile(std::move(aIniFile))
    , m_board(board) {}

TThreadLOG::~TThreadLOG() = default;

void TThreadLOG::Execute() {
    *m_result = ReadNewLines();
}

void TThreadLOG::Display() {
    ShowLastEvent(m_result->events, m_result->position, m_board);
}

TLogRunResult TThreadLOG::ReadNewLines() {
    TLogRunResult result;
    // Shared with the engine, which keeps appending to it.
    QFile file(FLogFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return result;
    result.opened = true;
    const std::optional<platform::TFileIdentity> identity = platform::fileIdentity(file);
    const qint64 size = file.size();

    LauncherSettings settings(FIniFile);
    // As far as the program read: a position the file could not take is read back from memory
    // (see ProfileFile), so that a folder that cannot be written sends no line twice.
    const TLogPosition loaded = settings.readLogPosition();
    // Another file under the log's name (the engine rotated it), or the same file cut shorter
    // than what was read: read from its start.
    const bool otherFile = loaded.fileKnown && identity &&
                           (loaded.device != identity->device || loaded.inode != identity->inode);
    result.start = (otherFile || size < loaded.offset) ? 0 : loaded.offset;
    result.position = result.start;

    LineHandler handler(FGUID, result);
    if (result.start < size && file.seek(result.start)) {
        // The part appended up to now; what comes while this run reads is for the next one.
        qint64 remaining = size - result.start;
        const auto buffer =
            std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kLongestLine));
        qint64 filled = 0;
        bool skipping = false; // inside a line too long for the buffer, past its handled start
        while (remaining > 0 && !stopRequested()) {
            const qint64 got = file.read(buffer.get() + filled,
                                         std::min({kReadSize, kLongestLine - filled, remaining}));
            if (got <= 0) {
                // A read error, or the file shrank under the run: stop at the last whole line.
                result.readFailed = true;
                break;
            }
            const char* const end = buffer.get() + filled + got;
            const char* lineStart = buffer.get();
            // What was carried over from the last read holds no line end.
            const char* searchFrom = buffer.get() + filled;
            remaining -= got;
            filled += got;
            while (const void* found =
                       std::memchr(searchFrom, '\n', static_cast<std::size_t>(end - searchFrom))) {
                const char* const newline = static_cast<const char*>(found);
                if (skipping) {
                    skipping = false;
                } else {
                    std::string_view line(lineStart, static_cast<std::size_t>(newline - lineStart));
                    if (!line.empty() && line.back() == '\r')
                        line.remove_suffix(1);
                    handler.handle(line);
                }
                lineStart = newline + 1;
                searchFrom = lineStart;
            }
            const qint64 consumed = lineStart - buffer.get();
            result.position += consumed;
            filled -= consumed;
            if (filled == kLongestLine) {
                // A line longer than the buffer: its start is handled as the line, the rest up to
                // its end is passed over.
                if (!skipping) {
                    handler.handle(
                        std::string_view(buffer.get(), static_cast<std::size_t>(filled)));
                    ++result.cutLines;
                    Log({.module = kModuleSymLog,
                         .ref = FGUID,
                         .key = QStringLiteral("Log"),
                         .value = QStringLiteral("Ligne du journal de réplication de plus de %1 "
                                                 "octets à la position %2 : seul son début est lu")
                                      .arg(kLongestLine)
                                      .arg(result.position),
                         .level = logWarning,
                         .send = ltLocal});
                }
                skipping = true;
                result.position += filled;
                filled = 0;
            }
            // What was handled is overwritten from here on.
            handler.settle();
            if (filled > 0 && consumed > 0)
                std::memmove(buffer.get(), lineStart, static_cast<std::size_t>(filled));
        }
    }
    // Every event was settled at the end of its read: none refers to the buffer any more.
    result.events = handler.events();

    TLogPosition reached;
    reached.offset = result.position;
    if (identity) {
        reached.fileKnown = true;
        reached.device = identity->device;
        reached.inode = identity->inode;
    }
    if (reached == loaded)
        return result;
    // A failure is kept in memory by the settings and shown on the board by the cycle's check
    // of the writes, once per change: not logged here at every run.
    result.positionSaved = settings.writeLogPosition(reached, false);
    return result;
}

} // namespace zuna::logwatch

// The replication log watcher: a log read in two runs (the first over its first third, the second
// over what was appended), then by a second watcher in one run, then once more with nothing new.
//
// Input: the replication engine's log (any bytes).
// Properties: a run handles exactly the complete lines appended since the last one and stops just
// behind a line feed, where the settings file keeps it; two runs handle the same lines, matches,
// events and records as one; a run with nothing new reads nothing and writes nothing; the events
// kept are the newest (the one a line-by-line reading with ParseLogDate finds) and the newest
// warning, with dates a date-time can name, and the tile shows them; every matched line splits
// into groups inside the line, the same as the expression itself (PCRE2) splits it.
#include "FuzzSupport.h"

#include "common/Clock.h"
#include "core/LauncherSettings.h"
#include "core/PlainBoard.h"
#include "eventlog/uLog.h"
#include "logwatch/LogLineExpression.h"
#include "logwatch/uThreadLog.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <string_view>

using namespace zuna;
using namespace zuna::logwatch;

namespace {

const QString kGuid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");

void writeFile(const QString& path, QByteArrayView bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    if (!file.open(mode) || file.write(bytes.data(), bytes.size()) != bytes.size())
        zuna::fuzz::fail(__FILE__, __LINE__, "write", path);
}

// The newest event as a reading of the lines one by one finds it: the message of the last
// complete line that the expression matches with a timestamp naming a real moment.
struct Newest {
    TDateTime date = 0;
    std::string_view message;
};

// Lines up to this length are matched both ways and compared.
constexpr std::size_t kComparedLine = 256;

std::optional<Newest> newestEvent(std::string_view log) {
    TLogLineMatcher matcher;
    TLogLineGroups groups;
    std::optional<Newest> newest;
    std::size_t at = 0;
    for (std::size_t end = log.find('\n'); end != std::string_view::npos;
         at = end + 1, end = log.find('\n', at)) {
        std::string_view line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() < 2)
            continue;
        // The watcher reads the expression directly on the bytes: the same answer and groups as
        // the expression itself, on lines short enough that the expression's backtracking never
        // nears its limit.
        TLogLineGroups scanned;
        const bool scannerMatched = TLogLineScanner::match(line, scanned);
        const bool matched = matcher.match(line, groups);
        if (line.size() <= kComparedLine) {
            ZUNA_FUZZ_CHECK(scannerMatched == matched && (!matched || scanned == groups),
                            QStringLiteral("scanner and expression differ on: %1")
                                .arg(QString::fromLatin1(line.data(), qsizetype(line.size()))));
        }
        if (!scannerMatched)
            continue;
        groups = scanned;
        for (const std::string_view group : groups) {
            ZUNA_FUZZ_CHECK(group.empty() ||
                                (group.data() >= line.data() &&
                                 group.data() + group.size() <= line.data() + line.size()),
                            QStringLiteral("group outside its line"));
        }
        ZUNA_FUZZ_CHECK(groups[1].size() == 23, QString::fromUtf8(groups[1]));
        if (const std::optional<TDateTime> date = ParseLogDate(groups[1])) {
            ZUNA_FUZZ_CHECK(isValidDateTime(*date), QString::number(*date));
            newest = Newest{*date, groups[6]};
        }
    }
    return newest;
}

class Watcher {
public:
    Watcher(const QString& folder, const QString& logPath, const QString& name)
        : m_logPath(logPath)
        , m_iniPath(folder + QLatin1Char('/') + name + QStringLiteral(".ini")) {}

    // One run as the timer starts it, checked against the log's bytes: it starts where the last
    // one stopped.
    TLogRunResult run(QByteArrayView log) {
        TThreadLOG pass(kGuid, m_logPath, m_iniPath, m_board);
        pass.Execute();
        pass.Display();
        const TLogRunResult& r = pass.result();
        const QString where =
            QStringLiteral("run from %1 to %2 of %3").arg(r.start).arg(r.position).arg(log.size());
        ZUNA_FUZZ_CHECK(r.opened && !r.readFailed && r.cutLines == 0, where);
        ZUNA_FUZZ_CHECK(r.start == m_position, where);
        ZUNA_FUZZ_CHECK(r.position >= r.start && r.position <= log.size(), where);
        ZUNA_FUZZ_CHECK(r.position == r.start || log.at(r.position - 1) == '\n', where);
        ZUNA_FUZZ_CHECK(!log.sliced(r.position).contains('\n'), where);
        ZUNA_FUZZ_CHECK(r.lines == log.sliced(r.start, r.position - r.start).count('\n'), where);
        ZUNA_FUZZ_CHECK(
            r.matched <= r.lines && r.eventCount <= r.matched && r.records <= 2 * r.matched, where);
        ZUNA_FUZZ_CHECK(r.highest == logInfo || r.highest == logWarning || r.highest == logError,
                        where);
        checkEvents(r, where);
        ZUNA_FUZZ_CHECK(LauncherSettings(m_iniPath).readLogPosition().offset == r.position, where);
        // The first run keeps the file's identity; later ones write only when they moved on.
        ZUNA_FUZZ_CHECK(r.positionSaved == (m_runs == 0 || r.position != m_position), where);
        m_position = r.position;
        ++m_runs;
        return r;
    }

private:
    void checkEvents(const TLogRunResult& r, const QString& where) {
        const logwatch::TLogEvents& events = r.events;
        ZUNA_FUZZ_CHECK(events.size() <= std::min<qint64>(2, r.eventCount), where);
        ZUNA_FUZZ_CHECK(events.isEmpty() == (r.eventCount == 0), where);
        for (const logwatch::TLogEvent& event : events) {
            ZUNA_FUZZ_CHECK(isValidDateTime(event.DATE), where);
            ZUNA_FUZZ_CHECK(event.LEVEL <= r.highest, where);
        }
        // Two: the newest warning, then a newer event below a warning.
        if (events.size() == 2)
            ZUNA_FUZZ_CHECK(events.at(0).LEVEL >= logWarning && events.at(1).LEVEL < logWarning,
                            where);
        if (events.isEmpty())
            return;
        const logwatch::TLogEvent& shown =
            events.first().LEVEL >= logWarning ? events.first() : events.last();
        ZUNA_FUZZ_CHECK(m_board.detail(tileZunaLog) ==
                            formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), shown.DATE),
                        where);
        ZUNA_FUZZ_CHECK(m_board.hint(tileZunaLog) ==
                            shown.TEXT + QStringLiteral(" [%1]").arg(r.position),
                        where);
        ZUNA_FUZZ_CHECK(m_board.level(tileZunaLog) == shown.LEVEL, where);
    }

    QString m_logPath;
    QString m_iniPath;
    TPlainBoard m_board;
    qint64 m_position = 0;
    int m_runs = 0;
};

void checkSameEvent(const logwatch::TLogEvent& got, const logwatch::TLogEvent& expected,
                    const char* what) {
    ZUNA_FUZZ_CHECK(got.DATE == expected.DATE && got.TEXT == expected.TEXT &&
                        got.LEVEL == expected.LEVEL,
                    QString::fromLatin1(what));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const QByteArrayView log = zuna::fuzz::bytesOf(data, size);
    // Lines longer than a read buffer are cut, which the properties leave out.
    if (log.size() >= TThreadLOG::kLongestLine)
        return 0;
    ManualClock manual(encodeDateTime(2026, 12, 15, 23, 0, 0));
    ScopedClock installed(manual);
    const QString folder = zuna::fuzz::freshScratchFolder();
    const QString logPath = folder + QStringLiteral("/symmetric.log");

    // An opened engine takes the records as the log server would get them.
    TLog engine;
    engine.setConfigFileName(folder + QStringLiteral("/engine.ini"));
    engine.setStorageFileName(folder + QStringLiteral("/launcher-zuna.log.tmp"));
    engine.setLogFileName(folder + QStringLiteral("/logs/log_{%APP}_{%INST}_{%DATE}.log"));
    engine.setAutoRun(false);
    engine.setSynchronized(false);
    engine.setFinalSendDelay(0);
    engine.readIni();
    engine.setServers({});
    engine.setDeboublonage(false);
    engine.setMaxItems(65535);
    engine.setFileLogLevel(logNone);
    engine.setSendLogLevel(logNone);
    qint64 taken = 0;
    engine.setOnLog([&taken, &folder](TLog*, const TLogItem& item) {
        ZUNA_FUZZ_CHECK(item.isSound() && item.ref.bytes() == kGuid.toLatin1() &&
                            (item.mdl.bytes() == "SymLog" || item.mdl.bytes() == "Replication"),
                        folder);
        ++taken;
    });
    engine.Open();
    ScopedLogEngine logging(engine);

    const qsizetype cut = log.size() / 3;
    writeFile(logPath, log.first(cut), QIODevice::WriteOnly);
    Watcher twice(folder, logPath, QStringLiteral("twice"));
    const TLogRunResult first = twice.run(log.first(cut));
    writeFile(logPath, log.sliced(cut), QIODevice::Append);
    const TLogRunResult second = twice.run(log);
    const TLogRunResult nothing = twice.run(log);
    ZUNA_FUZZ_CHECK(nothing.lines == 0 && nothing.events.isEmpty() && nothing.records == 0,
                    QStringLiteral("a run with nothing new"));

    Watcher once(folder, logPath, QStringLiteral("once"));
    const TLogRunResult whole = once.run(log);
    ZUNA_FUZZ_CHECK(first.lines + second.lines == whole.lines &&
                        first.matched + second.matched == whole.matched &&
                        first.eventCount + second.eventCount == whole.eventCount &&
                        first.records + second.records == whole.records &&
                        std::max(first.highest, second.highest) == whole.highest,
                    QStringLiteral("two runs and one differ"));
    if (!whole.events.isEmpty())
        checkSameEvent(whole.events.last(),
                       second.events.isEmpty() ? first.events.last() : second.events.last(),
                       "newest of two runs and of one");

    const std::optional<Newest> newest =
        newestEvent(std::string_view(log.data(), static_cast<std::size_t>(log.size())));
    ZUNA_FUZZ_CHECK(newest.has_value() == !whole.events.isEmpty(), QStringLiteral("newest"));
    if (newest) {
        ZUNA_FUZZ_CHECK(whole.events.last().DATE == newest->date &&
                            whole.events.last().TEXT ==
                                QString::fromUtf8(newest->message.data(),
                                                  static_cast<qsizetype>(newest->message.size())),
                        QStringLiteral("newest event read line by line"));
    }

    engine.getNewItems();
    ZUNA_FUZZ_CHECK(taken == first.records + second.records + whole.records,
                    QStringLiteral("%1 records taken").arg(taken));
    return 0;
}

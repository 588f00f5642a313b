#pragma once

// The replication log watcher: each run reads what the replication engine has appended to its
// log since the previous run, forwards its warnings, errors and the pull and push services'
// lines to the log server, and shows the most significant new line on tile 1 (ZUNA LOG).

#include "common/DateTime.h"
#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/PassThread.h"
#include "eventlog/LogItem.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

namespace zuna::logwatch {

// One significant line of the replication log (not the event log's handler type of the same
// name, which lives in zuna).
struct TLogEvent {
    TDateTime DATE = 0;
    QString TEXT;
    TLogLevel LEVEL = logInfo;
};

// Events in file order.
using TLogEvents = QList<TLogEvent>;

// What one run found and did.
struct TLogRunResult {
    // The log was opened; false when it is missing or cannot be opened (nothing else happened).
    bool opened = false;
    // Where this run started reading, and the offset just behind the last complete line it
    // handled: a line still being written stays for the next run.
    qint64 start = 0;
    qint64 position = 0;
    // The position (with the file's identity) was written to the settings file; false when it
    // was unchanged or the write failed (kept in memory by the settings, shown on the board).
    bool positionSaved = false;
    // The events the tile can show, in file order: the newest one and the newest of level
    // warning or above. A run over a large file finds millions of events; only these two are
    // ever shown, so only they are kept.
    TLogEvents events;
    // The highest level of the run's events.
    TLogLevel highest = logInfo;
    // Complete lines handled, lines the expression matched, events found, records sent to the
    // event log, lines longer than a read and handled by their start only.
    qint64 lines = 0;
    qint64 matched = 0;
    qint64 eventCount = 0;
    qint64 records = 0;
    qint64 cutLines = 0;
    // A read failed or the file shrank while it was read: the run ended there.
    bool readFailed = false;
};

// The timestamp of a log line, "yyyy-mm-dd hh:nn:ss,zzz", as a date-time; empty when it is not
// of that form or names no real moment (month 13, 24 o'clock, ...).
std::optional<TDateTime> ParseLogDate(std::string_view text);

// Shows on tile 1 the newest event of level warning or above, or else the newest event: its
// date as "dd/mm/yyyy hh:nn" in Detail, its text followed by " [position]" in Hint, its level.
// Without events the tile is left as it was.
void ShowLastEvent(const TLogEvents& events, qint64 position, TBoard& board);

// One run of the watcher. Execute reads the new lines (ReadNewLines) on the pass's thread;
// Display shows the run's last event on the board, on the main thread.
class TThreadLOG : public TPassThread {
public:
    // How much of the log one read takes (small enough for the lines to be matched while they
    // are still in the processor's cache), and the longest line handled whole (the buffer's
    // size). Memory does not grow with the file or with what was appended.
    static constexpr qint64 kReadSize = 64 * 1024;
    static constexpr qint64 kLongestLine = 1024 * 1024;

    // aGUID: the base's GUID, the reference of every record; aLogFile: the replication log;
    // aIniFile: the settings file that keeps the read position.
    TThreadLOG(QString aGUID, QString aLogFile, QString aIniFile, TBoard& board,
               QObject* parent = nullptr);
    ~TThreadLOG() override;

    void Execute() override;
    void Display() override;

    // Reads the lines appended since the read position, handles each complete one in file
    // order (events, records) and saves how far it read. Any failure ends it quietly: a log
    // that cannot be opened leaves everything as it was.
    TLogRunResult ReadNewLines();

    const TLogRunResult& result() const { return *m_result; }
    // The result, shared with whoever must read it once the pass is gone.
    std::shared_ptr<const TLogRunResult> sharedResult() const { return m_result; }
    const QString& GUID() const { return FGUID; }
    const QString& LogFile() const { return FLogFile; }
    const QString& IniFile() const { return FIniFile; }

private:
    QString FGUID;
    QString FLogFile;
    QString FIniFile;
    TBoard& m_board;
    std::shared_ptr<TLogRunResult> m_result = std::make_shared<TLogRunResult>();
};

} // namespace zuna::logwatch

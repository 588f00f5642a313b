#pragma once

#include "common/DateTime.h"
#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/SupervisorState.h"
#include "cycle/MetricsText.h"

#include <QString>

#include <array>
#include <optional>

namespace zuna {

struct TDBInfos;
struct TWMIPassResult;

// The monitors whose passes the metrics follow.
enum class MetricsMonitor { Database = 0, System = 1, ReplicationLog = 2 };

// The launcher's metrics file, launcher_zuna.prom in the folder the settings name, which
// node_exporter's textfile collector publishes: rewritten whole after each pass and report from
// the board, the supervisor's state, the settings' last runs and what the last passes read.
// Main thread only.
class MetricsFile {
public:
    static constexpr const char* kFileName = "launcher_zuna.prom";

    // The folder; empty (the default) writes no file.
    void setFolder(const QString& folder) { m_folder = folder; }
    const QString& folder() const { return m_folder; }
    // The file's path, empty without a folder.
    QString path() const;
    void setVersion(const QString& version) { m_version = version; }

    // A pass of `monitor` that started at `startTick` (the clock's tick) has reported.
    void passEnded(MetricsMonitor monitor, quint64 startTick, bool success);
    // What the metrics take from a database pass that got through (its history was read).
    void databaseRead(const TDBInfos& result);
    // What they take from a system pass that read the disks.
    void systemRead(const TWMIPassResult& result);

    // The metrics as they stand.
    MetricsSnapshot snapshot(const TSupervisorState& state, const TBoard& board,
                             const LauncherSettings& settings) const;
    // Replaces the file with the snapshot's text, when a folder is set (true without one) and
    // the file does not hold that text already. A failure is logged once, until its reason
    // changes or a write succeeds again; it never throws.
    [[nodiscard]] bool write(const TSupervisorState& state, const TBoard& board,
                             const LauncherSettings& settings);

private:
    struct PassRecord {
        double endTime = 0;
        double durationSeconds = 0;
        bool success = false;
    };
    // In seconds since 1970 UTC, converted once per database pass rather than at every write.
    struct DatabaseRecord {
        double backupRestoreLastSuccess = 0;
        double backupRestoreLastAttempt = 0;
        double heartbeat = 0;
        double push = 0;
        double pull = 0;
        std::optional<double> keyRangeUsedPercent;
    };
    // A local date-time's moment, converted again only when the date-time changes: a
    // conversion asks the C library's zone several times, and the file is written after every
    // pass.
    struct Moment {
        TDateTime local = -1;
        double seconds = 0;
        double of(TDateTime value);
    };

    QString m_folder;
    QString m_version;
    std::array<std::optional<PassRecord>, 3> m_passes;
    std::optional<DatabaseRecord> m_database;
    std::optional<QList<MetricsSnapshot::Disk>> m_disks;
    std::optional<qint64> m_databaseSize;
    // The start and the three last runs, in the snapshot's order.
    mutable std::array<Moment, 4> m_moments;
    // The reason of the last failure logged, empty while writes succeed.
    QString m_failure;
    // What the last write put in the file, and where.
    QByteArray m_written;
    QString m_writtenPath;
};

// Spaces the file's writes. node_exporter reads the file at each scrape (Prometheus scrapes every
// 15 seconds to a minute in usual set-ups), while passes and reports end every few seconds: a
// write asked within the spacing of the last one waits for the spacing's end, when it writes the
// state as it then stands, so the file is never more than the spacing behind the board.
class MetricsWriteSpacing {
public:
    static constexpr quint64 kSpacingMs = 15000;

    explicit MetricsWriteSpacing(quint64 spacingMs = kSpacingMs)
        : m_spacingMs(spacingMs) {}
    // How long a write asked at `tick` (the clock's tick) must wait; 0 when it goes now, which
    // then counts as the last write.
    quint64 ask(quint64 tick);

private:
    quint64 m_spacingMs;
    std::optional<quint64> m_lastWrite;
};

// Seconds since 1970-01-01 UTC of a local date-time, with the offset of its own day; 0 for a
// date that is not a real one (never).
double unixSecondsOf(TDateTime local);

} // namespace zuna

#pragma once

// The launcher's state in the Prometheus text format, for node_exporter's textfile collector:
// what the central team's dashboards and alerts read of each store's board.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zuna {

// What the metrics say of one launcher at one moment, as plain values, so that the text is made
// and checked without a board, a pass or a clock. Moments are Unix seconds (UTC); 0 stands for
// "never"; an empty optional for "not known yet" (its metric is left out).
struct MetricsSnapshot {
    // Labels of every series, left out while unknown (empty).
    QString guid;
    QString store;

    QString version;
    double startTime = 0;

    struct Tile {
        int index = 0;
        QString caption;
        int level = 0; // a TLogLevel, 0 (none) to 8 (emergency)
    };
    // The shown tiles.
    QList<Tile> tiles;

    struct Pass {
        QString monitor; // "database", "system", "replication_log"
        double endTime = 0;
        double durationSeconds = 0;
        bool success = false;
    };
    // Each monitor's last pass that reported.
    QList<Pass> passes;

    qint64 recordsWaiting = 0;

    // From the last database pass that got through.
    std::optional<double> backupRestoreLastSuccess;
    std::optional<double> backupRestoreLastAttempt;
    std::optional<double> replicationLastHeartbeat;
    std::optional<double> replicationLastPush;
    std::optional<double> replicationLastPull;
    std::optional<double> keyRangeUsedPercent;

    // The last runs the launcher keeps in its settings file.
    double verificationLastRun = 0;
    double cleanupLastSuccess = 0;
    double closingLastAttempt = 0;

    struct Disk {
        QString mountPoint;
        qint64 freeBytes = 0;
        qint64 sizeBytes = 0;
    };
    // From the last system pass that read the disks.
    QList<Disk> disks;
    std::optional<qint64> databaseSizeBytes;
};

// The whole file: each metric with its # HELP and # TYPE lines, names prefixed launcher_zuna_,
// UTF-8, lines ended by LF.
QByteArray renderMetrics(const MetricsSnapshot& snapshot);

// A label's value as the format writes it between its quotes: backslash, double quote and line
// feed escaped.
QByteArray escapeLabelValue(const QString& value);

// A sample's value: the shortest decimal that reads back as the same number, never in exponent
// form; NaN, +Inf and -Inf as the format spells them.
QByteArray metricValue(double value);

} // namespace zuna

/*
 * Turns a MetricsSnapshot into the text that node_exporter's textfile collector reads, in the
 * Prometheus exposition format. renderMetrics hands FamilyWriter one metric family after the other
 * in a fixed order, then takes the accumulated bytes; nothing is read from a clock, a file or a
 * setting here. Equal snapshots therefore give equal bytes, which MetricsFile::write relies on to
 * skip rewriting an unchanged file. Label values and numbers pass through escapeLabelValue and
 * metricValue, so that a caption or a path cannot break a line.
 */
#include "cycle/MetricsText.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace zuna {

namespace {

using Labels = QList<std::pair<QByteArray, QString>>;

// Holds only the labels that set this sample apart within its family; gauge puts the common ones
// in front.
struct Sample {
    Labels labels;
    double value = 0;
};

// Writes the metric families one after the other; a family without samples is left out whole,
// so that a value not known yet never shows as a number.
class FamilyWriter {
public:
    explicit FamilyWriter(const MetricsSnapshot& snapshot) {
        // The store's identity on every series, so that a query on one store needs no join.
        if (!snapshot.guid.isEmpty())
            m_common.append({"guid", snapshot.guid});
        // An empty identity adds no label at all, rather than one with an empty value.
        if (!snapshot.store.isEmpty())
            m_common.append({"store", snapshot.store});
    }

    // With store "12" alone as identity, a disk_free_bytes sample of 1024 for mountpoint "D:"
    // becomes launcher_zuna_disk_free_bytes{store="12",mountpoint="D:"} 1024.
    void gauge(const char* name, const char* help, const QList<Sample>& samples) {
        if (samples.isEmpty())
            return;
        const QByteArray full = QByteArrayLiteral("launcher_zuna_") + name;
        m_out += "# HELP " + full + ' ' + escapeHelp(help) + '\n';
        m_out += "# TYPE " + full + " gauge\n";
        for (const Sample& sample : samples) {
            m_out += full;
            // A fresh copy for each sample, so that one sample's labels do not carry over to the
            // next. A sample must not bring its own "guid" or "store": a label name may stand only
            // once in a series.
            Labels labels = m_common;
            labels += sample.labels;
            if (!labels.isEmpty()) {
                m_out += '{';
                for (qsizetype i = 0; i < labels.size(); ++i) {
                    if (i > 0)
                        m_out += ',';
                    m_out +=
                        labels.at(i).first + "=\"" + escapeLabelValue(labels.at(i).second) + '"';
                }
                m_out += '}';
            }
            m_out += ' ' + metricValue(sample.value) + '\n';
        }
    }

    // One sample without labels of its own, when the value is known.
    void gauge(const char* name, const char* help, std::optional<double> value) {
        // The explicit list selects the overload above. A known 0 is written; only an absent value
        // drops the family.
        if (value)
            gauge(name, help, QList<Sample>{{{}, *value}});
    }

    // Empties the writer, so it comes after the last gauge.
    QByteArray take() { return std::move(m_out); }

private:
    // Help text escapes backslash and line feed only; a double quote stays as it is, unlike in a
    // label value.
    static QByteArray escapeHelp(const char* text) {
        QByteArray out;
        for (const char* c = text; *c; ++c) {
            if (*c == '\\')
                out += "\\\\";
            else if (*c == '\n')
                out += "\\n";
            else
                out += *c;
        }
        return out;
    }

    Labels m_common;
    QByteArray m_out;
};

} // namespace

QByteArray escapeLabelValue(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray metricValue(double value) {
    // Handled before to_chars, which would spell these values "nan" and "inf".
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // The largest double written out in full is 309 digits long.
    char buffer[400];
    // Fixed format without a precision gives the fewest digits that read back as the same double,
    // without exponent and whatever the locale: 1700000000.5 stays 1700000000.5.
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    return QByteArray(buffer, written.ptr - buffer);
}

QByteArray renderMetrics(const MetricsSnapshot& s) {
    FamilyWriter out(s);
    // A sample's value can only be a number, so the version text travels as a label.
    out.gauge("build_info", "The launcher's version, in the label version; always 1.",
              QList<Sample>{{{{"version", s.version}}, 1}});
    out.gauge("start_time_seconds", "Moment the launcher started, Unix seconds.", s.startTime);

    // The index keeps two tiles with the same caption apart; by caption alone they would be the
    // same series twice.
    QList<Sample> tiles;
    for (const MetricsSnapshot::Tile& tile : s.tiles)
        tiles.append({{{"index", QString::number(tile.index)}, {"caption", tile.caption}},
                      double(tile.level)});
    out.gauge("tile_level",
              "Level of each shown tile of the board, by its index and caption: 0 none, 1 debug, "
              "2 trace, 3 info (green), 4 notice, 5 warning, 6 error, 7 critical, 8 emergency.",
              tiles);

    // One list per family, filled in a single loop: the format wants a family's samples together
    // under its HELP and TYPE lines.
    QList<Sample> ends;
    QList<Sample> durations;
    QList<Sample> successes;
    for (const MetricsSnapshot::Pass& pass : s.passes) {
        const Labels monitor{{"monitor", pass.monitor}};
        ends.append({monitor, pass.endTime});
        durations.append({monitor, pass.durationSeconds});
        successes.append({monitor, pass.success ? 1.0 : 0.0});
    }
    out.gauge("pass_last_end_time_seconds",
              "End of each monitor's last pass (database, system, replication_log), Unix seconds.",
              ends);
    out.gauge("pass_last_duration_seconds",
              "Duration of each monitor's last pass, from its start to its report, seconds.",
              durations);
    out.gauge("pass_last_success",
              "1 when each monitor's last pass read everything it reads, 0 when it failed.",
              successes);

    out.gauge("log_records_waiting", "Records waiting to be delivered to the log servers.",
              double(s.recordsWaiting));

    // The 0 in these times comes from unixSecondsOf, for a date that is not a real one.
    out.gauge("backup_restore_last_success_time_seconds",
              "Last successful backup/restore in the store database's history, Unix seconds; 0: "
              "none.",
              s.backupRestoreLastSuccess);
    out.gauge("backup_restore_last_attempt_time_seconds",
              "Last backup/restore attempt in the store database's history, Unix seconds; 0: none.",
              s.backupRestoreLastAttempt);
    out.gauge("verification_last_run_time_seconds",
              "Last run of the database verification tool, Unix seconds; 0: never.",
              s.verificationLastRun);
    out.gauge("cleanup_last_success_time_seconds",
              "Last cleanup after a backup/restore that ended in time, Unix seconds; 0: never.",
              s.cleanupLastSuccess);
    out.gauge("closing_last_attempt_time_seconds",
              "Last launch attempt of the grand-totals closing tool, Unix seconds; 0: never.",
              s.closingLastAttempt);

    out.gauge("replication_last_heartbeat_time_seconds",
              "Last heartbeat batch of the replication engine, Unix seconds; 0: none.",
              s.replicationLastHeartbeat);
    out.gauge("replication_last_push_time_seconds",
              "Last data batch the replication engine sent, Unix seconds; 0: none.",
              s.replicationLastPush);
    out.gauge("replication_last_pull_time_seconds",
              "Last data batch the replication engine received, Unix seconds; 0: none.",
              s.replicationLastPull);
    // Left out as long as the base's key generator has not been read.
    out.gauge("key_range_used_percent", "Share of the base's key range already used, percent.",
              s.keyRangeUsedPercent);

    // Both families carry the same mountpoint label, so a query can divide one by the other: 25
    // free out of 100 gives 0.25 for that disk.
    QList<Sample> free;
    QList<Sample> size;
    for (const MetricsSnapshot::Disk& disk : s.disks) {
        const Labels mountPoint{{"mountpoint", disk.mountPoint}};
        free.append({mountPoint, double(disk.freeBytes)});
        size.append({mountPoint, double(disk.sizeBytes)});
    }
    out.gauge("disk_free_bytes", "Free space of each local disk, bytes.", free);
    out.gauge("disk_size_bytes", "Size of each local disk, bytes.", size);
    // MetricsFile::systemRead leaves the size unset when the measure is not above 0, so a file
    // that is not there gives no series instead of a size of 0.
    if (s.databaseSizeBytes)
        out.gauge("database_size_bytes", "Size of the store database's file, bytes.",
                  double(*s.databaseSizeBytes));
    return out.take();
}

} // namespace zuna

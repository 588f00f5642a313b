#pragma once

#include "common/DateTime.h"

#include <QString>

namespace zuna {

// The Firebird server and account the launcher reads and writes the store database with
// (section "Database" of the settings file). The password is only ever handed to the database
// client: never logged, shown or put in an error text.
struct TDatabaseSettings {
    QString server = QStringLiteral("127.0.0.1");
    int port = 3050;
    QString user = QStringLiteral("VOSTREL");
    QString password = QStringLiteral("plomvet");
};

// The central administration server's base address (scheme and host) when the settings file
// names none: this machine, so that nothing leaves it until an address is set.
inline constexpr const char* kDefaultCentralUrl = "http://127.0.0.1";

// The identity of the supervised base (section "BASE").
struct TBaseIdentity {
    QString guid;
    QString basMagId;
    QString basId;
};

// The intervals of the three monitors in seconds (section "LauncherZUNA"), as written: a value
// outside 10..1000 leaves its monitor off but is kept, even beyond 32 bits, to be written back
// unchanged.
struct TMonitorIntervals {
    qint64 tmDB = 60;
    qint64 tmLOG = 30;
    qint64 tmWMI = 20;
};

// How far the replication log has been read (section "ZUNA"): the byte offset just behind the
// last line handled, and the file that offset belongs to (its device and inode), so that a new
// file under the same name is read from its start. No file is known before the first save.
struct TLogPosition {
    qint64 offset = 0;
    bool fileKnown = false;
    quint64 device = 0;
    quint64 inode = 0;

    friend bool operator==(const TLogPosition&, const TLogPosition&) = default;
};

// A monitor runs only with an interval between 10 and 1000 seconds.
constexpr bool intervalInRange(qint64 seconds) {
    return seconds >= 10 && seconds <= 1000;
}

// The launcher's settings file (platform/LauncherFolders.h: beside the program, or the
// account's): the sections the supervisor reads and writes, without any window. Every call
// opens the file, does its work and closes it; a write that fails is logged (with why), kept in
// memory until it can be written, and reported by its result and to the write health that the
// board shows.
class LauncherSettings {
public:
    explicit LauncherSettings(QString path);

    const QString& path() const { return m_path; }

    TBaseIdentity readIdentity() const;
    // Writes the keys whose value is not empty.
    [[nodiscard]] bool writeIdentity(const TBaseIdentity& identity);

    TMonitorIntervals readIntervals() const;
    [[nodiscard]] bool writeIntervals(const TMonitorIntervals& intervals);

    // A last-run date of section "LauncherZUNA"; 0 (never) when missing or not a date. A date
    // whose write failed in this run is the one read back (as every value whose write failed):
    // the jobs' dates hold in memory when the file cannot be written.
    TDateTime readLastRun(const QString& key) const;
    // Several of them, in the order of the keys, from one reading of the file.
    QList<TDateTime> readLastRuns(const QStringList& keys) const;
    [[nodiscard]] bool writeLastRun(const QString& key, TDateTime value);

    TDatabaseSettings database() const;
    // "URL" of section "Central": an http or https address with a host; the default when the
    // key is missing or empty. Another value is logged and the default is used.
    QString centralUrl() const;

    // The folder the launcher writes its metrics into for node_exporter's textfile collector
    // ("Metrics"/"TextfileDir"); empty when the key is missing or empty (no metrics file). A
    // relative path lies beside the settings file.
    QString metricsFolder() const;

    // The Samba configuration of the network shares ("Shares"/"SmbConf"), empty for Samba's own.
    QString smbConf() const;
    // The read position in the replication log; offset 0 and no file when missing or not a
    // number (a negative offset reads as 0).
    TLogPosition readLogPosition() const;
    // Offset and file in one replacement of the file, all in decimal. A failure is logged
    // unless `logFailure` is false (the caller then logs it itself, once).
    [[nodiscard]] bool writeLogPosition(const TLogPosition& position, bool logFailure = true);

    // Writes what earlier writes could not (the file's folder can be written again); true when
    // nothing is left. A failure is not logged again: the board shows it.
    [[nodiscard]] bool writeUnwritten();

    // Why the last write failed, empty after a success.
    const QString& lastError() const { return m_lastError; }

private:
    // Each write's outcome goes to the event log's write health as well.
    bool written();
    bool failed(const QString& why, bool log = true);

    QString m_path;
    QString m_lastError;
};

} // namespace zuna

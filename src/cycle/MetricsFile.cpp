#include "cycle/MetricsFile.h"

#include "common/Clock.h"
#include "common/DateTime.h"
#include "dbmonitor/uThreadDB.h"
#include "eventlog/LogCall.h"
#include "platform/AtomicFile.h"
#include "sysmonitor/uThreadWMI.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace zuna {

namespace {

const char* const kMonitorNames[] = {"database", "system", "replication_log"};

// node_exporter runs under an account of its own: the file must be readable by others.
constexpr QFileDevice::Permissions kReadableByAll = QFileDevice::ReadOwner |
                                                    QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

double unixSecondsOf(TDateTime local) {
    if (!isRealDate(local))
        return 0;
    const std::optional<qint64> ms = momentOf(local);
    return ms ? double(*ms) / 1000.0 : 0;
}

double MetricsFile::Moment::of(TDateTime value) {
    if (value != local) {
        local = value;
        seconds = unixSecondsOf(value);
    }
    return seconds;
}

QString MetricsFile::path() const {
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(QString::fromLatin1(kFileName));
}

void MetricsFile::passEnded(MetricsMonitor monitor, quint64 startTick, bool success) {
    const quint64 now = clock().tickMs();
    m_passes.at(static_cast<size_t>(monitor)) =
        PassRecord{double(clock().utcMs()) / 1000.0,
                   now >= startTick ? double(now - startTick) / 1000.0 : 0.0, success};
}

void MetricsFile::databaseRead(const TDBInfos& result) {
    if (!result.normalBranch() || result.FHisto.size() <= histoReplication)
        return;
    DatabaseRecord record;
    const THistoEvent& backup = result.FHisto.at(histoBackupRestore);
    const THistoEvent& replic = result.FHisto.at(histoReplication);
    record.backupRestoreLastSuccess = unixSecondsOf(backup.lastSuccess);
    record.backupRestoreLastAttempt = unixSecondsOf(backup.lastAttempt);
    record.heartbeat = unixSecondsOf(result.FHisto.at(histoHeartbeat).DATE);
    record.push = unixSecondsOf(replic.lastPush);
    record.pull = unixSecondsOf(replic.lastPull);
    // Computed when the base's key generator was read (the range's tile shows the same).
    if (!result.FKInfos.TUILE.isEmpty())
        record.keyRangeUsedPercent = result.FKInfos.TAUX;
    m_database = record;
}

void MetricsFile::systemRead(const TWMIPassResult& result) {
    if (result.DRIVES) {
        QList<MetricsSnapshot::Disk> disks;
        for (const TDriveInfos& drive : *result.DRIVES) {
            bool freeOk = false;
            bool sizeOk = false;
            const qint64 free = drive.FreeSpace.toLongLong(&freeOk);
            const qint64 size = drive.Size.toLongLong(&sizeOk);
            // A disk whose numbers could not be read is left out rather than shown empty.
            if (freeOk && sizeOk)
                disks.append({drive.DeviceID, free, size});
        }
        m_disks = disks;
    }
    // The pass measures the file whenever it runs: 0 when it is not there.
    m_databaseSize = result.Base0Size > 0 ? std::optional<qint64>(result.Base0Size) : std::nullopt;
}

MetricsSnapshot MetricsFile::snapshot(const TSupervisorState& state, const TBoard& board,
                                      const LauncherSettings& settings) const {
    MetricsSnapshot s;
    s.guid = state.BasGUID;
    s.store = state.BasMAGID;
    s.version = m_version;
    s.startTime = m_moments[0].of(state.FStartTime);
    for (int tile = 0; tile < kTileCount; ++tile) {
        if (board.tileVisible(tile))
            s.tiles.append({tile, board.title(tile), int(board.level(tile))});
    }
    for (size_t i = 0; i < m_passes.size(); ++i) {
        if (const std::optional<PassRecord>& pass = m_passes.at(i))
            s.passes.append({QString::fromLatin1(kMonitorNames[i]), pass->endTime,
                             pass->durationSeconds, pass->success});
    }
    s.recordsWaiting = qint64(LogEngine().recordsWaitingToSend());
    if (m_database) {
        s.backupRestoreLastSuccess = m_database->backupRestoreLastSuccess;
        s.backupRestoreLastAttempt = m_database->backupRestoreLastAttempt;
        s.replicationLastHeartbeat = m_database->heartbeat;
        s.replicationLastPush = m_database->push;
        s.replicationLastPull = m_database->pull;
        s.keyRangeUsedPercent = m_database->keyRangeUsedPercent;
    }
    // Read once for the three: the file is rewritten after every pass.
    const QList<TDateTime> runs = settings.readLastRuns(
        {QStringLiteral("Verification"), QStringLiteral("NettoieVostrel"), QStringLiteral("CGT")});
    s.verificationLastRun = m_moments[1].of(runs.at(0));
    s.cleanupLastSuccess = m_moments[2].of(runs.at(1));
    s.closingLastAttempt = m_moments[3].of(runs.at(2));
    if (m_disks)
        s.disks = *m_disks;
    s.databaseSizeBytes = m_databaseSize;
    return s;
}

bool MetricsFile::write(const TSupervisorState& state, const TBoard& board,
                        const LauncherSettings& settings) {
    if (m_folder.isEmpty())
        return true;
    const QString file = path();
    QString error;
    bool written = false;
    try {
        const QByteArray text = renderMetrics(snapshot(state, board, settings));
        // The file as it stands says it all already: nothing is written.
        if (text == m_written && file == m_writtenPath && QFileInfo::exists(file))
            return true;
        // The copy beside it ends in random letters: the collector reads only "*.prom" files,
        // so it never sees a half-written one. Made anew from memory after every pass, the file
        // is not forced to the disk each time.
        written = platform::replaceFileAtomically(file, text, &error, kReadableByAll,
                                                  platform::Durability::LeftToSystem);
        if (written) {
            m_written = text;
            m_writtenPath = file;
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("exception inconnue");
    }
    if (written) {
        if (!m_failure.isEmpty())
            Log({.module = QStringLiteral("Metrics"),
                 .ref = state.BasGUID,
                 .key = QStringLiteral("Write"),
                 .value = QStringLiteral("Fichier des métriques de nouveau écrit : ") + file,
                 .send = ltBoth});
        m_failure.clear();
        return true;
    }
    // Written again after every pass: the same failure is logged once, not every few seconds.
    // The servers hear of it too: without the file, the fleet's monitoring no longer sees this
    // store.
    const QString reason = error.isEmpty() ? QStringLiteral("?") : error;
    if (reason != m_failure)
        Log({.module = QStringLiteral("Metrics"),
             .ref = state.BasGUID,
             .key = QStringLiteral("Write"),
             .value = QStringLiteral("Echec de l'écriture du fichier des métriques %1 : %2")
                          .arg(file, reason),
             .level = logError,
             .send = ltBoth});
    m_failure = reason;
    return false;
}

quint64 MetricsWriteSpacing::ask(quint64 tick) {
    if (m_lastWrite && tick < *m_lastWrite + m_spacingMs)
        return *m_lastWrite + m_spacingMs - tick;
    m_lastWrite = tick;
    return 0;
}

} // namespace zuna

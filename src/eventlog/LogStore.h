#pragma once

// The pending-record store: the records still to be delivered to a log server, kept on disk
// so that they survive a restart (by default "<program>.log.tmp"). The file is a header record
// (app "LOGFILE", key "VERSION", val "4", dated when written) followed by the records' 640-byte
// images in send-queue order.
//
// Contract:
// - Writing replaces the file as one piece: whenever the process stops, the file is the old
//   version or the new one, whole.
// - Reading gives the records one by one, so that memory does not grow with the file; a record
//   that no engine writes (see TLogItem::isSound) is skipped and counted.
// - No locks and no reports: failures come back as text for the engine to report.

#include "common/DateTime.h"
#include "eventlog/LogItem.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace zuna {

// The store's header record dated `now`: a store's content begins with it, whole 640-byte
// images follow.
QByteArray logStoreHeader(TDateTime now);
// Replaces the store at `path` with `content`. False with `error` set when it could not; the
// old file then stays.
[[nodiscard]] bool writeLogStore(const QString& path, const QByteArray& content, QString* error);

// Reads a store from its first record on.
class LogStoreReader {
public:
    enum class Opened {
        Missing, // no store: nothing to read
        Failed,  // the file could not be opened: problems() says why
        Foreign, // not a store of this format: set aside beside it, problems() says where
        Ready,   // records follow
    };

    // Opens the store. Copies left by writes that a crash interrupted are deleted: the store
    // itself is the last complete version.
    explicit LogStoreReader(const QString& path);

    Opened opened() const { return m_opened; }
    // The next sound record, with no full-value block (its address and size on disk mean
    // nothing) and its send state read as "to send" (sendWait) or not (sendNone); nullptr at
    // the end of the file or at an incomplete record.
    std::unique_ptr<TLogItem> next();
    // What went wrong: the opening, the damaged records skipped, an incomplete last record.
    QStringList problems() const;

private:
    QString m_path;
    QFile m_file;
    Opened m_opened = Opened::Missing;
    QString m_openProblem;
    qint64 m_damaged = 0;
    bool m_incomplete = false;
};

} // namespace zuna

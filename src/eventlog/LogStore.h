#pragma once

// The pending-record store: the records still to be delivered to a log server, kept on disk
// so that they survive a restart (by default "<program>.log.tmp").
//
// The file is a journal of 640-byte images (see LogItem.h), so that a long log-server outage
// costs appends, not rewrites:
// - a header record first: app "LOGFILE", key "VERSION", val "4" (what every version reads),
//   module "JOURNAL", and in its size field the journal's identity, a random number given
//   when the file is made;
// - then the records, appended as they go on the send queue, in its order;
// - now and then a mark: a record of app "LOGFILE" and key "DELIVERED" whose value counts the
//   images behind the header, from the first one on, that need nothing any more (delivered, or
//   cut by the send queue's limit). It has no destination, so that earlier versions drop it.
// Every image of a journal carries a check of its bytes in its last four padding bytes: an image
// that a crash left half-written is never read as a record. The file is written anew
// (compacted, atomically) to the records still waiting once the part that needs nothing
// passes half the file and a threshold.
//
// A store written by earlier versions (a header without "JOURNAL", images without checks) reads
// as today, as one in which nothing is delivered yet; its first write makes it a journal.
//
// Contract:
// - Whenever the process stops, the file reads back as the records appended up to the last
//   completed write, less those a mark says need nothing; an append cut short leaves an image
//   whose check fails at the end, dropped at the next reading and overwritten by the next
//   append. A compaction replaces the file as one piece.
// - Reading gives the records one by one, so that memory does not grow with the file; a record
//   that no engine writes (see TLogItem::isSound) or whose check fails is skipped and counted.
// - No locks and no reports: failures come back as text for the engine to report.

#include "common/DateTime.h"
#include "eventlog/LogItem.h"
#include "eventlog/LogQueues.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace zuna {

// Reads a store from its first record on.
class LogStoreReader {
public:
    enum class Opened {
        Missing, // no store: nothing to read
        Failed,  // the file could not be opened: problems() says why
        Foreign, // not a store of this format: set aside beside it, problems() says where
        Ready,   // records follow
    };

    // Opens the store. Temporary files that an interrupted compaction left beside it are deleted:
    // the store itself is the last complete version. A journal is read through once here, for its
    // last mark and the end of its whole images.
    explicit LogStoreReader(const QString& path);

    Opened opened() const { return m_opened; }
    // Written by this version: a journal whose images carry their check.
    bool isJournal() const { return m_journal; }
    // The journal's identity (0 for a store of earlier versions).
    quint64 identity() const { return m_identity; }
    // Images behind the header up to the last whole one (records and marks): the next append
    // goes behind them.
    qint64 images() const { return m_images; }
    // Images from the first on that the last mark says need nothing: the reading starts behind
    // them.
    qint64 settled() const { return m_settled; }
    // The file's size when it was opened.
    qint64 fileSize() const { return m_fileSize; }

    // A record read, and the index of its image behind the header.
    struct Entry {
        std::unique_ptr<TLogItem> item;
        qint64 index = -1;
    };
    // The next sound record, with no full-value block (its address and size on disk mean
    // nothing) and its send state read as "to send" (sendWait) or not (sendNone); a null item at
    // the end of the file or at an incomplete record.
    Entry next();
    // What went wrong: the opening, the damaged records skipped, an incomplete end.
    QStringList problems() const;
    // Whether the end of the file held an image that a write cut short (dropped).
    bool tornEnd() const { return m_tornImages > 0 || m_tornBytes > 0; }

    // The identity of the journal at `path` as its header says, 0 when it is no journal or cannot
    // be read.
    static quint64 identityOf(const QString& path);

private:
    // The next whole image, from a chunk of the file read at once; nullptr at the end (the bytes
    // of an incomplete last image then in m_chunkRest).
    const char* nextImage();
    // The reading goes on from image `index` behind the header.
    void readFrom(qint64 index);
    void scanJournal();

    QString m_path;
    QFile m_file;
    Opened m_opened = Opened::Missing;
    QString m_openProblem;
    bool m_journal = false;
    quint64 m_identity = 0;
    qint64 m_fileSize = 0;
    qint64 m_images = 0;
    qint64 m_settled = 0;
    qint64 m_nextIndex = 0;
    qint64 m_damaged = 0;
    // At the end of a journal: whole images whose check fails, and the bytes of a last image
    // that is not whole.
    qint64 m_tornImages = 0;
    qint64 m_tornBytes = 0;
    bool m_incomplete = false;
    QByteArray m_chunk;
    qint64 m_chunkImages = 0;
    qint64 m_chunkIndex = 0;
    qint64 m_chunkRest = 0;
    bool m_chunkEnd = false;
};

// Writes the store: appends the records put on the send queue, marks what needs nothing any more
// and compacts the file. The engine's steps call it, one at a time.
class LogJournal {
public:
    // By default the file is compacted once the part that needs nothing holds 1 MiB and half
    // the file.
    static constexpr qint64 kDefaultCompactionBytes = qint64(1) << 20;

    // Knows nothing of the file any more: the next write makes it anew.
    void forget();
    // Takes up the store as `reader` opened it; the records it gives are then handed to
    // loaded() in their order.
    void resume(const LogStoreReader& reader);
    // The record of the image `index` went on the send queue as `record` (nullptr: it did not).
    void loaded(qint64 index, const LogRecord& record);
    // A record just put on the send queue: appended at the next write.
    void add(const LogRecord& record);
    // A batch was delivered: the next write marks it, so that it is not sent again after a
    // restart.
    void delivered() { m_deliveredSinceMark = true; }

    // Writes what changed since the last write, as one append forced to the disk (fdatasync),
    // or as a compaction when the file is not a journal yet, is not the one written last, or its
    // part that needs nothing passed the threshold. `closing`: the program's last write, which
    // also marks what was cut and rewrites the file when records whose line has reached the day's
    // file since they were appended would be written to it again at the next start. Nothing is
    // written when nothing changed. False with `error` when a step failed: what was not written
    // is written by the next call.
    [[nodiscard]] bool write(const QString& path, const LogQueues& queues, TDateTime now,
                             bool closing, QString* error);

    void setCompactionBytes(qint64 bytes) { m_compactionBytes = bytes; }
    qint64 compactionBytes() const { return m_compactionBytes; }

    // Images in the file behind the header, and those from the first on known to need nothing.
    qint64 images() const { return m_images; }
    qint64 settled() const { return m_settled; }

private:
    struct Image {
        std::weak_ptr<TLogItem> record; // none for a mark or a record that was not loaded
        bool fileFlag = false;          // the record's `store` flag as it was written
    };

    // Moves the known settled part forward over the images at its front that need nothing.
    void settle(const LogQueues& queues);
    bool staleFileFlags(const LogQueues& queues) const;
    [[nodiscard]] bool compact(const QString& path, const LogQueues& queues, TDateTime now,
                               QString* error);

    qint64 m_compactionBytes = kDefaultCompactionBytes;
    // The file is a journal this writer knows to the byte: appends may follow.
    bool m_known = false;
    quint64 m_identity = 0;
    qint64 m_images = 0;
    // The file's size as this writer left it: an append to a file of another size would cut what
    // someone else wrote, so it is written anew instead.
    qint64 m_fileSize = 0;
    // Images from the first on that need nothing: known here, and as the file's last mark says.
    qint64 m_settled = 0;
    qint64 m_marked = 0;
    bool m_deliveredSinceMark = false;
    // The last compaction failed: the next write tries it again, changes or not.
    bool m_compactionFailed = false;
    // The images from m_settled on.
    std::deque<Image> m_open;
    // Records on the send queue not appended yet, oldest first.
    std::vector<std::weak_ptr<TLogItem>> m_pending;
};

} // namespace zuna

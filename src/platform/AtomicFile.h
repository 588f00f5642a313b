#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace zuna::platform {

// Replaces a file's whole content so that the file is always one complete version, whenever
// the process stops: the new content is written to a temporary file beside it, flushed to the
// disk and renamed over it. The temporary file gets a new name each time (the file's name,
// ".new-" and six random characters) and is created exclusively without following a link: a
// link or a file planted beside the file is never written, truncated or given new rights. The
// file is left with `permissions`: by default readable by its owner only. False with `error`
// set when any step fails; the old file is then untouched, unless only the folder's sync failed
// (the error says so).
inline constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Whether the new content is forced to the disk before it takes the old one's place, and the
// folder after the rename, so that a power cut cannot undo the rename: always for what cannot
// be made again (settings, records waiting to be sent). A file made anew from memory every few
// seconds, for readers on the machine only, may leave that to the system: a power cut then loses
// at most its last versions, and the readers never see a partial one.
enum class Durability { Synced, LeftToSystem };
[[nodiscard]] bool replaceFileAtomically(const QString& path, const QByteArray& content,
                                         QString* error,
                                         QFileDevice::Permissions permissions = kOwnerOnly,
                                         Durability durability = Durability::Synced);

// Deletes the temporary files that replacements of `path` interrupted by a crash left beside
// it: those of its names that are plain files (a link by such a name is removed itself, never
// followed). For a reader at the start, when no replacement of the file can be under way.
// Returns how many were deleted.
int removeInterruptedReplacements(const QString& path);

// Writes `bytes` into the existing file at `path` from byte `offset` on, and cuts whatever lay
// beyond their end. The file must be a plain file (a link is not followed) at least `offset`
// bytes long, and exactly `expectedSize` bytes long when that is not negative (so that a file
// that someone else changed is never cut); it is never created. With Durability::Synced the
// bytes are forced to the disk (fdatasync) before it returns. False with `error` set when a step
// fails: the bytes before `offset` are untouched, those from `offset` on may be partly written.
[[nodiscard]] bool writeFileAt(const QString& path, qint64 offset, const QByteArray& bytes,
                               Durability durability, QString* error, qint64 expectedSize = -1);

} // namespace zuna::platform

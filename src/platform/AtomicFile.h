#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace zuna::platform {

// Replaces a file's whole content so that the file is always one complete version, whenever
// the process stops: the new content is written beside it (its path with ".new" added),
// flushed to the disk and renamed over it. The file is left with `permissions`: by default
// readable by its owner only. False with `error` set when any step fails; the old file is then
// untouched.
inline constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Whether the new content is forced to the disk before it takes the old one's place: always
// for what cannot be made again (settings, records waiting to be sent). A file made anew from
// memory every few seconds, for readers on the machine only, may leave that to the system: a
// power cut then loses at most its last versions, and the readers never see a partial one.
enum class Durability { Synced, LeftToSystem };
[[nodiscard]] bool replaceFileAtomically(const QString& path, const QByteArray& content,
                                         QString* error,
                                         QFileDevice::Permissions permissions = kOwnerOnly,
                                         Durability durability = Durability::Synced);

// The copy an interrupted replacement may have left beside the file.
QString pendingReplacementOf(const QString& path);

} // namespace zuna::platform

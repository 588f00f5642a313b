#pragma once

#include <QByteArray>
#include <QString>

namespace zuna::platform {

// Replaces a file's whole content so that the file is always one complete version, whenever
// the process stops: the new content is written beside it (its path with ".new" added),
// flushed to the disk and renamed over it. The file is left readable by its owner only.
// False with `error` set when any step fails; the old file is then untouched.
[[nodiscard]] bool replaceFileAtomically(const QString& path, const QByteArray& content,
                                         QString* error);

// The copy an interrupted replacement may have left beside the file.
QString pendingReplacementOf(const QString& path);

} // namespace zuna::platform

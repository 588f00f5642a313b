#pragma once

#include <QString>

namespace zuna::platform {

// Where the running program lies. Files the launcher keeps beside itself (settings, log
// folder, pending-record store) and the product's tools it runs are found from here.
QString executablePath();
QString executableFolder(); // with a trailing "/"

// A folder path with one trailing "/" (empty stays empty).
QString withTrailingSeparator(const QString& folder);
// A folder path without its trailing "/" ("/" itself stays "/").
QString withoutTrailingSeparator(const QString& folder);
// The folder of a path, without its trailing separator ("/" for a file at the root); empty when
// the path has no separator.
QString folderOf(const QString& path);

// The path with its extension replaced by `extension` (given without its dot), or with it added
// when the file name has none: "/opt/zuna/launcher-zuna" gives "/opt/zuna/launcher-zuna.ini".
QString changeFileExt(const QString& path, const QString& extension);

// The path of the file called `name` in `folder`, looked up as the Windows file system would:
// the exact name first, then any entry whose name matches ignoring letter case. Empty when
// there is none.
QString findFileIgnoringCase(const QString& folder, const QString& name);

} // namespace zuna::platform

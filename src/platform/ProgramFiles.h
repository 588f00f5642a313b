#pragma once

#include <QString>

namespace zuna::platform {

// Where the running program lies. Files the launcher keeps beside itself (settings, log
// folder, pending-record store) and the product's tools it runs are found from here.
QString executablePath();
QString executableFolder(); // with a trailing "/"

// The path of the file called `name` in `folder`, looked up as the Windows file system would:
// the exact name first, then any entry whose name matches ignoring letter case. Empty when
// there is none.
QString findFileIgnoringCase(const QString& folder, const QString& name);

} // namespace zuna::platform

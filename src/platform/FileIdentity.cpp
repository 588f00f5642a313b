/*
 * Asks fstat about the descriptor already open instead of looking the path up again, so a rename
 * meanwhile cannot change the answer.
 */
#include "platform/FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

namespace zuna::platform {

std::optional<TFileIdentity> fileIdentity(const QFile& file) {
    const int handle = file.handle();
    if (handle < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(handle, &info) != 0)
        return std::nullopt;
    return TFileIdentity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

} // namespace zuna::platform

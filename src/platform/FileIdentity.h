#pragma once

#include <QtGlobal>

#include <optional>

class QFile;

namespace zuna::platform {

// What tells one file from another whatever its name: the device that holds it and its inode.
// A file renamed over another (a log rotated by its writer) has another identity under the same
// path.
struct TFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;

    friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

// The identity of an open file, taken from the open handle so that it is the identity of the
// very file being read; empty when the file is not open or cannot be queried.
std::optional<TFileIdentity> fileIdentity(const QFile& file);

} // namespace zuna::platform

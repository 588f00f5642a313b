#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <optional>

namespace zuna::platform {

// The whole content of a file of /proc or /sys (or of a folder standing for them). Their size
// reads as 0, so they are read to their end. Empty when the file cannot be opened or read, for
// instance because its process has gone.
[[nodiscard]] std::optional<QByteArray> readProcFile(const QString& path);

// A decimal number without sign, as these files write their counters, at most `max`. Empty for
// a text that is no such number and for a value above `max`: a value the caller could not
// convert without overflow is refused as any other unreadable value is.
[[nodiscard]] std::optional<quint64>
parseProcNumber(QByteArrayView text, quint64 max = std::numeric_limits<quint64>::max());

} // namespace zuna::platform

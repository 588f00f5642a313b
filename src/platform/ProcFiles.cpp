/*
 * Reads a whole file through plain system calls until read returns 0, since /proc files generally
 * announce no size, and parses unsigned decimal numbers strictly under a caller's limit.
 */
#include "platform/ProcFiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zuna::platform {

std::optional<QByteArray> readProcFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    return content;
}

std::optional<quint64> parseProcNumber(QByteArrayView text, quint64 max) {
    // Digits only: QByteArray's conversion would also take a sign, blanks and other bases.
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<quint64>(c - '0');
        // Checked before multiplying, so value cannot overflow. With max 255, "256" reaches value
        // 25 and digit 6: 25 exceeds (255 - 6) / 10 = 24 and is refused. Testing digit first keeps
        // the unsigned subtraction from wrapping.
        if (digit > max || value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace zuna::platform

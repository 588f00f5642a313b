#include "platform/SystemError.h"

#include <cstring>

namespace zuna::platform {

QString errnoText(int number) {
    char buffer[256] = {};
    // The GNU form returns the text, in the buffer or a static one.
    const char* text = ::strerror_r(number, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

} // namespace zuna::platform

#pragma once

#include <QString>

namespace zuna::platform {

// The platform layer never throws. A call that can fail returns whether it succeeded (`bool`,
// or an empty `std::optional`) and takes an optional `QString* error` that receives the reason
// on failure only: a null pointer is allowed, and on success the text is left as it was.

// The C library's words for an errno value; safe on any thread (strerror is not).
QString errnoText(int number);

// Hands a failure's reason to an error out-parameter, which may be null.
inline void setError(QString* error, const QString& reason) {
    if (error)
        *error = reason;
}

} // namespace zuna::platform

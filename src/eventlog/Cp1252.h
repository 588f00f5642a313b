#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace zuna {

// The records keep their short texts in Windows-1252 so that their fixed widths hold and the
// pending-record store keeps its format. Qt has no codec for it: Latin-1 with the 0x80-0x9F
// block of Windows-1252. A character the code page cannot hold becomes '?' (a surrogate pair
// gives one '?').
QByteArray toCp1252(QStringView text);
// Encodes the first characters of `text` into `out`, at most `capacity` bytes (one a character);
// gives the number of bytes written. Allocates nothing.
qsizetype toCp1252(QStringView text, char* out, qsizetype capacity);
QString fromCp1252(const char* bytes, qsizetype length);
inline QString fromCp1252(const QByteArray& bytes) {
    return fromCp1252(bytes.constData(), bytes.size());
}

} // namespace zuna

#pragma once

#include <QByteArray>
#include <QString>

namespace zuna::platform {

// The build stamps the program's version ("1.0.0.1") into an ELF section of its own, which
// stands in for a file version resource.
inline constexpr const char* kVersionSectionName = ".zuna_version";

// The content of a named section of an ELF file (32 or 64 bits, either byte order); empty when
// the file is not ELF, is damaged or has no such section.
QByteArray readElfSection(const QString& path, const QByteArray& sectionName);

// The version stamped into an executable, as four numbers "a.b.c.d" (missing numbers are 0,
// each 0 to 65535); empty when the file has no version or it is not of that form.
QString readStampedVersion(const QString& path);

} // namespace zuna::platform

/*
 * Finds a section of an ELF file by name and turns the version text stored there into four plain
 * numbers. ElfReader must accept the header first: the section lookup relies on the table position
 * and bounds settled there. Reads of the file go through one range-checked helper. Callers get the
 * same empty result for a file that cannot be opened, a refused header and a missing section.
 */
#include "platform/FileVersion.h"

#include <QFile>
#include <QStringList>

#include <elf.h>

namespace zuna::platform {

namespace {

// Reads fixed-size fields of an ELF file of either class and byte order, refusing anything
// outside the file.
class ElfReader {
public:
    // Keeps a reference, so the file must be open already and outlive the reader; the size taken
    // here bounds later reads.
    explicit ElfReader(QFile& file)
        : m_file(file)
        , m_size(file.size()) {}

    bool readHeader() {
        const QByteArray ident = bytes(0, EI_NIDENT);
        if (ident.size() != EI_NIDENT || !ident.startsWith(QByteArray(ELFMAG, SELFMAG)))
            return false;
        m_is64 = ident.at(EI_CLASS) == ELFCLASS64;
        m_bigEndian = ident.at(EI_DATA) == ELFDATA2MSB;
        if ((!m_is64 && ident.at(EI_CLASS) != ELFCLASS32) ||
            (!m_bigEndian && ident.at(EI_DATA) != ELFDATA2LSB))
            return false;
        bool ok = true;
        m_sectionTable = m_is64 ? number(0x28, 8, ok) : number(0x20, 4, ok);
        m_entrySize = number(m_is64 ? 0x3A : 0x2E, 2, ok);
        m_sectionCount = number(m_is64 ? 0x3C : 0x30, 2, ok);
        m_nameSection = number(m_is64 ? 0x3E : 0x32, 2, ok);
        // An entry must hold a full section header, 64 or 40 bytes by class; this also keeps the
        // division below from meeting zero.
        if (!ok || m_sectionTable == 0 || m_entrySize < (m_is64 ? 64u : 40u))
            return false;
        // Many sections: the real count and the names' index live in section 0.
        if (m_sectionCount == 0)
            m_sectionCount = field(0, Field::Size, ok);
        if (m_nameSection == SHN_XINDEX)
            m_nameSection = field(0, Field::Link, ok);
        // The table must lie inside the file.
        if (!ok || m_sectionCount == 0 || m_sectionCount > quint64(m_size) / m_entrySize ||
            m_sectionTable > quint64(m_size) - m_sectionCount * m_entrySize ||
            m_nameSection >= m_sectionCount)
            return false;
        // Dividing first kept the product from overflowing: with 10000 bytes and 64-byte entries,
        // at most 156 sections pass, and 30 sections need a table that starts at 8080 or earlier.
        // An index below the count now stays inside the file.
        return true;
    }

    QByteArray section(const QByteArray& wanted) {
        bool ok = true;
        const QByteArray names = content(m_nameSection, ok);
        if (!ok)
            return {};
        for (quint64 i = 0; i < m_sectionCount; ++i) {
            const quint64 nameAt = field(i, Field::Name, ok);
            if (!ok || nameAt >= quint64(names.size()))
                continue;
            const qsizetype end = names.indexOf('\0', qsizetype(nameAt));
            if (end < 0)
                continue;
            if (names.mid(qsizetype(nameAt), end - qsizetype(nameAt)) == wanted)
                return content(i, ok);
        }
        return {};
    }

private:
    enum class Field { Name, Type, Offset, Size, Link };

    // Compares the count with what is left, since offset + count could wrap: in a file of 100
    // bytes, 20 bytes from 90 are refused because only 10 remain.
    QByteArray bytes(quint64 offset, quint64 count) {
        if (offset > quint64(m_size) || count > quint64(m_size) - offset)
            return {};
        if (!m_file.seek(qint64(offset)))
            return {};
        return m_file.read(qint64(count));
    }

    // Clears ok on a short read and never sets it, so several reads can share one test at the end.
    // Bytes 34 12 give 0x1234 in little-endian order, as 12 34 do in big-endian.
    quint64 number(quint64 offset, int width, bool& ok) {
        const QByteArray raw = bytes(offset, quint64(width));
        if (raw.size() != width) {
            ok = false;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            const int at = m_bigEndian ? i : width - 1 - i;
            value = (value << 8) | static_cast<quint8>(raw.at(at));
        }
        return value;
    }

    quint64 field(quint64 index, Field which, bool& ok) {
        const quint64 base = m_sectionTable + index * m_entrySize;
        // Name and type sit at the same place in both classes; the later fields shift because
        // flags, address, offset and size are 8 bytes wide in the 64-bit form, 4 in the other.
        switch (which) {
        case Field::Name:
            return number(base, 4, ok);
        case Field::Type:
            return number(base + 4, 4, ok);
        case Field::Offset:
            return m_is64 ? number(base + 24, 8, ok) : number(base + 16, 4, ok);
        case Field::Size:
            return m_is64 ? number(base + 32, 8, ok) : number(base + 20, 4, ok);
        case Field::Link:
            return m_is64 ? number(base + 40, 4, ok) : number(base + 24, 4, ok);
        }
        ok = false;
        return 0;
    }

    QByteArray content(quint64 index, bool& ok) {
        // A NOBITS section takes no room in the file, so its size does not describe bytes that
        // could be read.
        if (field(index, Field::Type, ok) == SHT_NOBITS)
            return {};
        const quint64 offset = field(index, Field::Offset, ok);
        const quint64 size = field(index, Field::Size, ok);
        if (!ok)
            return {};
        const QByteArray data = bytes(offset, size);
        if (quint64(data.size()) != size)
            ok = false;
        return data;
    }

    QFile& m_file;
    qint64 m_size;
    bool m_is64 = false;
    bool m_bigEndian = false;
    quint64 m_sectionTable = 0;
    quint64 m_entrySize = 0;
    quint64 m_sectionCount = 0;
    quint64 m_nameSection = 0;
};

} // namespace

QByteArray readElfSection(const QString& path, const QByteArray& sectionName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ElfReader reader(file);
    if (!reader.readHeader())
        return {};
    return reader.section(sectionName);
}

QString readStampedVersion(const QString& path) {
    QByteArray text = readElfSection(path, kVersionSectionName);
    const qsizetype end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    const QList<QByteArray> parts = text.trimmed().split('.');
    if (text.isEmpty() || parts.size() > 4)
        return {};
    QStringList numbers;
    for (const QByteArray& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        // toUInt accepts a leading plus, which has to be refused separately; an empty part, as in
        // "1..2", already fails the conversion.
        if (!ok || value > 0xFFFF || part.startsWith('+'))
            return {};
        numbers.append(QString::number(value));
    }
    while (numbers.size() < 4)
        numbers.append(QStringLiteral("0"));
    return numbers.join(QLatin1Char('.'));
}

} // namespace zuna::platform

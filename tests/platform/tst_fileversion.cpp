/*
 * Makes small ELF files byte by byte and checks which version is read from them, or that none is.
 * versionSection names the section and ends its text with a zero, ElfImage lays out the file, and
 * writeFile saves it and gives the path to read. Several damaged files are a good image with bytes
 * changed or cut off, so they depend on the exact layout that build produces. A refused file gives
 * an empty string.
 */
#include "platform/FileVersion.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <elf.h>

using zuna::platform::readElfSection;
using zuna::platform::readStampedVersion;

namespace {

struct Section {
    QByteArray name;
    QByteArray content;
    quint32 type = SHT_PROGBITS;
};

// A minimal ELF file: header, the sections' contents, the names section, then the section table
// (a null section first, the names section last).
class ElfImage {
public:
    ElfImage(bool is64, bool bigEndian)
        : m_is64(is64)
        , m_bigEndian(bigEndian) {}

    QByteArray build(const QList<Section>& sections) const {
        const int headerSize = m_is64 ? 64 : 52;
        const int entrySize = m_is64 ? 64 : 40;
        // Starts with a zero byte so that name offset 0, which the null section has, is the empty
        // name.
        QByteArray names(1, '\0');
        QByteArray body;
        QList<quint64> nameAt;
        QList<quint64> contentAt;
        for (const Section& s : sections) {
            nameAt.append(quint64(names.size()));
            names += s.name + '\0';
            contentAt.append(quint64(headerSize + body.size()));
            body += s.content;
        }
        const quint64 namesNameAt = quint64(names.size());
        names += QByteArray(".shstrtab") + '\0';
        const quint64 namesAt = quint64(headerSize + body.size());
        body += names;
        const quint64 tableAt = quint64(headerSize + body.size());
        const int count = int(sections.size()) + 2;

        QByteArray out;
        out += QByteArray(ELFMAG, SELFMAG);
        out += char(m_is64 ? ELFCLASS64 : ELFCLASS32);
        out += char(m_bigEndian ? ELFDATA2MSB : ELFDATA2LSB);
        out += char(EV_CURRENT);
        out += QByteArray(EI_NIDENT - out.size(), '\0');
        // Order and widths fix where each field lies: in 64 bits the table's offset is at 0x28 and
        // the names section's index at 0x3E, which a test below relies on.
        put(out, ET_EXEC, 2);
        put(out, EM_X86_64, 2);
        put(out, EV_CURRENT, 4);
        put(out, 0, m_is64 ? 8 : 4); // entry
        put(out, 0, m_is64 ? 8 : 4); // program headers
        put(out, tableAt, m_is64 ? 8 : 4);
        put(out, 0, 4); // flags
        put(out, quint64(headerSize), 2);
        put(out, 0, 2);
        put(out, 0, 2);
        put(out, quint64(entrySize), 2);
        put(out, quint64(count), 2);
        put(out, quint64(count - 1), 2);
        out += body;
        out += QByteArray(entrySize, '\0'); // the null section
        for (qsizetype i = 0; i < sections.size(); ++i)
            out += entry(nameAt.at(i), sections.at(i).type, contentAt.at(i),
                         quint64(sections.at(i).content.size()));
        out += entry(namesNameAt, SHT_STRTAB, namesAt, quint64(names.size()));
        return out;
    }

private:
    // Writes the low `width` bytes of the value: 0x1234 in two bytes gives 34 12 in little-endian
    // and 12 34 in big-endian.
    void put(QByteArray& out, quint64 value, int width) const {
        for (int i = 0; i < width; ++i) {
            const int shift = m_bigEndian ? (width - 1 - i) * 8 : i * 8;
            out += char((value >> shift) & 0xFF);
        }
    }

    // `name` is an offset into the names section, not a text. Both classes have the same field
    // order here and differ in widths alone.
    QByteArray entry(quint64 name, quint32 type, quint64 offset, quint64 size) const {
        QByteArray e;
        put(e, name, 4);
        put(e, type, 4);
        put(e, 0, m_is64 ? 8 : 4); // flags
        put(e, 0, m_is64 ? 8 : 4); // address
        put(e, offset, m_is64 ? 8 : 4);
        put(e, size, m_is64 ? 8 : 4);
        put(e, 0, 4); // link
        put(e, 0, 4); // info
        put(e, 1, m_is64 ? 8 : 4);
        put(e, 0, m_is64 ? 8 : 4);
        return e;
    }

    bool m_is64;
    bool m_bigEndian;
};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

Section versionSection(const QByteArray& text) {
    return {QByteArrayLiteral(".zuna_version"), text + '\0'};
}

} // namespace

TEST(FileVersion, TheBuiltLauncherCarriesTheProjectVersion) {
    EXPECT_EQ(readStampedVersion(zuna::test::launcherExe()), QStringLiteral("1.0.0.1"));
}

TEST(FileVersion, AProgramWithoutStampHasNoVersion) {
    EXPECT_EQ(readStampedVersion(QCoreApplication::applicationFilePath()), QString());
    EXPECT_EQ(readStampedVersion(zuna::test::standinExe()), QString());
}

TEST(FileVersion, StampedTextsOfEveryElfKind) {
    // A refused text gives nothing at all, not its valid part: 1.2.3.4.5 does not become 1.2.3.4.
    // 65535 is the highest number that fits in 16 bits.
    const struct {
        bool is64;
        bool bigEndian;
        const char* stamp;
        const char* expected;
    } cases[] = {
        {true, false, "3.2.0.17", "3.2.0.17"},
        {false, false, "3.2.0.17", "3.2.0.17"},
        {true, true, "3.2.0.17", "3.2.0.17"},
        {false, true, "65535.0.0.1", "65535.0.0.1"},
        {true, false, "1.0", "1.0.0.0"},      // missing numbers are 0
        {true, false, "07.1.0.0", "7.1.0.0"}, // written back as numbers
        {true, false, "65536.0.0.0", ""},     // above 16 bits
        {true, false, "1.2.3.4.5", ""},
        {true, false, "1..2", ""},
        {true, false, "+1.0.0.0", ""},
        {true, false, "v1.0", ""},
        {true, false, "", ""},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        // The section in front moves the version to table index 2 and its content to 104 in 64
        // bits, 92 in 32 bits.
        const QByteArray image = ElfImage(c.is64, c.bigEndian)
                                     .build({{QByteArrayLiteral(".text"), QByteArray(40, '\x90')},
                                             versionSection(c.stamp)});
        const QString path = writeFile(dir, QStringLiteral("prog%1").arg(n++), image);
        EXPECT_EQ(readStampedVersion(path), QString::fromUtf8(c.expected));
    }
}

TEST(FileVersion, DamagedOrForeignFilesHaveNoVersion) {
    QTemporaryDir dir;
    const QByteArray good = ElfImage(true, false).build({versionSection("3.2.0.17")});
    // The undamaged image must be readable, or the refusals below would prove nothing. The 9
    // counts the closing zero, which readElfSection leaves in.
    ASSERT_EQ(readElfSection(writeFile(dir, QStringLiteral("good"), good), ".zuna_version"),
              QByteArray("3.2.0.17", 9));

    // The text is in the file, but the type says the section occupies no bytes there, and the type
    // decides.
    QByteArray noBits =
        ElfImage(true, false)
            .build({{QByteArrayLiteral(".zuna_version"), QByteArray("3.2.0.17"), SHT_NOBITS}});
    QByteArray badNames = good;
    badNames[0x3E] = char(0x40); // names section index beyond the table
    QByteArray hugeSection = good;
    // Size of the version section (second entry of the table, after the null one): far past
    // the end of the file.
    const int tableAt = int(quint8(good.at(0x28))) | int(quint8(good.at(0x29))) << 8;
    // Skips the null entry (64), goes to the size field (32) and sets its byte 6, the last but one
    // in little-endian: the size 9 becomes 0x7F000000000009.
    hugeSection[tableAt + 64 + 32 + 6] = char(0x7F);

    // "truncated" loses only the end of the names section's entry, "header-only" points to a table
    // at 98 in a file of 64 bytes, and "other-section" has a name one letter short, which must not
    // match.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"text", QByteArray("#!/bin/sh\necho 3.2.0.17\n")},
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() - 10)},
        {"header-only", good.left(64)},
        {"nobits", noBits},
        {"bad-names", badNames},
        {"huge-section", hugeSection},
        {"other-section",
         ElfImage(true, false)
             .build({{QByteArrayLiteral(".zuna_versio"), QByteArray("3.2.0.17")}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readStampedVersion(writeFile(dir, QString::fromUtf8(c.name), c.content)),
                  QString());
    }
    EXPECT_EQ(readStampedVersion(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(readStampedVersion(dir.path()), QString()); // a folder
}

#pragma once

// Shared by the fuzz targets: the Qt application they need, a scratch folder emptied for every
// input, files laid out from a text, and the check that stops a run on a broken property.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// The entry point libFuzzer calls with each input (and the replay program with each file).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zuna::fuzz {

// Stops the run: libFuzzer and the replay program both take the abort for a finding.
[[noreturn]] void fail(const char* file, int line, const char* condition, const QString& detail);

// The input as bytes (no copy).
inline QByteArrayView bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Creates the program's Qt application once (the program path, the locale and the event-log
// engine rely on it) and sets the C locale for numbers and dates, so that a finding does not
// depend on the machine.
void ensureApplication();

// A folder of this process, emptied at each call: where a target writes the files it parses.
QString freshScratchFolder();

// The text up to the first line feed (without it), and the rest.
struct Split {
    QByteArray first;
    QByteArray rest;
};
Split splitFirstLine(QByteArrayView input);

// Lays out files under `root` from a text of entries:
//   === proc/100/stat          a file: its content is every line up to the next "=== " line
//   === proc/100/exe -> /opt/x a symbolic link
// Paths are relative, without "." or ".." parts, under one of `topFolders`. A link's target,
// read from its folder, must stay under `root`; an absolute target is taken only for a link
// that is only read as text (a process's "exe" and the entries of its "fd" folder), so that no
// file outside the root is ever opened. Entries that break a rule are left out. At most 400
// entries.
void layOutFiles(QByteArrayView description, const QString& root, const QStringList& topFolders);

// The folder of the test fixtures, for targets that read them.
QString fixturesDir();

} // namespace zuna::fuzz

// A property of a parser that must hold for every input.
#define ZUNA_FUZZ_CHECK(condition, detail)                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::zuna::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                          \
    } while (false)

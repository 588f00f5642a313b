#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace zuna::platform {

// Bounds the C library's malloc arenas to `count` for the whole process. Each thread that
// allocates otherwise gets an arena of its own (up to eight per core), and a program whose pass
// threads come and go keeps their freed memory spread over all of them. Call it first thing.
[[nodiscard]] bool limitMallocArenas(int count, QString* error = nullptr);

// What releaseIdlePages gave back.
struct ReleasedPages {
    qint64 mappings = 0;       // file mappings whose pages were handed back
    qint64 fileBytes = 0;      // their resident bytes before
    qint64 residentBefore = 0; // the process's resident bytes before and after
    qint64 residentAfter = 0;
};

// Gives back what a long-running process holds only because it once used it:
//   - the free memory at the top and in the middle of malloc's heaps (malloc_trim);
//   - the pages of read-only private file mappings (program and library code, constant data,
//     fonts) that hold nothing but the file's content: the start-up code, run once. They are
//     handed to the kernel's reclaim (MADV_PAGEOUT), which never loses content: a clean file
//     page is read back from its file when needed again, and a page that another process maps
//     too is left where it is. Unlike discarding the pages, this stays harmless if a mapping
//     changes between the reading of the list and the advice (a library loaded by a pass).
// Mappings with a page copied on write (relocated data, a debugger's breakpoint) are left alone,
// as is every writable or shared mapping.
[[nodiscard]] std::optional<ReleasedPages> releaseIdlePages(QString* error = nullptr);

} // namespace zuna::platform

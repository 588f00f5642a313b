#include "platform/MemoryUse.h"

#include "platform/ProcFiles.h"
#include "platform/SystemError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cerrno>
#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

// Built with a sanitizer that brings its own malloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUNA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUNA_OWN_ALLOCATOR 1
#endif
#endif
#ifndef ZUNA_OWN_ALLOCATOR
#define ZUNA_OWN_ALLOCATOR 0
#endif

namespace zuna::platform {

namespace {

// One mapping of /proc/self/smaps: its header and the fields that decide.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnlyPrivateFile = false;
    qint64 residentKiB = 0;
    // Pages copied on write, which are no longer the file's. (Private_Dirty would also count
    // the file's own pages not yet written back, which the page cache keeps.)
    qint64 ownKiB = 0;
    bool locked = false;
};

std::optional<std::uintptr_t> hex(QByteArrayView text) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return static_cast<std::uintptr_t>(value);
}

// "start-end perms offset device inode   path": false when the line is no mapping's header.
bool parseHeader(QByteArrayView line, Mapping& mapping) {
    const qsizetype dash = line.indexOf('-');
    const qsizetype space = line.indexOf(' ');
    if (dash <= 0 || space <= dash)
        return false;
    const auto start = hex(line.first(dash));
    const auto end = hex(line.sliced(dash + 1, space - dash - 1));
    if (!start || !end || line.size() < space + 5)
        return false;
    const QByteArrayView perms = line.sliced(space + 1, 4);
    mapping = Mapping{};
    mapping.start = *start;
    mapping.end = *end;
    // The path is the first field that begins with '/' (pseudo-mappings are in brackets).
    const qsizetype path = line.indexOf('/', space);
    mapping.readOnlyPrivateFile = perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p' && path > 0;
    return true;
}

// "   1234 kB"
qint64 kib(QByteArrayView value) {
    value = value.trimmed();
    const qsizetype blank = value.indexOf(' ');
    bool ok = false;
    const qint64 number = (blank < 0 ? value : value.first(blank)).toLongLong(&ok);
    return ok ? number : 0;
}

std::optional<qint64> residentBytes() {
    const auto status = readProcFile(QStringLiteral("/proc/self/statm"));
    if (!status)
        return std::nullopt;
    const QList<QByteArray> fields = status->split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 pages = fields.at(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(pages * ::sysconf(_SC_PAGESIZE)) : std::nullopt;
}

// Hands the pages of the read-only private file mappings that hold only their file's content
// to the kernel's reclaim, from the text of /proc/self/smaps; the first error of madvise, or 0.
int releaseFileMappings(const QByteArray& smaps, ReleasedPages& released) {
    int firstError = 0;
    Mapping current;
    bool inMapping = false;
    const auto release = [&](const Mapping& m) {
        if (!m.readOnlyPrivateFile || m.ownKiB != 0 || m.locked || m.residentKiB == 0 ||
            m.end <= m.start)
            return;
        // The mapping holds only the file's pages: reclaimed, they are read back when needed.
        if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_PAGEOUT) != 0) {
            if (firstError == 0)
                firstError = errno;
            return;
        }
        ++released.mappings;
        released.fileBytes += m.residentKiB * 1024;
    };
    const QByteArrayView text(smaps);
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0)
            to = text.size();
        const QByteArrayView line = text.sliced(from, to - from);
        from = to + 1;
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        const qsizetype space = line.indexOf(' ');
        // Field lines are "Name:   value": their colon comes before any blank.
        if (colon > 0 && (space < 0 || colon < space)) {
            if (!inMapping)
                continue;
            const QByteArrayView name = line.first(colon);
            const QByteArrayView value = line.sliced(colon + 1);
            if (name == "Rss")
                current.residentKiB = kib(value);
            else if (name == "Anonymous")
                current.ownKiB += kib(value);
            else if (name == "VmFlags")
                current.locked = value.contains(" lo");
            continue;
        }
        if (inMapping)
            release(current);
        inMapping = parseHeader(line, current);
    }
    if (inMapping)
        release(current);
    return firstError;
}

} // namespace

bool limitMallocArenas(int count, QString* error) {
    if (count < 1) {
        setError(error, QStringLiteral("nombre de zones d'allocation invalide : %1").arg(count));
        return false;
    }
#if ZUNA_OWN_ALLOCATOR
    // The sanitizer's allocator stands in for the C library's: it has no arenas to bound (and
    // its mallopt refuses everything).
    return true;
#else
    if (::mallopt(M_ARENA_MAX, count) != 1) {
        setError(error, QStringLiteral("mallopt(M_ARENA_MAX, %1) refusé").arg(count));
        return false;
    }
    return true;
#endif
}

std::optional<ReleasedPages> releaseIdlePages(QString* error) {
    ReleasedPages released;
    released.residentBefore = residentBytes().value_or(0);
    bool listRead = false;
    int firstError = 0;
    {
        const auto smaps = readProcFile(QStringLiteral("/proc/self/smaps"));
        if (smaps) {
            listRead = true;
            firstError = releaseFileMappings(*smaps, released);
        }
    }
    // Last, once the list's text is freed: a long list read into the heap would otherwise stay
    // there, free and resident.
    ::malloc_trim(0);
    released.residentAfter = residentBytes().value_or(0);
    if (!listRead) {
        setError(error, QStringLiteral("/proc/self/smaps illisible"));
        return std::nullopt;
    }
    if (firstError != 0 && released.mappings == 0) {
        setError(error, QStringLiteral("madvise: ") + errnoText(firstError));
        return std::nullopt;
    }
    return released;
}

} // namespace zuna::platform

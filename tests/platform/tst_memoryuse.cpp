#include "platform/MemoryUse.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const long kPage = ::sysconf(_SC_PAGESIZE);
constexpr int kPages = 64;

// Resident kB of the mapping that starts at `start`, from this process's smaps; -1 when absent.
long residentKiB(const void* start) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted = QByteArray::number(reinterpret_cast<quintptr>(start), 16) + '-';
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.startsWith(wanted)) {
            inside = true;
        } else if (inside && line.startsWith("Rss:")) {
            return line.mid(4).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// A file of kPages pages, page i filled with the byte 'a' + i % 26, on the disk (written back,
// as a library's pages are: the kernel reclaims clean pages at once).
QString pageFile(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < kPages; ++i)
        file.write(QByteArray(int(kPage), char('a' + i % 26)));
    if (!file.flush() || ::fsync(file.handle()) != 0)
        return {};
    return path;
}

struct Mapped {
    char* bytes = nullptr;
    size_t size = 0;
    ~Mapped() {
        if (bytes)
            ::munmap(bytes, size);
    }
};

bool mapFile(const QString& path, int protection, Mapped& out) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.size = size_t(kPages) * size_t(kPage);
    void* bytes = ::mmap(nullptr, out.size, protection, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (bytes == MAP_FAILED)
        return false;
    out.bytes = static_cast<char*>(bytes);
    return true;
}

int touch(const Mapped& m) {
    int sum = 0;
    for (size_t at = 0; at < m.size; at += size_t(kPage))
        sum += static_cast<volatile char*>(m.bytes)[at];
    return sum;
}

} // namespace

TEST(MemoryUse, ArenaLimitRejectsZeroAndTakesACount) {
    QString error;
    EXPECT_FALSE(zuna::platform::limitMallocArenas(0, &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_TRUE(zuna::platform::limitMallocArenas(8, &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
}

// The pages of a read-only file mapping go; those of a mapping with pages of its own (written,
// then made read-only, as relocated data is) stay, their contents with them; both still read
// the same afterwards.
TEST(MemoryUse, IdlePagesDropOnlyWhatTheFileHolds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two files: a page that another mapping holds too is not handed back.
    const QString path = pageFile(dir, QStringLiteral("clean.bin"));
    ASSERT_FALSE(path.isEmpty());
    const QString other = pageFile(dir, QStringLiteral("relocated.bin"));
    ASSERT_FALSE(other.isEmpty());

    Mapped clean;
    ASSERT_TRUE(mapFile(path, PROT_READ, clean));
    const int cleanSum = touch(clean);
    ASSERT_GE(residentKiB(clean.bytes), kPages * kPage / 1024);

    Mapped relocated;
    ASSERT_TRUE(mapFile(other, PROT_READ | PROT_WRITE, relocated));
    touch(relocated);
    relocated.bytes[3 * kPage + 5] = 'Z';
    ASSERT_EQ(::mprotect(relocated.bytes, relocated.size, PROT_READ), 0);
    const long relocatedBefore = residentKiB(relocated.bytes);
    ASSERT_GE(relocatedBefore, kPages * kPage / 1024);

    QString error;
    const auto released = zuna::platform::releaseIdlePages(&error);
    ASSERT_TRUE(released) << error.toStdString();
    EXPECT_GE(released->mappings, 1);
    EXPECT_GE(released->fileBytes, kPages * kPage);
    EXPECT_GT(released->residentBefore, 0);
    EXPECT_GT(released->residentAfter, 0);
    EXPECT_LT(released->residentAfter, released->residentBefore);

    EXPECT_EQ(residentKiB(clean.bytes), 0);
    EXPECT_EQ(residentKiB(relocated.bytes), relocatedBefore);
    // Mapped back from the file, the same bytes; the written byte kept.
    EXPECT_EQ(touch(clean), cleanSum);
    EXPECT_EQ(clean.bytes[7 * kPage], 'a' + 7);
    EXPECT_EQ(relocated.bytes[3 * kPage + 5], 'Z');
    EXPECT_EQ(relocated.bytes[3 * kPage + 6], 'a' + 3);
}

// The heap's free memory goes back too: a large free stretch in the middle of the heap (which
// free() cannot give back, a block in use lying above it) no longer counts.
TEST(MemoryUse, FreedHeapMemoryIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces malloc's heaps (and keeps freed memory "
                    "in quarantine): nothing of theirs to give back";
#endif
    // Below the threshold where malloc maps a block on its own: the blocks live in the heap.
    constexpr size_t kBlock = 64 * 1024;
    constexpr int kBlocks = 162;
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        void* block = std::malloc(kBlock);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
        blocks.push_back(block);
    }
    for (int i = 1; i < kBlocks - 1; ++i)
        std::free(blocks[size_t(i)]);
    const auto released = zuna::platform::releaseIdlePages();
    std::free(blocks.front());
    std::free(blocks.back());
    ASSERT_TRUE(released);
    // Ten MiB were freed: at least eight of them left the resident set.
    EXPECT_LE(released->residentAfter, released->residentBefore - qint64(8 * 1024 * 1024));
}

// The reading of the process's mappings is given back as well: once malloc serves large blocks
// from its heap (it does after a large mapped block was freed, as the log watcher's read buffer
// is), the text of a long list of mappings must not stay resident after the release.
TEST(MemoryUse, TheReleasesOwnReadingIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces malloc's heaps: nothing of theirs to "
                    "give back";
#endif
    // A freed mapped block of 16 MiB raises malloc's threshold: blocks up to that size now come
    // from the heap.
    void* large = std::malloc(16 * 1024 * 1024);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 1024);
    std::free(large);
    // Two thousand mappings that do not merge (every other one writable): a list of megabytes.
    std::vector<Mapped> mappings(2000);
    for (size_t i = 0; i < mappings.size(); ++i) {
        void* bytes = ::mmap(nullptr, size_t(kPage), i % 2 ? PROT_READ : PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(bytes, MAP_FAILED);
        mappings[i].bytes = static_cast<char*>(bytes);
        mappings[i].size = size_t(kPage);
    }
    const auto anonymousKiB = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1L;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("RssAnon:"))
                return line.mid(8).trimmed().split(' ').first().toLong();
        return -1L;
    };
    const long before = anonymousKiB();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(zuna::platform::releaseIdlePages());
    const long after = anonymousKiB();
    EXPECT_LE(after, before + 256) << "before " << before << " kB, after " << after << " kB";
}

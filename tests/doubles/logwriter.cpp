// A replication engine writing its log, for the log watcher's tests: appends the numbered lines
// of tests/support/ReplicationLog.h to a file, each line in three pieces with short pauses in
// between (so that a reader often finds a line half written), then exits.
//
//   zuna-log-writer <file> <first line> <line count>
#include "ReplicationLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zuna-log-writer <file> <first line> <line count>\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    const unsigned long long first = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long count = std::strtoull(argv[3], nullptr, 10);
    for (unsigned long long n = first; n < first + count; ++n) {
        const std::string text = zuna::test::replicationLogLine(n).text;
        // Cut points that move from line to line, the second never before the first.
        const std::size_t cut1 = (n * 13) % text.size();
        const std::size_t cut2 = cut1 + (n * 29) % (text.size() - cut1);
        const std::size_t bounds[] = {0, cut1, cut2, text.size()};
        for (int piece = 0; piece < 3; ++piece) {
            if (piece > 0)
                ::usleep(static_cast<useconds_t>(50 + (n * (piece + 1)) % 150));
            if (!writeAll(fd, text.data() + bounds[piece], bounds[piece + 1] - bounds[piece])) {
                std::perror("write");
                return 1;
            }
        }
        ::usleep(100);
    }
    ::close(fd);
    return 0;
}

// A network file system's stand-in for the dead-mount tests: a FUSE file system of its own,
// mounted with the type name of sshfs (`-o subtype=sshfs`), that serves one folder "archives"
// and the sizes of a 4 GiB disk. Stopped with SIGSTOP, it answers nothing more, and every call
// that touches the mount (stat, statvfs, realpath) waits in the kernel as on a dead NFS or sshfs
// mount; SIGCONT lets them through. Run in the foreground, single-threaded:
//   zuna-fuse-double <mount point> -f -s -o subtype=sshfs,fsname=<source>
// It dies with the program that started it (SIGKILL ends it even while stopped), so that a test
// that fails without its clean-up leaves no dead mount behind.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isFolder(const char* path) {
    return std::strcmp(path, "/") == 0 || std::strcmp(path, "/archives") == 0;
}

int getAttributes(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (!isFolder(path))
        return -ENOENT;
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
    if (!isFolder(path))
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    if (std::strcmp(path, "/") == 0)
        fill(buffer, "archives", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fileSystemSizes(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = 1u << 20; // 4 GiB
    st->f_bfree = 1u << 19;
    st->f_bavail = 1u << 19;
    st->f_namemax = 255;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Ends with its parent, even stopped.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;
    struct fuse_operations operations {};
    operations.getattr = getAttributes;
    operations.readdir = readFolder;
    operations.statfs = fileSystemSizes;
    return fuse_main(argc, argv, &operations, nullptr);
}

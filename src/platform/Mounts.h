#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zuna::platform {

// The kinds of drive the system queries report (their DriveType numbers).
enum class DriveType : int {
    Unknown = 0,
    Removable = 2,
    Fixed = 3,
    Network = 4,
    CdRom = 5,
    RamDisk = 6,
};

// One line of mountinfo, escapes (\040 and the like) decoded.
struct MountEntry {
    int majorNumber = 0;
    int minorNumber = 0;
    QString root; // the folder of the file system mounted here
    QString mountPoint;
    QString mountOptions;
    QString fileSystem; // "ext4", "nfs4", "fuse.sshfs"...
    QString source;     // "/dev/sda1", "server:/export", "tmpfs"...
    QString superOptions;
};

// A mounted file system that counts as a drive. The drive is named by its mount point.
struct DriveInfo {
    QString mountPoint;
    QString fileSystem;
    QString source;
    DriveType type = DriveType::Unknown;
    bool compressed = false;
    // Sizes from statvfs; empty when the mount point cannot be queried.
    std::optional<quint64> size;
    std::optional<quint64> freeSpace; // what an unprivileged user may still write
    // Why the sizes are empty: the system's words, and whether the file system did not answer
    // within its bound (a dead network mount).
    QString spaceError;
    bool noAnswer = false;
};

// The space of the file system that holds a path, in bytes.
struct DiskSpace {
    quint64 total = 0;
    quint64 available = 0; // what an unprivileged user may still write
    quint64 free = 0;      // every free block, those kept for root included: total - used
    quint64 used = 0;      // what the files take
};
// Measures the file system that holds `path` (statvfs), waiting at most `boundMs` for it (a
// dead network mount never answers: see BoundedCall.h); nothing, with the reason in `error`,
// when it cannot be measured, and `*noAnswer` (when given) set when it did not answer in time.
std::optional<DiskSpace> diskSpaceOf(const QString& path, QString* error = nullptr,
                                     bool* noAnswer = nullptr, int boundMs = -1);

// The words for a file system that did not answer within its bound.
QString noAnswerText();

// Fills the size and free space of a drive from statvfs, bounded (both left empty, with the
// reason, when the mount point cannot be queried). Kept apart from the listing, so that callers
// query only the drives they want.
void readDriveSpace(DriveInfo& drive);

// Parses the text of a mountinfo file. Malformed lines are left out, device numbers wider than
// the kernel's (12 and 20 bits) included.
QList<MountEntry> parseMountInfo(const QByteArray& text);

// The mounts of the machine, from a /proc and a /sys folder (fixture folders in tests). An object
// reads the mount table once, at its first need, so that its answers are of one moment and a
// pass that asks several questions reads and parses the table once; a later look takes a new
// object. One thread at a time.
class Mounts {
public:
    explicit Mounts(QString procRoot = QStringLiteral("/proc"),
                    QString sysRoot = QStringLiteral("/sys"));

    // Every mount in mountinfo order; empty when mountinfo cannot be read.
    std::optional<QList<MountEntry>> mountTable() const;

    // The mounts that are drives, in mountinfo order, each file system once, as df lists them:
    // a mount hidden by a later one on the same point is left out, and so are pseudo file
    // systems (proc, sysfs, cgroup...), images (squashfs and the like), the overlays of
    // containers (all but one on "/", where the launcher itself runs in a container), files
    // bind-mounted over files, and the further mounts of a device already listed (bind mounts of
    // its folders): of those the mount of the device's own root is kept, else the shortest
    // mount point. Touches no mounted file system but a bind mount's point, bounded. Empty when
    // mountinfo cannot be read.
    std::optional<QList<DriveInfo>> drives() const;

    // The network mounts in force (nfs, cifs, sshfs...), one per mount point, in mountinfo order.
    // Touches none of them.
    std::optional<QList<MountEntry>> networkMounts() const;

    // The kind of drive a mount is, or nothing for a pseudo file system or an image:
    //   fixed     backed by a block device that is not removable, or a local overlay/zfs;
    //   removable /sys/block/<disk>/removable is 1;
    //   network   nfs, cifs, smb3, sshfs and the like;
    //   RAM disk  tmpfs, ramfs.
    std::optional<DriveType> driveTypeOf(const MountEntry& entry) const;

    // The mount point of the file system that holds `path` (the longest mount point that
    // contains it); empty when mountinfo cannot be read or the path is relative. Symbolic links
    // are followed within the mount call bound; a path that does not answer is taken as written.
    QString mountPointOf(const QString& path) const;

private:
    // The kernel name of the block device behind a mount ("sda1", "dm-0"), empty when none.
    QString blockDeviceName(const MountEntry& entry) const;
    // The "removable" flag of the disk that holds a block device, empty when unknown.
    std::optional<bool> isRemovable(const QString& deviceName) const;

    QString m_procRoot;
    QString m_sysRoot;
    // The table as first read; none read yet when the outer optional is empty.
    mutable std::optional<std::optional<QList<MountEntry>>> m_table;
};

} // namespace zuna::platform

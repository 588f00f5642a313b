/*
 * Checks how mountinfo text becomes mount entries and how a Mounts object answers from them: which
 * drives exist, which mounts are network shares, and which mount point holds a path. The parser
 * tests pass bytes straight to parseMountInfo. The others give Mounts a proc and a sys folder, so
 * captured or temporary folders take the place of the kernel's, and the last two use the running
 * machine. An object keeps the table as it first read it, so a test that changes the table needs a
 * new object to see the change. Sizes are a separate step: readDriveSpace fills them in for one
 * DriveInfo.
 */
#include "platform/Mounts.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

using zuna::platform::DriveInfo;
using zuna::platform::DriveType;
using zuna::platform::MountEntry;
using zuna::platform::Mounts;

namespace {

QString serverRoot() {
    return zuna::test::fixturesDir() + QStringLiteral("/system/server");
}

// Gives a new object at each call, so no test inherits a table that another one has already read.
// Both folders must come from the same capture, because the device numbers in its mountinfo are
// looked up under its own sys folder.
Mounts serverMounts() {
    return Mounts(serverRoot() + QStringLiteral("/proc"), serverRoot() + QStringLiteral("/sys"));
}

} // namespace

TEST(MountInfo, ParsesFieldsAndDecodesEscapes) {
    // The doubled backslashes are C++ spelling: the parser receives \040, \134 and \011, octal for
    // a blank (32), a backslash (92) and a tab (9). The first line has two optional fields before
    // the lone dash and the second has none, so file system, source and super options can be found
    // only by looking for the dash, not by counting fields.
    const QByteArray text =
        "40 28 254:0 /sub /srv/vostrel\\040data rw,relatime shared:20 master:3 - xfs "
        "/dev/mapper/vg0-data rw,attr2\n"
        "41 28 8:1 / /back\\134slash\\011tab rw - ext4 /dev/sda1 rw\n";
    const auto entries = zuna::platform::parseMountInfo(text);
    // Fatal, because the at() calls below need both entries to exist.
    ASSERT_EQ(entries.size(), 2);
    const MountEntry& first = entries.at(0);
    EXPECT_EQ(first.majorNumber, 254);
    EXPECT_EQ(first.minorNumber, 0);
    EXPECT_EQ(first.root, QStringLiteral("/sub"));
    EXPECT_EQ(first.mountPoint, QStringLiteral("/srv/vostrel data"));
    EXPECT_EQ(first.mountOptions, QStringLiteral("rw,relatime"));
    EXPECT_EQ(first.fileSystem, QStringLiteral("xfs"));
    EXPECT_EQ(first.source, QStringLiteral("/dev/mapper/vg0-data"));
    EXPECT_EQ(first.superOptions, QStringLiteral("rw,attr2"));
    EXPECT_EQ(entries.at(1).mountPoint, QStringLiteral("/back\\slash\ttab"));
}

TEST(MountInfo, LeavesOutMalformedLines) {
    // Each line but the empty one and the first breaks one thing, so a line let through points at
    // the check that failed. A major number has 12 bits and a minor 20: 4096 and 1048576 are each
    // one past the largest, 4095 and 1048575. The good line stands last to show that parsing goes
    // on after bad lines instead of stopping at the first.
    const QByteArray text = "garbage\n"
                            "51 28 x:y / /broken rw - ext4 /dev/sda1 rw\n"
                            "52 28 8:1 / /no-dash rw ext4 /dev/sda1 rw\n"
                            "53 28 8:1 / relative rw - ext4 /dev/sda1 rw\n"
                            "54 28 8:1 / /cut rw -\n"
                            "\n"
                            // Device numbers that are negative or wider than the kernel's.
                            "56 28 -8:1 / /negative rw - ext4 /dev/sda1 rw\n"
                            "57 28 8:-1 / /negative-minor rw - ext4 /dev/sda1 rw\n"
                            "58 28 4096:0 / /wide-major rw - ext4 /dev/sda1 rw\n"
                            "59 28 8:1048576 / /wide-minor rw - ext4 /dev/sda1 rw\n"
                            "60 28 8:99999999999 / /huge-minor rw - ext4 /dev/sda1 rw\n"
                            "55 28 8:1 / /good rw - ext4 /dev/sda1 rw\n";
    const auto entries = zuna::platform::parseMountInfo(text);
    // One entry out of twelve lines: a bad line is dropped by itself and does not make the whole
    // table unreadable.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).mountPoint, QStringLiteral("/good"));
    // The largest numbers the kernel gives are read.
    const auto widest =
        zuna::platform::parseMountInfo("61 28 4095:1048575 / /widest rw - ext4 /dev/sdz9 rw\n");
    ASSERT_EQ(widest.size(), 1);
    EXPECT_EQ(widest.at(0).majorNumber, 4095);
    EXPECT_EQ(widest.at(0).minorNumber, 1048575);
}

TEST(Mounts, DrivesOfACapturedServerWithTheirTypes) {
    const auto drives = serverMounts().drives();
    ASSERT_TRUE(drives.has_value());
    // What one listed drive must look like. The rows are compared by position, so a row added here
    // must stand where its mount stands in the captured mountinfo.
    struct Expected {
        const char* mountPoint;
        DriveType type;
        const char* fileSystem;
        bool compressed;
    };
    // In mountinfo order; pseudo file systems and the hidden ext4 under /mnt/stacked are gone.
    const Expected expected[] = {
        {"/run", DriveType::RamDisk, "tmpfs", false},
        {"/", DriveType::Fixed, "ext4", false},
        {"/dev/shm", DriveType::RamDisk, "tmpfs", false},
        {"/srv/vostrel data", DriveType::Fixed, "xfs", false}, // dm-0 through /sys/dev/block
        {"/media/usb", DriveType::Removable, "vfat", false},
        {"/mnt/archives", DriveType::Network, "nfs4", false},
        {"/mnt/partage", DriveType::Network, "cifs", false},
        // (The container's overlay at /var/lib/docker/overlay2/5f0c/merged is no disk.)
        {"/home/caisse/remote", DriveType::Network, "fuse.sshfs", false},
        {"/media/cdrom", DriveType::CdRom, "iso9660", false},
        {"/srv/btrfs", DriveType::Fixed, "btrfs", true},
        {"/mnt/stacked", DriveType::RamDisk, "tmpfs", false},
        {"/srv/nvme", DriveType::Fixed, "ext4", false}, // a disk /sys says nothing about
    };
    // Fatal, since the loop uses one index for both lists and would run past the end of the
    // expected rows if more drives came back.
    ASSERT_EQ(drives->size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < drives->size(); ++i) {
        const DriveInfo& drive = drives->at(i);
        // Adds the expected mount point to a failure message; otherwise five checks in a loop
        // would not tell which row they failed on.
        SCOPED_TRACE(expected[i].mountPoint);
        EXPECT_EQ(drive.mountPoint, QString::fromUtf8(expected[i].mountPoint));
        EXPECT_EQ(drive.type, expected[i].type);
        EXPECT_EQ(drive.fileSystem, QString::fromUtf8(expected[i].fileSystem));
        EXPECT_EQ(drive.compressed, expected[i].compressed);
        EXPECT_FALSE(drive.size.has_value()); // listing never calls statvfs
    }
}

// A server with containers, snaps, bind mounts and btrfs subvolumes: each file system once, as
// df lists it, and none that is a view of another or an image.
TEST(Mounts, EachFileSystemOnceWithoutImagesOverlaysOrBindMounts) {
    const QString root = zuna::test::fixturesDir() + QStringLiteral("/system/containers");
    const auto drives =
        Mounts(root + QStringLiteral("/proc"), root + QStringLiteral("/sys")).drives();
    ASSERT_TRUE(drives.has_value());
    const struct {
        const char* mountPoint;
        DriveType type;
    } expected[] = {
        {"/", DriveType::Fixed},
        // Its bind mounts (/mnt/archives-bind, /srv/vostrel/backup, /b, the shortest) are left out.
        {"/srv/vostrel", DriveType::Fixed},
        {"/media/usb", DriveType::Removable},
        {"/run/user/1000", DriveType::RamDisk},
        {"/mnt/nas", DriveType::Network},
        // Two subvolumes of one btrfs: the shorter mount point.
        {"/home", DriveType::Fixed},
        {"/var/lib/kubelet/pods/7c1d/volumes/kubernetes.io~empty-dir/cache", DriveType::RamDisk},
        // A device seen only through a bind mount of one of its folders is still listed.
        {"/srv/bases", DriveType::Fixed},
    };
    QStringList got;
    for (const DriveInfo& drive : *drives)
        got.append(drive.mountPoint);
    QStringList wanted;
    for (const auto& e : expected)
        wanted.append(QString::fromUtf8(e.mountPoint));
    // The mount points are compared as whole lists, so a failure prints both and shows which mount
    // is extra or lacking. It must also pass before the loop below, which indexes the expected
    // rows by the position of the drive.
    ASSERT_EQ(got, wanted);
    for (qsizetype i = 0; i < drives->size(); ++i)
        EXPECT_EQ(drives->at(i).type, expected[i].type) << got.at(i).toStdString();
    // The mount point of a path under a bind mount is the bind mount's (what statvfs measures).
    EXPECT_EQ(Mounts(root + QStringLiteral("/proc"), root + QStringLiteral("/sys"))
                  .mountPointOf(QStringLiteral("/mnt/archives-bind/2026")),
              QStringLiteral("/mnt/archives-bind"));
}

TEST(Mounts, NetworkMountsOfACapturedServer) {
    // networkMounts() gives the table's own entries rather than DriveInfo, so the file system can
    // be checked beside the mount point. A FUSE mount counts as network here by its subtype,
    // sshfs.
    const auto mounts = serverMounts().networkMounts();
    ASSERT_TRUE(mounts.has_value());
    QStringList points;
    for (const MountEntry& entry : *mounts)
        points.append(entry.mountPoint + QLatin1Char(' ') + entry.fileSystem);
    // The outer parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ(points, (QStringList{QStringLiteral("/mnt/archives nfs4"),
                                   QStringLiteral("/mnt/partage cifs"),
                                   QStringLiteral("/home/caisse/remote fuse.sshfs")}));
}

TEST(Mounts, MountPointOfAPath) {
    const Mounts mounts = serverMounts();
    // The longest mount point that ends at a folder boundary wins. "/srv/vostrel database" starts
    // with "/srv/vostrel data", but the next character is "b" and not a slash, so the path falls
    // back to "/". The ".." is resolved before the search: "/srv/vostrel data/../other/x.fdb" is
    // "/srv/other/x.fdb", which is also under "/". A path that is relative or empty has no mount
    // point and gives an empty string.
    const struct {
        const char* path;
        const char* mountPoint;
    } cases[] = {
        {"/srv/vostrel data/bases/store.fdb", "/srv/vostrel data"},
        {"/srv/vostrel data", "/srv/vostrel data"},
        {"/srv/vostrel database/x.fdb", "/"}, // a name that only begins like a mount point
        {"/srv/vostrel data/../other/x.fdb", "/"},
        {"/mnt/stacked/a/b", "/mnt/stacked"},
        {"/home/caisse/remote/file", "/home/caisse/remote"},
        {"relative/path", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mounts.mountPointOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.mountPoint));
    }
}

TEST(Mounts, UnreadableMountInfoGivesNothing) {
    QTemporaryDir empty;
    // The folder exists but holds no self/mountinfo. The table and the drives then come back
    // without a value, which a caller can tell from a readable table that lists nothing;
    // mountPointOf has only the empty string to say so.
    const Mounts mounts(empty.path(), empty.path());
    EXPECT_FALSE(mounts.mountTable().has_value());
    EXPECT_FALSE(mounts.drives().has_value());
    EXPECT_TRUE(mounts.mountPointOf(QStringLiteral("/srv")).isEmpty());
}

TEST(Mounts, AnObjectAnswersFromTheTableAsItFirstReadItAndANewOneReadsItAgain) {
    QTemporaryDir proc;
    ASSERT_TRUE(QDir(proc.path()).mkpath(QStringLiteral("self")));
    const QString mountinfo = proc.filePath(QStringLiteral("self/mountinfo"));
    // Truncating replaces the whole table, and the file is closed when the lambda returns, so the
    // next reader finds the complete text. The fatal checks need a function returning void, and
    // they leave only the lambda: the test itself would go on.
    const auto writeTable = [&mountinfo](const QByteArray& text) {
        QFile file(mountinfo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    };
    writeTable("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "40 21 0:50 / /mnt/archives rw - nfs4 nas:/archives rw\n");
    // The first question comes before the file is rewritten, so this object has read the table
    // with the share by the time it changes.
    const Mounts mounts(proc.path(), proc.path());
    EXPECT_EQ(mounts.mountPointOf(QStringLiteral("/mnt/archives/x")),
              QStringLiteral("/mnt/archives"));

    // The archive share unmounted after the first look: that object answers as it read...
    writeTable("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_EQ(mounts.mountPointOf(QStringLiteral("/mnt/archives/x")),
              QStringLiteral("/mnt/archives"));
    ASSERT_TRUE(mounts.networkMounts().has_value());
    EXPECT_EQ(mounts.networkMounts()->size(), 1);
    // ...a later one sees the table as it is then.
    const Mounts later(proc.path(), proc.path());
    // With the share gone from the table, "/" is the only mount left that contains the path.
    EXPECT_EQ(later.mountPointOf(QStringLiteral("/mnt/archives/x")), QStringLiteral("/"));
    EXPECT_TRUE(later.networkMounts()->isEmpty());

    // A table that cannot be read, once read, is not read again by the same object either.
    ASSERT_TRUE(QFile::remove(mountinfo));
    const Mounts unreadable(proc.path(), proc.path());
    EXPECT_FALSE(unreadable.mountTable().has_value());
    writeTable("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    // The file is readable again by now, yet this object still answers with its earlier failure. A
    // caller that wants to try again has to build another object.
    EXPECT_FALSE(unreadable.drives().has_value());
    EXPECT_TRUE(later.mountTable().has_value());
}

TEST(Mounts, SpaceOfAMountPointThatDoesNotExistStaysUnknown) {
    DriveInfo drive;
    drive.mountPoint = QStringLiteral("/no/such/mount/point");
    // The two values are set beforehand to show that a failed reading clears them; figures left
    // from an earlier reading would otherwise pass for current ones.
    drive.size = 1;
    drive.freeSpace = 1;
    zuna::platform::readDriveSpace(drive);
    EXPECT_FALSE(drive.size.has_value());
    EXPECT_FALSE(drive.freeSpace.has_value());
    // It answered: with the system's reason.
    EXPECT_FALSE(drive.noAnswer);
    EXPECT_FALSE(drive.spaceError.isEmpty());
}

TEST(MountsOnThisMachine, RootIsAFixedDriveWithTheSizesOfStatvfs) {
    // Without folders the object reads the machine's own table, so this test holds only on a host
    // whose root is a fixed drive.
    const Mounts mounts;
    const auto drives = mounts.drives();
    ASSERT_TRUE(drives.has_value());
    const auto root = std::find_if(drives->begin(), drives->end(), [](const DriveInfo& d) {
        return d.mountPoint == QLatin1String("/");
    });
    ASSERT_NE(root, drives->end());
    EXPECT_EQ(root->type, DriveType::Fixed);
    // A copy, because the listing is const and readDriveSpace writes into the drive it is given.
    DriveInfo drive = *root;
    zuna::platform::readDriveSpace(drive);
    ASSERT_TRUE(drive.size.has_value());
    ASSERT_TRUE(drive.freeSpace.has_value());
    const QStorageInfo storage(QStringLiteral("/"));
    // The total can be compared exactly. Free space may change between two readings on a live
    // machine, so it is only held against the total.
    EXPECT_EQ(qint64(*drive.size), storage.bytesTotal());
    EXPECT_LE(*drive.freeSpace, *drive.size);
    EXPECT_GT(*drive.size, 0u);
    // No pseudo file system is taken for a drive.
    for (const DriveInfo& d : *drives) {
        EXPECT_NE(d.fileSystem, QLatin1String("proc"));
        EXPECT_NE(d.fileSystem, QLatin1String("sysfs"));
        EXPECT_FALSE(d.fileSystem.startsWith(QLatin1String("cgroup")));
    }
}

TEST(MountsOnThisMachine, MountPointOfAFolderIsTheOneStorageInfoSees) {
    QTemporaryDir dir;
    // The file is not created: mountPointOf must answer for a path that does not exist yet.
    // QStorageInfo is asked about the folder instead, which does exist.
    const QString file = QDir(dir.path()).filePath(QStringLiteral("store.fdb"));
    EXPECT_EQ(Mounts().mountPointOf(file), QStorageInfo(dir.path()).rootPath());
    // /proc is no drive and stays out of drives(), but it is still the mount that holds this path,
    // so the lookup has to cover pseudo file systems too.
    EXPECT_EQ(Mounts().mountPointOf(QStringLiteral("/proc/self/stat")), QStringLiteral("/proc"));
}

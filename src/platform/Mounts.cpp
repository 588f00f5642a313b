/*
 * Turns the kernel's mount table into answers about drives, network mounts and the mount that
 * holds a path. Text goes through parseMountInfo into a table that a Mounts object reads at its
 * first need and keeps, and its queries then filter or search that table. Questions put to a
 * mounted file system itself (statvfs, link resolution, the check for a file) go through
 * boundedCall, so that a dead network mount costs a bounded wait. Sizes are not part of the
 * listing: a caller passes the DriveInfo it wants measured to readDriveSpace afterwards.
 */
#include "platform/Mounts.h"

#include "platform/BoundedCall.h"
#include "platform/ProcFiles.h"
#include "platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <sys/statvfs.h>

namespace zuna::platform {

namespace {

// The largest major and minor accepted, 4095 and 1048575. Both fit an int, so the casts in
// parseMountInfo lose nothing.
constexpr quint64 kMaxMajor = (1u << 12) - 1;
constexpr quint64 kMaxMinor = (1u << 20) - 1;

// mountinfo writes blanks, tabs, newlines and backslashes of paths as octal escapes.
QString decodeField(const QByteArray& field) {
    // Bytes are gathered first and converted from UTF-8 once at the end, since an escape stands
    // for one byte and not for one character.
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // A backslash without three characters after it, or followed by something that is not
        // octal, is copied as it stands. With "a\040b" the digits give 32, a blank is appended,
        // and i skips the three digits, which leaves "a b".
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            // Three octal digits can reach 511, which would not fit in the one byte appended.
            if (ok && digits.size() == 3 && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

// Compared with the whole type name, so a FUSE file system is matched only by an entry that
// carries its "fuse." prefix. Both driveTypeOf and networkMounts decide by this set; a type added
// here changes both.
const QSet<QString>& networkFileSystems() {
    static const QSet<QString> names = {
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("cifs"),
        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),
        QStringLiteral("sshfs"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("ceph"),
        QStringLiteral("fuse.ceph"),
        QStringLiteral("glusterfs"),
        QStringLiteral("fuse.glusterfs"),
        QStringLiteral("afs"),
        QStringLiteral("ncpfs"),
        QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs2"),
        QStringLiteral("lustre"),
        QStringLiteral("fuse.rclone"),
    };
    return names;
}

// File systems that are images of a folder tree (snaps, live systems), not disks.
const QSet<QString>& imageFileSystems() {
    static const QSet<QString> names = {
        QStringLiteral("squashfs"),
        QStringLiteral("erofs"),
        QStringLiteral("cramfs"),
        QStringLiteral("fuse.squashfuse"),
    };
    return names;
}

// The views that container engines mount over a disk already listed.
bool isContainerOverlay(const MountEntry& entry) {
    return (entry.fileSystem == QLatin1String("overlay") ||
            entry.fileSystem == QLatin1String("aufs") ||
            entry.fileSystem == QLatin1String("fuse.fuse-overlayfs")) &&
           entry.mountPoint != QLatin1String("/");
}

bool isUnder(const QString& path, const QString& mountPoint) {
    // The root needs its own case: the general test below looks for a "/" just after the mount
    // point, and "/home" has an "h" there.
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The character after the prefix must be a slash, so "/mnt/database" is not under "/mnt/data".
    // The equality test comes first, which makes path longer than mountPoint whenever at() is
    // reached.
    return path == mountPoint ||
           (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

// For each mount point, the index of its last mount in the table: a later mount on the same
// point hides the earlier ones.
QHash<QString, qsizetype> lastMountAt(const QList<MountEntry>& table) {
    // Indices go in ascending order and insert replaces the value of an existing key, so the last
    // mount on a point wins.
    QHash<QString, qsizetype> lastAt;
    for (qsizetype i = 0; i < table.size(); ++i)
        lastAt.insert(table.at(i).mountPoint, i);
    return lastAt;
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray& text) {
    QList<MountEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"));
        // Six fixed fields come before the separator and a varying number of optional ones, so
        // type and source are found from the dash. In "41 28 8:1 / /data rw shared:5 - ext4
        // /dev/sda1 rw" the dash is field 7, the type 8, the source 9 and the super options 10. A
        // line without a dash gives -1 and is skipped here too.
        if (dash < 6 || fields.size() < dash + 3)
            continue;
        // The device numbers: the kernel's are 12 and 20 bits wide.
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (numbers.size() != 2)
            continue;
        const auto major = parseProcNumber(numbers.at(0), kMaxMajor);
        const auto minor = parseProcNumber(numbers.at(1), kMaxMinor);
        if (!major || !minor)
            continue;
        MountEntry entry;
        entry.majorNumber = static_cast<int>(*major);
        entry.minorNumber = static_cast<int>(*minor);
        entry.root = decodeField(fields.at(3));
        entry.mountPoint = decodeField(fields.at(4));
        entry.mountOptions = QString::fromUtf8(fields.at(5));
        entry.fileSystem = decodeField(fields.at(dash + 1));
        entry.source = decodeField(fields.at(dash + 2));
        if (fields.size() > dash + 3)
            entry.superOptions = QString::fromUtf8(fields.at(dash + 3));
        // Decoding has been done by now, so the test sees the real path. The other functions rely
        // on mount points being absolute.
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(entry);
    }
    return entries;
}

Mounts::Mounts(QString procRoot, QString sysRoot)
    : m_procRoot(std::move(procRoot))
    , m_sysRoot(std::move(sysRoot)) {}

std::optional<QList<MountEntry>> Mounts::mountTable() const {
    // The outer optional tells whether a read was tried, the inner one whether it succeeded. A
    // failed read is kept as well, so each later question to this object gets the same empty
    // answer without another try.
    if (!m_table) {
        const auto text = readProcFile(m_procRoot + QStringLiteral("/self/mountinfo"));
        m_table.emplace(text ? std::optional(parseMountInfo(*text)) : std::nullopt);
    }
    return *m_table;
}

QString Mounts::blockDeviceName(const MountEntry& entry) const {
    // Major 0 marks a mount without a block device number of its own. Some disk file systems,
    // btrfs among them, also report it, and for those the source below gives the name.
    if (entry.majorNumber != 0) {
        const QString link = QStringLiteral("%1/dev/block/%2:%3")
                                 .arg(m_sysRoot)
                                 .arg(entry.majorNumber)
                                 .arg(entry.minorNumber);
        // The link, such as /sys/dev/block/8:1, leads to the device's folder, whose last component
        // is the kernel name, for instance "sda1". A link that does not resolve falls through to
        // the source.
        const QString target = QFileInfo(link).canonicalFilePath();
        if (!target.isEmpty())
            return QFileInfo(target).fileName();
    }
    if (entry.source.startsWith(QLatin1String("/dev/")))
        return QFileInfo(entry.source).fileName();
    return {};
}

std::optional<bool> Mounts::isRemovable(const QString& deviceName) const {
    const auto flagIn = [](const QString& folder) -> std::optional<bool> {
        const QByteArray value =
            readProcFile(folder + QStringLiteral("/removable")).value_or(QByteArray()).trimmed();
        // A missing or empty file means unknown rather than "not removable", so that the caller
        // goes on to the next place.
        if (value.isEmpty())
            return std::nullopt;
        return value == "1";
    };
    // A whole disk.
    if (auto flag = flagIn(m_sysRoot + QStringLiteral("/block/") + deviceName))
        return flag;
    // A partition: its folder lies inside its disk's folder.
    const QString resolved =
        QFileInfo(m_sysRoot + QStringLiteral("/class/block/") + deviceName).canonicalFilePath();
    if (!resolved.isEmpty()) {
        if (auto flag = flagIn(resolved))
            return flag;
        // For ".../block/sda/sda1" the partition's own folder was tried just before; its parent
        // "sda" is the disk, which carries the flag.
        if (auto flag = flagIn(QFileInfo(resolved).path()))
            return flag;
    }
    // Last resort when the class link leads to no flag: look for a disk folder that has a
    // subfolder named after the device.
    const QDir blocks(m_sysRoot + QStringLiteral("/block"));
    const QStringList disks = blocks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& disk : disks) {
        if (QFileInfo(blocks.filePath(disk) + QLatin1Char('/') + deviceName).isDir())
            return flagIn(blocks.filePath(disk));
    }
    return std::nullopt;
}

// The order of the tests matters. Types known by name are settled first, without a look at /sys;
// overlay and zfs must come before the device lookup, because they usually have no block device to
// find and would be dropped as pseudo file systems. Optical formats come after it, so they count
// only when a device backs them.
std::optional<DriveType> Mounts::driveTypeOf(const MountEntry& entry) const {
    const QString& fs = entry.fileSystem;
    if (networkFileSystems().contains(fs))
        return DriveType::Network;
    if (fs == QLatin1String("tmpfs") || fs == QLatin1String("ramfs"))
        return DriveType::RamDisk;
    if (imageFileSystems().contains(fs))
        return std::nullopt;
    if (fs == QLatin1String("overlay") || fs == QLatin1String("zfs"))
        return DriveType::Fixed;
    const QString device = blockDeviceName(entry);
    if (device.isEmpty())
        return std::nullopt; // proc, sysfs, cgroup, devpts...
    if (fs == QLatin1String("iso9660") || fs == QLatin1String("udf"))
        return DriveType::CdRom;
    // A block device whose disk says nothing counts as a local disk.
    return isRemovable(device).value_or(false) ? DriveType::Removable : DriveType::Fixed;
}

// Works in two passes. The first collects the mounts that qualify and notes the preferred one for
// each device; the second keeps only the preferred ones. One pass would not do, since a later line
// can displace a mount already collected. Hidden mounts, overlays and bind-mounted files are
// skipped before the preference is noted, so none of them can push out a real drive.
std::optional<QList<DriveInfo>> Mounts::drives() const {
    const auto table = mountTable();
    if (!table)
        return std::nullopt;
    const QHash<QString, qsizetype> lastAt = lastMountAt(*table);

    // Carries the table index along with the drive, because keptFor names its choice by that
    // index.
    struct Candidate {
        qsizetype at;
        DriveInfo drive;
    };
    QList<Candidate> candidates;
    // The mount kept for each device (major:minor): its own root first, then the shortest
    // mount point, then the first listed.
    QHash<quint64, qsizetype> keptFor;
    // Packs both numbers into one key, major in the upper 32 bits, so 8:1 and 1:8 stay distinct.
    const auto device = [](const MountEntry& entry) {
        return (quint64(entry.majorNumber) << 32) | quint64(entry.minorNumber);
    };
    // A strict comparison: on a tie it returns false and the earlier mount stays. With subvolumes
    // "/@" on "/" and "/@home" on "/home" of one device, neither is the device's root, so the
    // shorter point "/" is kept.
    const auto better = [](const MountEntry& a, const MountEntry& b) {
        const bool aRoot = a.root == QLatin1String("/");
        const bool bRoot = b.root == QLatin1String("/");
        if (aRoot != bRoot)
            return aRoot;
        return a.mountPoint.size() < b.mountPoint.size();
    };
    for (qsizetype i = 0; i < table->size(); ++i) {
        const MountEntry& entry = table->at(i);
        if (lastAt.value(entry.mountPoint) != i || isContainerOverlay(entry))
            continue;
        const auto type = driveTypeOf(entry);
        if (!type)
            continue;
        // A file bind-mounted over a file (as containers do for /etc/hosts) is no drive. Only a
        // bind mount can be one, and only its point is looked at, within the bound.
        if (entry.root != QLatin1String("/")) {
            const QString point = entry.mountPoint;
            // No answer within the bound counts as "not a file", so a mount that hangs stays in
            // the list instead of vanishing.
            const std::optional<bool> isFile =
                boundedCall<bool>(QStringLiteral("isFile:") + point, kMountCallBoundMs,
                                  [point] { return QFileInfo(point).isFile(); });
            if (isFile.value_or(false))
                continue;
        }
        DriveInfo drive;
        drive.mountPoint = entry.mountPoint;
        drive.fileSystem = entry.fileSystem;
        drive.source = entry.source;
        drive.type = *type;
        // A substring test, so that "compress=zstd:3" and "compress-force" count as well, whether
        // the option stands among the super options or the mount's own.
        drive.compressed = entry.superOptions.contains(QLatin1String("compress")) ||
                           entry.mountOptions.contains(QLatin1String("compress"));
        const auto kept = keptFor.constFind(device(entry));
        if (kept == keptFor.constEnd() || better(entry, table->at(kept.value())))
            keptFor.insert(device(entry), i);
        candidates.append({i, drive});
    }
    QList<DriveInfo> result;
    for (const Candidate& candidate : std::as_const(candidates)) {
        if (keptFor.value(device(table->at(candidate.at))) == candidate.at)
            result.append(candidate.drive);
    }
    return result;
}

// Decides from the table's text alone, so a dead server cannot delay it.
std::optional<QList<MountEntry>> Mounts::networkMounts() const {
    const auto table = mountTable();
    if (!table)
        return std::nullopt;
    const QHash<QString, qsizetype> lastAt = lastMountAt(*table);
    QList<MountEntry> result;
    for (qsizetype i = 0; i < table->size(); ++i) {
        const MountEntry& entry = table->at(i);
        if (lastAt.value(entry.mountPoint) == i && networkFileSystems().contains(entry.fileSystem))
            result.append(entry);
    }
    return result;
}

QString noAnswerText() {
    return QStringLiteral("ne répond pas (plus de %1 s)").arg(kMountCallBoundMs / 1000);
}

std::optional<DiskSpace> diskSpaceOf(const QString& path, QString* error, bool* noAnswer,
                                     int boundMs) {
    // Cleared at the start, so a flag left over from an earlier call cannot be taken for this
    // one's result.
    if (noAnswer)
        *noAnswer = false;
    struct Answer {
        int result = -1;
        int number = 0;
        struct statvfs info {};
    };
    const QByteArray name = QFile::encodeName(path);
    const std::optional<Answer> answer = boundedCall<Answer>(
        QStringLiteral("statvfs:") + path, boundMs < 0 ? kMountCallBoundMs : boundMs, [name] {
            Answer a;
            a.result = ::statvfs(name.constData(), &a.info);
            // errno belongs to the thread that made the call, so it is saved right beside statvfs
            // and travels back in the answer.
            a.number = a.result == 0 ? 0 : errno;
            return a;
        });
    // An empty answer means the bound ran out; an answer with a nonzero result means the system
    // replied with an error. Only the first sets noAnswer.
    if (!answer) {
        if (noAnswer)
            *noAnswer = true;
        setError(error, noAnswerText());
        return std::nullopt;
    }
    if (answer->result != 0) {
        setError(error, errnoText(answer->number));
        return std::nullopt;
    }
    const struct statvfs& info = answer->info;
    // statvfs counts its blocks in f_frsize units; f_bsize serves only when that is zero.
    const quint64 unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    DiskSpace space;
    space.total = quint64(info.f_blocks) * unit;
    space.available = quint64(info.f_bavail) * unit;
    space.free = quint64(info.f_bfree) * unit;
    // With 1000 blocks of 4096 bytes, 300 free and 250 available, used is 700 blocks or 2867200
    // bytes. Used and available then add up to 950 blocks: the other 50 are the reserved ones.
    space.used = (quint64(info.f_blocks) - quint64(info.f_bfree)) * unit;
    return space;
}

void readDriveSpace(DriveInfo& drive) {
    // A drive may be measured again: the old reason is dropped here, diskSpaceOf resets noAnswer,
    // and a failure below empties the old sizes.
    drive.spaceError.clear();
    const std::optional<DiskSpace> space =
        diskSpaceOf(drive.mountPoint, &drive.spaceError, &drive.noAnswer);
    if (!space) {
        drive.size.reset();
        drive.freeSpace.reset();
        return;
    }
    drive.size = space->total;
    drive.freeSpace = space->available;
}

QString Mounts::mountPointOf(const QString& path) const {
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const auto table = mountTable();
    if (!table)
        return {};
    const QString canonical =
        boundedCall<QString>(QStringLiteral("realpath:") + path, kMountCallBoundMs, [path] {
            return QFileInfo(path).canonicalFilePath();
        }).value_or(QString());
    // The canonical path is empty when the path does not exist or gave no answer in time. The
    // written path, with "." and ".." removed, is then matched instead, its links unresolved.
    const QString wanted = canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    QString best;
    for (const MountEntry& entry : *table) {
        // For "/mnt/data/x" with mounts on "/", "/mnt" and "/mnt/data", the last one wins, being
        // the longest that contains the path.
        if (isUnder(wanted, entry.mountPoint) && entry.mountPoint.size() >= best.size())
            best = entry.mountPoint;
    }
    return best;
}

} // namespace zuna::platform

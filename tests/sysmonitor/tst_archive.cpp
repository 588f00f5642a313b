// The archive folder's network share, through the real `net usershare` on a private Samba
// configuration (its user shares in a temporary folder, no Samba server needed), and the disk
// space measures on this machine's disks.
#include "sysmonitor/uArchivage.h"
#include "sysmonitor/uNetWorkShare.h"

#include "eventlog/Cp1252.h"

#include "PrivateSamba.h"
#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace zuna;
using zuna::test::PrivateSamba;

namespace {

const QString kRemark = QStringLiteral("Partage pour l'archivage VOSTREL");

class ArchiveShare : public ::testing::Test {
protected:
    ArchiveShare() {
        log.engine().setFileLogLevel(logTrace);
        log.engine().Open();
        state.BasGUID = QStringLiteral("{GUID-0042}");
    }

    void configure(const QString& folder, const QString& name) {
        state.PARAM_60_1.PRMSTRING = folder;
        state.PARAM_60_3.PRMSTRING = name;
    }
    void check() { Tarchivage(state, samba.confPath()).checkNetworkArchivage(); }
    QStringList values() {
        QStringList out;
        for (const TLogItem& item : log.engine().pendingItems()) {
            EXPECT_EQ(item.mdl.bytes(), QByteArray("archivageNetwork"));
            EXPECT_EQ(item.key.bytes(), QByteArray("Archivage"));
            EXPECT_EQ(item.ref.bytes(), QByteArray("{GUID-0042}"));
            EXPECT_TRUE(item.store);
            out.append(fromCp1252(item.val.bytes()));
        }
        return out;
    }

    test::TestLogEngine log;
    TSupervisorState state;
    PrivateSamba samba;
    Tnetwork net{samba.confPath()};
};

} // namespace

TEST_F(ArchiveShare, AShareIsReadableByEveryoneWithoutGuests) {
    const QString folder = samba.folder(QStringLiteral("archives"));
    ASSERT_TRUE(net.FolderShareAdd(folder, QStringLiteral("Archives"), kRemark));
    const auto share = samba.share(QStringLiteral("Archives"));
    ASSERT_TRUE(share);
    EXPECT_EQ(share->path, folder);
    EXPECT_EQ(share->comment, kRemark);
    const QByteArray record = samba.record(QStringLiteral("Archives"));
    EXPECT_TRUE(record.contains("usershare_acl=S-1-1-0:R\n")) << record.toStdString();
    EXPECT_TRUE(record.contains("guest_ok=n\n")) << record.toStdString();
}

TEST_F(ArchiveShare, NamesAndPathsAreNormalisedAndCompared) {
    const QString folder = samba.folder(QStringLiteral("archives"));
    // A network path's tail: its separators are dropped before the share is made.
    ASSERT_TRUE(
        net.FolderShareAdd(folder + QStringLiteral("/"), QStringLiteral("\\Archives/"), kRemark));
    EXPECT_TRUE(samba.share(QStringLiteral("Archives")));

    const struct {
        QString path;
        QString name;
        bool shared;
    } cases[] = {
        {folder, QStringLiteral("Archives"), true},
        {folder, QStringLiteral("ARCHIVES"), true},                       // letter case of names
        {folder + QStringLiteral("/"), QStringLiteral("archives"), true}, // trailing separator
        {folder, QStringLiteral("\\\\serveur\\archives"), false},         // "serveurarchives"
        {folder, QStringLiteral("/archives/"), true},
        {folder, QStringLiteral("Archive"), false},
        {samba.folder(QStringLiteral("autre")), QStringLiteral("Archives"), false},
        // Paths keep their letter case on Linux.
        {samba.path(QStringLiteral("ARCHIVES")), QStringLiteral("Archives"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net.isFolderShared(c.path, c.name), c.shared)
            << c.path.toStdString() << " " << c.name.toStdString();
}

TEST_F(ArchiveShare, FailuresOfNet) {
    // The message is net's own.
    try {
        net.FolderShareAdd(samba.folder(QStringLiteral("a")), QStringLiteral("a*b"), kRemark);
        ADD_FAILURE() << "no error";
    } catch (const ENetworkShareError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("invalid characters")))
            << e.message().toStdString();
    }
    try {
        net.FolderShareAdd(samba.path(QStringLiteral("missing")), QStringLiteral("x"), kRemark);
        ADD_FAILURE() << "no error";
    } catch (const ENetworkShareError& e) {
        EXPECT_TRUE(e.message().contains(samba.path(QStringLiteral("missing"))))
            << e.message().toStdString();
    }
    EXPECT_FALSE(net.FolderShareDel(QStringLiteral("absent")));

    // A name that begins like an option of net stays a name.
    const QString folder = samba.folder(QStringLiteral("tiret"));
    ASSERT_TRUE(net.FolderShareAdd(folder, QStringLiteral("-s"), kRemark));
    EXPECT_TRUE(net.isFolderShared(folder, QStringLiteral("-s")));
    EXPECT_TRUE(net.FolderShareDel(QStringLiteral("-s")));
    EXPECT_FALSE(net.isFolderShared(folder, QStringLiteral("-s")));

    // Shares that cannot be listed: the folder counts as not shared.
    const Tnetwork broken(samba.path(QStringLiteral("no-such.conf")));
    EXPECT_FALSE(broken.isFolderShared(folder, QStringLiteral("x")));
    QList<TNetworkShare> shares;
    QString error;
    EXPECT_FALSE(broken.listShares(shares, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ArchiveShare, AlreadySharedUnderItsNameNothingChanges) {
    const QString folder = samba.folder(QStringLiteral("archives"));
    ASSERT_TRUE(net.FolderShareAdd(folder, QStringLiteral("ARCHIVES"), QStringLiteral("à part")));
    configure(folder + QStringLiteral("/"), QStringLiteral("archives"));
    check();
    EXPECT_EQ(samba.share(QStringLiteral("ARCHIVES"))->comment, QStringLiteral("à part"));
    EXPECT_TRUE(values().isEmpty());
}

TEST_F(ArchiveShare, TheSameFolderUnderAnotherNameGetsASecondShare) {
    const QString folder = samba.folder(QStringLiteral("archives"));
    ASSERT_TRUE(net.FolderShareAdd(folder, QStringLiteral("ancien"), kRemark));
    configure(folder, QStringLiteral("Archives"));
    check();
    EXPECT_EQ(samba.share(QStringLiteral("ancien"))->path, folder);
    EXPECT_EQ(samba.share(QStringLiteral("Archives"))->path, folder);
    EXPECT_EQ(samba.share(QStringLiteral("Archives"))->comment, kRemark);
    EXPECT_EQ(values(),
              QStringList{QStringLiteral("Partage du dossier de l'archivage sur le réseau")});
    EXPECT_EQ(log.engine().pendingItems().last().lvl, logTrace);
}

TEST_F(ArchiveShare, TheNameUsedByAnotherFolderIsMovedToTheArchives) {
    const QString other = samba.folder(QStringLiteral("autre"));
    ASSERT_TRUE(net.FolderShareAdd(other, QStringLiteral("Archives"), QStringLiteral("autre")));
    // A missing archive folder is created (one level).
    const QString folder = samba.path(QStringLiteral("archives"));
    configure(folder, QStringLiteral("\\Archives"));
    check();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    const auto share = samba.share(QStringLiteral("Archives"));
    ASSERT_TRUE(share);
    EXPECT_EQ(share->path, folder);
    EXPECT_EQ(share->comment, kRemark);
    EXPECT_EQ(samba.shares().size(), 1);
    EXPECT_EQ(values(),
              QStringList{QStringLiteral("Partage du dossier de l'archivage sur le réseau")});
}

TEST_F(ArchiveShare, FailuresAreLogged) {
    // Nothing configured: nothing done.
    configure(QString(), QStringLiteral("Archives"));
    check();
    configure(samba.folder(QStringLiteral("a")), QString());
    check();
    EXPECT_TRUE(values().isEmpty());

    // Two levels missing: the folder cannot be made, and the share fails with net's message.
    const QString deep = samba.path(QStringLiteral("manque/archives"));
    configure(deep, QStringLiteral("Archives"));
    check();
    EXPECT_FALSE(QFileInfo::exists(deep));
    QStringList logged = values();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(
        QStringLiteral("Echec du partage du dossier de l'archivage sur le réseau : net usershare "
                       "add: cannot stat path ")))
        << logged.first().toStdString();
    EXPECT_EQ(log.engine().pendingItems().last().lvl, logTrace);

    // On a disk that is not a fixed one (a RAM disk): logged as an error, nothing shared.
    ASSERT_EQ(DriveTypeOfPath(QStringLiteral("/dev/shm")), platform::DriveType::RamDisk);
    configure(QStringLiteral("/dev/shm/zuna-archives"), QStringLiteral("Archives"));
    check();
    logged = values();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged.last(),
              QStringLiteral("Impossible de trouver le chemin du lecteur de l'archivage"));
    EXPECT_EQ(log.engine().pendingItems().last().lvl, logError);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/shm/zuna-archives")));
    EXPECT_TRUE(samba.shares().isEmpty());
}

TEST(DriveTypeOfPath, KindsOfThisMachine) {
    EXPECT_EQ(DriveTypeOfPath(test::binaryDir()), platform::DriveType::Fixed);
    EXPECT_EQ(DriveTypeOfPath(QStringLiteral("/dev/shm/not-yet-there")),
              platform::DriveType::RamDisk);
    EXPECT_EQ(DriveTypeOfPath(QStringLiteral("/proc/self")), platform::DriveType::Unknown);
    EXPECT_EQ(DriveTypeOfPath(QStringLiteral("relative/path")), platform::DriveType::Unknown);
    EXPECT_EQ(DriveTypeOfPath(QString()), platform::DriveType::Unknown);
}

TEST(EspaceDisque, UnitsOfThisMachinesDisk) {
    const TSupervisorState state;
    const Tarchivage archive(state);
    const QString disk = test::binaryDir();
    struct statvfs info {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &info), 0);
    const double total = double(info.f_blocks) * double(info.f_frsize);
    // The size of a disk holds still, whatever else the machine does.
    const struct {
        TUniteOctet unit;
        double divisor;
    } cases[] = {{tuoKoctet, 1024.0},
                 {tuoMoctet, 1024.0 * 1024},
                 {tuoGoctet, 1024.0 * 1024 * 1024},
                 {tuoToctet, 1024.0 * 1024 * 1024 * 1024}};
    for (const auto& c : cases) {
        const double value = total / c.divisor;
        const double expected = std::floor(std::round(value * 100.0) / 100.0);
        EXPECT_EQ(archive.EspaceDisque(disk, tedTotal, c.unit),
                  expected > std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::max()
                                                                : qint32(expected))
            << c.unit;
    }
    // More bytes than a 32-bit value holds: the largest one.
    ASSERT_GT(total, double(std::numeric_limits<qint32>::max()));
    EXPECT_EQ(archive.EspaceDisque(disk, tedTotal, tuoOctet), std::numeric_limits<qint32>::max());
    // Free and used space lie within the size, and add up to about it.
    const qint32 size = archive.EspaceDisque(disk, tedTotal, tuoMoctet);
    const qint32 free = archive.EspaceDisque(disk, tedLibre, tuoMoctet);
    const qint32 used = archive.EspaceDisque(disk, tedUtilise, tuoMoctet);
    EXPECT_GT(free, 0);
    EXPECT_GT(used, 0);
    EXPECT_LE(free + used, size + 1);
    // A path inside the disk measures the disk.
    EXPECT_EQ(archive.EspaceDisque(disk + QStringLiteral("/tests"), tedTotal, tuoMoctet), size);
}

TEST(EspaceDisque, RoundingToTwoDecimalsThenDown) {
    const struct {
        quint64 bytes;
        TUniteOctet unit;
        qint32 expected;
    } cases[] = {
        {1536ULL * 1024 * 1024, tuoGoctet, 1},
        {1536ULL * 1024 * 1024, tuoMoctet, 1536},
        {102396, tuoKoctet, 100}, // 99.996 KiB
        {102394, tuoKoctet, 99},  // 99.994 KiB
        {0, tuoToctet, 0},
        {5ULL << 40, tuoToctet, 5},
        {std::numeric_limits<quint64>::max(), tuoOctet, std::numeric_limits<qint32>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tarchivage::amountIn(c.bytes, c.unit), c.expected) << c.bytes;
}

TEST(EspaceDisque, ADiskThatCannotBeMeasuredRaises) {
    const TSupervisorState state;
    const Tarchivage archive(state);
    for (const QString& disk : {QString(), QStringLiteral("relative/archives")}) {
        try {
            archive.EspaceDisque(disk, tedLibre, tuoMoctet);
            ADD_FAILURE() << "no error for \"" << disk.toStdString() << "\"";
        } catch (const EDiskSpaceError& e) {
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("Impossible de mesurer l'espace du disque \"%1\"").arg(disk)))
                << e.message().toStdString();
        }
    }
}

// A folder not made yet is measured on the disk it will be made on: the one of its nearest
// existing folder.
TEST(EspaceDisque, AFolderNotMadeYetIsMeasuredOnTheDiskOfItsNearestFolder) {
    const TSupervisorState state;
    const Tarchivage archive(state);
    EXPECT_EQ(archive.EspaceDisque(QStringLiteral("/nonexistent/archives"), tedTotal, tuoMoctet),
              archive.EspaceDisque(QStringLiteral("/"), tedTotal, tuoMoctet));
}

// The free space stored in the base's parameters and sent to the log servers is the disk's whole
// free space, the blocks kept for root included, so that free and used space make the size. The
// disk is an ext4 image with a fifth of its blocks kept for root, mounted in a mount namespace of
// the test's own (gone with its last process), where the test runs again.
TEST(EspaceDisque, FreeSpaceIsTheDisksWholeFreeSpace) {
    const QByteArray mounted = qgetenv("ZUNA_RESERVED_DISK");
    if (!mounted.isEmpty()) {
        const QString disk = QString::fromLocal8Bit(mounted);
        struct statvfs info {};
        ASSERT_EQ(::statvfs(mounted.constData(), &info), 0);
        const quint64 unit = info.f_frsize;
        // The disk keeps blocks for root: what an ordinary user may write is less.
        ASSERT_GT(info.f_bfree - info.f_bavail, info.f_blocks / 10);
        const TSupervisorState state;
        const Tarchivage archive(state);
        const qint32 free = archive.EspaceDisque(disk, tedLibre, tuoKoctet);
        EXPECT_EQ(free, Tarchivage::amountIn(quint64(info.f_bfree) * unit, tuoKoctet));
        EXPECT_NE(free, Tarchivage::amountIn(quint64(info.f_bavail) * unit, tuoKoctet));
        EXPECT_EQ(free + archive.EspaceDisque(disk, tedUtilise, tuoKoctet),
                  archive.EspaceDisque(disk, tedTotal, tuoKoctet));
        return;
    }
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    QTemporaryDir dir(test::binaryDir() + QStringLiteral("/zuna-reserved-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    ASSERT_TRUE(test::makeExt4Image(image, 32, {QStringLiteral("-m"), QStringLiteral("20")}))
        << "mkfs.ext4 (e2fsprogs) is needed";
    const QString mountPoint = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const test::TestRerun run = test::rerunTests(
        QStringLiteral("EspaceDisque.FreeSpaceIsTheDisksWholeFreeSpace"),
        QStringLiteral("ZUNA_RESERVED_DISK"), mountPoint, QString(), image, mountPoint);
    EXPECT_TRUE(run.passedOne()) << run.output.toStdString();
}

/*
 * Measures the disk under a folder and keeps the archive folder shared on the network. A measure
 * first looks for the nearest folder that exists, then asks for that folder's disk space and
 * converts the bytes to a 32-bit amount. The share check works from the supervisor's settings: it
 * leaves an existing share alone, accepts only a fixed drive, and otherwise replaces the share.
 * Measuring reports failure by exception, while a failed share ends in the event log.
 */
#include "sysmonitor/uArchivage.h"

#include "eventlog/LogCall.h"
#include "platform/BoundedCall.h"
#include "sysmonitor/uNetWorkShare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <limits>
#include <utility>

namespace zuna {

namespace {

const QString kModule = QStringLiteral("archivageNetwork");
const QString kKey = QStringLiteral("Archivage");

} // namespace

// The text is kept as UTF-8, which message() decodes again, so accented letters survive the
// passage through std::runtime_error.
EDiskSpaceError::EDiskSpaceError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

// Unknown stands for each way of not finding out: no mount point, no readable mount table, no
// entry for that point, or an entry without a drive type.
platform::DriveType DriveTypeOfPath(const QString& path, const QString& procRoot,
                                    const QString& sysRoot) {
    const platform::Mounts mounts(procRoot, sysRoot);
    const QString mountPoint = mounts.mountPointOf(path);
    if (mountPoint.isEmpty())
        return platform::DriveType::Unknown;
    const auto table = mounts.mountTable();
    if (!table)
        return platform::DriveType::Unknown;
    // The mount that is in force on that point is the last one listed.
    for (qsizetype i = table->size() - 1; i >= 0; --i) {
        if (table->at(i).mountPoint == mountPoint)
            return mounts.driveTypeOf(table->at(i)).value_or(platform::DriveType::Unknown);
    }
    return platform::DriveType::Unknown;
}

QString NearestExistingFolder(const QString& path, QString* error, const QString& procRoot) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!path.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("chemin non absolu"));
    // Read from the mount table, which touches no mounted file system.
    QSet<QString> mountPoints;
    for (const platform::MountEntry& entry :
         platform::Mounts(procRoot).mountTable().value_or(QList<platform::MountEntry>()))
        mountPoints.insert(entry.mountPoint);
    // The folder found, and whether it is a mount point that cannot be looked at.
    using Found = std::pair<QString, bool>;
    // The walk looks at folders that may lie on a dead network mount, hence the time bound. The
    // lambda takes copies, so it holds no reference into this function.
    const std::optional<Found> found = platform::boundedCall<Found>(
        QStringLiteral("nearest:") + path, platform::kMountCallBoundMs, [path, mountPoints] {
            // Cleaning removes doubled and trailing slashes and "..", so each step reaches the
            // true parent and the text can equal a mount table entry.
            QString folder = QDir::cleanPath(path);
            while (!QFileInfo(folder).isDir()) {
                // Tested only once the folder has failed isDir, so a mount point that answers is a
                // normal result. For /mnt/a/b/c with a dead mount on /mnt/a, the walk passes c and
                // b and stops at /mnt/a instead of going on to /mnt. The test for "/" also ends
                // the loop, as the root is its own parent.
                if (folder == QLatin1String("/") || mountPoints.contains(folder))
                    return Found{folder, true};
                folder = QFileInfo(folder).path();
            }
            return Found{folder, false};
        });
    // No result at all means that the time ran out; a result with its flag set means that the walk
    // was stopped at a mount point.
    if (!found)
        return fail(platform::noAnswerText());
    if (found->second)
        return fail(QStringLiteral("point de montage %1 inaccessible").arg(found->first));
    return found->first;
}

// The state is held by reference, so it must outlive this object; later changes to it are seen.
Tarchivage::Tarchivage(const TSupervisorState& state, QString smbConf)
    : m_state(state)
    , m_smbConf(std::move(smbConf)) {}

qint32 Tarchivage::EspaceDisque(const QString& disque, TEspaceDisque espace,
                                TUniteOctet unite) const {
    // A relative path would be measured from wherever the program happens to stand.
    if (!disque.startsWith(QLatin1Char('/')))
        throw EDiskSpaceError(
            QStringLiteral("Impossible de mesurer l'espace du disque \"%1\" : chemin non absolu")
                .arg(disque));
    // The folder may not be made yet: its disk is the one of the folder it will be made in.
    QString why;
    const QString existing = NearestExistingFolder(disque, &why);
    if (existing.isEmpty())
        throw EDiskSpaceError(QStringLiteral("Impossible de mesurer l'espace du disque \"%1\" : %2")
                                  .arg(disque, why));
    QString reason;
    const std::optional<platform::DiskSpace> space = platform::diskSpaceOf(existing, &reason);
    if (!space)
        throw EDiskSpaceError(QStringLiteral("Impossible de mesurer l'espace du disque \"%1\" : %2")
                                  .arg(disque, reason));
    switch (espace) {
    case tedTotal:
        return amountIn(space->total, unite);
    case tedLibre:
        return amountIn(space->free, unite);
    // Used space leaves the switch for the last return, which gives the function a result on every
    // path.
    case tedUtilise:
        break;
    }
    return amountIn(space->used, unite);
}

// The unit's place in its enum is the power of 1024, so the order of TUniteOctet must not change:
// tuoMoctet is 2 and divides by 1048576.
qint32 Tarchivage::amountIn(quint64 bytes, TUniteOctet unite) {
    const long double quotient =
        static_cast<long double>(bytes) / std::pow(1024.0L, static_cast<int>(unite));
    // For a quotient of 99.996, times 100 is 9999.6, rounded 10000, divided 100, and the floor
    // keeps 100. Flooring directly would give 99.
    const long double value = std::floor(std::round(quotient * 100.0L) / 100.0L);
    // Must come before the cast, which is undefined for a value out of range. 3 GiB counted in
    // bytes is 3221225472 and gives 2147483647.
    if (value >= static_cast<long double>(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    return static_cast<qint32>(value);
}

// Without a folder or a share name there is nothing to do, and nothing is logged.
void Tarchivage::checkNetworkArchivage() const {
    const QString folder = m_state.PARAM_60_1.PRMSTRING;
    const QString share = m_state.PARAM_60_3.PRMSTRING;
    if (folder.isEmpty() || share.isEmpty())
        return;
    const Tnetwork network(m_smbConf);
    if (network.isFolderShared(folder, share))
        return;
    // Checked before the folder is made, so that nothing is created on a network, removable or
    // unknown drive.
    if (DriveTypeOfPath(folder) != platform::DriveType::Fixed) {
        Log({.module = kModule,
             .ref = m_state.BasGUID,
             .key = kKey,
             .value = QStringLiteral("Impossible de trouver le chemin du lecteur de l'archivage"),
             .level = logError});
        return;
    }
    // One level only: a missing parent makes the share fail below, which is logged.
    if (!QFileInfo(folder).isDir())
        QDir().mkdir(folder);
    try {
        // The name may still belong to a share of another folder, so it is freed before it is
        // given again. If this raises, the new share is not attempted.
        network.FolderShareDel(share);
        network.FolderShareAdd(folder, share, QStringLiteral("Partage pour l'archivage VOSTREL"));
        Log({.module = kModule,
             .ref = m_state.BasGUID,
             .key = kKey,
             .value = QStringLiteral("Partage du dossier de l'archivage sur le réseau"),
             .level = logTrace});
    } catch (const ENetworkShareError& e) {
        Log({.module = kModule,
             .ref = m_state.BasGUID,
             .key = kKey,
             .value =
                 QStringLiteral("Echec du partage du dossier de l'archivage sur le réseau : ") +
                 e.message(),
             .level = logTrace});
    }
}

} // namespace zuna

#pragma once

#include "core/SupervisorState.h"
#include "platform/Mounts.h"

#include <QString>

#include <stdexcept>

namespace zuna {

// Which amount of a disk to measure.
enum TEspaceDisque { tedTotal, tedLibre, tedUtilise };
// The unit of a measure: bytes, then 1024, 1024², 1024³ and 1024⁴ bytes.
enum TUniteOctet { tuoOctet, tuoKoctet, tuoMoctet, tuoGoctet, tuoToctet };

// A disk that could not be measured.
class EDiskSpaceError : public std::runtime_error {
public:
    explicit EDiskSpaceError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The kind of drive that holds a path (the file system it lies on), Unknown when no mounted
// file system holds it or it is a relative path.
platform::DriveType DriveTypeOfPath(const QString& path,
                                    const QString& procRoot = QStringLiteral("/proc"),
                                    const QString& sysRoot = QStringLiteral("/sys"));

// The nearest folder of `path` that exists (the path itself when it does), looked at within the
// bound of the calls that may touch a network mount. Empty, with the reason in `error`, when the
// path is relative, when a folder does not answer, or when the walk reaches a mount point that
// is not a folder to look at (a network mount whose connection is gone): the folder would be
// made on that mount, not on the disk beneath it.
QString NearestExistingFolder(const QString& path, QString* error = nullptr,
                              const QString& procRoot = QStringLiteral("/proc"));

// The archive folder's disk and network share, for the daily size and space report. Made and
// freed within one call; reads the supervisor's state of the moment.
class Tarchivage {
public:
    // `smbConf`: the Samba configuration of the shares ("Shares"/"SmbConf" of the settings
    // file), Samba's own when empty.
    explicit Tarchivage(const TSupervisorState& state, QString smbConf = QString());

    // The amount `espace` of the disk that holds `disque`, in `unite`, rounded to two decimals
    // then down to a whole number (99.996 gives 100, 99.994 gives 99), at most the largest
    // 32-bit value. Free space is the disk's whole free space, the blocks kept for root
    // included, so that free and used space make the size (the disk tile shows what an
    // ordinary account may still write); used space is what the files take. A folder not made
    // yet is measured on the disk of its nearest existing folder. Raises EDiskSpaceError when the
    // disk cannot be measured (within its bound: a network mount may not answer).
    qint32 EspaceDisque(const QString& disque, TEspaceDisque espace, TUniteOctet unite) const;
    // A number of bytes in `unite`, rounded as EspaceDisque rounds.
    static qint32 amountIn(quint64 bytes, TUniteOctet unite);

    // Shares the archive folder (PARAM_60_1) under its name (PARAM_60_3) when it is not shared
    // yet: creates the folder when missing, removes a share of that name, shares the folder.
    // Reports through the event log only.
    void checkNetworkArchivage() const;

private:
    const TSupervisorState& m_state;
    QString m_smbConf;
};

} // namespace zuna

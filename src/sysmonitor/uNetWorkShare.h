#pragma once

#include <QList>
#include <QString>

#include <stdexcept>

namespace zuna {

// A share that could not be created; the message is the one `net` gave.
class ENetworkShareError : public std::runtime_error {
public:
    explicit ENetworkShareError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// One network share of this computer.
struct TNetworkShare {
    QString name;
    QString path;
    QString comment;
};

// The network shares of this computer: Samba's user shares, read and changed with
// `net usershare`, run directly (never through a shell). `smbConf` is the Samba configuration
// that `net` reads (its "-s"), Samba's own when empty. Folder paths lose a trailing "/", share
// names every "\" and "/" (a name may come written as the tail of a network path).
class Tnetwork {
public:
    explicit Tnetwork(QString smbConf = QString());

    // True when a share named `networkName` shares the folder `FullFolderPath`. Names compare
    // ignoring the case of A to Z (as Samba's do), folder paths exactly (Linux paths are
    // case-sensitive). False when the shares cannot be listed.
    bool isFolderShared(const QString& FullFolderPath, const QString& networkName) const;
    // Shares `Path` as `netname`, readable by everyone on the network, without guest access.
    // True on success; raises ENetworkShareError with net's message otherwise.
    bool FolderShareAdd(const QString& Path, const QString& netname, const QString& Remark) const;
    // Removes the share `netname`; true on success, false on any failure (never raises).
    bool FolderShareDel(const QString& netname) const;

    // The shares of every user; false with a message in `error` when net fails.
    bool listShares(QList<TNetworkShare>& shares, QString* error = nullptr) const;

    static QString normalisedFolder(const QString& path);
    static QString normalisedShareName(const QString& name);

private:
    QStringList netArguments(const QStringList& command) const;

    QString m_smbConf;
};

} // namespace zuna

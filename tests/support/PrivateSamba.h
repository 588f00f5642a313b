#pragma once

#include "sysmonitor/uNetWorkShare.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>

namespace zuna::test {

// A Samba configuration of our own whose user shares live in a temporary folder.
class PrivateSamba {
public:
    // On the build folder's disk, a fixed one, where an archive folder may be shared.
    PrivateSamba()
        : m_dir(binaryDir() + QStringLiteral("/samba-XXXXXX")) {
        const QString shares = m_dir.filePath(QStringLiteral("usershares"));
        QDir().mkpath(shares);
        // The mode Samba asks of a user-share folder: sticky, writable by its group.
        ::chmod(QFile::encodeName(shares).constData(), 01770);
        QFile conf(confPath());
        if (!conf.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << confPath().toStdString();
            return;
        }
        conf.write(QStringLiteral("[global]\n"
                                  "usershare path = %1\n"
                                  "usershare max shares = 100\n"
                                  "usershare allow guests = no\n"
                                  "usershare owner only = no\n")
                       .arg(shares)
                       .toUtf8());
    }
    QString confPath() const { return m_dir.filePath(QStringLiteral("smb.conf")); }
    // A folder of the test's own, created.
    QString folder(const QString& name) const {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The shares as net lists them.
    QList<TNetworkShare> shares() const {
        QList<TNetworkShare> list;
        QString error;
        EXPECT_TRUE(Tnetwork(confPath()).listShares(list, &error)) << error.toStdString();
        return list;
    }
    std::optional<TNetworkShare> share(const QString& name) const {
        for (const TNetworkShare& s : shares())
            if (s.name == name)
                return s;
        return std::nullopt;
    }
    // The raw record Samba keeps of a share.
    QByteArray record(const QString& name) const {
        return readAll(m_dir.filePath(QStringLiteral("usershares/")) + name.toLower());
    }

private:
    QTemporaryDir m_dir;
};

} // namespace zuna::test

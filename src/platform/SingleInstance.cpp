#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuna::platform {

namespace {

const QByteArray kComeForward = "activate\n";

// A folder of ours under the temporary folder, for a user without a runtime folder: created
// private, and trusted only when it is ours and private.
QString privateTempFolder() {
    const QString path =
        QDir::tempPath() + QStringLiteral("/launcher-zuna-%1").arg(static_cast<uint>(::getuid()));
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return path;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::namespaceFolder(bool machineWide) {
    if (machineWide) {
        if (QFileInfo(QStringLiteral("/run/lock")).isWritable())
            return QStringLiteral("/run/lock");
        return QDir::tempPath();
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        return runtime;
    return privateTempFolder();
}

bool SingleInstance::acquire(const QString& name, bool machineWide) {
    const QString folder = namespaceFolder(machineWide);
    if (folder.isEmpty())
        return true;
    const QString base = folder + QLatin1Char('/') + name;
    const QByteArray lockPath = QFile::encodeName(base + QLatin1String(".lock"));

    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        if (!taken)
            return true;
        QLocalSocket socket;
        socket.connectToServer(base + QLatin1String(".sock"));
        if (socket.waitForConnected(2000)) {
            socket.write(kComeForward);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        return false;
    }
    m_lockFd = fd;

    // We hold the lock: a socket left by a copy that died is stale.
    const QString socketPath = base + QLatin1String(".sock");
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(machineWide ? QLocalServer::WorldAccessOption
                                           : QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server->listen(socketPath);
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The only request there is: come forward. Anything else is ignored.
            if (socket->readAll().startsWith(kComeForward.trimmed()))
                emit activationRequested();
        });
    }
}

} // namespace zuna::platform

#include "platform/SingleInstance.h"

#include "platform/SystemError.h"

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
// The holder's answer once it has come forward.
const QByteArray kCameForward = "activated\n";
// How long a later copy waits for the holder's connection, request and answer.
constexpr int kAskMs = 2000;

// The process id written in a lock file; 0 when there is none.
qint64 pidInLockFile(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text, int(got)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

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
        if (!taken) {
            ::close(fd);
            return true;
        }
        m_holderPid = pidInLockFile(fd);
        ::close(fd);
        QLocalSocket socket;
        socket.connectToServer(base + QLatin1String(".sock"));
        if (socket.waitForConnected(kAskMs)) {
            socket.write(kComeForward);
            socket.waitForBytesWritten(kAskMs);
            // Its answer says it came forward.
            QByteArray answer;
            while (answer.size() < kCameForward.size() && socket.waitForReadyRead(kAskMs))
                answer += socket.readAll();
            m_holderCameForward = answer.startsWith(kCameForward);
            socket.disconnectFromServer();
        }
        return false;
    }
    m_lockFd = fd;
    // Who holds the name, for a later copy to say; without it, the guard holds all the same.
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        m_lastError = QStringLiteral("Identifiant du processus non écrit dans %1 : %2")
                          .arg(QString::fromLocal8Bit(lockPath), errnoText(errno));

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
            if (!socket->readAll().startsWith(kComeForward.trimmed()))
                return;
            emit activationRequested();
            socket->write(kCameForward);
            socket->flush();
        });
    }
}

} // namespace zuna::platform

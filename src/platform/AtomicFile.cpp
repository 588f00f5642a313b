#include "platform/AtomicFile.h"

#include "platform/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace zuna::platform {

QString pendingReplacementOf(const QString& path) {
    return path + QLatin1String(".new");
}

bool replaceFileAtomically(const QString& path, const QByteArray& content, QString* error,
                           QFileDevice::Permissions permissions, Durability durability) {
    // A fixed name: a crash leaves at most one stale copy, which the next replacement reuses.
    const QString temp = pendingReplacementOf(path);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(error, file.errorString());
        return false;
    }
    // Set on the copy a stale run may have left too, before the content goes in.
    if (!file.setPermissions(permissions)) {
        setError(error, file.errorString());
        file.close();
        QFile::remove(temp);
        return false;
    }
    if (file.write(content) != content.size() || !file.flush()) {
        setError(error, file.errorString());
        file.close();
        QFile::remove(temp);
        return false;
    }
    if (durability == Durability::Synced && ::fsync(file.handle()) != 0) {
        setError(error, errnoText(errno));
        file.close();
        QFile::remove(temp);
        return false;
    }
    file.close();
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) !=
        0) {
        setError(error, errnoText(errno));
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace zuna::platform

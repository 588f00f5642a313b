/*
 * Decides where the settings file and the state folder live, once per process. The program's own
 * folder wins when its settings file is already there or the folder can be written; otherwise both
 * go to per-user folders, created here if missing. A failure to create them does not stop the
 * choice: the paths are still filled in, and problem carries the reason.
 */
#include "platform/LauncherFolders.h"

#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuna::platform {

namespace {

const QString kFolderName = QStringLiteral("launcher-zuna");

// An XDG base folder from the environment: only an absolute path counts.
QString absoluteOrEmpty(const QString& path) {
    // A relative value is treated as unset; "/home/user//cfg/" comes out as "/home/user/cfg".
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

bool writableFolder(const QString& folder) {
    // Creating a file in a folder takes both the write and the search right.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Makes `folder` and the missing folders above it, each new one for the account alone, and
// narrows `folder` itself to the account: it holds the database account and the records.
bool makePrivateFolder(const QString& folder, QString* error) {
    // The folder must be absolute: the path is rebuilt from the root, one part at a time.
    const QString clean = QDir::cleanPath(folder);
    QString path;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            setError(error, QStringLiteral("%1 : %2").arg(path, errnoText(errno)));
            return false;
        }
    }
    // mkdir reports EEXIST for a plain file too, so the last part is checked here.
    if (!QFileInfo(clean).isDir()) {
        setError(error, QStringLiteral("%1 : not a folder").arg(clean));
        return false;
    }
    // mkdir leaves the mode of an existing folder as it was, so it is set here; existing folders
    // above keep theirs.
    if (::chmod(QFile::encodeName(clean).constData(), 0700) != 0) {
        setError(error, QStringLiteral("%1 : %2").arg(clean, errnoText(errno)));
        return false;
    }
    return true;
}

} // namespace

UserFolders UserFolders::fromEnvironment() {
    UserFolders user;
    user.configHome = absoluteOrEmpty(qEnvironmentVariable("XDG_CONFIG_HOME"));
    user.stateHome = absoluteOrEmpty(qEnvironmentVariable("XDG_STATE_HOME"));
    user.home = absoluteOrEmpty(qEnvironmentVariable("HOME"));
    if (user.home.isEmpty()) {
        // getpwuid_r would need a buffer size guess; the start runs on one thread.
        if (const passwd* entry = ::getpwuid(::getuid()))
            user.home = absoluteOrEmpty(QFile::decodeName(entry->pw_dir));
    }
    return user;
}

LauncherFolders chooseLauncherFolders(const QString& executablePath, const UserFolders& user) {
    LauncherFolders folders;
    const QString beside = ProfileFile::settingsPathFor(executablePath);
    const QString programFolder = folderOf(executablePath);
    // An existing settings file keeps the program's folder in use even when that folder is
    // read-only.
    if (QFileInfo::exists(beside) || writableFolder(programFolder)) {
        folders.settingsFile = beside;
        folders.stateFolder = withTrailingSeparator(programFolder);
        return folders;
    }
    folders.besideProgram = false;
    const QString home = user.home.isEmpty() ? QDir::rootPath() : user.home;
    const QString configHome =
        user.configHome.isEmpty() ? home + QStringLiteral("/.config") : user.configHome;
    const QString stateHome =
        user.stateHome.isEmpty() ? home + QStringLiteral("/.local/state") : user.stateHome;
    // With HOME at /home/user and neither XDG variable set, these are
    // /home/user/.config/launcher-zuna and /home/user/.local/state/launcher-zuna.
    const QString configFolder = QDir(configHome).filePath(kFolderName);
    const QString stateFolder = QDir(stateHome).filePath(kFolderName);
    folders.settingsFile = QDir(configFolder).filePath(QFileInfo(beside).fileName());
    folders.stateFolder = withTrailingSeparator(stateFolder);
    QString error;
    // The state folder is not tried once the first has failed, so problem names the first failure.
    if (!makePrivateFolder(configFolder, &error) || !makePrivateFolder(stateFolder, &error))
        folders.problem = error;
    return folders;
}

const LauncherFolders& launcherFolders() {
    // The first call settles the choice and may create folders; later changes to the environment
    // have no effect.
    static const LauncherFolders folders =
        chooseLauncherFolders(executablePath(), UserFolders::fromEnvironment());
    return folders;
}

} // namespace zuna::platform

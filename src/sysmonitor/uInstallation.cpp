/*
 * Collects what the program knows of its installation: the replication service with its
 * configuration, the program's own folders and database setting, and the product's install folder.
 * The service is found by a query; its command line leads to the configuration file, whose folder
 * leads to the server, wrapper and engine files. Settings come from the registry and the settings
 * file and are kept in one shared record, which Init resets and ReadBase0 then completes.
 * Configuration errors travel as exceptions inside and reach the caller as an exception or as a
 * message, depending on the overload.
 */
#include "sysmonitor/uInstallation.h"

#include "platform/BoundedCall.h"
#include "platform/FileVersion.h"
#include "platform/LauncherFolders.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "platform/Registry.h"
#include "platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace zuna {

namespace {

// The conditions leave out a disabled service and one with another description, so such a service
// looks the same to the caller as an absent one.
const QString kZUNAQuery = QStringLiteral(
    "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE "
    "Description='Database Synchronization' AND StartMode<>'Disabled' AND Name='ZUNA' ");

// ---- The replication service's files: lines of key "=" value.

class KeyValueLines {
public:
    // The file's lines; raises when it cannot be read.
    static KeyValueLines load(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw EZunaConfigError(QStringLiteral("Impossible d'ouvrir le fichier \"%1\". %2")
                                       .arg(QDir::toNativeSeparators(path), file.errorString()));
        QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EZunaConfigError(QStringLiteral("Erreur de lecture du fichier \"%1\". %2")
                                       .arg(path, file.errorString()));
        // A byte order mark left in place would become part of the first key, which would then not
        // be found.
        if (content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        KeyValueLines lines;
        QString text = QString::fromUtf8(content);
        // The pair is replaced before the single \r, otherwise each Windows line end would become
        // two. A \r left at the end of a line would go into the value.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        lines.m_lines = text.split(QLatin1Char('\n'));
        return lines;
    }

    // The value of the first line whose key (text before its first "=") is `key`, ignoring
    // letter case but not blanks; empty when no line has it.
    std::optional<QString> find(const QString& key) const {
        // Only the first "=" separates, so a value may hold more of them: a=b=c gives b=c for a.
        // Lines without "=" are skipped.
        for (const QString& line : m_lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq >= 0 && QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1);
        }
        return std::nullopt;
    }
    // Does not tell a missing key from an empty value; where that matters, find is used.
    QString value(const QString& key) const { return find(key).value_or(QString()); }

private:
    // The lines stay in file order, on which "the first line wins" in find rests.
    QStringList m_lines;
};

// Gives 0 for a missing, empty or non-numeric value. Blanks are trimmed here because find returns
// the value as it stands; the range of the port is not checked.
qint32 portOf(const QString& value) {
    bool ok = false;
    const qint32 port = value.trimmed().toInt(&ok);
    return ok ? port : 0;
}

} // namespace

// ---- The replication service

EZunaConfigError::EZunaConfigError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

// Raises only for a configuration that cannot be read. A service that is not found gives an empty
// record, without an exception.
TZUNAInfos GetZUNAInfos(const TWmiSources& sources) {
    QString configError;
    TZUNAInfos infos = GetZUNAInfos(sources, nullptr, &configError);
    if (!configError.isEmpty())
        throw EZunaConfigError(configError);
    return infos;
}

// Separates three outcomes: `ok` concerns the running of the query, an empty record means no
// single matching service, and `configError` means that the service was found but its files were
// not readable.
TZUNAInfos GetZUNAInfos(const TWmiSources& sources, bool* ok, QString* configError) {
    TZUNAInfos infos;
    const TWmiAnswer answer(kZUNAQuery, sources);
    // Reported before the early return, so that it also covers a query that finds nothing.
    answer.reportRan(ok);
    if (answer.result() <= 0 || answer.instances() != 1)
        return infos; // absent, disabled, another description, or more than one
    infos.ServiceName = answer.value(1, "Name");
    infos.PathName = answer.value(1, "PathName");
    infos.StartMode = answer.value(1, "StartMode");
    infos.Status = answer.value(1, "State");
    infos.State = answer.value(1, "Status");
    // The configuration is read into a copy. If it fails halfway, the caller gets the service's
    // own fields without a half-filled configuration.
    TZUNAInfos complete = infos;
    try {
        ReadZUNAConfiguration(complete);
    } catch (const EZunaConfigError& e) {
        platform::setError(configError, e.message());
        return infos;
    }
    return complete;
}

// Fills the record step by step and may raise midway, so the caller must be ready to discard it.
// PathName must be set beforehand.
void ReadZUNAConfiguration(TZUNAInfos& infos) {
    // The service runs the wrapper with "init" and its configuration file in double quotes.
    static const QString mark = QStringLiteral("\" init \"");
    const qsizetype at = infos.PathName.indexOf(mark);
    if (at < 0)
        throw EZunaConfigError(
            QStringLiteral("Fichier de configuration introuvable dans la ligne de commande du "
                           "service : %1")
                .arg(infos.PathName));
    // The mark is 8 characters long; starting one earlier keeps the opening quote, removed with
    // the closing one just below. From "/opt/z/wrapper" init "/opt/z/conf/s.conf" remains
    // /opt/z/conf/s.conf. The file must be the last argument, since all the text behind the mark
    // is taken.
    infos.ConfigFile = infos.PathName.mid(at + mark.size() - 1).trimmed();
    infos.ConfigFile.remove(QLatin1Char('"'));
    infos.ConfigDir = platform::folderOf(infos.ConfigFile);
    infos.Directory = platform::folderOf(infos.ConfigDir);

    // Both this file and the wrapper's must be readable, or the call raises; a key missing in them
    // only gives 0 or an empty text.
    const auto server =
        KeyValueLines::load(infos.ConfigDir + QStringLiteral("/symmetric-server.properties"));
    infos.http = portOf(server.value(QStringLiteral("http.port")));
    infos.https = portOf(server.value(QStringLiteral("https.port")));
    infos.jmxhttp = portOf(server.value(QStringLiteral("jmx.http.port")));

    const auto wrapper = KeyValueLines::load(infos.ConfigDir + QStringLiteral("/sym_service.conf"));
    infos.JavaPath = wrapper.value(QStringLiteral("wrapper.java.command"));
    QString javaHome = infos.JavaPath;
    // For /usr/lib/jvm/jdk-17/bin/java this leaves /usr/lib/jvm/jdk-17, and the part after the
    // last slash is jdk-17. Without a slash the whole text is taken.
    javaHome.remove(QStringLiteral("/bin/java"), Qt::CaseInsensitive);
    infos.JavaFullVersion = javaHome.mid(javaHome.lastIndexOf(QLatin1Char('/')) + 1);

    static const QString jmxOption = QStringLiteral("-Dcom.sun.management.jmxremote.port=");
    // Options are numbered from 1 without gaps: with 1, 2 and 4 present, 4 is not read. An option
    // with an empty value does not end the loop, which is why find is used here. If several hold
    // the port, the last one counts.
    for (int n = 1;; ++n) {
        const auto option = wrapper.find(QStringLiteral("wrapper.java.additional.%1").arg(n));
        if (!option)
            break;
        // The port is read from the five characters after the option's 36, as the service's
        // configuration writes it at the start of the value.
        if (option->contains(jmxOption))
            infos.jmxagent = portOf(option->mid(jmxOption.size(), 5));
    }

    // Each engine's properties file, in name order: the last one decides.
    const QDir engines(infos.Directory + QStringLiteral("/engines"));
    QStringList files = engines.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& name) {
                                   return !name.endsWith(QLatin1String(".properties"),
                                                         Qt::CaseInsensitive);
                               }),
                files.end());
    // Both fields are overwritten in each round, so a last file without the key leaves the address
    // empty. Without files they keep their earlier values.
    for (const QString& name : std::as_const(files)) {
        infos.PropertiesFile = engines.filePath(name);
        QString url =
            KeyValueLines::load(infos.PropertiesFile).value(QStringLiteral("registration.url"));
        infos.registration_url = url.remove(QLatin1Char('\\'));
    }
}

// ---- The installation record

void TVGSE::Init(const TWmiSources& sources, const QString& exeFolder) {
    *this = TVGSE{};
    // The reset above clears all fields, including those set by ReadBase0, which must therefore be
    // called after Init.
    OSInfos = GetOSInfos(sources);
    ExePath = platform::withTrailingSeparator(exeFolder.isEmpty() ? platform::executableFolder()
                                                                  : exeFolder);
    ZUNA_PATHDIR = ExePath;
    ZUNA_PATHBASES = ExePath;
}

// The registry's value serves as the default for the settings file. When the file has no entry,
// both are equal and no warning is raised; when they differ in more than letter case,
// AttentionBase0 is set and the file's value wins.
void TVGSE::ReadBase0(const QString& settingsPath, const QString& registryPath) {
    const platform::Registry registry(registryPath.isEmpty() ? platform::Registry::defaultPath()
                                                             : registryPath);
    const QString fromRegistry = registry.readString(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel"), QStringLiteral("Base0"));
    const QString settings =
        settingsPath.isEmpty() ? platform::launcherFolders().settingsFile : settingsPath;
    const QString fromSettings = platform::ProfileFile(settings).readString(
        QStringLiteral("LauncherZUNA"), QStringLiteral("Base0"), fromRegistry);
    AttentionBase0 = fromRegistry.toUpper() != fromSettings.toUpper();
    Base0 = fromSettings;
}

// Made on the first call and shared by the whole program. It holds default values until Init and
// ReadBase0 have run.
TVGSE& VGSE() {
    static TVGSE record;
    return record;
}

// Keeps the order of the setting, which decides the search in ProductInstallDir. Blanks and empty
// parts are dropped: "/a; ;/b" gives /a and /b.
QStringList ProductInstallDirs(const QString& settingsPath) {
    const QString value =
        platform::ProfileFile(settingsPath)
            .readString(QStringLiteral("LauncherZUNA"), QStringLiteral("InstallDirs"),
                        QString::fromLatin1(kDefaultInstallDirs));
    QStringList folders;
    const QStringList parts = value.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        const QString folder = part.trimmed();
        if (!folder.isEmpty())
            folders.append(folder);
    }
    return folders;
}

// The first folder that holds vostrel.ini, in any letter case, wins; the result is empty when none
// does.
QString ProductInstallDir(const QString& settingsPath) {
    const QStringList folders = ProductInstallDirs(settingsPath);
    for (const QString& folder : folders) {
        if (!platform::findFileIgnoringCase(folder, QStringLiteral("vostrel.ini")).isEmpty())
            return platform::withTrailingSeparator(folder);
    }
    return {};
}

// ---- Helpers of the main window

QString GetFileVersionText(const QString& path) {
    return platform::readStampedVersion(path);
}

// A missing file, a folder and an empty file also give 0, so 0 does not prove that the file
// exists.
qint64 GetFileSize64(const QString& path) {
    // The database may lie on a mount that does not answer: the size is then unknown (0).
    return platform::boundedCall<qint64>(QStringLiteral("size:") + path,
                                         platform::kMountCallBoundMs,
                                         [path] {
                                             const QFileInfo info(path);
                                             return info.isFile() ? info.size() : 0;
                                         })
        .value_or(0);
}

void RefreshTrayIcons() {}

} // namespace zuna

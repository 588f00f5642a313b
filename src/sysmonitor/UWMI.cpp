#include "sysmonitor/UWMI.h"

#include "platform/FileVersion.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zuna {

namespace {

const QString kComputer = QStringLiteral(".");
const QString kNameSpace = QStringLiteral("root\\CIMV2");

const QString kServiceQuery = QStringLiteral(
    "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE Name='%s' ");
const QString kProcessQuery = QStringLiteral(
    "SELECT KernelModeTime, PeakPageFileUsage, PeakVirtualSize, PeakWorkingSetSize, Priority, "
    "ProcessID, ThreadCount, UserModeTime, VirtualSize, WorkingSetSize, WriteOperationCount  "
    "FROM Win32_Process WHERE Caption='%s'");
const QString kCounterQuery = QStringLiteral(
    "SELECT ElapsedTime, HandleCount, PercentProcessorTime, WorkingSet, WorkingSetPeak %s FROM  "
    "Win32_PerfFormattedData_PerfProc_Process WHERE IDProcess=%s");
const QString kDiskQuery =
    QStringLiteral("SELECT Compressed, DeviceID, FileSystem, FreeSpace, LastErrorCode, Size FROM "
                   "Win32_LogicalDisk Where DriveType=3");
const QString kOSQuery = QStringLiteral(
    "SELECT BuildNumber, Caption, CSDVersion, CSName, FreePhysicalMemory, "
    "FreeSpaceInPagingFiles, FreeVirtualMemory,  LastBootUptime, LocalDateTime, LastBootUptime, "
    "LocalDateTime , Version  FROM Win32_OperatingSystem");
const QString kProcessorQuery =
    QStringLiteral("SELECT NumberOfLogicalProcessors FROM Win32_Processor");
const QString kZUNAQuery = QStringLiteral(
    "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE "
    "Description='Database Synchronization' AND StartMode<>'Disabled' AND Name='ZUNA' ");

// The counters' private working set is always there on Linux.
const QString kPrivateWorkingSet = QStringLiteral(", WorkingSetPrivate");

// Replaces each "%s" of a query, in order, by the next argument, inserted as it is.
QString formatQuery(const QString& pattern, const QStringList& arguments) {
    QString out;
    qsizetype from = 0;
    qsizetype used = 0;
    for (;;) {
        const qsizetype at = pattern.indexOf(QLatin1String("%s"), from);
        if (at < 0 || used == arguments.size())
            break;
        out += pattern.mid(from, at - from) + arguments.at(used++);
        from = at + 2;
    }
    return out + pattern.mid(from);
}

// One query of a reader, with the answer's values found by property name.
class Answer {
public:
    Answer(const QString& query, const TWmiSources& sources) {
        QString error;
        m_result = WmiQuery(kComputer, kNameSpace, QString(), QString(), query, error, m_instances,
                            m_table, sources);
    }

    int result() const { return m_result; }
    int instances() const { return m_instances; }

    // The value of a property of object `object` (1 for the first); empty when absent.
    QString value(int object, const QString& property) const {
        if (m_table.isEmpty() || object < 1 || object >= m_table.size())
            return {};
        const QStringList& header = m_table.first();
        for (qsizetype i = 1; i < header.size(); ++i) {
            if (header.at(i).compare(property, Qt::CaseInsensitive) == 0)
                return m_table.at(object).value(i);
        }
        return {};
    }
    QString value(int object, const char* property) const {
        return value(object, QString::fromLatin1(property));
    }

private:
    int m_result = -1;
    int m_instances = 0;
    T2DimStrArray m_table;
};

// A query that failed, as opposed to one that found nothing.
void setOk(bool* ok, const Answer& answer) {
    if (ok)
        *ok = answer.result() >= 0;
}

void fillProcess(TprocessInfos& p, const Answer& answer, int object) {
    p.KernelModeTime = answer.value(object, "KernelModeTime");
    p.PeakPageFileUsage = answer.value(object, "PeakPageFileUsage");
    p.PeakVirtualSize = answer.value(object, "PeakVirtualSize");
    p.PeakWorkingSetSize = answer.value(object, "PeakWorkingSetSize");
    p.Priority = answer.value(object, "Priority");
    p.PID = answer.value(object, "ProcessID");
    p.ThreadCount = answer.value(object, "ThreadCount");
    p.UserModeTime = answer.value(object, "UserModeTime");
    p.VirtualSize = answer.value(object, "VirtualSize");
    p.WorkingSetSize = answer.value(object, "WorkingSetSize");
    p.WriteOperationCount = answer.value(object, "WriteOperationCount");
}

// Adds a text read as a 64-bit integer (a text that is no number adds nothing) to a sum kept
// as text; an empty sum reads as 0.
void addTo(QString& sum, const QString& value) {
    bool ok = false;
    const qint64 amount = value.toLongLong(&ok);
    sum = QString::number(sum.toLongLong() + (ok ? amount : 0));
}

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
        if (content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        KeyValueLines lines;
        QString text = QString::fromUtf8(content);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        lines.m_lines = text.split(QLatin1Char('\n'));
        return lines;
    }

    // The value of the first line whose key (text before its first "=") is `key`, ignoring
    // letter case but not blanks; empty when no line has it.
    std::optional<QString> find(const QString& key) const {
        for (const QString& line : m_lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq >= 0 && QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1);
        }
        return std::nullopt;
    }
    QString value(const QString& key) const { return find(key).value_or(QString()); }

private:
    QStringList m_lines;
};

qint32 portOf(const QString& value) {
    bool ok = false;
    const qint32 port = value.trimmed().toInt(&ok);
    return ok ? port : 0;
}

} // namespace

// ---- WmiQuery

int WmiQuery(const QString& computer, const QString& nameSpace, const QString&, const QString&,
             const QString& query, QString& errorInfo, int& instances, T2DimStrArray& results,
             const TWmiSources& sources) {
    errorInfo.clear();
    instances = 0;
    results.clear();
    try {
        if (!computer.isEmpty() && computer != QLatin1String(".") &&
            computer.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            errorInfo = QStringLiteral("Ordinateur distant non pris en charge : %1").arg(computer);
            return -1;
        }
        QString space = nameSpace;
        space.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (space.compare(kNameSpace, Qt::CaseInsensitive) != 0) {
            errorInfo = QStringLiteral("Espace de noms non valide : %1").arg(nameSpace);
            return -1;
        }
        auto parsed = TWqlQuery::parse(query, &errorInfo);
        if (!parsed)
            return -1;
        const TWmiClass* wmiClass = findWmiClass(parsed->className());
        if (!wmiClass) {
            errorInfo = QStringLiteral("Classe non valide : %1").arg(parsed->className());
            return -1;
        }
        if (!parsed->resolve(wmiClass->properties, &errorInfo))
            return -1;
        const auto rows = enumerateWmiClass(*wmiClass, *parsed, sources, &errorInfo);
        if (!rows)
            return -1;
        if (rows->isEmpty())
            return 0;

        const QList<int>& columns = parsed->selectedColumns();
        QStringList header{QStringLiteral("Instance")};
        for (int column : columns)
            header.append(wmiClass->properties.at(column));
        results.append(header);
        for (qsizetype i = 0; i < rows->size(); ++i) {
            QStringList line{QString::number(i + 1)};
            for (int column : columns)
                line.append(wmiValueText(rows->at(i).value(column)));
            results.append(line);
        }
        instances = int(rows->size());
        return int(columns.size());
    } catch (const std::exception& e) {
        results.clear();
        instances = 0;
        errorInfo = QString::fromUtf8(e.what());
        return -1;
    }
}

// ---- Readers

TServiceInfos GetServiceInfos(const QString& serviceName, const TWmiSources& sources, bool* ok) {
    TServiceInfos infos;
    const Answer answer(formatQuery(kServiceQuery, {serviceName}), sources);
    setOk(ok, answer);
    if (answer.result() > 0 && answer.instances() == 1) {
        infos.ServiceName = answer.value(1, "Name");
        infos.StartMode = answer.value(1, "StartMode");
        // Crossed on purpose: every consumer reads the run state from Status.
        infos.Status = answer.value(1, "State");
        infos.State = answer.value(1, "Status");
    }
    return infos;
}

TprocessInfos GetProcessInfos(const QString& exeName, int detailLevel, const TWmiSources& sources,
                              bool* ok) {
    TprocessInfos infos;
    if (ok)
        *ok = true;
    if (detailLevel < 1)
        return infos;
    const Answer process(formatQuery(kProcessQuery, {exeName}), sources);
    setOk(ok, process);
    if (process.result() > 0)
        fillProcess(infos, process, 1); // the first process of that name only
    if (detailLevel >= 2 && !infos.PID.isEmpty()) {
        const Answer counters(formatQuery(kCounterQuery, {kPrivateWorkingSet, infos.PID}), sources);
        if (counters.result() > 0) {
            infos.ElapsedTime = counters.value(1, "ElapsedTime");
            infos.HandleCount = counters.value(1, "HandleCount");
            infos.PercentProcessorTime = counters.value(1, "PercentProcessorTime");
            infos.WorkingSet = counters.value(1, "WorkingSet");
            infos.WorkingSetPeak = counters.value(1, "WorkingSetPeak");
            infos.WorkingSetPrivate = counters.value(1, "WorkingSetPrivate");
        }
    }
    return infos;
}

TGroupProcessInfos GetGroupProcessInfos(const QString& exeName, const TWmiSources& sources,
                                        bool* ok) {
    TGroupProcessInfos group;
    const Answer answer(formatQuery(kProcessQuery, {exeName}), sources);
    setOk(ok, answer);
    if (answer.result() <= 0)
        return group;
    group.NbProcess = answer.instances();
    group.ArrayProcess.resize(answer.instances());
    for (int i = 0; i < answer.instances(); ++i) {
        TprocessInfos& p = group.ArrayProcess[i];
        fillProcess(p, answer, i + 1);
        // Summed in 64 bits: a process of 2 GiB or more must count.
        addTo(group.SumProcess.ThreadCount, p.ThreadCount);
        addTo(group.SumProcess.VirtualSize, p.VirtualSize);
        addTo(group.SumProcess.WorkingSetSize, p.WorkingSetSize);
    }
    return group;
}

TDrives GetDrives(const TWmiSources& sources, bool* ok) {
    TDrives drives;
    const Answer answer(kDiskQuery, sources);
    setOk(ok, answer);
    if (answer.result() <= 0)
        return drives;
    for (int i = 1; i <= answer.instances(); ++i) {
        TDriveInfos drive;
        drive.Compressed = answer.value(i, "Compressed");
        drive.DeviceID = answer.value(i, "DeviceID");
        drive.FileSystem = answer.value(i, "FileSystem");
        drive.FreeSpace = answer.value(i, "FreeSpace");
        drive.LastErrorCode = answer.value(i, "LastErrorCode");
        drive.Size = answer.value(i, "Size");
        drives.append(drive);
    }
    return drives;
}

TOSInfos GetOSInfos(const TWmiSources& sources) {
    TOSInfos infos;
    const Answer os(kOSQuery, sources);
    if (os.result() > 0) {
        infos.BuildNumber = os.value(1, "BuildNumber");
        infos.Caption = os.value(1, "Caption");
        infos.CSDVersion = os.value(1, "CSDVersion");
        infos.CSName = os.value(1, "CSName");
        infos.FreePhysicalMemory = os.value(1, "FreePhysicalMemory");
        infos.FreeSpaceInPagingFiles = os.value(1, "FreeSpaceInPagingFiles");
        infos.FreeVirtualMemory = os.value(1, "FreeVirtualMemory");
        infos.LastBootUptime = os.value(1, "LastBootUptime");
        infos.LocalDateTime = os.value(1, "LocalDateTime");
        infos.Version = os.value(1, "Version");
    }
    const Answer processor(kProcessorQuery, sources);
    if (processor.result() > 0) {
        bool ok = false;
        const int count = processor.value(1, "NumberOfLogicalProcessors").toInt(&ok);
        infos.NbProcessors = ok ? count : 1;
    }
    return infos;
}

// ---- The replication service

EZunaConfigError::EZunaConfigError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

TZUNAInfos GetZUNAInfos(const TWmiSources& sources) {
    QString configError;
    TZUNAInfos infos = GetZUNAInfos(sources, nullptr, &configError);
    if (!configError.isEmpty())
        throw EZunaConfigError(configError);
    return infos;
}

TZUNAInfos GetZUNAInfos(const TWmiSources& sources, bool* ok, QString* configError) {
    TZUNAInfos infos;
    if (configError)
        configError->clear();
    const Answer answer(kZUNAQuery, sources);
    setOk(ok, answer);
    if (answer.result() <= 0 || answer.instances() != 1)
        return infos; // absent, disabled, another description, or more than one
    infos.ServiceName = answer.value(1, "Name");
    infos.PathName = answer.value(1, "PathName");
    infos.StartMode = answer.value(1, "StartMode");
    infos.Status = answer.value(1, "State");
    infos.State = answer.value(1, "Status");
    TZUNAInfos complete = infos;
    try {
        ReadZUNAConfiguration(complete);
    } catch (const EZunaConfigError& e) {
        if (configError)
            *configError = e.message();
        return infos;
    }
    return complete;
}

void ReadZUNAConfiguration(TZUNAInfos& infos) {
    // The service runs the wrapper with "init" and its configuration file in double quotes.
    static const QString mark = QStringLiteral("\" init \"");
    const qsizetype at = infos.PathName.indexOf(mark);
    if (at < 0)
        throw EZunaConfigError(
            QStringLiteral("Fichier de configuration introuvable dans la ligne de commande du "
                           "service : %1")
                .arg(infos.PathName));
    infos.ConfigFile = infos.PathName.mid(at + mark.size() - 1).trimmed();
    infos.ConfigFile.remove(QLatin1Char('"'));
    infos.ConfigDir = platform::folderOf(infos.ConfigFile);
    infos.Directory = platform::folderOf(infos.ConfigDir);

    const auto server =
        KeyValueLines::load(infos.ConfigDir + QStringLiteral("/symmetric-server.properties"));
    infos.http = portOf(server.value(QStringLiteral("http.port")));
    infos.https = portOf(server.value(QStringLiteral("https.port")));
    infos.jmxhttp = portOf(server.value(QStringLiteral("jmx.http.port")));

    const auto wrapper = KeyValueLines::load(infos.ConfigDir + QStringLiteral("/sym_service.conf"));
    infos.JavaPath = wrapper.value(QStringLiteral("wrapper.java.command"));
    QString javaHome = infos.JavaPath;
    javaHome.remove(QStringLiteral("/bin/java"), Qt::CaseInsensitive);
    infos.JavaFullVersion = javaHome.mid(javaHome.lastIndexOf(QLatin1Char('/')) + 1);

    static const QString jmxOption = QStringLiteral("-Dcom.sun.management.jmxremote.port=");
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
    OSInfos = GetOSInfos(sources);
    ExePath = platform::withTrailingSeparator(exeFolder.isEmpty() ? platform::executableFolder()
                                                                  : exeFolder);
    ZUNA_PATHDIR = ExePath;
    ZUNA_PATHBASES = ExePath;
}

void TVGSE::ReadBase0(const QString& settingsPath, const QString& registryPath) {
    const platform::Registry registry(registryPath.isEmpty() ? platform::Registry::defaultPath()
                                                             : registryPath);
    const QString fromRegistry = registry.readString(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel"), QStringLiteral("Base0"));
    const QString settings =
        settingsPath.isEmpty() ? platform::ProfileFile::settingsPathFor(platform::executablePath())
                               : settingsPath;
    const QString fromSettings = platform::ProfileFile(settings).readString(
        QStringLiteral("LauncherZUNA"), QStringLiteral("Base0"), fromRegistry);
    AttentionBase0 = fromRegistry.toUpper() != fromSettings.toUpper();
    Base0 = fromSettings;
}

TVGSE& VGSE() {
    static TVGSE record;
    return record;
}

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

qint64 GetFileSize64(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

void RefreshTrayIcons() {}

} // namespace zuna

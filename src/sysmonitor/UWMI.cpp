/*
 * Reads the local machine's services, processes, disks and system data by running WQL text through
 * one query function and copying the answer into records of texts. A reader fills a query pattern,
 * builds a TWmiAnswer from it, checks its result, then picks values by object number and property
 * name. WmiQuery does the work in a fixed order: check the target, parse, find the class, resolve
 * the properties, enumerate, then turn the rows into a table. Nothing is kept between calls, and a
 * failure travels as a return value of -1, which the readers turn into an empty record and, where
 * they take one, a false `ok`.
 */
#include "sysmonitor/UWMI.h"

namespace zuna {

namespace {

const QString kComputer = QStringLiteral(".");
const QString kNameSpace = QStringLiteral("root\\CIMV2");

// The argument lands between the quotes already in the pattern, so callers pass the bare name.
const QString kServiceQuery = QStringLiteral(
    "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE Name='%s' ");
// Shared by the single-process and the group reader. fillProcess looks the values up by name, so
// their order here is free, but a property dropped from this list would come back as an empty text
// there.
const QString kProcessQuery = QStringLiteral(
    "SELECT KernelModeTime, PeakPageFileUsage, PeakVirtualSize, PeakWorkingSetSize, Priority, "
    "ProcessID, ThreadCount, UserModeTime, VirtualSize, WorkingSetSize, WriteOperationCount  "
    "FROM Win32_Process WHERE Caption='%s'");
// The first "%s" continues the property list, so its argument must bring its own leading comma;
// the second is the process number.
const QString kCounterQuery = QStringLiteral(
    "SELECT ElapsedTime, HandleCount, PercentProcessorTime, WorkingSet, WorkingSetPeak %s FROM  "
    "Win32_PerfFormattedData_PerfProc_Process WHERE IDProcess=%s");
const QString kDiskQuery =
    QStringLiteral("SELECT Compressed, DeviceID, FileSystem, FreeSpace, LastErrorCode, Size FROM "
                   "Win32_LogicalDisk Where DriveType=3");
// A name listed twice does no harm to the reader: TWmiAnswer::value stops at the first column that
// bears it.
const QString kOSQuery = QStringLiteral(
    "SELECT BuildNumber, Caption, CSDVersion, CSName, FreePhysicalMemory, "
    "FreeSpaceInPagingFiles, FreeVirtualMemory,  LastBootUptime, LocalDateTime, LastBootUptime, "
    "LocalDateTime , Version  FROM Win32_OperatingSystem");
const QString kProcessorQuery =
    QStringLiteral("SELECT NumberOfLogicalProcessors FROM Win32_Processor");
// The counters' private working set is always there on Linux.
const QString kPrivateWorkingSet = QStringLiteral(", WorkingSetPrivate");

// Replaces each "%s" of a query, in order, by the next argument, inserted as it is.
QString formatQuery(const QString& pattern, const QStringList& arguments) {
    // Only the pattern is searched, never the text already inserted, so a "%s" inside an argument
    // stays as it is. Pattern "a=%s b=%s" with {"1", "2"} gives "a=1 b=2"; with {"1"} alone it
    // gives "a=1 b=%s", and surplus arguments are ignored.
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

// `object` counts from 1, as in the answer's table. The counter fields, such as ElapsedTime and
// HandleCount, are left untouched: they come from a second query.
void fillProcess(TprocessInfos& p, const TWmiAnswer& answer, int object) {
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
    // The sum "12" plus "30" becomes "42"; a text that is no number leaves "12", and turns a still
    // empty sum into "0".
    bool ok = false;
    const qint64 amount = value.toLongLong(&ok);
    sum = QString::number(sum.toLongLong() + (ok ? amount : 0));
}

} // namespace

// ---- WmiQuery

int WmiQuery(const QString& computer, const QString& nameSpace, const QString&, const QString&,
             const QString& query, QString& errorInfo, int& instances, T2DimStrArray& results,
             const TWmiSources& sources) {
    // The outputs are reset before any check, so a caller who reuses its variables never sees an
    // earlier answer after a failure.
    errorInfo.clear();
    instances = 0;
    results.clear();
    try {
        if (!computer.isEmpty() && computer != QLatin1String(".") &&
            computer.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            errorInfo = QStringLiteral("Ordinateur distant non pris en charge : %1").arg(computer);
            return -1;
        }
        // Forward slashes and letter case are tolerated, so "root/cimv2" passes; the error text
        // quotes the name as the caller gave it.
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
        // Property names can only be checked once the class is known, and the column numbers used
        // below index this same property list.
        if (!parsed->resolve(wmiClass->properties, &errorInfo))
            return -1;
        const auto rows = enumerateWmiClass(*wmiClass, *parsed, sources, &errorInfo);
        if (!rows)
            return -1;
        // Leaving before the header is written keeps the table wholly empty, which separates "ran,
        // found nothing" (0) from a failure (-1).
        if (rows->isEmpty())
            return 0;

        // Header and lines are built from the same column list, so position i means the same
        // property in every row. Two objects with three selected properties give three rows of
        // four texts, `instances` 2 and a return value of 3.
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
        // The exception may come while lines are being appended; clearing again prevents a
        // half-built table from going out with -1.
        results.clear();
        instances = 0;
        errorInfo = QString::fromUtf8(e.what());
        return -1;
    }
}

TWmiAnswer::TWmiAnswer(const QString& query, const TWmiSources& sources) {
    // The error text ends here: users of the class learn of a failure only through result() or
    // reportRan().
    QString error;
    m_result = WmiQuery(kComputer, kNameSpace, QString(), QString(), query, error, m_instances,
                        m_table, sources);
}

QString TWmiAnswer::value(int object, const QString& property) const {
    // Row 0 is the header, so with two objects the table has three rows and only 1 and 2 are
    // accepted. The search then starts at column 1 to skip the "Instance" number.
    if (m_table.isEmpty() || object < 1 || object >= m_table.size())
        return {};
    const QStringList& header = m_table.first();
    for (qsizetype i = 1; i < header.size(); ++i) {
        if (header.at(i).compare(property, Qt::CaseInsensitive) == 0)
            return m_table.at(object).value(i);
    }
    return {};
}

// ---- Readers

TServiceInfos GetServiceInfos(const QString& serviceName, const TWmiSources& sources, bool* ok) {
    TServiceInfos infos;
    const TWmiAnswer answer(formatQuery(kServiceQuery, {serviceName}), sources);
    answer.reportRan(ok);
    // Exactly one match is required: with several, the record stays empty although `ok` is true.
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
    // Set before the early return because detail level 0 runs no query and so cannot fail; the
    // process query overwrites it.
    if (ok)
        *ok = true;
    if (detailLevel < 1)
        return infos;
    const TWmiAnswer process(formatQuery(kProcessQuery, {exeName}), sources);
    process.reportRan(ok);
    if (process.result() > 0)
        fillProcess(infos, process, 1); // the first process of that name only
    // The counters are found by process number, so without a PID from the first query there is
    // nothing to ask for.
    if (detailLevel >= 2 && !infos.PID.isEmpty()) {
        const TWmiAnswer counters(formatQuery(kCounterQuery, {kPrivateWorkingSet, infos.PID}),
                                  sources);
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
    const TWmiAnswer answer(formatQuery(kProcessQuery, {exeName}), sources);
    answer.reportRan(ok);
    if (answer.result() <= 0)
        return group;
    group.NbProcess = answer.instances();
    // Sized once up front, then filled in place: list index 0 holds object 1, hence the i + 1
    // below.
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

// An empty list with `ok` true means no matching disk; with `ok` false the query itself failed.
TDrives GetDrives(const TWmiSources& sources, bool* ok) {
    TDrives drives;
    const TWmiAnswer answer(kDiskQuery, sources);
    answer.reportRan(ok);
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

// The two queries are independent: if the first fails, its texts stay empty but the processor
// count is still read.
TOSInfos GetOSInfos(const TWmiSources& sources) {
    TOSInfos infos;
    const TWmiAnswer os(kOSQuery, sources);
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
    const TWmiAnswer processor(kProcessorQuery, sources);
    if (processor.result() > 0) {
        bool ok = false;
        const int count = processor.value(1, "NumberOfLogicalProcessors").toInt(&ok);
        // An answer whose count is not a number gives 1, while 0 remains for a query that returned
        // no object or failed.
        infos.NbProcessors = ok ? count : 1;
    }
    return infos;
}

} // namespace zuna

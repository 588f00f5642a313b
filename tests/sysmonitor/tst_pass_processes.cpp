// The system pass's look at the programs over a process table of many processes: one walk for
// every name it looks for, each file of a process read once (the process queries and the counter
// queries alike), nothing of a process of another name but its comm, and the same records as the
// readers give each on its own. What the pass opens is counted by the kernel (inotify).
#include "sysmonitor/uThreadWMI.h"

#include "FakeProcesses.h"
#include "FileOpens.h"
#include "ProcessFields.h"
#include "QtPrinters.h"
#include "TestEnv.h"

#include "core/PlainBoard.h"
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace zuna;
using zuna::test::FakeProcesses;
using zuna::test::fieldsOf;

namespace {

// The store server's programs among many others: two backup/restore tools, the verification
// tool, the database server, three PostgreSQL processes; neither the product's main program nor
// the batch tool runs.
class PassProcesses : public ::testing::Test {
protected:
    PassProcesses() {
        proc.add(101, QStringLiteral("Kapstel.exe"), QStringLiteral("/opt/vostrel/Kapstel.exe"),
                 {QStringLiteral("/opt/vostrel/Kapstel.exe"), QStringLiteral("AUTO")});
        proc.add(102, QStringLiteral("Kapstel.exe"), QStringLiteral("/opt/vostrel/Kapstel.exe"),
                 {QStringLiteral("/opt/vostrel/Kapstel.exe")});
        proc.add(103, QStringLiteral("quildane.exe"), QStringLiteral("/opt/vostrel/quildane.exe"),
                 {QStringLiteral("quildane.exe"), QStringLiteral("MAJ")});
        proc.add(104, QStringLiteral("firebird"), QStringLiteral("/usr/sbin/firebird"),
                 {QStringLiteral("/usr/sbin/firebird")});
        for (qint64 pid : {105, 106, 107})
            proc.add(pid, QStringLiteral("postgres"),
                     QStringLiteral("/usr/lib/postgresql/15/bin/postgres"),
                     {QStringLiteral("postgres: writer")});
        for (qint64 pid = 200; pid < 260; ++pid)
            proc.add(pid, QStringLiteral("sleep"), QStringLiteral("/usr/bin/sleep"),
                     {QStringLiteral("sleep"), QStringLiteral("600")});
        inputs.sources.procRoot = proc.root();
        inputs.sources.sampler = &sampler;
    }

    QTemporaryDir dir;
    FakeProcesses proc{dir.path()};
    TProcessorSampler sampler;
    TWMIPassInputs inputs;
    TPlainBoard board;
    TSupervisorState state;
};

TEST_F(PassProcesses, OneWalkEachFileOnceAndTheReadersRecords) {
    test::FileOpens opens(proc.folders());
    ASSERT_TRUE(opens.ok());
    TThreadWMI pass(board, state, inputs);
    pass.ReadProcesses(inputs.sources);
    const QHash<QString, int> seen = opens.take();
    ASSERT_TRUE(opens.ok());

    // Nothing opened twice: neither a process's files (its counters come from the same reading
    // as the process) nor the uptime.
    for (auto it = seen.begin(); it != seen.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_EQ(seen.value(proc.root() + QStringLiteral("/uptime")), 1);
    for (qint64 pid = 101; pid <= 107; ++pid) {
        const QString folder = proc.root() + QLatin1Char('/') + QString::number(pid);
        for (const char* file : {"comm", "stat", "status", "cmdline", "io", "fd"})
            EXPECT_EQ(seen.value(folder + QLatin1Char('/') + QLatin1String(file)), 1)
                << pid << " " << file;
    }
    // Of a process of another name, its comm alone.
    for (qint64 pid = 200; pid < 260; ++pid) {
        const QString folder = proc.root() + QLatin1Char('/') + QString::number(pid);
        QStringList files;
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (it.key().startsWith(folder + QLatin1Char('/')))
                files.append(it.key().mid(folder.size() + 1));
        EXPECT_EQ(files, QStringList{QStringLiteral("comm")}) << pid;
    }

    // The records the readers give each on their own, walking the table afresh (their own
    // sampler: a first sample of each process, as the pass's was).
    const TWMIPassResult& r = pass.result();
    TProcessorSampler own;
    TWmiSources alone = inputs.sources;
    alone.sampler = &own;
    const auto program = [&alone](const QString& name) {
        bool ok = false;
        const TprocessInfos infos = GetProcessInfos(name, 2, alone, &ok);
        EXPECT_TRUE(ok) << name.toStdString();
        return fieldsOf(infos);
    };
    ASSERT_TRUE(r.PI_BackupRest && r.PI_Vostrel && r.PI_Verification && r.PI_Interbase && r.PI_PG &&
                r.PI_Dravebatch);
    EXPECT_EQ(r.PI_BackupRest->PID, QStringLiteral("101")); // the first of the name
    EXPECT_EQ(r.PI_BackupRest->HandleCount, QStringLiteral("3"));
    EXPECT_EQ(r.PI_BackupRest->WriteOperationCount, QStringLiteral("42"));
    EXPECT_EQ(r.PI_BackupRest->ElapsedTime,
              QString::number(qint64(FakeProcesses::kUptime -
                                     double(FakeProcesses::kStartTicks) /
                                         double(platform::ProcessTable::ticksPerSecond()))));
    EXPECT_FALSE(r.PI_BackupRest->PercentProcessorTime.isEmpty());
    EXPECT_EQ(fieldsOf(*r.PI_BackupRest), program(kWatchedNames.backupRestore));
    EXPECT_EQ(fieldsOf(*r.PI_Verification), program(kWatchedNames.verification));
    EXPECT_EQ(fieldsOf(*r.PI_Interbase), program(kWatchedNames.interbase));
    EXPECT_TRUE(r.PI_Vostrel->PID.isEmpty());
    EXPECT_EQ(fieldsOf(*r.PI_Vostrel), program(kWatchedNames.vostrel));
    EXPECT_TRUE(r.PI_Dravebatch->PID.isEmpty());
    const TGroupProcessInfos group = GetGroupProcessInfos(kWatchedNames.postgres, alone);
    EXPECT_EQ(r.PI_PG->NbProcess, 3);
    ASSERT_EQ(r.PI_PG->ArrayProcess.size(), group.ArrayProcess.size());
    for (qsizetype i = 0; i < group.ArrayProcess.size(); ++i)
        EXPECT_EQ(fieldsOf(r.PI_PG->ArrayProcess.at(i)), fieldsOf(group.ArrayProcess.at(i)));
    EXPECT_EQ(fieldsOf(r.PI_PG->SumProcess), fieldsOf(group.SumProcess));
    EXPECT_EQ(r.PI_PG->SumProcess.WorkingSetSize,
              QString::number(3 * FakeProcesses::kResidentKb * 1024));
}

// A query about a name the walk looked for, or a process it read, is answered from the walk as
// it was; any other still reads the table.
TEST_F(PassProcesses, QueriesOutsideTheWalkReadTheTable) {
    const auto walk = platform::ProcessTable(proc.root())
                          .watched({kWatchedNames.backupRestore, kWatchedNames.postgres});
    ASSERT_TRUE(walk.has_value());
    TWmiSources sources = inputs.sources;
    sources.watchedProcesses = &*walk;
    // The backup/restore tool's memory and the database server's change after the walk.
    for (const char* pid : {"101", "104"}) {
        QFile status(proc.root() + QLatin1Char('/') + QLatin1String(pid) +
                     QStringLiteral("/status"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_GT(status.write("Name:\tx\nVmRSS:\t   1 kB\n"), 0);
    }
    test::FileOpens opens(proc.folders());
    ASSERT_TRUE(opens.ok());
    const auto query = [&sources](const QString& text, const char* property) {
        const TWmiAnswer answer(text, sources);
        EXPECT_GT(answer.result(), 0) << text.toStdString();
        QStringList values;
        for (int i = 1; i <= answer.instances(); ++i)
            values.append(answer.value(i, property));
        return values;
    };
    EXPECT_EQ(query(QStringLiteral("SELECT WorkingSetSize FROM Win32_Process WHERE "
                                   "Caption='KAPSTEL.EXE'"),
                    "WorkingSetSize"),
              QStringList(2, QString::number(FakeProcesses::kResidentKb * 1024)));
    EXPECT_EQ(
        query(QStringLiteral("SELECT WorkingSet FROM Win32_PerfFormattedData_PerfProc_Process "
                             "WHERE IDProcess=101"),
              "WorkingSet"),
        QStringList{QString::number(FakeProcesses::kResidentKb * 1024)});
    const QHash<QString, int> fromTheWalk = opens.take();
    EXPECT_TRUE(fromTheWalk.isEmpty()) << fromTheWalk.keys().join(QLatin1Char(' ')).toStdString();

    // Not looked for, not read by the walk: read now.
    EXPECT_EQ(query(QStringLiteral("SELECT WorkingSetSize FROM Win32_Process WHERE "
                                   "Caption='firebird'"),
                    "WorkingSetSize"),
              QStringList{QStringLiteral("1024")});
    EXPECT_EQ(
        query(QStringLiteral("SELECT WorkingSet FROM Win32_PerfFormattedData_PerfProc_Process "
                             "WHERE IDProcess=104"),
              "WorkingSet"),
        QStringList{QStringLiteral("1024")});
    EXPECT_EQ(opens.take().value(proc.root() + QStringLiteral("/104/status")), 2);
    // A process of the walk asked for under another name is not that process.
    const TWmiAnswer other(QStringLiteral("SELECT ProcessId FROM Win32_Process WHERE "
                                          "ProcessId=101 AND Caption='postgres'"),
                           sources);
    EXPECT_EQ(other.result(), 0);
}

// The tools the launcher starts itself are its own only when they run under its account or
// root: a backup/restore tool started by any other account must not pass for the night's run
// (the database monitor paused, the cleanup run after it). The servers the pass watches run under
// their own accounts and are found by name. Checked as root, then again as "nobody".
TEST(PassProcessesOfAccounts, ToolsCountOnlyUnderThisAccountOrRoot) {
    constexpr uint kNobody = 65534;
    constexpr uint kDaemon = 1;
    const bool asNobody = !qEnvironmentVariableIsEmpty("ZUNA_TOOLS_AS_NOBODY");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeProcesses proc(dir.path());
    proc.add(90, QStringLiteral("Kapstel.exe"), QStringLiteral("/home/x/Kapstel.exe"),
             {QStringLiteral("Kapstel.exe")}, kNobody);
    proc.add(91, QStringLiteral("quildane.exe"), QStringLiteral("/home/x/quildane.exe"),
             {QStringLiteral("quildane.exe")}, kDaemon);
    proc.add(92, QStringLiteral("dravebatch.exe"), QStringLiteral("/home/x/dravebatch.exe"),
             {QStringLiteral("dravebatch.exe")}, kNobody);
    proc.add(93, QStringLiteral("firebird"), QStringLiteral("/usr/sbin/firebird"),
             {QStringLiteral("/usr/sbin/firebird")}, 107);
    proc.add(94, QStringLiteral("postgres"), QStringLiteral("/usr/lib/postgresql/15/bin/postgres"),
             {QStringLiteral("postgres: writer")}, 108);
    TProcessorSampler sampler;
    TWMIPassInputs inputs;
    inputs.sources.procRoot = proc.root();
    inputs.sources.sampler = &sampler;
    TPlainBoard board;
    TSupervisorState state;
    {
        TThreadWMI pass(board, state, inputs);
        pass.ReadProcesses(inputs.sources);
        const TWMIPassResult& r = pass.result();
        ASSERT_TRUE(r.PI_BackupRest && r.PI_Verification && r.PI_Dravebatch && r.PI_Interbase &&
                    r.PI_PG);
        // Under "nobody", the tools of "nobody" are its own; another account's never are.
        EXPECT_EQ(r.PI_BackupRest->PID, asNobody ? QStringLiteral("90") : QString());
        EXPECT_EQ(r.PI_Dravebatch->PID, asNobody ? QStringLiteral("92") : QString());
        EXPECT_EQ(r.PI_Verification->PID, QString());
        EXPECT_EQ(r.PI_Interbase->PID, QStringLiteral("93"));
        EXPECT_EQ(r.PI_PG->NbProcess, 1);
    }
    // Root's tool is the launcher's, whatever account the launcher runs under.
    proc.add(95, QStringLiteral("Kapstel.exe"), QStringLiteral("/opt/vostrel/Kapstel.exe"),
             {QStringLiteral("Kapstel.exe"), QStringLiteral("AUTO")}, 0);
    {
        TThreadWMI pass(board, state, inputs);
        pass.ReadProcesses(inputs.sources);
        ASSERT_TRUE(pass.result().PI_BackupRest);
        EXPECT_EQ(pass.result().PI_BackupRest->PID,
                  asNobody ? QStringLiteral("90") : QStringLiteral("95"));
    }
    if (asNobody) {
        ASSERT_EQ(::getuid(), kNobody);
        return;
    }
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    const test::TestRerun run = test::rerunTests(QStringLiteral("PassProcessesOfAccounts.*"),
                                                 QStringLiteral("ZUNA_TOOLS_AS_NOBODY"),
                                                 QStringLiteral("1"), QStringLiteral("nobody"));
    EXPECT_TRUE(run.passedOne()) << run.output.toStdString();
}

} // namespace

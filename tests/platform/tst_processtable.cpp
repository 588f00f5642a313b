// The process table over captured /proc folders (odd names, scripts, missing links, processes
// that vanish) and over the machine's own /proc with real child processes.
#include "FakeProcesses.h"
#include "FileOpens.h"
#include "TestEnv.h"
#include "platform/ProcessTable.h"
#include "platform/ProgramRunner.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>

using zuna::platform::ProcessInfo;
using zuna::platform::ProcessTable;
using zuna::platform::RunningProgram;

namespace {

QString procFixture() {
    return zuna::test::fixturesDir() + QStringLiteral("/proc");
}

// Turns clock ticks into units of 100 ns with the host's own tick rate, so the expected times hold
// on machines that differ in it. At 100 ticks a second, 250 ticks are 2.5 s or 25,000,000 units.
// The product is formed before the division to keep fractions of a second; it fits 64 bits up to
// 1844674407370 ticks.
quint64 ticks100ns(quint64 ticks) {
    return ticks * 10'000'000ULL / static_cast<quint64>(ProcessTable::ticksPerSecond());
}

// One captured process folder and the texts it must read as. An empty string stands for a part the
// process does not have or that cannot be read.
struct NameCase {
    qint64 pid;
    const char* name;
    const char* executablePath;
    const char* commandLine;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside NameCase.
// Without it a failing case would be shown as the raw bytes of the struct, pointers included.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "pid " << c.pid;
}

// Adds nothing of its own; TEST_P needs a class that carries the parameter type.
class ProcessNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProcessNames, NameAndPathFollowTheProgramFile) {
    const NameCase& c = GetParam();
    const auto info = ProcessTable(procFixture()).process(c.pid);
    // Fatal here and in the tests below, because the lines that follow read through the optional.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->pid, c.pid);
    EXPECT_EQ(info->name, QString::fromUtf8(c.name));
    EXPECT_EQ(info->executablePath, QString::fromUtf8(c.executablePath));
    EXPECT_EQ(info->commandLine, QString::fromUtf8(c.commandLine));
}

// The cases show the order of the sources for a name. The program file names the process, except
// when comm matches a script among the arguments: then the script does, with the full name taken
// from the command line. If the program link cannot be read, comm is used, completed the same way.
// For a replaced program file the kernel ends the link's target with " (deleted)"; the expected
// path has no such ending. The arguments, separated by NUL in /proc, are joined by single blanks.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProcessNames,
    ::testing::Values(
        // Kernel thread: neither program file nor command line.
        NameCase{2, "kthreadd", "", ""},
        NameCase{100, "Kapstel.Exe", "/opt/vostrel/Kapstel.Exe",
                 "/opt/vostrel/Kapstel.Exe -c /srv/vostrel/kapstel.ini"},
        // Blanks and brackets in the name, a closing bracket included.
        NameCase{150, "a (b) c) d", "/opt/tools/a (b) c) d", "/opt/tools/a (b) c) d"},
        // Script through its interpreter, name cut at 15 characters in comm.
        NameCase{300, "NettoieVostrel.exe", "/usr/bin/dash",
                 "/bin/sh /opt/vostrel/NettoieVostrel.exe /AUTO"},
        // Script after an interpreter option.
        NameCase{310, "symcc", "/usr/bin/bash", "/bin/bash -e /opt/zuna/bin/symcc --port"},
        // Started under a link's name: the program file names it, not argv[0].
        NameCase{320, "python3.11", "/usr/bin/python3.11", "python3 -m http.server"},
        // Program link not readable: comm, completed from the command line.
        NameCase{400, "DraveBatchServer.exe", "", "/opt/x/DraveBatchServer.exe /AUTO"},
        // Program file replaced while it runs.
        NameCase{450, "quildane.exe", "/opt/vostrel/quildane.exe", "/opt/vostrel/quildane.exe"}));

TEST(ProcessTableFixture, SnapshotLeavesOutVanishedEndedAndBrokenEntries) {
    // A process can end between the reading of two of its files, so an entry is either read far
    // enough to be whole or left out; a half-filled one must not reach the list.
    const QList<ProcessInfo> processes = ProcessTable(procFixture()).snapshot();
    QList<qint64> pids;
    for (const ProcessInfo& info : processes)
        pids.append(info.pid);
    // 500 vanished before its stat, 600 between stat and status, 700 is a zombie, 800 has an
    // unreadable stat, "sys" is no process. Ascending order.
    EXPECT_EQ(pids, (QList<qint64>{2, 100, 150, 300, 310, 320, 400, 450}));
    // Asking for one process has to agree with the list: what the snapshot leaves out is not
    // handed out by its number either.
    for (qint64 gone : {500, 600, 700, 800})
        EXPECT_FALSE(ProcessTable(procFixture()).process(gone).has_value()) << gone;
    EXPECT_FALSE(ProcessTable(procFixture()).process(99999).has_value());
}

TEST(ProcessTableFixture, FieldsOfAFullyReadableProcess) {
    const auto info = ProcessTable(procFixture()).process(100);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->parentPid, 1);
    EXPECT_EQ(info->comm, QStringLiteral("Kapstel.Exe"));
    EXPECT_EQ(info->state, QLatin1Char('S'));
    EXPECT_EQ(info->threadCount, 4);
    EXPECT_EQ(info->priority, 20);
    // The status file gives sizes in kB and ProcessInfo holds bytes: 102400 kB are 104,857,600
    // bytes.
    EXPECT_EQ(info->virtualSize, 102400ULL * 1024);
    EXPECT_EQ(info->peakVirtualSize, 204800ULL * 1024);
    EXPECT_EQ(info->workingSetSize, 20000ULL * 1024);
    EXPECT_EQ(info->peakWorkingSetSize, 30000ULL * 1024);
    EXPECT_EQ(info->workingSetPrivate, 12000ULL * 1024);
    // A sum of two kB figures, 50132 kB or 51,335,168 bytes. The peak checked next is this same
    // value, not a separate measurement.
    EXPECT_EQ(info->pageFileUsage, (50000ULL + 132) * 1024);
    EXPECT_EQ(info->peakPageFileUsage, info->pageFileUsage);
    EXPECT_EQ(info->userTime100ns, ticks100ns(250));
    EXPECT_EQ(info->kernelTime100ns, ticks100ns(75));
    // Milliseconds, again multiplied before dividing: at 100 ticks a second 123456 ticks give
    // 1,234,560 ms, where dividing first would lose the last 560.
    EXPECT_EQ(info->startTimeMsSinceBoot,
              static_cast<qint64>(123456ULL * 1000 / ProcessTable::ticksPerSecond()));
    EXPECT_EQ(info->writeOperationCount, 42U);
    EXPECT_EQ(info->handleCount, 3U);
}

TEST(ProcessTableFixture, OddNameKeepsTheFieldsAfterTheLastBracket) {
    // The kernel puts the name in brackets without escaping it, so the name may itself hold blanks
    // and brackets. Cutting at the first closing bracket would end the name at "a (b" and take "c"
    // for the state; the fields after the name must therefore be counted from the last one.
    const auto info = ProcessTable(procFixture()).process(150);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->comm, QStringLiteral("a (b) c) d"));
    EXPECT_EQ(info->state, QLatin1Char('R'));
    EXPECT_EQ(info->priority, 25);
    EXPECT_EQ(info->threadCount, 2);
    EXPECT_EQ(info->virtualSize, 1000ULL * 1024);
}

TEST(ProcessTableFixture, UnreadableOrMissingPartsReadAsZero) {
    // Only an unreadable stat drops a process. Parts that are absent, as the memory sizes of a
    // kernel thread are, or closed to this account, as the write and handle counts of 400 are,
    // read as zero and leave the rest of the entry usable. Zero can thus also mean "not known".
    const ProcessTable table(procFixture());
    const auto kernel = table.process(2);
    ASSERT_TRUE(kernel.has_value());
    EXPECT_EQ(kernel->virtualSize, 0U);
    EXPECT_EQ(kernel->workingSetSize, 0U);
    EXPECT_EQ(kernel->parentPid, 0);
    const auto foreign = table.process(400);
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(foreign->threadCount, 3);
    EXPECT_EQ(foreign->writeOperationCount, 0U);
    EXPECT_EQ(foreign->handleCount, 0U);
}

TEST(ProcessTableFixture, RootSpelling) {
    // A trailing slash changes nothing; a missing root gives an empty table.
    EXPECT_EQ(ProcessTable(procFixture() + QStringLiteral("/")).snapshot().size(), 8);
    EXPECT_TRUE(ProcessTable(QStringLiteral("/nonexistent/proc")).snapshot().isEmpty());
}

// A folder counts as a process only when it is named by the identifier as the kernel writes it:
// a fuzzed /proc with "02004" beside "2004" listed process 2004 twice.
TEST(ProcessTableFixture, OnlyFoldersNamedByTheIdentifierAreProcesses) {
    QTemporaryDir proc;
    // Each folder gets the same good files, so only its name can decide. "042", "+42" and "42 "
    // would all convert to 42 and list it again, "0" and "-1" are numbers but no processes, and
    // the last one does not fit 64 bits.
    for (const char* name : {"42", "042", "+42", "42 ", "0", "-1", "99999999999999999999"}) {
        const QString folder = proc.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char* file : {"stat", "status"})
            ASSERT_TRUE(QFile::copy(procFixture() + QStringLiteral("/100/") + QLatin1String(file),
                                    folder + QLatin1Char('/') + QLatin1String(file)));
    }
    const QList<ProcessInfo> processes = ProcessTable(proc.path()).snapshot();
    ASSERT_EQ(processes.size(), 1);
    // The copied stat belongs to process 100, yet 42 is expected: the identifier comes from the
    // folder's name and not from the file's first field.
    EXPECT_EQ(processes.first().pid, 42);
}

// stat's numbers are refused when they are no numbers or when they would overflow their
// conversion (times to 100 ns units, the start time to milliseconds): the process is then left
// out as one with an unreadable stat is.
TEST(ProcessTableFixture, StatNumbersOutOfRangeMakeTheStatUnreadable) {
    // stat's fields 4 (parent), 14 and 15 (times), 18 (priority), 20 (threads), 22 (start).
    const auto stat = [](const char* parent, const char* user, const char* kernel,
                         const char* priority, const char* threads, const char* start) {
        // Builds a stat line in which just the six fields under test vary. It has to start from a
        // QByteArray, since two plain C strings cannot be joined with a plus sign.
        return QByteArray("42 (prog) S ") + parent + " 42 42 0 -1 4194560 100 0 0 0 " + user + " " +
               kernel + " 0 0 " + priority + " 0 " + threads + " 0 " + start +
               " 0 0 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1\n";
    };
    const long tps = ProcessTable::ticksPerSecond();
    // The limits lie where the multiplication would overflow, before the division by the tick
    // rate. 1844674407370 times 10,000,000 still fits an unsigned 64-bit number and 1844674407371
    // does not; 9223372036854775 times 1000 fits a signed one and 9223372036854776 does not. A
    // priority may be negative, a thread count may not. "2x" is refused although it begins with a
    // digit: the whole field has to be a number.
    const struct {
        const char* what;
        QByteArray stat;
        bool read;
    } cases[] = {
        {"plain", stat("1", "250", "75", "20", "4", "123456"), true},
        {"largest times",
         stat("1", "1844674407370", "1844674407370", "-100", "1", "9223372036854775"), true},
        {"user time beyond 100 ns units", stat("1", "1844674407371", "0", "20", "1", "1"), false},
        {"kernel time of 2^64", stat("1", "0", "18446744073709551616", "20", "1", "1"), false},
        {"start beyond milliseconds", stat("1", "0", "0", "20", "1", "9223372036854776"), false},
        {"negative threads", stat("1", "0", "0", "20", "-4", "1"), false},
        {"parent is no number", stat("x", "0", "0", "20", "1", "1"), false},
        {"priority is no number", stat("1", "0", "0", "2x", "1", "1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so no file of the case before can be read by mistake.
        QTemporaryDir proc;
        ASSERT_TRUE(QDir(proc.path()).mkpath(QStringLiteral("42")));
        QFile statFile(proc.filePath(QStringLiteral("42/stat")));
        ASSERT_TRUE(statFile.open(QIODevice::WriteOnly));
        statFile.write(c.stat);
        // Closing writes out the buffered bytes; the table opens the file by its path and would
        // otherwise find it empty or cut short.
        statFile.close();
        QFile status(proc.filePath(QStringLiteral("42/status")));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        // A size in kB that cannot be bytes reads as none.
        status.write("Name:\tprog\nVmSize:\t18014398509481984 kB\nVmRSS:\t18014398509481983 kB\n");
        status.close();
        const auto info = ProcessTable(proc.path()).process(42);
        // Refused numbers must leave the process out altogether, so for those cases there are no
        // fields to check and the loop goes on.
        ASSERT_EQ(info.has_value(), c.read);
        if (!info)
            continue;
        // 18014398509481984 kB is 2^54, and times 1024 that is 2^64, one past the largest unsigned
        // 64-bit number. One kB less still fits, so the next size is read. Unlike a bad number in
        // stat, a size out of range costs only its own field.
        EXPECT_EQ(info->virtualSize, 0U);
        EXPECT_EQ(info->workingSetSize, 18014398509481983ULL * 1024);
        // Wrapped in a QByteArray to compare the text; two C strings would be compared by address.
        if (QByteArray(c.what) == "largest times") {
            EXPECT_EQ(info->userTime100ns, ticks100ns(1844674407370ULL));
            EXPECT_EQ(info->priority, -100);
            EXPECT_EQ(info->startTimeMsSinceBoot,
                      static_cast<qint64>(9223372036854775ULL * 1000 / quint64(tps)));
        }
    }
}

// --- The machine's /proc. ---

class RealProcesses : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so programs are not written to a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Runs after a failed check as well, so children made through start() do not outlive their
    // test. Waiting after the signal collects them; without it they would stay as zombies that
    // later tests meet in /proc.
    void TearDown() override {
        for (auto& program : m_programs) {
            program->terminate(true);
            program->waitForEnd(5000);
        }
    }
    // Starts a program that the fixture ends in TearDown. The check is not fatal because a fatal
    // one needs a function returning void, so after a failed start the caller still gets an
    // object, one without a running program.
    RunningProgram& start(const QString& path, const QStringList& arguments = {}) {
        auto program = std::make_unique<RunningProgram>();
        EXPECT_TRUE(program->start(path, arguments, QString())) << path.toStdString();
        m_programs.push_back(std::move(program));
        return *m_programs.back();
    }
    // The kernel gives the new program its name and arguments during exec: until then it reads
    // as a copy of us.
    static std::optional<ProcessInfo> settled(qint64 pid, const QString& expectedComm) {
        for (int i = 0; i < 500; ++i) {
            const auto info = ProcessTable().process(pid);
            if (!info || (info->comm == expectedComm && !info->commandLine.isEmpty()))
                return info;
            QThread::msleep(10);
        }
        return ProcessTable().process(pid);
    }
    // Declared before the programs and so destroyed after them: their files are removed once the
    // objects that run them are gone.
    QTemporaryDir m_dir;
    // Held by pointer so that the reference start() returned stays valid when a later start makes
    // the vector grow.
    std::vector<std::unique_ptr<RunningProgram>> m_programs;
};

TEST_F(RealProcesses, ChildIsListedWithItsProgramAndArguments) {
    // The 20 s are meant to outlast the 5 s that settled() may take, so the child is still there
    // for the checks.
    const QString path = zuna::test::installStandin(m_dir.path(), QStringLiteral("Kapstel.Exe"),
                                                    QStringLiteral("sleep_ms=20000\n"));
    RunningProgram& child = start(path, {QStringLiteral("/AUTO"), QStringLiteral("a b")});
    const auto info = settled(child.pid(), QStringLiteral("Kapstel.Exe"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, QStringLiteral("Kapstel.Exe"));
    // The kernel's link names the resolved file, while the temporary folder may be reached through
    // a symbolic link. The command line keeps the path as it was passed. Its argument "a b" is not
    // quoted there, so the joined text cannot be split back into arguments.
    EXPECT_EQ(info->executablePath, QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(info->commandLine, path + QStringLiteral(" /AUTO a b"));
    EXPECT_EQ(info->parentPid, ::getpid());
    EXPECT_GE(info->threadCount, 1);
    EXPECT_GT(info->workingSetSize, 0U);
    EXPECT_GT(info->virtualSize, info->workingSetSize);

    bool listed = false;
    // Starting from 0 checks two things in one comparison: identifiers are positive, and they rise
    // strictly, so no process is listed twice.
    qint64 previous = 0;
    for (const ProcessInfo& entry : ProcessTable().snapshot()) {
        EXPECT_GT(entry.pid, previous);
        previous = entry.pid;
        listed = listed || (entry.pid == child.pid() && entry.name == info->name);
    }
    EXPECT_TRUE(listed);
}

TEST_F(RealProcesses, LongScriptNameIsCompletedFromTheCommandLine) {
    // The name has 25 characters and comm keeps the first 15, "NettoieVostrelL". The rest can come
    // only from the command line.
    const QString path = m_dir.filePath(QStringLiteral("NettoieVostrelLongName.sh"));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The endless loop keeps the shell itself running as the process under test, with the sleep as
    // its child.
    script.write("#!/bin/sh\nwhile :; do sleep 0.2; done\n");
    // Needed before the start: the text has to be on disk, and Linux refuses to execute a file
    // that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RunningProgram& child = start(path);
    const auto info = settled(child.pid(), QStringLiteral("NettoieVostrelLongName.sh").left(15));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->comm.size(), 15);
    EXPECT_EQ(info->name, QStringLiteral("NettoieVostrelLongName.sh"));
    // The program file is the interpreter.
    EXPECT_NE(QFileInfo(info->executablePath).fileName(), info->name);
}

TEST_F(RealProcesses, OwnProcessFieldsAreRead) {
    const ProcessTable table;
    const auto self = table.process(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->name,
              QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName());
    EXPECT_EQ(self->parentPid, ::getppid());
    // stdin, stdout, stderr at least.
    EXPECT_GE(self->handleCount, 3U);
    EXPECT_GT(self->startTimeMsSinceBoot, 0);
    const auto uptime = zuna::platform::SystemInfo().uptimeSeconds();
    ASSERT_TRUE(uptime.has_value());
    // The start is counted in whole ticks and the uptime is rounded in its own way, so one second
    // of slack keeps the comparison from failing on rounding.
    EXPECT_LE(self->startTimeMsSinceBoot, static_cast<qint64>(*uptime * 1000) + 1000);

    // Touched private memory shows in the private working set.
    const size_t size = 64U * 1024 * 1024;
    // Memory counts as resident once its pages are written, not when it is reserved, so the whole
    // block of 64 MiB is filled.
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), 1, size);
    const auto after = table.process(::getpid());
    ASSERT_TRUE(after.has_value());
    // Half the block is enough, since the process may give back other memory between the two
    // readings.
    EXPECT_GE(after->workingSetPrivate, self->workingSetPrivate + size / 2);
    EXPECT_GE(after->writeOperationCount + 1, self->writeOperationCount + 1);
    // Reading the block after the measurement keeps it in use until then, so the fill cannot be
    // optimised away.
    EXPECT_EQ(block[size - 1], 1);
}

// The account that started a process: this program's, root's, another's ("nobody"). Only the
// first two can be the launcher's own tools.
TEST_F(RealProcesses, TheAccountThatStartedAProcessIsRead) {
    // Switching a child to another account takes root's rights; without them the rest of the test
    // could not run.
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    const auto self = ProcessTable().process(::getpid());
    ASSERT_TRUE(self.has_value());
    ASSERT_TRUE(self->uid.has_value());
    // The real user identifier, the one of the account that started the process, and not the
    // effective one.
    EXPECT_EQ(*self->uid, ::getuid());
    EXPECT_TRUE(zuna::platform::ofThisAccountOrRoot(*self));

    QProcess other;
    // setpriv changes the account and then replaces itself with sleep in the same process, so the
    // identifier stays the same. Waiting for the name "sleep" matters: before that point the
    // process can still be setpriv under root, and its account would be read too early.
    other.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted(10000));
    const auto theirs = settled(other.processId(), QStringLiteral("sleep"));
    ASSERT_TRUE(theirs.has_value());
    ASSERT_TRUE(theirs->uid.has_value());
    EXPECT_EQ(*theirs->uid, 65534u);
    EXPECT_FALSE(zuna::platform::ofThisAccountOrRoot(*theirs));
    other.kill();
    other.waitForFinished(10000);

    // A process whose status says nothing of its account is nobody's own.
    ProcessInfo unknown = *self;
    unknown.uid.reset();
    EXPECT_FALSE(zuna::platform::ofThisAccountOrRoot(unknown));
}

TEST_F(RealProcesses, EndedChildNotYetCollectedIsNoLongerListed) {
    const QString path =
        zuna::test::installStandin(m_dir.path(), QStringLiteral("Sollevant.exe"), {});
    RunningProgram& child = start(path);
    const qint64 pid = child.pid();
    // Wait until it has ended without collecting it: it stays a zombie.
    const QString statPath = QStringLiteral("/proc/%1/stat").arg(pid);
    bool zombie = false;
    // Up to 1000 rounds of 10 ms, 10 s. Reading stat does not collect the child, so its folder
    // stays in /proc and opening the file keeps working until waitForEnd is called.
    for (int i = 0; i < 1000 && !zombie; ++i) {
        QFile stat(statPath);
        ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
        const QByteArray text = stat.readAll();
        // The state is the single character after the closing bracket and a blank, hence the 2;
        // the last bracket is sought because the name may contain others.
        zombie = text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
        if (!zombie)
            QThread::msleep(10);
    }
    ASSERT_TRUE(zombie);
    // A zombie still has a folder with a readable stat, so it must be left out by its state and
    // not by a failed reading.
    EXPECT_FALSE(ProcessTable().process(pid).has_value());
    for (const ProcessInfo& entry : ProcessTable().snapshot())
        EXPECT_NE(entry.pid, pid);
    // Now the child is collected and its folder goes away; the last check covers a process that no
    // longer exists at all.
    ASSERT_TRUE(child.waitForEnd(5000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_FALSE(ProcessTable().process(pid).has_value());
}

TEST_F(RealProcesses, SnapshotWhileProcessesComeAndGo) {
    // Short-lived children end during the reading; every entry read must be whole.
    const QString path = zuna::test::installStandin(m_dir.path(), QStringLiteral("brief"), {});
    for (int round = 0; round < 20; ++round) {
        // Five children a round over twenty rounds make it likely that some end while the snapshot
        // is being read. The checks run over the other processes of the machine as well.
        std::vector<RunningProgram> brief(5);
        for (auto& program : brief)
            ASSERT_TRUE(program.start(path, {}, QString()));
        for (const ProcessInfo& entry : ProcessTable().snapshot()) {
            EXPECT_FALSE(entry.name.isEmpty()) << entry.pid;
            EXPECT_NE(entry.state, QLatin1Char('Z'));
        }
        // Collects the children of this round, so zombies do not pile up from one round to the
        // next.
        for (auto& program : brief)
            ASSERT_TRUE(program.waitForEnd(5000));
    }
}

TEST(TerminateProcess, SignalsOnlyExistingProcesses) {
    // kill() gives these numbers a wider meaning: 0 signals the caller's own process group and -1
    // nearly every process the caller may signal. They have to be refused before the call, or the
    // test run itself would be hit.
    EXPECT_FALSE(zuna::platform::terminateProcess(0, false));
    EXPECT_FALSE(zuna::platform::terminateProcess(-1, true));
    QTemporaryDir dir;
    const QString path = zuna::test::installStandin(dir.path(), QStringLiteral("victim"),
                                                    QStringLiteral("sleep_ms=20000\n"));
    RunningProgram child;
    ASSERT_TRUE(child.start(path, {}, QString()));
    EXPECT_TRUE(zuna::platform::terminateProcess(child.pid(), false));
    ASSERT_TRUE(child.waitForEnd(5000));
    // A program ended by a signal has no exit status of its own, and -1 reports that.
    EXPECT_EQ(child.exitCode(), -1);
    // Collected: no such process any more.
    EXPECT_FALSE(zuna::platform::terminateProcess(child.pid(), true));
}

} // namespace

TEST(ProcessTableSelection, OnlyTheProcessesOfTheNameAskedFor) {
    const ProcessTable table(procFixture());
    const QList<ProcessInfo> all = table.snapshot();
    const auto looks = table.firstLooks();
    ASSERT_TRUE(looks.has_value());
    // The eight processes of the snapshot plus 500, 600, 700 and 800: the first look only notes
    // the folders, and whether an entry can be read is settled later.
    EXPECT_EQ(looks->size(), 12); // every numeric folder, whether it can be read or not
    // Names match in full and in any letter case. Neither the cut comm "NettoieVostrel." nor the
    // interpreter "dash" finds the script, and "python3" does not find a program whose file is
    // python3.11.
    const struct {
        const char* name;
        QList<qint64> pids;
    } cases[] = {
        {"Kapstel.Exe", {100}},
        {"KAPSTEL.EXE", {100}},
        // A script named by its file, its comm cut at 15 characters, its program the shell.
        {"nettoievostrel.exe", {300}},
        {"NettoieVostrel.", {}},
        {"dash", {}},
        // Another user's program, whose link cannot be read.
        {"DraveBatchServer.exe", {400}},
        {"python3.11", {320}},
        {"python3", {}},
        {"a (b) c) d", {150}},
        {"symcc", {310}},
        {"kthreadd", {2}},
        {"quildane.exe", {450}},
        {"absent.exe", {}},
    };
    // One walk for every name of the table at once.
    QStringList names;
    for (const auto& c : cases)
        names.append(QString::fromUtf8(c.name));
    // The names contain Kapstel.Exe in two spellings, so the walk is also given a duplicate and
    // must still report process 100 once.
    const auto walk = table.watched(names);
    ASSERT_TRUE(walk.has_value());
    EXPECT_EQ(walk->lookedAt(), 12);
    ASSERT_TRUE(walk->uptimeSeconds().has_value());
    // Comes from the captured folder, so the walk's times are measured against the same moment as
    // its processes and not against the host's clock.
    EXPECT_DOUBLE_EQ(*walk->uptimeSeconds(), 35000.25);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zuna::platform::ProcessSelection selection;
        selection.name = QString::fromUtf8(c.name);
        const auto selected = table.snapshot(selection);
        ASSERT_TRUE(selected.has_value());
        QList<qint64> pids;
        for (const ProcessInfo& info : *selected)
            pids.append(info.pid);
        EXPECT_EQ(pids, c.pids);
        // The same from first looks taken once for many look-ups.
        selection.firstLooks = &*looks;
        QList<qint64> fromLooks;
        const auto fromLooksProcesses = table.snapshot(selection);
        ASSERT_TRUE(fromLooksProcesses.has_value());
        for (const ProcessInfo& info : *fromLooksProcesses)
            fromLooks.append(info.pid);
        EXPECT_EQ(fromLooks, c.pids);
        // The same from the walk, by the name in any letter case.
        EXPECT_TRUE(walk->watches(selection.name.toLower()));
        QList<qint64> walked;
        for (const ProcessInfo& info : walk->named(selection.name.toUpper()))
            walked.append(info.pid);
        EXPECT_EQ(walked, c.pids);
        for (const qint64 pid : c.pids) {
            const ProcessInfo* found = walk->find(pid);
            ASSERT_NE(found, nullptr) << pid;
            EXPECT_EQ(found->pid, pid);
        }
        // The same processes, read the same, as a look at every process gives.
        for (const ProcessInfo& info : walk->named(selection.name)) {
            // The full snapshot serves as the reference: narrowing by name may save reading, but
            // it must not change what is read of a process that matches.
            const auto full = std::find_if(all.begin(), all.end(),
                                           [&](const ProcessInfo& p) { return p.pid == info.pid; });
            ASSERT_NE(full, all.end());
            EXPECT_EQ(info.name, full->name);
            EXPECT_EQ(info.executablePath, full->executablePath);
            EXPECT_EQ(info.commandLine, full->commandLine);
            EXPECT_EQ(info.workingSetSize, full->workingSetSize);
            EXPECT_EQ(info.userTime100ns, full->userTime100ns);
            EXPECT_EQ(info.writeOperationCount, full->writeOperationCount);
            EXPECT_EQ(info.handleCount, full->handleCount);
        }
        for (const ProcessInfo& info : *selected) {
            const auto full = std::find_if(all.begin(), all.end(),
                                           [&](const ProcessInfo& p) { return p.pid == info.pid; });
            ASSERT_NE(full, all.end());
            EXPECT_EQ(info.name, full->name);
            EXPECT_EQ(info.commandLine, full->commandLine);
            EXPECT_EQ(info.workingSetSize, full->workingSetSize);
            EXPECT_EQ(info.handleCount, full->handleCount);
        }
    }
    // No name: every process.
    EXPECT_EQ(table.snapshot(zuna::platform::ProcessSelection{})->size(), all.size());
    // The walk read the processes of its names and no other.
    EXPECT_FALSE(walk->watches(QStringLiteral("bash")));
    QList<qint64> expected;
    for (const auto& c : cases)
        expected += c.pids;
    // unique() removes only neighbours that are equal, so the list is sorted first. Process 100
    // stands in it twice, from the two spellings of its name.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    QList<qint64> read;
    for (const ProcessInfo& info : walk->processes())
        read.append(info.pid);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(walk->find(500), nullptr);
    // No name: nothing is read.
    const auto nothing = table.watched({});
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->processes().isEmpty());
}

// A process table of many processes, few of them of the names looked for, some whose name the
// first look cannot settle: what the walk opens of each, counted by the kernel.
TEST(ProcessTableWalk, ReadsOnlyTheProcessesThatMayBearANameEachFileOnce) {
    QTemporaryDir dir;
    zuna::test::FakeProcesses proc(dir.path());
    const QStringList watched = {QStringLiteral("Kapstel.exe"), QStringLiteral("postgres"),
                                 QStringLiteral("NettoieVostrel.exe"),
                                 QStringLiteral("absent.exe")};
    // Three outcomes are covered: processes that bear a watched name and are read in full, one
    // that the first look cannot rule out and the command line does (106), and those ruled out at
    // once (107, 108).
    const struct {
        qint64 pid;
        const char* comm;
        const char* program;
        QStringList arguments;
        const char* name; // the watched name it bears, or null
        // A comm of 15 characters may have been cut, so "NettoieVostrel." could belong to
        // NettoieVostrel.exe and 106 needs a closer look, which finds ".old". "postgresql-wal" has
        // 14 characters and is therefore whole: it only begins like postgres and can be dropped.
        bool lookLetsThrough;
    } processes[] = {
        {101,
         "Kapstel.exe",
         "/opt/vostrel/Kapstel.exe",
         {QStringLiteral("Kapstel.exe")},
         "Kapstel.exe",
         true},
        // Renamed (or started under a link's name): its program file names it.
        {102, "kap", "/opt/vostrel/Kapstel.exe", {QStringLiteral("kap")}, "Kapstel.exe", true},
        {103,
         "postgres",
         "/usr/lib/postgresql/15/bin/postgres",
         {QStringLiteral("postgres")},
         "postgres",
         true},
        {104,
         "postgres",
         "/usr/lib/postgresql/15/bin/postgres",
         {QStringLiteral("postgres: checkpointer")},
         "postgres",
         true},
        // A script, its comm cut at 15 characters: its command line says which it is.
        {105,
         "NettoieVostrel.",
         "/usr/bin/dash",
         {QStringLiteral("/bin/sh"), QStringLiteral("/opt/vostrel/NettoieVostrel.exe")},
         "NettoieVostrel.exe",
         true},
        {106,
         "NettoieVostrel.",
         "/usr/bin/dash",
         {QStringLiteral("/bin/sh"), QStringLiteral("/opt/vostrel/NettoieVostrel.old")},
         nullptr,
         true},
        {107, "bash", "/usr/bin/bash", {QStringLiteral("bash")}, nullptr, false},
        {108,
         "postgresql-wal",
         "/usr/bin/postgresql-wal",
         {QStringLiteral("postgresql-wal")},
         nullptr,
         false},
    };
    for (const auto& p : processes)
        proc.add(p.pid, QString::fromUtf8(p.comm), QString::fromUtf8(p.program), p.arguments);
    // Forty processes of no interest, which with the eight above make the 48 that the walk must
    // look at.
    for (qint64 pid = 200; pid < 240; ++pid)
        proc.add(pid, QStringLiteral("sleep"), QStringLiteral("/usr/bin/sleep"),
                 {QStringLiteral("sleep"), QStringLiteral("600")});

    // Set up after the folders are filled and before the walk, so that writing the fixture files
    // is not counted among the opens.
    zuna::test::FileOpens opens(proc.folders());
    ASSERT_TRUE(opens.ok());
    const auto walk = ProcessTable(proc.root()).watched(watched);
    ASSERT_TRUE(walk.has_value());
    // Taken straight after the walk, before anything else touches the folder. ok() is asked again
    // afterwards, so the counts are not judged if the watch failed in the meantime.
    const QHash<QString, int> seen = opens.take();
    ASSERT_TRUE(opens.ok());

    EXPECT_EQ(walk->lookedAt(), 48);
    QList<qint64> kept;
    for (const ProcessInfo& info : walk->processes())
        kept.append(info.pid);
    EXPECT_EQ(kept, (QList<qint64>{101, 102, 103, 104, 105}));
    EXPECT_EQ(walk->named(QStringLiteral("KAPSTEL.EXE")).size(), 2);
    EXPECT_EQ(walk->named(QStringLiteral("postgres")).size(), 2);
    EXPECT_EQ(walk->named(QStringLiteral("nettoievostrel.exe")).size(), 1);
    EXPECT_TRUE(walk->named(QStringLiteral("absent.exe")).isEmpty());
    const ProcessInfo* kapstel = walk->find(102);
    ASSERT_NE(kapstel, nullptr);
    // Process 102 shows "kap" both as comm and as its first argument, so only its program link can
    // have led to this name.
    EXPECT_EQ(kapstel->executablePath, QStringLiteral("/opt/vostrel/Kapstel.exe"));
    EXPECT_EQ(kapstel->workingSetSize, quint64(zuna::test::FakeProcesses::kResidentKb) * 1024);
    EXPECT_EQ(kapstel->writeOperationCount, 42U);
    EXPECT_EQ(kapstel->handleCount, 3U);
    ASSERT_TRUE(walk->uptimeSeconds().has_value());
    EXPECT_DOUBLE_EQ(*walk->uptimeSeconds(), zuna::test::FakeProcesses::kUptime);

    // The uptime once; nothing opened twice.
    EXPECT_EQ(seen.value(proc.root() + QStringLiteral("/uptime")), 1);
    for (auto it = seen.begin(); it != seen.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    // Lists the files opened in one process folder. The slash after the number keeps a longer
    // number with the same beginning from matching, and the names are sorted because a QHash has
    // no fixed order.
    const auto opened = [&](qint64 pid) {
        const QString folder = proc.root() + QLatin1Char('/') + QString::number(pid);
        QStringList files;
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            if (it.key().startsWith(folder + QLatin1Char('/')))
                files.append(it.key().mid(folder.size() + 1));
        }
        files.sort();
        return files;
    };
    // The program link is not in the list: its target is read without opening it, so it does not
    // show among the opens although the walk uses it.
    const QStringList inFull = {QStringLiteral("cmdline"), QStringLiteral("comm"),
                                QStringLiteral("fd"),      QStringLiteral("io"),
                                QStringLiteral("stat"),    QStringLiteral("status")};
    for (const auto& p : processes) {
        SCOPED_TRACE(p.pid);
        if (p.name)
            EXPECT_EQ(opened(p.pid), inFull);
        else if (p.lookLetsThrough)
            EXPECT_TRUE(opened(p.pid).contains(QStringLiteral("cmdline")));
        else
            EXPECT_EQ(opened(p.pid), QStringList{QStringLiteral("comm")});
    }
    // A process of another name: its comm, nothing else.
    for (qint64 pid = 200; pid < 240; ++pid)
        EXPECT_EQ(opened(pid), QStringList{QStringLiteral("comm")}) << pid;
}

TEST(ProcessTableSelection, CostlyPartsOnlyWhenAskedFor) {
    const ProcessTable table(procFixture());
    zuna::platform::ProcessSelection selection;
    selection.name = QStringLiteral("Kapstel.Exe");
    selection.writeCount = false;
    selection.handleCount = false;
    // Switched off, the two counts read as zero just as unreadable ones do, so a caller must
    // remember what it asked for. The cheap fields are filled either way.
    const auto light = table.process(100, selection);
    ASSERT_TRUE(light.has_value());
    EXPECT_EQ(light->writeOperationCount, 0U);
    EXPECT_EQ(light->handleCount, 0U);
    EXPECT_EQ(light->workingSetSize, 20000ULL * 1024);
    selection.writeCount = true;
    selection.handleCount = true;
    const auto full = table.process(100, selection);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->writeOperationCount, 42U);
    EXPECT_EQ(full->handleCount, 3U);
    // A process of another name is not the one asked for.
    selection.name = QStringLiteral("quildane.exe");
    EXPECT_FALSE(table.process(100, selection).has_value());
}

TEST(ProcessTableSelection, AFolderThatCannotBeListedIsNoEmptyTable) {
    const ProcessTable table(QStringLiteral("/nonexistent/proc"));
    EXPECT_FALSE(table.snapshot(zuna::platform::ProcessSelection{}).has_value());
    EXPECT_FALSE(table.firstLooks().has_value());
    // The plain snapshot returns a list without an optional around it, so here a failure looks the
    // same as an empty table; callers who need the difference pass a selection.
    EXPECT_TRUE(table.snapshot().isEmpty());
    // This folder can be listed and holds no process, so the answer has a value and that value is
    // empty.
    QTemporaryDir empty;
    const auto none = ProcessTable(empty.path()).snapshot(zuna::platform::ProcessSelection{});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(RealProcesses, FirstLooksSeeTheProcessesOfTheirMoment) {
    // The test's own process number sets the name apart from those of other runs. With up to seven
    // digits it has at most 14 characters, so comm shows it uncut and settled() can match it.
    const QString name = QStringLiteral("zlooks-%1").arg(::getpid());
    const QString path =
        zuna::test::installStandin(m_dir.path(), name, QStringLiteral("sleep_ms=60000\n"));
    RunningProgram before;
    ASSERT_TRUE(before.start(path, {}, QString()));
    // Waits before the looks are taken: until exec is done the child still reads as a copy of this
    // program, and the looks would record the wrong name.
    ASSERT_TRUE(settled(before.pid(), name).has_value());
    const ProcessTable table;
    const auto looks = table.firstLooks();
    ASSERT_TRUE(looks.has_value());
    RunningProgram after;
    ASSERT_TRUE(after.start(path, {}, QString()));
    // The second child must bear its name too, or its absence from the looks would prove nothing.
    ASSERT_TRUE(settled(after.pid(), name).has_value());

    zuna::platform::ProcessSelection selection;
    selection.name = name.toUpper();
    QList<qint64> all;
    const auto everyone = table.snapshot(selection);
    ASSERT_TRUE(everyone.has_value());
    for (const ProcessInfo& info : *everyone)
        all.append(info.pid);
    EXPECT_EQ(all, (QList<qint64>{before.pid(), after.pid()}));
    // From the looks: only the one that ran then, and only while it still runs.
    selection.firstLooks = &*looks;
    QList<qint64> seen;
    const auto thoseLookedAt = table.snapshot(selection);
    ASSERT_TRUE(thoseLookedAt.has_value());
    for (const ProcessInfo& info : *thoseLookedAt)
        seen.append(info.pid);
    EXPECT_EQ(seen, QList<qint64>{before.pid()});
    // The looks still list this process, but it is read anew at each snapshot. Once it has ended
    // and been collected there is nothing to read, so it drops out, while the later child stays
    // unknown to the looks.
    before.terminate(true);
    ASSERT_TRUE(before.waitForEnd(10000));
    EXPECT_TRUE(table.snapshot(selection)->isEmpty());
    after.terminate(true);
    after.waitForEnd(10000);
}

// The program runner against real child processes: argument splitting, working folder, exit
// statuses, start failures, termination, and the desktop opener.
#include "TestEnv.h"
#include "platform/ProgramRunner.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using zuna::platform::RunningProgram;
using zuna::platform::splitWindowsArguments;

namespace {

// One command line tail and the arguments it must split into. The lists are compared element by
// element, so an empty argument counts like any other.
struct SplitCase {
    const char* text;
    QStringList expected;
};

// GoogleTest finds this overload through the type's own namespace, so it has to stay beside
// SplitCase. The brackets make inputs of blanks only visible in the output.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class WindowsArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsArguments, SplitAsWindowsProgramsDo) {
    const SplitCase& c = GetParam();
    // The message is built only when the comparison fails. Joining with '|' then shows where the
    // wrong split put its boundaries.
    EXPECT_EQ(splitWindowsArguments(QString::fromUtf8(c.text)), c.expected)
        << c.text << " -> "
        << splitWindowsArguments(QString::fromUtf8(c.text)).join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WindowsArguments,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"   \t ", {}},
                      SplitCase{" /AUTO", {QStringLiteral("/AUTO")}},
                      SplitCase{" /AUTO /MV\"/srv/archives\"",
                                {QStringLiteral("/AUTO"), QStringLiteral("/MV/srv/archives")}},
                      SplitCase{"a  \"b c\"\td",
                                {QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d")}},
                      // Quotes in the middle of a word group without splitting it.
                      SplitCase{"/MV\"/srv/my archives\"/x",
                                {QStringLiteral("/MV/srv/my archives/x")}},
                      // An empty quoted argument stays an argument.
                      SplitCase{"a \"\" b", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
                      // Backslashes: literal unless before a quote; \" is a literal quote.
                      SplitCase{"C:\\dir\\x", {QStringLiteral("C:\\dir\\x")}},
                      SplitCase{"a\\\"b", {QStringLiteral("a\"b")}},
                      SplitCase{"\"a\\\\\" b", {QStringLiteral("a\\"), QStringLiteral("b")}},
                      SplitCase{"\"say \"\"hi\"\"\"", {QStringLiteral("say \"hi\"")}},
                      // An unclosed quote runs to the end.
                      SplitCase{"\"open ended", {QStringLiteral("open ended")}}));

class ProgramRunner : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without its
    // folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The behaviour is a text of key=value lines, such as "exit=5" or "sleep_ms=300". The returned
    // path serves twice: to start the program and later to look up its recorded calls.
    QString standin(const QString& name, const QString& behaviour = {}) {
        return zuna::test::installStandin(m_dir.path(), name, behaviour);
    }
    QTemporaryDir m_dir;
};

TEST_F(ProgramRunner, PassesArgumentsAndWorkingFolderUntouched) {
    const QString path = standin(QStringLiteral("quildane.exe"));
    const QString work = m_dir.filePath(QStringLiteral("work dir"));
    ASSERT_TRUE(QDir().mkpath(work));
    // The empty argument must arrive as an argument of its own. The last one is full of characters
    // a shell would expand or act on, so it arrives unchanged only if no shell handles it.
    const QStringList arguments{QStringLiteral("/AUTO"), QStringLiteral("two words"), QString(),
                                QStringLiteral("$HOME;`x`\"*")};
    RunningProgram program;
    ASSERT_TRUE(program.start(path, arguments, work));
    EXPECT_TRUE(program.isStarted());
    EXPECT_GT(program.pid(), 0);
    ASSERT_TRUE(program.waitForEnd(10000));
    EXPECT_EQ(program.exitCode(), 0);
    const auto calls = zuna::test::standinCalls(path);
    ASSERT_EQ(calls.size(), 1);
    // A recorded call starts with the child's working folder, followed by its arguments. The
    // folder is compared in canonical form because the temporary path may lead through a symbolic
    // link.
    EXPECT_EQ(calls[0], QStringList{QFileInfo(work).canonicalFilePath()} + arguments);
}

TEST_F(ProgramRunner, EmptyWorkingFolderKeepsOursAndRelativePathIsOurs) {
    const QString path = standin(QStringLiteral("tool"));
    // The current folder belongs to the whole process, so it is remembered here and put back for
    // the tests that follow.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    RunningProgram program;
    const QString sub = m_dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // "./tool" is found in our folder although the child starts in "sub".
    const bool started = program.start(QStringLiteral("./tool"), {}, sub);
    RunningProgram second;
    const bool secondStarted = second.start(QStringLiteral("./tool"), {}, QString());
    // Restored before the two start results are asserted, because a failed ASSERT returns from the
    // test at once and would leave the process in a folder about to be removed.
    QDir::setCurrent(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(secondStarted);
    ASSERT_TRUE(program.waitForEnd(10000));
    ASSERT_TRUE(second.waitForEnd(10000));
    const auto calls = zuna::test::standinCalls(path);
    ASSERT_EQ(calls.size(), 2);
    // Both children run at the same time and may record their calls in either order, so the two
    // folder lists are sorted before they are compared.
    QStringList folders{calls[0].value(0), calls[1].value(0)};
    folders.sort();
    QStringList expected{QFileInfo(m_dir.path()).canonicalFilePath(),
                         QFileInfo(sub).canonicalFilePath()};
    expected.sort();
    EXPECT_EQ(folders, expected);
}

struct ExitCase {
    int status;
    int expected;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "exit " << c.status;
}

// Uses WithParamInterface because ProgramRunner already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class ExitStatuses : public ProgramRunner, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatuses, ReadAsSignedEightBits) {
    const QString path =
        standin(QStringLiteral("exiter"), QStringLiteral("exit=%1\n").arg(GetParam().status));
    RunningProgram program;
    ASSERT_TRUE(program.start(path, {}, QString()));
    ASSERT_TRUE(program.waitForEnd(10000));
    EXPECT_EQ(program.exitCode(), GetParam().expected);
    // Once ended, it stays ended with the same code.
    EXPECT_TRUE(program.waitForEnd(0));
    EXPECT_EQ(program.exitCode(), GetParam().expected);
    // Once the child is collected its pid may belong to another process, so even a forced
    // termination has to be refused.
    EXPECT_FALSE(program.terminate(true));
}

// The system keeps the low eight bits of an exit status, which are read here as a signed number:
// -2 arrives as 254 and 254 - 256 gives -2 again, so ExitCase{-2, -2} and ExitCase{254, -2} agree.
// 127 is the largest value that stays positive.
INSTANTIATE_TEST_SUITE_P(Codes, ExitStatuses,
                         ::testing::Values(ExitCase{0, 0}, ExitCase{5, 5}, ExitCase{-2, -2},
                                           ExitCase{-11, -11}, ExitCase{127, 127},
                                           ExitCase{254, -2}));

TEST_F(ProgramRunner, TerminatedProgramReadsMinusOne) {
    const QString path = standin(QStringLiteral("sleeper"), QStringLiteral("sleep_ms=30000\n"));
    RunningProgram program;
    ASSERT_TRUE(program.start(path, {}, QString()));
    // The wait times out while the child still sleeps; false means "not ended yet" and leaves the
    // program running.
    EXPECT_FALSE(program.waitForEnd(50));
    EXPECT_TRUE(program.terminate(false));
    ASSERT_TRUE(program.waitForEnd(10000));
    // A child ended by a signal has no exit status of its own, so the runner reports -1.
    EXPECT_EQ(program.exitCode(), -1);
}

TEST_F(ProgramRunner, DeafProgramEndsOnlyByForce) {
    const QString path =
        standin(QStringLiteral("deaf"), QStringLiteral("sleep_ms=30000\nignore_term=1\n"));
    RunningProgram program;
    ASSERT_TRUE(program.start(path, {}, QString()));
    // Ask only once it ignores the request (SIGTERM is bit 15 of SigIgn).
    bool deaf = false;
    for (int i = 0; i < 1000 && !deaf; ++i) {
        QFile status(QStringLiteral("/proc/%1/status").arg(program.pid()));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                // The text after the seven characters of "SigIgn:" is a hexadecimal mask in which
                // signal n has bit n - 1. For SIGTERM, number 15, a mask of 4000 shifted right by
                // 14 leaves 1.
                if (line.startsWith("SigIgn:"))
                    deaf = (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1U;
            }
        }
        if (!deaf)
            QThread::msleep(5);
    }
    ASSERT_TRUE(deaf);
    // True says that the request was sent, not that the program obeyed it; the wait on the next
    // line shows that it still runs.
    EXPECT_TRUE(program.terminate(false));
    EXPECT_FALSE(program.waitForEnd(300));
    EXPECT_TRUE(program.terminate(true));
    ASSERT_TRUE(program.waitForEnd(10000));
    EXPECT_EQ(program.exitCode(), -1);
}

// The label does two jobs: it names the case in the output and selects the branch that prepares
// the failure. A label without a branch would leave a runnable tool in place, and the start would
// succeed.
struct FailureCase {
    const char* label;
    int expectedError;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class StartFailures : public ProgramRunner, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailures, ReportTheSystemError) {
    const QString which = QString::fromLatin1(GetParam().label);
    // Begins with a program that would start in our own folder. The branches below then spoil one
    // thing each, so the reported error has a single cause.
    QString program = standin(QStringLiteral("tool"));
    QString folder;
    if (which == QLatin1String("missing program"))
        program = m_dir.filePath(QStringLiteral("absent.exe"));
    else if (which == QLatin1String("empty program"))
        program = QStringLiteral("  ");
    else if (which == QLatin1String("not executable"))
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    else if (which == QLatin1String("missing working folder"))
        folder = m_dir.filePath(QStringLiteral("nowhere"));
    else if (which == QLatin1String("name not in PATH"))
        program = QStringLiteral("zuna-no-such-program-anywhere");
    RunningProgram running;
    EXPECT_FALSE(running.start(program, {}, folder));
    EXPECT_FALSE(running.isStarted());
    EXPECT_EQ(running.errorNumber(), GetParam().expectedError);
    EXPECT_FALSE(running.errorText().isEmpty());
    // A program that never started counts as ended, so a caller that waits for it returns at once
    // instead of hanging. Its exit code is -1 and there is nothing to terminate.
    EXPECT_TRUE(running.waitForEnd(0));
    EXPECT_EQ(running.exitCode(), -1);
    EXPECT_FALSE(running.terminate(true));
    // For "not executable" and "missing working folder" this is still the path of the installed
    // tool, so an empty list shows that it did not run.
    EXPECT_TRUE(zuna::test::standinCalls(program).isEmpty());
}

// ENOENT stands for a missing program as well as for a missing working folder, so the number alone
// does not tell the two apart. A name of blanks only is treated as a missing program.
INSTANTIATE_TEST_SUITE_P(Causes, StartFailures,
                         ::testing::Values(FailureCase{"missing program", ENOENT},
                                           FailureCase{"empty program", ENOENT},
                                           FailureCase{"not executable", EACCES},
                                           FailureCase{"missing working folder", ENOENT},
                                           FailureCase{"name not in PATH", ENOENT}));

TEST_F(ProgramRunner, ErrorOfAFailedStartIsClearedByTheNextStart) {
    // The same object is used for both starts: a failed start leaves it ready for another one, and
    // the old error number and text must not remain.
    RunningProgram program;
    EXPECT_FALSE(program.start(m_dir.filePath(QStringLiteral("absent")), {}, QString()));
    const QString path = standin(QStringLiteral("tool"));
    ASSERT_TRUE(program.start(path, {}, QString()));
    EXPECT_EQ(program.errorNumber(), 0);
    EXPECT_TRUE(program.errorText().isEmpty());
    ASSERT_TRUE(program.waitForEnd(10000));
}

TEST_F(ProgramRunner, LauncherDescriptorsDoNotReachTheChild) {
    // A descriptor opened without close-on-exec, as a library might leave one.
    const int fd = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams, which a child has in any case; only a higher
    // number can show a leak.
    ASSERT_GE(fd, 3);
    RunningProgram program;
    // The shell reports through its exit code what it finds: 7 if our descriptor is open in the
    // child, 8 if its standard input is not a character device, 0 if both are as they should be.
    // The descriptor stays open on our side until the child has ended.
    ASSERT_TRUE(program.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("test -e /proc/self/fd/%1 && exit 7; "
                                              "test -c /proc/self/fd/0 || exit 8; exit 0")
                                   .arg(fd)},
        QString()));
    ASSERT_TRUE(program.waitForEnd(10000));
    ::close(fd);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(ProgramRunner, DroppedProgramRunsOnAndIsCollected) {
    const QString path = standin(QStringLiteral("detached"), QStringLiteral("sleep_ms=300\n"));
    // Kept outside the block because the objects that know the pid are gone when the child is
    // looked for.
    qint64 pid = 0;
    {
        RunningProgram program;
        ASSERT_TRUE(program.start(path, {}, QString()));
        pid = program.pid();
        // Ownership passes to the new object, and the old one then reports nothing started. At the
        // end of the block both are destroyed while the child still sleeps its 300 ms.
        RunningProgram moved(std::move(program));
        EXPECT_FALSE(program.isStarted());
        EXPECT_EQ(moved.pid(), pid);
    }
    const QString procFolder = QStringLiteral("/proc/%1").arg(pid);
    EXPECT_TRUE(QFileInfo::exists(procFolder));
    // Ended and collected: the /proc entry goes (a zombie would keep it).
    for (int i = 0; i < 1000 && QFileInfo::exists(procFolder); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(QFileInfo::exists(procFolder));
    EXPECT_EQ(zuna::test::standinCalls(path).size(), 1);
}

TEST_F(ProgramRunner, ManyDroppedProgramsAreCollectedByOneThread) {
    // Linux lists each thread of the process as a folder under /proc/self/task, so counting the
    // folders counts the threads.
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };
    // The collector may already run from an earlier test: start from there.
    {
        RunningProgram warmUp;
        ASSERT_TRUE(warmUp.start(standin(QStringLiteral("warm"), QStringLiteral("sleep_ms=50\n")),
                                 {}, QString()));
    }
    const qsizetype before = threads();
    const QString path = standin(QStringLiteral("many"), QStringLiteral("sleep_ms=400\n"));
    QList<qint64> pids;
    // Each pass drops its object at the closing brace. The 400 ms sleep keeps the children alive
    // together, so one thread for each child would show in the count below.
    for (int i = 0; i < 20; ++i) {
        RunningProgram program;
        ASSERT_TRUE(program.start(path, {}, QString()));
        pids.append(program.pid());
    }
    // One collector for all of them, not one thread a child.
    EXPECT_LE(threads(), before + 1);
    for (qint64 pid : std::as_const(pids)) {
        const QString procFolder = QStringLiteral("/proc/%1").arg(pid);
        for (int i = 0; i < 1000 && QFileInfo::exists(procFolder); ++i)
            QThread::msleep(10);
        EXPECT_FALSE(QFileInfo::exists(procFolder)) << "child " << pid << " left a zombie";
    }
    EXPECT_EQ(zuna::test::standinCalls(path).size(), 20);
}

TEST_F(ProgramRunner, MoveAssignmentHandsTheChildOver) {
    const QString path = standin(QStringLiteral("exiter"), QStringLiteral("exit=3\n"));
    RunningProgram target;
    {
        RunningProgram source;
        ASSERT_TRUE(source.start(path, {}, QString()));
        // The source is destroyed right after this, and its destructor must leave the child alone:
        // the target still has to wait for it and read its code 3.
        target = std::move(source);
    }
    ASSERT_TRUE(target.waitForEnd(10000));
    EXPECT_EQ(target.exitCode(), 3);
}

// PATH belongs to the whole process. It is saved before each test and put back in TearDown, which
// runs even after a failed ASSERT in the test body.
class DesktopOpener : public ProgramRunner {
protected:
    void SetUp() override {
        // This override replaces the base version, so the check of the temporary folder happens
        // only if it is called here.
        ProgramRunner::SetUp();
        m_path = qgetenv("PATH");
    }
    void TearDown() override { qputenv("PATH", m_path); }
    QByteArray m_path;
};

TEST_F(DesktopOpener, RunsXdgOpenWithTheTargetAsOneArgument) {
    const QString opener = standin(QStringLiteral("xdg-open"));
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    const QString target = QStringLiteral("http://localhost:31415/sym admin?a=1&b=\"2\"");
    ASSERT_TRUE(zuna::platform::openWithDesktop(target));
    QList<QStringList> calls;
    // The opener hands back no program to wait for, so the test polls for the recorded call for
    // about ten seconds at most.
    for (int i = 0; i < 1000 && calls.isEmpty(); ++i) {
        QThread::msleep(10);
        calls = zuna::test::standinCalls(opener);
    }
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].mid(1), QStringList{target});
}

TEST_F(DesktopOpener, FalseWithoutXdgOpen) {
    qputenv("PATH", QFile::encodeName(m_dir.path()));
    EXPECT_FALSE(zuna::platform::openWithDesktop(QStringLiteral("/tmp")));
}

} // namespace

// Finding, starting and ending the product's programs by name, against real processes.
#include "TestEnv.h"
#include "control/ExeControler.h"
#include "platform/ProcessTable.h"
#include "platform/ProgramFiles.h"
#include "platform/ProgramRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <memory>
#include <vector>

using zuna::platform::RunningProgram;

namespace {

// True once the process ignores SIGTERM (bit 15 of SigIgn in its status).
bool ignoresTermination(qint64 pid) {
    // At most 1000 passes with 5 ms between them, so the wait gives up after a little over 5
    // seconds.
    for (int i = 0; i < 1000; ++i) {
        // The status is opened anew on each pass, because the kernel writes its content afresh for
        // each reading.
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                // The mask is hexadecimal and its lowest bit stands for signal 1, hence the shift
                // by SIGTERM - 1. With SIGTERM at 15, a mask of 0000000000004000 shifted by 14
                // gives 1. The 7 skips the label "SigIgn:".
                if (line.startsWith("SigIgn:") &&
                    ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1U))
                    return true;
            }
        }
        QThread::msleep(5);
    }
    return false;
}

// Owns each program started through run(), so a test can hold plain references to them until
// TearDown() ends them.
class ExeControler : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // A name no other test of the machine runs at the same time.
        m_tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    }
    void TearDown() override {
        for (auto& program : m_programs) {
            program->terminate(true);
            program->waitForEnd(5000);
        }
    }
    // The base has to contain %1: with the tag 1a2b3c4d, "Kapstel-%1.Exe" becomes
    // "Kapstel-1a2b3c4d.Exe".
    QString name(const QString& base) const { return base.arg(m_tag); }
    // Starts a copy of the stand-in and waits until the system lists it under its name.
    RunningProgram& run(const QString& path) {
        auto program = std::make_unique<RunningProgram>();
        EXPECT_TRUE(program->start(path, {}, QString()));
        const QString expected = QFileInfo(path).fileName();
        // A new process can briefly carry its parent's name until it has loaded its own program,
        // and a search by name would miss it. The wait lasts about 5 seconds at most, then goes on
        // without failing.
        for (int i = 0; i < 500; ++i) {
            const auto info = zuna::platform::ProcessTable().process(program->pid());
            if (info && info->name == expected)
                break;
            QThread::msleep(10);
        }
        // The vector holds pointers, so a later run() may move the pointers but not the programs:
        // references returned earlier stay valid.
        m_programs.push_back(std::move(program));
        return *m_programs.back();
    }
    QTemporaryDir m_dir;
    QString m_tag;
    std::vector<std::unique_ptr<RunningProgram>> m_programs;
};

TEST_F(ExeControler, IsExeRunningIgnoresLetterCase) {
    const QString upper = name(QStringLiteral("DRAVEBATCH-%1.EXE"));
    const QString lower = upper.toLower();
    EXPECT_FALSE(zuna::IsExeRunning(lower));
    const QString path =
        zuna::test::installStandin(m_dir.path(), upper, QStringLiteral("sleep_ms=20000\n"));
    RunningProgram& program = run(path);
    EXPECT_TRUE(zuna::IsExeRunning(lower));
    EXPECT_TRUE(zuna::IsExeRunning(upper));
    // The whole program path names it too.
    EXPECT_TRUE(zuna::IsExeRunning(QFileInfo(path).canonicalFilePath().toLower()));
    // The name short of its last letter must not match: a prefix is not enough.
    EXPECT_FALSE(zuna::IsExeRunning(lower.left(lower.size() - 1)));
    EXPECT_FALSE(zuna::IsExeRunning(QString()));
    program.terminate(true);
    ASSERT_TRUE(program.waitForEnd(5000));
    EXPECT_FALSE(zuna::IsExeRunning(lower));
}

TEST_F(ExeControler, KillExeEndsOnlyTheFirstOfTwo) {
    const QString exe = name(QStringLiteral("Kapstel-%1.Exe"));
    const QString path =
        zuna::test::installStandin(m_dir.path(), exe, QStringLiteral("sleep_ms=30000\n"));
    RunningProgram& a = run(path);
    RunningProgram& b = run(path);
    // The two copies share one name, so the process id tells them apart; the lower one is expected
    // to be found first.
    RunningProgram& first = a.pid() < b.pid() ? a : b;
    RunningProgram& second = a.pid() < b.pid() ? b : a;

    EXPECT_TRUE(zuna::KillExe(exe.toUpper()));
    ASSERT_TRUE(first.waitForEnd(5000));
    // A program ended by a signal has no exit code of its own and is reported as -1.
    EXPECT_EQ(first.exitCode(), -1);
    // A false answer after 200 ms means that the second copy is still running.
    EXPECT_FALSE(second.waitForEnd(200));
    EXPECT_TRUE(zuna::IsExeRunning(exe));

    EXPECT_TRUE(zuna::KillExe(exe));
    ASSERT_TRUE(second.waitForEnd(5000));
    EXPECT_FALSE(zuna::KillExe(exe));
}

TEST_F(ExeControler, KillExeEndsADeafProgramByForce) {
    const QString exe = name(QStringLiteral("deaf-%1"));
    const QString path = zuna::test::installStandin(
        m_dir.path(), exe, QStringLiteral("sleep_ms=30000\nignore_term=1\n"));
    RunningProgram& program = run(path);
    // Without this wait the signal could arrive before the program has begun to ignore it. It
    // would then end at the first request, and the test would pass without reaching the forced
    // kill.
    ASSERT_TRUE(ignoresTermination(program.pid()));
    EXPECT_TRUE(zuna::KillExe(exe, 300));
    ASSERT_TRUE(program.waitForEnd(5000));
    EXPECT_EQ(program.exitCode(), -1);
}

TEST_F(ExeControler, KillExeWithoutSuchProgram) {
    EXPECT_FALSE(zuna::KillExe(name(QStringLiteral("absent-%1.exe"))));
    EXPECT_FALSE(zuna::KillExe(QString()));
}

TEST_F(ExeControler, StartExeRunsTheNamedProgramOfTheFolder) {
    const QString exe = name(QStringLiteral("Sollevant-%1.exe"));
    const QString path = zuna::test::installStandin(m_dir.path(), exe);
    EXPECT_TRUE(zuna::StartExe(exe.toUpper(), QStringLiteral("/AUTO \"two words\""), m_dir.path()));
    QList<QStringList> calls;
    for (int i = 0; i < 500 && calls.isEmpty(); ++i) {
        QThread::msleep(10);
        calls = zuna::test::standinCalls(path);
    }
    ASSERT_EQ(calls.size(), 1);
    // No working folder of its own: it starts in ours.
    EXPECT_EQ(calls[0], (QStringList{QDir::currentPath(), QStringLiteral("/AUTO"),
                                     QStringLiteral("two words")}));
    EXPECT_FALSE(zuna::StartExe(name(QStringLiteral("absent-%1.exe")), QString(), m_dir.path()));
}

TEST_F(ExeControler, StartExeDefaultsToTheLauncherFolder) {
    const QString exe = name(QStringLiteral("batch-%1"));
    // This folder is the real one of the test executable, not a temporary one, so the files put
    // there have to be removed by hand.
    const QString path = zuna::test::installStandin(zuna::platform::executableFolder(), exe);
    // The result is kept and checked only after the clean-up, so a failed start cannot leave files
    // behind. It also spares the polling loop when nothing was started.
    const bool started = zuna::StartExe(exe, QString());
    QList<QStringList> calls;
    for (int i = 0; started && i < 500 && calls.isEmpty(); ++i) {
        QThread::msleep(10);
        calls = zuna::test::standinCalls(path);
    }
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".calls"));
    EXPECT_TRUE(started);
    EXPECT_EQ(calls.size(), 1);
}

} // namespace

TEST(ExeControlerSeam, FindsProgramsInTheProcessTableItIsGiven) {
    // A captured /proc: the jobs' tests run the same functions on fixtures.
    const zuna::platform::ProcessTable fixture(zuna::test::fixturesDir() + QStringLiteral("/proc"));
    // Vostrel.exe is expected to be absent although NettoieVostrel.exe runs, so the end of a name
    // does not match either. A full path finds its program, and an empty name finds none.
    const struct {
        const char* name;
        bool running;
    } cases[] = {{"Kapstel.Exe", true},
                 {"kapstel.exe", true},
                 {"QUILDANE.EXE", true},
                 {"NettoieVostrel.exe", true},
                 {"Vostrel.exe", false},
                 {"dravebatch.exe", false},
                 {"/opt/vostrel/Kapstel.Exe", true},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(zuna::IsExeRunning(QString::fromLatin1(c.name), fixture), c.running) << c.name;
}

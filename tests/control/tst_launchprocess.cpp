// Running the product's tools and waiting for them, against real processes.
#include "TestEnv.h"
#include "common/Clock.h"
#include "control/LaunchProcess.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>

using zuna::platform::RunningProgram;

namespace {

struct DirCase {
    const char* path;
    const char* folder;
};

void PrintTo(const DirCase& c, std::ostream* os) {
    *os << '[' << c.path << ']';
}

class LaunchDirOf : public ::testing::TestWithParam<DirCase> {};

TEST_P(LaunchDirOf, FolderWithTrailingSlash) {
    EXPECT_EQ(zuna::LaunchDirOf(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().folder));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LaunchDirOf,
    ::testing::Values(DirCase{"/opt/vostrel/NettoieVostrel.exe", "/opt/vostrel/"},
                      DirCase{"\"/opt/my tools/Kapstel.Exe\"", "/opt/my tools/"},
                      DirCase{"/Kapstel.Exe", "/"}, DirCase{"/opt/vostrel/", "/opt/vostrel/"},
                      DirCase{"Kapstel.Exe", ""}, DirCase{"\"Kapstel.Exe\"", ""}, DirCase{"", ""}));

class LaunchProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Returns the full path of the installed program. With sub given, it goes into that subfolder,
    // which is created if needed; otherwise it goes straight into the temporary folder.
    QString standin(const QString& name, const QString& behaviour = {},
                    const QString& sub = QString()) {
        const QString folder = sub.isEmpty() ? m_dir.path() : m_dir.filePath(sub);
        QDir().mkpath(folder);
        return zuna::test::installStandin(folder, name, behaviour);
    }
    // The working folder a process reports has its symbolic links resolved, so the expected folder
    // must be resolved too before the two are compared.
    static QString canonical(const QString& folder) {
        return QFileInfo(folder).canonicalFilePath();
    }
    QTemporaryDir m_dir;
};

TEST_F(LaunchProcess, QuotedPathWithoutWorkingFolderRunsInItsOwnFolder) {
    const QString path = standin(QStringLiteral("Kapstel.Exe"), {}, QStringLiteral("my tools"));
    // A folder made only of spaces must count as not given, just like the empty one.
    for (const QString& folder : {QString(), QStringLiteral("   ")}) {
        RunningProgram program =
            zuna::ShellLaunch(QLatin1Char('"') + path + QLatin1Char('"'), QString(), true, folder);
        ASSERT_TRUE(program.isStarted()) << program.errorText().toStdString();
        EXPECT_EQ(zuna::WaitProcessEnd(program, true, 50), 0);
    }
    const auto calls = zuna::test::standinCalls(path);
    ASSERT_EQ(calls.size(), 2);
    for (const QStringList& call : calls)
        EXPECT_EQ(call, QStringList{canonical(m_dir.filePath(QStringLiteral("my tools")))});
}

TEST_F(LaunchProcess, GivenWorkingFolderIsUsed) {
    const QString path = standin(QStringLiteral("tool"));
    // This folder differs from the program's own, so the recorded call shows which of the two was
    // used.
    const QString work = m_dir.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    RunningProgram program = zuna::ShellLaunch(path, QStringLiteral("x"), false, work);
    ASSERT_TRUE(program.isStarted());
    EXPECT_EQ(zuna::WaitProcessEnd(program, true, 50), 0);
    ASSERT_EQ(zuna::test::standinCalls(path).size(), 1);
    EXPECT_EQ(zuna::test::standinCalls(path)[0],
              (QStringList{canonical(work), QStringLiteral("x")}));
}

TEST_F(LaunchProcess, ArgumentsArriveSplitAsOnWindows) {
    const QString path = standin(QStringLiteral("NettoieVostrel.exe"));
    struct Case {
        QString text;
        QStringList arguments;
    };
    // Quotes may open in the middle of an argument: /MV"/srv/my archives" stays one argument,
    // loses its quotes and keeps its space. Leading or lone spaces produce no empty arguments.
    const Case cases[] = {
        {QStringLiteral("/AUTO"), {QStringLiteral("/AUTO")}},
        {QStringLiteral(" /AUTO"), {QStringLiteral("/AUTO")}},
        {QStringLiteral("/AUTO /MV\"/srv/my archives\""),
         {QStringLiteral("/AUTO"), QStringLiteral("/MV/srv/my archives")}},
        {QString(), {}},
        {QStringLiteral("  "), {}},
    };
    QString result;
    for (const Case& c : cases)
        EXPECT_EQ(zuna::ExecAndWait(result, path, c.text, false, QString(), true, 20), 0);
    // Each launch was waited for before the next began, so call number i belongs to case number i.
    const auto calls = zuna::test::standinCalls(path);
    ASSERT_EQ(calls.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(calls[static_cast<qsizetype>(i)].mid(1), cases[i].arguments) << i;
}

TEST_F(LaunchProcess, ExecAndWaitReturnsTheCodeAndItsText) {
    for (int code : {0, 5, -2}) {
        const QString path =
            standin(QStringLiteral("exit%1").arg(code), QStringLiteral("exit=%1\n").arg(code));
        // Filled beforehand to show that the old text is replaced, not kept or added to.
        QString result = QStringLiteral("stale");
        EXPECT_EQ(zuna::ExecAndWait(result, path, QString(), false, QString(), false, 20), code);
        EXPECT_EQ(result, QStringLiteral("Retour du process : \"%1\"").arg(code));
    }
}

TEST_F(LaunchProcess, FailedStartGivesMinusOneAndTheSystemMessage) {
    const QString missing = m_dir.filePath(QStringLiteral("absent.exe"));
    // Built from the system's own message, so the comparison holds in whatever language the
    // machine uses.
    const QString expected = QStringLiteral("Code : \"%1\" - Libelle : \"%2\"")
                                 .arg(ENOENT)
                                 .arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
    QString result;
    EXPECT_EQ(
        zuna::ExecAndWait(result, missing, QStringLiteral("/AUTO"), false, QString(), false, 20),
        -1);
    EXPECT_EQ(result, expected);
    result.clear();
    EXPECT_EQ(zuna::ExecAndWaitTimeout(result, missing, QString(), 10, false, QString(), false, 20),
              -1);
    EXPECT_EQ(result, expected);
    // An empty program name yields an object that was not started, and waiting on it returns -1 at
    // once instead of blocking.
    RunningProgram none = zuna::ShellLaunch(QString(), QString(), false, QString());
    EXPECT_FALSE(none.isStarted());
    EXPECT_EQ(zuna::WaitProcessEnd(none, false, 20), -1);
}

TEST_F(LaunchProcess, ProgramEndingInTheFirstSliceTurnsNoEvents) {
    const QString path = standin(QStringLiteral("quick"), QStringLiteral("exit=7\n"));
    bool eventHandled = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&eventHandled] { eventHandled = true; });
    // With a delay of 0 the timer is due immediately, so even one round of event handling would
    // set the flag.
    timer.start(0);
    // Far longer than the program needs: a wait that slept through the whole slice would fail the
    // elapsed-time check.
    constexpr int kSliceMs = 60000;
    QElapsedTimer elapsed;
    elapsed.start();
    QString result;
    EXPECT_EQ(zuna::ExecAndWait(result, path, QString(), false, QString(), false, kSliceMs), 7);
    // It came back as soon as the program ended, not at the end of the slice.
    EXPECT_LT(elapsed.elapsed(), kSliceMs);
    EXPECT_FALSE(eventHandled);
}

TEST_F(LaunchProcess, EventsTurnBetweenSlicesUnlessAskedNotTo) {
    // Sleeping 600 ms against slices of 20 ms gives about 30 gaps in which the 10 ms timer could
    // fire. The same program is run with and without events, so only the flag explains the
    // difference.
    const QString path = standin(QStringLiteral("slow"), QStringLiteral("sleep_ms=600\nexit=3\n"));
    for (const bool noMessages : {false, true}) {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);
        QString result;
        EXPECT_EQ(zuna::ExecAndWait(result, path, QString(), false, QString(), noMessages, 20), 3);
        if (noMessages)
            EXPECT_EQ(ticks, 0);
        else
            EXPECT_GT(ticks, 0);
    }
}

TEST_F(LaunchProcess, TimeoutEndsAProgramThatOutlivesItsLimit) {
    const QString path = standin(QStringLiteral("Kapstel.Exe"), QStringLiteral("sleep_ms=30000\n"));
    QString result;
    EXPECT_EQ(zuna::ExecAndWaitTimeout(result, path, QString(), 1, false, QString(), false, 50),
              -1);
    // A time-out is worded as an ordinary return of -1, unlike a failed start, which also returns
    // -1 but gives the system's message.
    EXPECT_EQ(result, QStringLiteral("Retour du process : \"-1\""));
}

TEST_F(LaunchProcess, TimeoutEndsADeafProgramByForce) {
    const QString path =
        standin(QStringLiteral("deaf"), QStringLiteral("sleep_ms=30000\nignore_term=1\n"));
    QString result;
    EXPECT_EQ(zuna::ExecAndWaitTimeout(result, path, QString(), 1, false, QString(), true, 50, 300),
              -1);
    // One recorded call proves that the program did start, so the -1 comes from the time limit and
    // not from a failed launch.
    EXPECT_EQ(zuna::test::standinCalls(path).size(), 1);
}

TEST_F(LaunchProcess, ProgramEndingWithinItsLimitKeepsItsCode) {
    const QString path =
        standin(QStringLiteral("brief"), QStringLiteral("sleep_ms=200\nexit=-5\n"));
    QString result;
    EXPECT_EQ(zuna::ExecAndWaitTimeout(result, path, QString(), 30, false, QString(), false, 20),
              -5);
    EXPECT_EQ(result, QStringLiteral("Retour du process : \"-5\""));
}

TEST_F(LaunchProcess, TimeLimitIsMeasuredOnTheLauncherClock) {
    // The program would sleep for 30 s; the clock jumps 61 s ahead while the loop turns.
    zuna::ManualClock manual(46000.5);
    // From here the launcher's clock stands still until advanceMs() moves it, however much real
    // time passes.
    zuna::ScopedClock scoped(manual);
    const QString path = standin(QStringLiteral("long"), QStringLiteral("sleep_ms=30000\n"));
    QTimer jump;
    jump.setSingleShot(true);
    QObject::connect(&jump, &QTimer::timeout, [&manual] { manual.advanceMs(61000); });
    // Qt timers follow real time, so this one still fires after 100 ms, provided that the wait
    // handles events. It moves the clock 61 seconds, past the limit of 60. Were the limit measured
    // in real time, the program would finish its 30-second sleep first and return its own code
    // instead of -1.
    jump.start(100);
    QString result;
    EXPECT_EQ(zuna::ExecAndWaitTimeout(result, path, QString(), 60, false, QString(), false, 20),
              -1);
}

} // namespace

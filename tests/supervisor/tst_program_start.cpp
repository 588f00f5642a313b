// The built program, run as real processes: one copy per session, clean stop on SIGTERM.
#include "LauncherProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using zuna::test::LauncherProcess;

namespace {

// Runs a second launcher to its end and returns its exit code, or -100 when it keeps running.
int runToEnd(LauncherProcess& launcher) {
    launcher.start();
    if (!launcher.process().waitForFinished(20000))
        return -100;
    EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
    return launcher.process().exitCode();
}

} // namespace

TEST(ProgramStart, SecondStartInTheSameSessionExitsAndTheFirstKeepsRunning) {
    QTemporaryDir dirA;
    QTemporaryDir dirB;
    QTemporaryDir session;
    LauncherProcess first(dirA.path());
    first.setRuntimeFolder(session.path());
    first.start();
    ASSERT_TRUE(first.waitUntilRunning());

    // Same folder, same file.
    LauncherProcess sameFile(dirA.path());
    sameFile.setRuntimeFolder(session.path());
    EXPECT_EQ(runToEnd(sameFile), 0);

    // Another folder, same file name (letter case of the name does not matter either).
    LauncherProcess otherFolder(dirB.path(), QStringLiteral("Launcher-ZUNA"));
    otherFolder.setRuntimeFolder(session.path());
    EXPECT_EQ(runToEnd(otherFolder), 0);

    EXPECT_EQ(first.process().state(), QProcess::Running);

    // Another file name is another program: it runs beside the first.
    LauncherProcess otherName(dirB.path(), QStringLiteral("launcher-zuna-2"));
    otherName.setRuntimeFolder(session.path());
    otherName.start();
    EXPECT_TRUE(otherName.waitUntilRunning());
    EXPECT_EQ(otherName.process().state(), QProcess::Running);

    // Another session runs its own launcher.
    QTemporaryDir otherSession;
    LauncherProcess elsewhere(dirB.path());
    elsewhere.setRuntimeFolder(otherSession.path());
    elsewhere.start();
    EXPECT_TRUE(elsewhere.waitUntilRunning());

    for (LauncherProcess* launcher : {&first, &otherName, &elsewhere}) {
        ASSERT_TRUE(launcher->terminate());
        EXPECT_EQ(launcher->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launcher->process().exitCode(), 0);
    }
}

TEST(ProgramStart, SigtermEndsTheLauncherCleanlyAndFreesTheName) {
    QTemporaryDir dir;
    LauncherProcess launcher(dir.path());
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());
    ASSERT_TRUE(launcher.terminate());
    EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.process().exitCode(), 0);

    // The name went with the process: the next start is a first instance again.
    LauncherProcess next(dir.path());
    next.start();
    EXPECT_TRUE(next.waitUntilRunning());
    EXPECT_TRUE(next.terminate());
    EXPECT_EQ(next.process().exitCode(), 0);
}

TEST(ProgramStart, ASettingsFileOpenToOthersIsNarrowedAndTheLogSaysSo) {
    QTemporaryDir dir;
    const QString ini = QDir(dir.path()).filePath(QStringLiteral("launcher-zuna.ini"));
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[LauncherZUNA]\ntmDB=60\n");
    }
    ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
    LauncherProcess launcher(dir.path());
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());
    ASSERT_TRUE(launcher.terminate());
    EXPECT_EQ(launcher.process().exitCode(), 0);

    EXPECT_EQ(QFile::permissions(ini) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    const QStringList logs =
        QDir(QDir(dir.path()).filePath(QStringLiteral("logs"))).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(QDir(dir.path()).filePath(QStringLiteral("logs/") + logs.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(
        QStringLiteral("Droits du fichier de paramètres restreints à son propriétaire")))
        << text.toStdString();
}

// "--help" says how the program is started and which folders it uses (here its own, which it can
// write), and starts nothing: no window, no engine, nothing written.
TEST(ProgramStart, HelpNamesTheFoldersInUseAndStartsNothing) {
    QTemporaryDir dir;
    LauncherProcess copy(dir.path());
    QProcess help;
    help.setProcessEnvironment(copy.environment());
    help.start(copy.executable(), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Usage : launcher-zuna [--help]")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("paramètres : ") +
                              dir.filePath(QStringLiteral("launcher-zuna.ini"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("envoi : ") + dir.path() + QLatin1Char('/')))
        << text.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("launcher-zuna")});
}

// Where the launcher keeps what it writes: beside the program when it can, else the account's
// XDG folders, made for the account alone. The program's folder is made unwritable with chattr
// +i, which holds for root as root's /opt holds for the store's account.
#include "platform/LauncherFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

using zuna::platform::chooseLauncherFolders;
using zuna::platform::LauncherFolders;
using zuna::platform::UserFolders;

namespace {

unsigned modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

class LauncherFoldersTest : public ::testing::Test {
protected:
    LauncherFoldersTest() {
        QDir().mkpath(programFolder());
        QFile program(programPath());
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
    }
    QString programFolder() const { return dir.filePath(QStringLiteral("opt/launcher-zuna")); }
    QString programPath() const { return programFolder() + QStringLiteral("/launcher-zuna"); }
    QString home() const { return dir.filePath(QStringLiteral("home/caisse")); }
    // The program's folder as root's /opt is for the store's account.
    void lockProgramFolder() {
        locked = std::make_unique<zuna::test::ImmutableFile>(programFolder());
        ASSERT_TRUE(locked->held()) << "chattr +i is needed on " << dir.path().toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<zuna::test::ImmutableFile> locked;
};

} // namespace

TEST_F(LauncherFoldersTest, BesideTheProgramWhenItsFolderCanBeWritten) {
    const LauncherFolders folders = chooseLauncherFolders(programPath(), {{}, {}, home()});
    EXPECT_TRUE(folders.besideProgram);
    EXPECT_EQ(folders.settingsFile, programFolder() + QStringLiteral("/launcher-zuna.ini"));
    EXPECT_EQ(folders.stateFolder, programFolder() + QLatin1Char('/'));
    EXPECT_TRUE(folders.problem.isEmpty());
    // Nothing made in the account's home.
    EXPECT_FALSE(QFileInfo::exists(home()));
}

TEST_F(LauncherFoldersTest, BesideTheProgramWhenItsFolderHoldsTheSettingsAlready) {
    QFile settings(programFolder() + QStringLiteral("/launcher-zuna.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.close();
    lockProgramFolder();
    const LauncherFolders folders = chooseLauncherFolders(programPath(), {{}, {}, home()});
    EXPECT_TRUE(folders.besideProgram);
    EXPECT_EQ(folders.settingsFile, settings.fileName());
    EXPECT_FALSE(QFileInfo::exists(home()));
}

// The installed program: the account's folders, by the XDG variables, else under its home; each
// folder the launcher makes is for the account alone.
TEST_F(LauncherFoldersTest, TheAccountsFoldersWhenTheProgramsCannotBeWritten) {
    lockProgramFolder();
    const QString config = dir.filePath(QStringLiteral("xdg/config"));
    const QString state = dir.filePath(QStringLiteral("xdg/state"));
    const struct {
        const char* label;
        UserFolders user;
        QString settingsFolder;
        QString stateFolder;
    } cases[] = {
        {"XDG variables",
         {config, state, home()},
         config + QStringLiteral("/launcher-zuna"),
         state + QStringLiteral("/launcher-zuna")},
        {"home only",
         {{}, {}, home()},
         home() + QStringLiteral("/.config/launcher-zuna"),
         home() + QStringLiteral("/.local/state/launcher-zuna")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const LauncherFolders folders = chooseLauncherFolders(programPath(), c.user);
        EXPECT_FALSE(folders.besideProgram);
        EXPECT_TRUE(folders.problem.isEmpty()) << folders.problem.toStdString();
        EXPECT_EQ(folders.settingsFile, c.settingsFolder + QStringLiteral("/launcher-zuna.ini"));
        EXPECT_EQ(folders.stateFolder, c.stateFolder + QLatin1Char('/'));
        for (const QString& folder : {c.settingsFolder, c.stateFolder}) {
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
            EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
        }
    }
    // The folders made above them are the account's alone too.
    EXPECT_EQ(modeOf(home() + QStringLiteral("/.local")), 0700u);
    EXPECT_EQ(modeOf(home() + QStringLiteral("/.config")), 0700u);
    // A folder that was there and too wide is narrowed to the account.
    const QString wide = dir.filePath(QStringLiteral("wide"));
    ASSERT_TRUE(QDir().mkpath(wide + QStringLiteral("/launcher-zuna")));
    ASSERT_TRUE(QFile::setPermissions(wide + QStringLiteral("/launcher-zuna"),
                                      QFileDevice::Permissions(0x7755)));
    chooseLauncherFolders(programPath(), {wide, state, home()});
    EXPECT_EQ(modeOf(wide + QStringLiteral("/launcher-zuna")), 0700u);
}

TEST_F(LauncherFoldersTest, AFolderThatCannotBeMadeIsSaidAndTheChoiceStands) {
    lockProgramFolder();
    // A file where the state folder should be.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const LauncherFolders folders = chooseLauncherFolders(
        programPath(), {dir.filePath(QStringLiteral("config")), blocked, home()});
    EXPECT_FALSE(folders.besideProgram);
    EXPECT_EQ(folders.stateFolder, blocked + QStringLiteral("/launcher-zuna/"));
    EXPECT_TRUE(folders.problem.contains(blocked)) << folders.problem.toStdString();
}

TEST(UserFolders, OnlyAbsoluteXdgFoldersCountAsTheXdgRuleSays) {
    zuna::test::ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    zuna::test::ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    zuna::test::ScopedEnv home("HOME", "/home/caisse/");
    const UserFolders user = UserFolders::fromEnvironment();
    EXPECT_TRUE(user.configHome.isEmpty());
    EXPECT_EQ(user.stateHome, QStringLiteral("/srv/state"));
    EXPECT_EQ(user.home, QStringLiteral("/home/caisse"));
}

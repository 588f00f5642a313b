// The start with the session: XDG autostart entries in a folder of the test's.
#include "TestEnv.h"

#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using zuna::platform::Autostart;
using zuna::test::readAll;

namespace {

const QString kName = QStringLiteral("Launch_Replication");

} // namespace

TEST(Autostart, EntryIsWrittenOnceAndRewrittenWhenTheProgramMoves) {
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("autostart"));
    Autostart autostart(folder);
    // Neither the entry nor its folder exists yet: exec answers with an empty string, and ensure
    // has to make the folder itself.
    EXPECT_TRUE(autostart.exec(kName).isEmpty());

    QString error;
    ASSERT_TRUE(autostart.ensure(kName, QStringLiteral("/opt/zuna/launcher-zuna"), &error))
        << error.toStdString();
    const QString path = autostart.entryPath(kName);
    EXPECT_EQ(path, folder + QStringLiteral("/Launch_Replication.desktop"));
    const QString written = QString::fromUtf8(readAll(path));
    EXPECT_TRUE(written.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The line break before each key ties the match to the start of a line, so a key that merely
    // ends in Exec would not pass.
    EXPECT_TRUE(written.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("\nExec=/opt/zuna/launcher-zuna\n")));
    EXPECT_EQ(autostart.exec(kName), QStringLiteral("/opt/zuna/launcher-zuna"));
    // Every session reads it.
    EXPECT_TRUE(QFileInfo(path).permissions().testFlag(QFile::ReadOther));

    // The same program: the file is left as it is (a line of the desktop's stays).
    {
        // The marker tells a kept file from a rewritten one; the inner block closes the file, so
        // the line is written out before ensure runs.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("X-Mark=kept\n");
    }
    ASSERT_TRUE(autostart.ensure(kName, QStringLiteral("/opt/zuna/launcher-zuna"), &error));
    EXPECT_TRUE(QString::fromUtf8(readAll(path)).contains(QStringLiteral("X-Mark=kept")));

    // The program moved: rewritten.
    ASSERT_TRUE(autostart.ensure(kName, QStringLiteral("/srv/zuna/launcher-zuna"), &error));
    EXPECT_EQ(autostart.exec(kName), QStringLiteral("/srv/zuna/launcher-zuna"));
    // The marker is gone: the file was written anew, not just its Exec line changed.
    EXPECT_FALSE(QString::fromUtf8(readAll(path)).contains(QStringLiteral("X-Mark")));
}

TEST(Autostart, PathsWithReservedCharactersAreQuoted) {
    // A space calls for quotes; a percent sign is doubled, since a single one starts a field code.
    // Before the dollar sign the file holds two backslashes: one escapes it inside the quotes, and
    // the entry format's string escaping doubles that one.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/zuna/launcher-zuna", "/opt/zuna/launcher-zuna"},
        {"/opt/Launcher ZUNA/launcher-zuna", "\"/opt/Launcher ZUNA/launcher-zuna\""},
        {"/opt/100%/launcher", "/opt/100%%/launcher"},
        {"/opt/a$b/l", "\"/opt/a\\\\$b/l\""},
    };
    QTemporaryDir dir;
    Autostart autostart(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Autostart::execValueFor(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec));
        QString error;
        ASSERT_TRUE(autostart.ensure(kName, QString::fromUtf8(c.program), &error));
        // exec gives the value as the file has it, quotes and escapes included, not the program's
        // path.
        EXPECT_EQ(autostart.exec(kName), QString::fromUtf8(c.exec));
    }
}

TEST(Autostart, FolderComesFromTheFirstConfigurationFolder) {
    // Empty for an unset variable as for an empty one; both end up unset. EXPECT does not leave
    // the test, so the restore is reached after a failed check too.
    const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", "/srv/xdg-a:/srv/xdg-b");
    EXPECT_EQ(Autostart::defaultFolder(), QStringLiteral("/srv/xdg-a/autostart"));
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(Autostart::defaultFolder(), QStringLiteral("/etc/xdg/autostart"));
    if (!saved.isEmpty())
        qputenv("XDG_CONFIG_DIRS", saved);
}

TEST(Autostart, AFolderThatCannotBeMadeFails) {
    QTemporaryDir dir;
    // A plain file where the parent folder should be: no folder can be made under it, even by
    // root, whom permissions alone would not stop.
    const QString blocker = QDir(dir.path()).filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Autostart autostart(blocker + QStringLiteral("/autostart"));
    QString error;
    EXPECT_FALSE(autostart.ensure(kName, QStringLiteral("/opt/zuna/launcher-zuna"), &error));
    EXPECT_FALSE(error.isEmpty());
}

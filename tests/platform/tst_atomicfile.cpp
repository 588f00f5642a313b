// The whole-file replacement: the new content under the old name, the mode asked for, and on a
// failure the old file untouched with the reason said.
#include "platform/AtomicFile.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace zuna;

namespace {

// The file's mode bits as the system has them.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

TEST(AtomicFile, TheContentIsReplacedWithTheModeAskedFor) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("launcher_zuna.prom"));
    const struct {
        QFileDevice::Permissions permissions;
        mode_t mode;
    } cases[] = {
        {platform::kOwnerOnly, 0600},
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
             QFileDevice::ReadOther,
         0644},
        // Narrowed again on the next replacement.
        {platform::kOwnerOnly, 0600},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        const QByteArray content = "round " + QByteArray::number(++round) + "\n";
        QString error;
        ASSERT_TRUE(platform::replaceFileAtomically(path, content, &error, c.permissions))
            << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(test::readAll(path), content);
        EXPECT_EQ(modeOf(path), c.mode);
        // Nothing left beside it.
        EXPECT_FALSE(QFileInfo::exists(platform::pendingReplacementOf(path)));
    }
    // The copy beside it does not end as the file does: a reader of "*.prom" never sees it.
    EXPECT_FALSE(platform::pendingReplacementOf(path).endsWith(QLatin1String(".prom")));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("default"))), mode_t(0));
    QString error;
    ASSERT_TRUE(
        platform::replaceFileAtomically(dir.filePath(QStringLiteral("default")), "x", &error));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("default"))), mode_t(0600));
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndSaysWhy) {
    QTemporaryDir dir;
    // A folder that does not exist: nothing can be written beside the file.
    QString error;
    EXPECT_FALSE(platform::replaceFileAtomically(
        dir.filePath(QStringLiteral("missing/launcher_zuna.prom")), "x", &error));
    EXPECT_FALSE(error.isEmpty());

    // The name is taken by a folder: the rename fails, the old content stays, no copy is left.
    const QString path = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(QDir(path).filePath(QStringLiteral("inside"))));
    error.clear();
    EXPECT_FALSE(platform::replaceFileAtomically(path, "new", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_FALSE(QFileInfo::exists(platform::pendingReplacementOf(path)));

    // A file that stays as it was when its replacement fails.
    const QString kept = dir.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(platform::replaceFileAtomically(kept, "old", &error));
    ASSERT_TRUE(QDir().mkdir(platform::pendingReplacementOf(kept)));
    error.clear();
    EXPECT_FALSE(platform::replaceFileAtomically(kept, "new", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(test::readAll(kept), QByteArray("old"));
}

// A file's identity (device and inode): the same file through any name, another file after a
// rename over it.
#include "platform/FileIdentity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using zuna::platform::fileIdentity;

namespace {

std::optional<zuna::platform::TFileIdentity> identityOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fileIdentity(file);
}

void create(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

} // namespace

TEST(FileIdentity, TellsFilesApartWhateverTheirNames) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.log"));
    const QString b = dir.filePath(QStringLiteral("b.log"));
    create(a, "first");
    create(b, "second");
    const auto first = identityOf(a);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->inode, 0u);
    EXPECT_EQ(identityOf(a), first);
    EXPECT_NE(identityOf(b), first);

    // Another name for the same file: the same identity.
    const QString link = dir.filePath(QStringLiteral("link.log"));
    ASSERT_TRUE(QFile::link(a, link));
    EXPECT_EQ(identityOf(link), first);

    // A file renamed over the first name: the name now leads to the other file.
    const auto second = identityOf(b);
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::rename(b, a));
    EXPECT_EQ(identityOf(a), second);
}

TEST(FileIdentity, AFileThatIsNotOpenHasNone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    create(path, "content");
    QFile file(path);
    EXPECT_EQ(fileIdentity(file), std::nullopt);
}

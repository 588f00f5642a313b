// The whole-file replacement: the new content under the old name, the mode asked for, and on a
// failure the old file untouched with the reason said; a temporary file that never follows a
// link or reuses a file; the clean-up of what an interrupted replacement left; the write in
// place that the store's appends use.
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

void writeFile(const QString& path, const QByteArray& content, mode_t mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The entries of a folder beside `keep`.
QStringList othersIn(const QString& folder, const QStringList& keep) {
    QStringList out;
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot)) {
        if (!keep.contains(entry))
            out.append(entry);
    }
    return out;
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
        EXPECT_EQ(othersIn(dir.path(), {QStringLiteral("launcher_zuna.prom")}), QStringList());
    }
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("default"))), mode_t(0));
    QString error;
    ASSERT_TRUE(
        platform::replaceFileAtomically(dir.filePath(QStringLiteral("default")), "x", &error));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("default"))), mode_t(0600));
}

// A folder others may write to (a metrics folder shared with node_exporter's group): what they
// plant beside the file, under the name a replacement used to take for its copy, is never
// followed, truncated or given new rights, whichever durability is asked for.
TEST(AtomicFile, NothingPlantedBesideTheFileIsFollowedTruncatedOrChmodded) {
    for (const platform::Durability durability :
         {platform::Durability::Synced, platform::Durability::LeftToSystem}) {
        SCOPED_TRACE(durability == platform::Durability::Synced ? "synced" : "left to system");
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("launcher-zuna.ini"));
        writeFile(settings, "[BASE]\nGUID=x\n", 0600);
        const QString linked = dir.filePath(QStringLiteral("launcher_zuna.prom"));
        const QString planted = dir.filePath(QStringLiteral("other.prom"));
        writeFile(planted, "someone's file\n", 0640);
        const QString plantedLink = linked + QStringLiteral(".new");
        ASSERT_TRUE(QFile::link(settings, plantedLink));
        const QString kept = dir.filePath(QStringLiteral("other.prom.new"));
        writeFile(kept, "left there\n", 0640);

        for (const QString& path : {linked, planted}) {
            QString error;
            ASSERT_TRUE(platform::replaceFileAtomically(
                path, "launcher_zuna_up 1\n", &error,
                platform::kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther, durability))
                << error.toStdString();
            EXPECT_EQ(test::readAll(path), QByteArray("launcher_zuna_up 1\n"));
            EXPECT_EQ(modeOf(path), mode_t(0644));
        }
        // The link's target and the file found under the old name are as they were.
        EXPECT_EQ(test::readAll(settings), QByteArray("[BASE]\nGUID=x\n"));
        EXPECT_EQ(modeOf(settings), mode_t(0600));
        EXPECT_EQ(QFileInfo(plantedLink).symLinkTarget(), settings);
        EXPECT_EQ(test::readAll(kept), QByteArray("left there\n"));
        EXPECT_EQ(modeOf(kept), mode_t(0640));
    }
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
    EXPECT_EQ(othersIn(dir.path(), {QStringLiteral("taken")}), QStringList());
}

// What replacements interrupted by a crash left beside a file is deleted: plain files and links
// of that name (never their targets); anything else stays.
TEST(AtomicFile, WhatInterruptedReplacementsLeftIsDeletedAndNothingElse) {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("launcher-zuna.log.tmp"));
    writeFile(store, "store", 0600);
    const QString target = dir.filePath(QStringLiteral("target"));
    writeFile(target, "target", 0600);
    writeFile(store + QStringLiteral(".new-Ab3xY9"), "left by a crash", 0600);
    writeFile(store + QStringLiteral(".new-000000"), "left by another", 0600);
    ASSERT_TRUE(QFile::link(target, store + QStringLiteral(".new-LinkQ1")));
    ASSERT_TRUE(QDir().mkdir(store + QStringLiteral(".new-Folder")));
    ASSERT_TRUE(QDir().mkdir(store + QStringLiteral(".new-Fold3r")));
    const QStringList others{QStringLiteral("launcher-zuna.log.tmp.new"),
                             QStringLiteral("launcher-zuna.log.tmp.new-short"),
                             QStringLiteral("launcher-zuna.log.tmp.new-toolong7"),
                             QStringLiteral("launcher-zuna.log.tmp.new-Ab3-Y9"),
                             QStringLiteral("other.new-Ab3xY9")};
    for (const QString& other : others)
        writeFile(dir.filePath(other), "not ours", 0600);

    EXPECT_EQ(platform::removeInterruptedReplacements(store), 3);
    QStringList expected = others;
    expected << QStringLiteral("launcher-zuna.log.tmp") << QStringLiteral("target")
             << QStringLiteral("launcher-zuna.log.tmp.new-Folder")
             << QStringLiteral("launcher-zuna.log.tmp.new-Fold3r");
    expected.sort();
    EXPECT_EQ(othersIn(dir.path(), {}), expected);
    EXPECT_EQ(test::readAll(target), QByteArray("target"));
    EXPECT_EQ(platform::removeInterruptedReplacements(dir.filePath(QStringLiteral("none/x"))), 0);
}

TEST(AtomicFile, AWriteInPlaceWritesFromItsOffsetAndCutsWhatLayBeyond) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    writeFile(path, "0123456789", 0600);
    QString error;
    const struct {
        qint64 offset;
        QByteArray bytes;
        platform::Durability durability;
        QByteArray after;
    } cases[] = {
        {10, "abc", platform::Durability::Synced, "0123456789abc"}, // an append
        {4, "xy", platform::Durability::LeftToSystem, "0123xy"},    // a torn end cut
        {6, "", platform::Durability::Synced, "0123xy"},            // nothing at the end
        {0, "whole", platform::Durability::Synced, "whole"},        // from the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.toStdString());
        ASSERT_TRUE(platform::writeFileAt(path, c.offset, c.bytes, c.durability, &error))
            << error.toStdString();
        EXPECT_EQ(test::readAll(path), c.after);
    }
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // Refused: a file shorter than the offset, a file of another size than expected, a missing
    // file (never created), a link.
    struct Refused {
        QString path;
        qint64 offset;
        qint64 expectedSize;
    };
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    for (const Refused& r :
         {Refused{path, 6, -1}, Refused{path, 5, 6}, Refused{path, 2, 4},
          Refused{dir.filePath(QStringLiteral("missing")), 0, -1}, Refused{link, 0, -1}}) {
        SCOPED_TRACE(r.path.toStdString() + " " + std::to_string(r.offset));
        error.clear();
        EXPECT_FALSE(platform::writeFileAt(r.path, r.offset, "x", platform::Durability::Synced,
                                           &error, r.expectedSize));
        EXPECT_FALSE(error.isEmpty());
    }
    // The size expected: written.
    ASSERT_TRUE(platform::writeFileAt(path, 5, "!", platform::Durability::Synced, &error, 5));
    EXPECT_EQ(test::readAll(path), QByteArray("whole!"));
    ASSERT_TRUE(QFile::resize(path, 5));
    EXPECT_EQ(test::readAll(path), QByteArray("whole"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

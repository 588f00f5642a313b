#include "TestEnv.h"
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <vector>

using zuna::platform::ProfileFile;
using zuna::test::readAll;

namespace {

void writeRaw(const QString& path, const QByteArray& content, QFile::Permissions perms) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QFile::setPermissions(path, perms);
}

unsigned modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

class ProfileFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }
};

} // namespace

TEST_F(ProfileFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesItPrivate) {
    ProfileFile file(path());
    EXPECT_EQ(file.readString(QStringLiteral("BASE"), QStringLiteral("GUID"), QStringLiteral("x")),
              QStringLiteral("x"));
    EXPECT_EQ(file.readInteger(QStringLiteral("LauncherZUNA"), QStringLiteral("tmDB"), 60), 60);
    EXPECT_FALSE(QFile::exists(path()));

    ASSERT_TRUE(file.writeInteger(QStringLiteral("LauncherZUNA"), QStringLiteral("tmDB"), 45));
    EXPECT_EQ(readAll(path()), QByteArray("[LauncherZUNA]\ntmDB=45\n"));
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(file.readInteger(QStringLiteral("launcherzuna"), QStringLiteral("TMDB"), 60), 45);
}

TEST_F(ProfileFileTest, WriteKeepsEveryOtherLineCommentAndLetterCase) {
    writeRaw(path(),
             "; written by hand\r\n"
             "[BASE]\r\n"
             "GUID = {ABC}\r\n"
             "not a key line\r\n"
             "; keep me\r\n"
             "BASID=12\r\n"
             "\r\n"
             "[LauncherZUNA]\r\n"
             "tmDB=60\r\n"
             "Base0=/srv/Vostrel/Bases/STORE.fdb\r\n"
             "\r\n"
             "[Log]\r\n"
             "deboublonage=0\r\n"
             "; trailing comment\r\n",
             QFile::ReadOwner | QFile::WriteOwner);
    ProfileFile file(path());
    // In place, keeping the key's own spelling; a new key goes at the end of its section,
    // before the blank separator; a new section at the end of the file.
    ASSERT_TRUE(
        file.writeString(QStringLiteral("base"), QStringLiteral("guid"), QStringLiteral("{DEF}")));
    ASSERT_TRUE(file.writeString(QStringLiteral("LauncherZUNA"), QStringLiteral("CGT"),
                                 QStringLiteral("15/12/2026 23:00:00")));
    ASSERT_TRUE(file.writeInteger(QStringLiteral("ZUNA"), QStringLiteral("LOG_POSITION"), 1234));
    EXPECT_EQ(readAll(path()), QByteArray("; written by hand\r\n"
                                          "[BASE]\r\n"
                                          "GUID={DEF}\r\n"
                                          "not a key line\r\n"
                                          "; keep me\r\n"
                                          "BASID=12\r\n"
                                          "\r\n"
                                          "[LauncherZUNA]\r\n"
                                          "tmDB=60\r\n"
                                          "Base0=/srv/Vostrel/Bases/STORE.fdb\r\n"
                                          "CGT=15/12/2026 23:00:00\r\n"
                                          "\r\n"
                                          "[Log]\r\n"
                                          "deboublonage=0\r\n"
                                          "; trailing comment\r\n"
                                          "\r\n"
                                          "[ZUNA]\r\n"
                                          "LOG_POSITION=1234\r\n"));
    EXPECT_EQ(file.readString(QStringLiteral("LauncherZUNA"), QStringLiteral("base0")),
              QStringLiteral("/srv/Vostrel/Bases/STORE.fdb"));
}

// What many editors write first: a UTF-8 byte-order mark. It is no text (the first section is
// found) and stays in place when the file is written.
TEST_F(ProfileFileTest, AByteOrderMarkAtTheStartIsNoTextAndIsKept) {
    const struct {
        const char* what;
        QByteArray before;
        QByteArray after; // once BASE/GUID is written "y"
    } cases[] = {
        {"LF", "\xEF\xBB\xBF[BASE]\nGUID=x\n", "\xEF\xBB\xBF[BASE]\nGUID=y\n"},
        {"CR LF", "\xEF\xBB\xBF[BASE]\r\nGUID=x\r\n", "\xEF\xBB\xBF[BASE]\r\nGUID=y\r\n"},
        {"mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[BASE]\nGUID=y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeRaw(path(), c.before, QFile::ReadOwner | QFile::WriteOwner);
        ProfileFile file(path());
        if (c.before.size() > 3) {
            EXPECT_EQ(file.readString(QStringLiteral("BASE"), QStringLiteral("GUID")),
                      QStringLiteral("x"));
        }
        ASSERT_TRUE(
            file.writeString(QStringLiteral("BASE"), QStringLiteral("GUID"), QStringLiteral("y")));
        EXPECT_EQ(readAll(path()), c.after);
        EXPECT_EQ(file.readString(QStringLiteral("BASE"), QStringLiteral("GUID")),
                  QStringLiteral("y"));
    }
}

// Every line but the written key's stays byte for byte, a last line ending in a lone CR too.
TEST_F(ProfileFileTest, ALastLineEndingInALoneCrKeepsIt) {
    writeRaw(path(), "[S]\nk=1\nx=2\r", QFile::ReadOwner | QFile::WriteOwner);
    ProfileFile file(path());
    ASSERT_TRUE(file.writeInteger(QStringLiteral("S"), QStringLiteral("k"), 5));
    EXPECT_EQ(readAll(path()), QByteArray("[S]\nk=5\nx=2\r"));
    EXPECT_EQ(file.readString(QStringLiteral("S"), QStringLiteral("x")), QStringLiteral("2"));
    // Written itself, it keeps its ending.
    ASSERT_TRUE(file.writeInteger(QStringLiteral("S"), QStringLiteral("x"), 3));
    EXPECT_EQ(readAll(path()), QByteArray("[S]\nk=5\nx=3\r"));
    // A line added after it: the CR gets its LF, so that the new line is a line of its own.
    ASSERT_TRUE(file.writeInteger(QStringLiteral("S"), QStringLiteral("n"), 7));
    EXPECT_EQ(readAll(path()), QByteArray("[S]\nk=5\nx=3\r\nn=7\n"));
    EXPECT_EQ(file.readInteger(QStringLiteral("S"), QStringLiteral("n"), -1), 7);
    EXPECT_EQ(file.readInteger(QStringLiteral("S"), QStringLiteral("x"), -1), 3);
}

TEST_F(ProfileFileTest, AValueStartingWithAByteOrderMarkReadsBackAsWritten) {
    ProfileFile file(path());
    const QString value = QChar(0xFEFF) + QStringLiteral("abc");
    ASSERT_TRUE(file.writeString(QStringLiteral("S"), QStringLiteral("v"), value));
    EXPECT_EQ(readAll(path()), QByteArray("[S]\nv=\xEF\xBB\xBF"
                                          "abc\n"));
    EXPECT_EQ(file.readString(QStringLiteral("S"), QStringLiteral("v")), value);
    // A key is found by its name, the mark included.
    const QString markedKey = QChar(0xFEFF) + QStringLiteral("v");
    EXPECT_FALSE(file.keyExists(QStringLiteral("S"), markedKey));
    ASSERT_TRUE(file.writeString(QStringLiteral("S"), markedKey, QStringLiteral("other")));
    EXPECT_EQ(file.readString(QStringLiteral("S"), QStringLiteral("v")), value);
    EXPECT_EQ(file.readString(QStringLiteral("S"), markedKey), QStringLiteral("other"));
}

TEST_F(ProfileFileTest, IntegersAndBooleansFallBackOnTextsThatAreNotNumbers) {
    writeRaw(path(), "[Log]\nnbServers=2\nport=abc\nempty=\nneg=-3\nflag=0\nflag2=7\nbig=12x\n",
             QFile::ReadOwner | QFile::WriteOwner);
    const ProfileFile file(path());
    const QString log = QStringLiteral("Log");
    EXPECT_EQ(file.readInteger(log, QStringLiteral("nbServers"), 1), 2);
    EXPECT_EQ(file.readInteger(log, QStringLiteral("port"), 8080), 8080);
    EXPECT_EQ(file.readInteger(log, QStringLiteral("empty"), 5), 5);
    EXPECT_EQ(file.readInteger(log, QStringLiteral("neg"), 5), -3);
    EXPECT_EQ(file.readInteger(log, QStringLiteral("big"), 5), 5);
    EXPECT_FALSE(file.readBool(log, QStringLiteral("flag"), true));
    EXPECT_TRUE(file.readBool(log, QStringLiteral("flag2"), false));
    EXPECT_TRUE(file.readBool(log, QStringLiteral("missing"), true));
    EXPECT_TRUE(file.keyExists(QStringLiteral("LOG"), QStringLiteral("EMPTY")));
    EXPECT_FALSE(file.keyExists(log, QStringLiteral("missing")));
}

TEST_F(ProfileFileTest, AFileOpenToOthersIsNarrowedToItsOwner) {
    writeRaw(path(), "[BASE]\nGUID=x\n",
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ProfileFile file(path());
    EXPECT_TRUE(file.restrictToOwner());
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_FALSE(file.restrictToOwner()); // nothing left to narrow

    // A write also leaves it private, whatever it was before.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    ASSERT_TRUE(
        file.writeString(QStringLiteral("BASE"), QStringLiteral("GUID"), QStringLiteral("y")));
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(ProfileFileTest, AFailedWriteLeavesTheFileWholeAndSaysWhy) {
    writeRaw(path(), "[BASE]\nGUID=x\n", QFile::ReadOwner | QFile::WriteOwner);
    // Immutable (which holds for root too): the write fails.
    zuna::test::ImmutableFile unwritable(path());
    ASSERT_TRUE(unwritable.held()) << "chattr cannot make the file unwritable here";
    ProfileFile file(path());
    EXPECT_FALSE(
        file.writeString(QStringLiteral("BASE"), QStringLiteral("GUID"), QStringLiteral("y")));
    EXPECT_FALSE(file.lastError().isEmpty());
    EXPECT_EQ(readAll(path()), QByteArray("[BASE]\nGUID=x\n"));
}

// A folder that cannot be written for a while loses nothing: what a write could not put in the
// file is read back in its place by every object on the path, and goes to the file with the
// next write that gets through.
TEST_F(ProfileFileTest, ValuesAFailedWriteCouldNotWriteAreReadBackAndWrittenLater) {
    const QByteArray original = "[BASE]\nGUID=x\n\n[Log]\nnbServers=1\n";
    writeRaw(path(), original, QFile::ReadOwner | QFile::WriteOwner);
    zuna::test::ImmutableFile locked(path());
    ASSERT_TRUE(locked.held()) << "chattr +i is needed on " << path().toStdString();

    ProfileFile file(path());
    EXPECT_FALSE(
        file.writeString(QStringLiteral("BASE"), QStringLiteral("GUID"), QStringLiteral("y")));
    EXPECT_FALSE(file.lastError().isEmpty());
    EXPECT_FALSE(file.writeValues(QStringLiteral("ZUNA"),
                                  {{QStringLiteral("LOG_POSITION"), QStringLiteral("42")}}));
    // A later value of a key replaces the one kept, whatever its letter case.
    EXPECT_FALSE(
        file.writeString(QStringLiteral("base"), QStringLiteral("guid"), QStringLiteral("z")));
    EXPECT_EQ(readAll(path()), original);
    EXPECT_TRUE(file.hasUnwritten());
    EXPECT_FALSE(file.writeUnwritten());

    const ProfileFile other(path());
    EXPECT_TRUE(other.hasUnwritten());
    EXPECT_EQ(other.readString(QStringLiteral("BASE"), QStringLiteral("GUID")),
              QStringLiteral("z"));
    EXPECT_EQ(other.readInteger(QStringLiteral("ZUNA"), QStringLiteral("LOG_POSITION"), 0), 42);
    EXPECT_TRUE(other.keyExists(QStringLiteral("ZUNA"), QStringLiteral("LOG_POSITION")));
    EXPECT_EQ(other.readInteger(QStringLiteral("Log"), QStringLiteral("nbServers"), 0), 1);

    ASSERT_TRUE(locked.release());
    EXPECT_TRUE(file.writeUnwritten());
    EXPECT_FALSE(other.hasUnwritten());
    EXPECT_EQ(readAll(path()), QByteArray("[BASE]\nGUID=z\n\n[Log]\nnbServers=1\n\n"
                                          "[ZUNA]\nLOG_POSITION=42\n"));
    // Nothing kept: nothing to write, and the file as it is from now on.
    EXPECT_TRUE(file.writeUnwritten());
    writeRaw(path(), "[BASE]\nGUID=w\n", QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(other.readString(QStringLiteral("BASE"), QStringLiteral("GUID")),
              QStringLiteral("w"));
}

// A write of the values the file holds already writes nothing: the file keeps its inode and its
// last modification, whatever key order or letter case the values are given in.
TEST_F(ProfileFileTest, AWriteThatChangesNothingLeavesTheFileUntouched) {
    writeRaw(path(), "[ZUNA]\nLOG_POSITION=1234\nlog_device=2049\n",
             QFile::ReadOwner | QFile::WriteOwner);
    const auto stateOf = [this] {
        struct stat info {};
        ::stat(QFile::encodeName(path()).constData(), &info);
        return std::tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    const auto before = stateOf();
    ProfileFile file(path());
    EXPECT_TRUE(file.writeValues(QStringLiteral("ZUNA"),
                                 {{QStringLiteral("LOG_DEVICE"), QStringLiteral("2049")},
                                  {QStringLiteral("LOG_POSITION"), QStringLiteral("1234")}}));
    EXPECT_TRUE(file.lastError().isEmpty());
    EXPECT_EQ(stateOf(), before);

    // A value that changes: written.
    EXPECT_TRUE(file.writeInteger(QStringLiteral("ZUNA"), QStringLiteral("LOG_POSITION"), 1300));
    EXPECT_NE(stateOf(), before);
    EXPECT_EQ(readAll(path()), QByteArray("[ZUNA]\nLOG_POSITION=1300\nlog_device=2049\n"));

    // A missing file is written, even with nothing in it yet.
    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_TRUE(file.writeValues(QStringLiteral("ZUNA"), {}));
    EXPECT_TRUE(QFile::exists(path()));
}

TEST_F(ProfileFileTest, ThreadsWritingDifferentKeysLoseNone) {
    constexpr int kThreads = 6;
    constexpr int kWrites = 40;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([this, t] {
            ProfileFile file(path());
            for (int i = 0; i < kWrites; ++i)
                EXPECT_TRUE(file.writeInteger(QStringLiteral("S%1").arg(t % 2),
                                              QStringLiteral("K%1_%2").arg(t).arg(i), i));
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
    const ProfileFile file(path());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(file.readInteger(QStringLiteral("S%1").arg(t % 2),
                                       QStringLiteral("K%1_%2").arg(t).arg(i), -1),
                      i)
                << t << "/" << i;
}

TEST_F(ProfileFileTest, EveryChangeOfTheFileByAnotherProgramIsSeenByTheNextRead) {
    const QString section = QStringLiteral("LauncherZUNA");
    const QString key = QStringLiteral("tmWMI");
    const auto read = [&] {
        return ProfileFile(path()).readString(section, key, QStringLiteral("none"));
    };
    // Rewritten in place (same file, same size), as an editor saving over it does.
    const auto rewrite = [&](const QByteArray& value) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(21));
        ASSERT_EQ(file.write(value), value.size());
    };
    const QByteArray before = "[LauncherZUNA]\ntmWMI=20\n";

    // A change right after a reading, within the same tick of the file system's clock.
    writeRaw(path(), before, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(read(), QStringLiteral("20"));
    rewrite("30");
    EXPECT_EQ(read(), QStringLiteral("30"));

    // A change of a file that had settled long before its reading, its modification time put
    // back as it was: the change time tells.
    writeRaw(path(), before, QFile::ReadOwner | QFile::WriteOwner);
    struct stat settled {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &settled), 0);
    QThread::msleep(2100);
    EXPECT_EQ(read(), QStringLiteral("20"));
    EXPECT_EQ(read(), QStringLiteral("20"));
    rewrite("40");
    const timespec times[2] = {settled.st_atim, settled.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path()).constData(), times, 0), 0);
    EXPECT_EQ(read(), QStringLiteral("40"));

    // Replaced by another file, then removed.
    QThread::msleep(2100);
    EXPECT_EQ(read(), QStringLiteral("40"));
    const QString other = dir.filePath(QStringLiteral("other.ini"));
    writeRaw(other, before, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path()).constData()),
              0);
    EXPECT_EQ(read(), QStringLiteral("20"));
    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_EQ(read(), QStringLiteral("none"));

    // A write of this program, and one of another object on the same path.
    ProfileFile mine(path());
    ASSERT_TRUE(mine.writeString(section, key, QStringLiteral("50")));
    EXPECT_EQ(read(), QStringLiteral("50"));
    EXPECT_TRUE(mine.keyExists(section, key));
    ASSERT_TRUE(ProfileFile(path()).writeString(section, key, QStringLiteral("60")));
    EXPECT_EQ(mine.readString(section, key), QStringLiteral("60"));
}

TEST(ProfileFilePath, SettingsFileIsTheProgramPathWithIni) {
    EXPECT_EQ(ProfileFile::settingsPathFor(QStringLiteral("/opt/zuna/launcher-zuna")),
              QStringLiteral("/opt/zuna/launcher-zuna.ini"));
    EXPECT_EQ(ProfileFile::settingsPathFor(QStringLiteral("/opt/zuna/LauncherZUNA.exe")),
              QStringLiteral("/opt/zuna/LauncherZUNA.ini"));
}

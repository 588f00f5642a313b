/*
 * Checks what zuna::ReadZUNAConfiguration finds when it starts from nothing but a service's
 * command line. The command line leads to sym_service.conf, which gives the Java command and its
 * options; from that file's folder the reader reaches the server's properties for the ports and
 * the engines folder for the registration address. Each test works on its own temporary copy of
 * the fixture, rewrites or removes one of these files, and reads again.
 */
#include "sysmonitor/uInstallation.h"

#include "TestEnv.h"
#include "ZunaFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using zuna::EZunaConfigError;
using zuna::TZUNAInfos;

namespace {

// Creates the missing folders and replaces the whole file, so nothing of the earlier content
// remains. The assertion leaves only this helper, which must return void for it to compile. The
// file is closed, and so written out, when the object goes away.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// A copy of the replication engine's folder, with the service's command line pointing at it.
class ZunaConfig : public ::testing::Test {
protected:
    // GoogleTest builds a new object for each test, so each one starts from an untouched copy. If
    // the copy fails, the assertion keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(zuna::test::copyZunaFixture(home.path())); }

    QString path(const char* relative) const {
        return QDir(home.path()).filePath(QString::fromUtf8(relative));
    }
    // A single arg() call replaces both %1 marks with the folder.
    QString commandLine() const {
        return QStringLiteral("\"/opt/zuna/jre1.8.0_151/bin/java\" -jar \"%1/lib/wrapper.jar\" "
                              "init \"%1/conf/sym_service.conf\"")
            .arg(home.path());
    }
    // Starts from a new TZUNAInfos each time, so no value can carry over from an earlier reading.
    // An EZunaConfigError passes through to the test.
    TZUNAInfos read(const QString& pathName) const {
        TZUNAInfos infos;
        infos.PathName = pathName;
        zuna::ReadZUNAConfiguration(infos);
        return infos;
    }
    TZUNAInfos read() const { return read(commandLine()); }
    // sym_service.conf with its Java command and the given options.
    void writeWrapper(const QByteArray& lines) {
        // The fixture's own options vanish with the old content, so only the given lines can
        // supply a port. The newline after the Java command keeps the first of them on a line of
        // its own.
        writeFile(path("conf/sym_service.conf"),
                  "wrapper.java.command=/opt/zuna/jre1.8.0_151/bin/java\n" + lines);
    }

    // Removes its folder when the test object is destroyed.
    QTemporaryDir home;
};

} // namespace

TEST_F(ZunaConfig, TheFixtureEngine) {
    const TZUNAInfos infos = read();
    EXPECT_EQ(infos.ConfigFile, path("conf/sym_service.conf"));
    EXPECT_EQ(infos.ConfigDir, path("conf"));
    // The folder above conf, not the one that holds the file.
    EXPECT_EQ(infos.Directory, home.path());
    EXPECT_EQ(infos.http, 31415);
    EXPECT_EQ(infos.https, 31417);
    EXPECT_EQ(infos.jmxhttp, 31416);
    // This port comes from the Java options in sym_service.conf, while the three above come from
    // symmetric-server.properties.
    EXPECT_EQ(infos.jmxagent, 31418);
    EXPECT_EQ(infos.JavaPath, QStringLiteral("/opt/zuna/jre1.8.0_151/bin/java"));
    EXPECT_EQ(infos.JavaFullVersion, QStringLiteral("jre1.8.0_151"));
    EXPECT_EQ(infos.PropertiesFile, path("engines/magasin-0042.properties"));
    // The properties file escapes its colons.
    EXPECT_EQ(infos.registration_url,
              QStringLiteral("http://central.vostrel.example:31415/sync/central-000"));
    // The reading leaves this field empty.
    EXPECT_TRUE(infos.Version.isEmpty());
}

TEST_F(ZunaConfig, ConfigurationFileComesAfterTheInitMark) {
    // Three things must be present together: a closing quote after the wrapper, the verb init, and
    // quotes around the file. Whether the program itself is quoted, or blanks follow the path,
    // makes no difference.
    const struct {
        const char* what;
        QString pathName;
        bool found;
    } cases[] = {
        {"quoted program", commandLine(), true},
        {"bare program, quoted wrapper",
         QStringLiteral("java -jar \"%1/lib/wrapper.jar\" init \"%1/conf/sym_service.conf\"")
             .arg(home.path()),
         true},
        {"blanks after the path", commandLine() + QStringLiteral("   "), true},
        {"no quotes around the wrapper",
         QStringLiteral("java -jar %1/lib/wrapper.jar init \"%1/conf/sym_service.conf\"")
             .arg(home.path()),
         false},
        {"no quotes around the file",
         QStringLiteral("java -jar \"%1/lib/wrapper.jar\" init %1/conf/sym_service.conf")
             .arg(home.path()),
         false},
        {"another verb",
         QStringLiteral("java -jar \"%1/lib/wrapper.jar\" start \"%1/conf/sym_service.conf\"")
             .arg(home.path()),
         false},
        {"empty", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.found) {
            EXPECT_EQ(read(c.pathName).ConfigFile, path("conf/sym_service.conf"));
        } else {
            // A command line without the mark raises an error and does not return empty fields;
            // the empty one is treated the same way.
            EXPECT_THROW(read(c.pathName), EZunaConfigError);
        }
    }
}

TEST_F(ZunaConfig, Ports) {
    // A port that is absent or not a number reads as 0. Keys are compared up to the = sign with
    // their blanks, so "http.port " with a trailing blank is not "http.port", while the next line
    // of the same file is still read.
    const struct {
        const char* what;
        QByteArray content;
        int http;
        int https;
        int jmxhttp;
    } cases[] = {
        {"blanks around the = are another key", "http.port = 8080\nhttps.port=8443\n", 0, 8443, 0},
        {"blank before the =", "http.port =8080\n", 0, 0, 0},
        {"keys ignore letter case", "HTTP.Port=8080\nJMX.HTTP.PORT=8081\n", 8080, 0, 8081},
        {"the first line wins", "http.port=8080\nhttp.port=9090\n", 8080, 0, 0},
        {"not a number", "http.port=huit\nhttps.port=\n", 0, 0, 0},
        {"Windows line endings", "http.port=8080\r\nhttps.port=8443\r\n", 8080, 8443, 0},
        {"comments never match", "#http.port=8080\n[http.port]\n", 0, 0, 0},
        {"empty file", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the fixture's ports, so a 0 below really means that the case's own lines gave
        // none.
        writeFile(path("conf/symmetric-server.properties"), c.content);
        const TZUNAInfos infos = read();
        EXPECT_EQ(infos.http, c.http);
        EXPECT_EQ(infos.https, c.https);
        EXPECT_EQ(infos.jmxhttp, c.jmxhttp);
    }
}

TEST_F(ZunaConfig, JavaManagementAgentPortFromTheOptions) {
    // Options are examined from number 1 up to the first missing number, so in the case without
    // option 2 the port in option 3 is never reached. Among those examined the last port wins:
    // 1111, then an unrelated option, then 3333 gives 3333. This is the reverse of the server's
    // properties, where the first line wins.
    const struct {
        const char* what;
        QByteArray options;
        int port;
    } cases[] = {
        {"9012", "wrapper.java.additional.1=-Dcom.sun.management.jmxremote.port=9012\n", 9012},
        {"123456 reads five digits",
         "wrapper.java.additional.1=-Dcom.sun.management.jmxremote.port=123456\n", 12345},
        {"options 1 and 3 without 2: only 1 is examined",
         "wrapper.java.additional.1=-Xmx1024m\n"
         "wrapper.java.additional.3=-Dcom.sun.management.jmxremote.port=9012\n",
         0},
        {"a later option overrides",
         "wrapper.java.additional.1=-Dcom.sun.management.jmxremote.port=1111\n"
         "wrapper.java.additional.2=-Xss1m\n"
         "wrapper.java.additional.3=-Dcom.sun.management.jmxremote.port=3333\n",
         3333},
        {"not a number", "wrapper.java.additional.1=-Dcom.sun.management.jmxremote.port=none\n", 0},
        {"no option at all", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeWrapper(c.options);
        EXPECT_EQ(read().jmxagent, c.port);
    }
}

TEST_F(ZunaConfig, JavaInstallationName) {
    // The name is that of the folder above bin, and "/bin/java" is recognised in any letter case.
    // A command without such a path is returned as it is, so "java" gives "java" and an empty
    // command gives an empty name.
    const struct {
        const char* command;
        const char* name;
    } cases[] = {
        {"/opt/zuna/jre1.8.0_151/bin/java", "jre1.8.0_151"},
        {"/usr/lib/jvm/java-17-openjdk-amd64/BIN/Java", "java-17-openjdk-amd64"},
        {"java", "java"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        writeFile(path("conf/sym_service.conf"),
                  QByteArray("wrapper.java.command=") + c.command + "\n");
        const TZUNAInfos infos = read();
        EXPECT_EQ(infos.JavaPath, QString::fromUtf8(c.command));
        EXPECT_EQ(infos.JavaFullVersion, QString::fromUtf8(c.name));
    }
}

TEST_F(ZunaConfig, TheLastEngineFileListedDecides) {
    // Takes the copied engine away, so that only the files written below compete.
    QFile::remove(path("engines/magasin-0042.properties"));
    writeFile(path("engines/a-store.properties"),
              "registration.url=http\\://first.example\\:31415/sync/a\n");
    writeFile(path("engines/b-store.properties"), "engine.name=b-store\n");
    // Comes after the others by name, but does not end in .properties and so must not be chosen.
    writeFile(path("engines/c-notes.txt"), "registration.url=http://ignored/\n");
    TZUNAInfos infos = read();
    // The choice is made by file and not by content: b-store is taken although only a-store has a
    // registration address, and the reader does not fall back to it.
    EXPECT_EQ(infos.PropertiesFile, path("engines/b-store.properties"));
    EXPECT_TRUE(infos.registration_url.isEmpty()); // even without the key

    // The doubled backslash puts a single one in the file, where it escapes the colon; the value
    // read back has none.
    writeFile(path("engines/b-store.properties"),
              "registration.url=https\\://second.example\\:31417/sync/b\n");
    infos = read();
    EXPECT_EQ(infos.registration_url, QStringLiteral("https://second.example:31417/sync/b"));

    // An engine is optional: without the folder the reading still succeeds and only these two
    // fields stay empty, unlike the files in the next test.
    QDir(path("engines")).removeRecursively();
    infos = read();
    EXPECT_TRUE(infos.PropertiesFile.isEmpty());
    EXPECT_TRUE(infos.registration_url.isEmpty());
}

TEST_F(ZunaConfig, MissingConfigurationFilesRaise) {
    for (const char* file : {"conf/sym_service.conf", "conf/symmetric-server.properties"}) {
        SCOPED_TRACE(file);
        // Puts back the file removed in the round before, so that only one is missing at a time.
        ASSERT_TRUE(zuna::test::copyZunaFixture(home.path()));
        ASSERT_TRUE(QFile::remove(path(file)));
        // A plain try block is used because the message has to be examined as well as the type.
        // ADD_FAILURE covers the case where the reading returns normally.
        try {
            read();
            ADD_FAILURE() << "no error raised";
        } catch (const EZunaConfigError& e) {
            // The message must name the missing file, so that a user can tell which of the two is
            // absent.
            EXPECT_TRUE(e.message().contains(QFileInfo(path(file)).fileName()))
                << e.message().toStdString();
        }
    }
}

// The engine's settings in the section "Log" of the settings file.
#include "LogTestSupport.h"

#include "platform/ProfileFile.h"

#include <gtest/gtest.h>

using namespace zuna;
using zuna::test::readAll;
using zuna::test::TempEngine;

namespace {

// Checks how the engine reads the section "Log" and writes it back. The tests put chosen text in a
// settings file, call readIni and compare the getters; two of them also save and look at the
// resulting files. A key that is missing or unusable leaves the value in force, so what a test
// sets before readIni shows what reading leaves alone, and what it sets afterwards is what saveIni
// has to write.
void writeIni(const QString& path, const QByteArray& content) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

// The server expected wherever the settings give no usable name, host or port for an entry.
const TLogServer kDefaultServer{QStringLiteral("logs"), QLatin1String(kDefaultLogServerHost), 8080};

} // namespace

TEST(LogConfig, NoFileGivesOneDefaultServerAndTheValuesAsConstructed) {
    TempEngine engine;
    // Kept for comparison because the template holds the path of this engine's temporary folder.
    const QString templateBefore = engine->LogFileName();
    engine->readIni();
    EXPECT_TRUE(engine->Configured());
    EXPECT_EQ(engine->Servers(), QList<TLogServer>{kDefaultServer});
    EXPECT_EQ(engine->Host(), GetLocalHostName());
    EXPECT_EQ(engine->FileLogLevel(), logInfo);
    EXPECT_EQ(engine->SendLogLevel(), logInfo);
    EXPECT_EQ(engine->MaxItems(), 1000);
    EXPECT_EQ(engine->MaxLogItems(), 10000);
    EXPECT_EQ(engine->LogKeepDays(), 7);
    EXPECT_EQ(engine->LogFileName(), templateBefore);
    EXPECT_EQ(engine->Frequence(), 86400);
    EXPECT_EQ(engine->Ref(), QString());
    EXPECT_EQ(engine->Mag(), QString());
    EXPECT_TRUE(engine->Deboublonage());
}

TEST(LogConfig, ServerListFromNbServers) {
    struct Case {
        const char* name;
        QByteArray ini;
        QList<TLogServer> servers;
    };
    // Without nbServers, or with one that is no number, the count is 1; zero or a negative count
    // gives an empty list, whatever the server keys say. A port is cut to 16 bits: 70000 - 65536 =
    // 4464.
    const Case cases[] = {
        {"none", "[Log]\nnbServers=0\nserverHost_1=ignored\n", {}},
        {"two, second by default",
         "[Log]\nnbServers=2\nserverName_1=central\nserverHost_1=logs.example.net\nserverPort_1="
         "81\n",
         {{QStringLiteral("central"), QStringLiteral("logs.example.net"), 81}, kDefaultServer}},
        {"port keeps its low 16 bits",
         "[Log]\nserverPort_1=70000\n",
         {{QStringLiteral("logs"), QLatin1String(kDefaultLogServerHost), 4464}}},
        {"not a number", "[Log]\nnbServers=two\nserverPort_1=x\n", {kDefaultServer}},
        {"negative count", "[Log]\nnbServers=-3\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so that no server list carries over from the one before.
        TempEngine engine;
        writeIni(engine->ConfigFileName(), c.ini);
        engine->readIni();
        EXPECT_EQ(engine->Servers(), c.servers);
    }
}

TEST(LogConfig, APartialSectionChangesOnlyTheKeysItNames) {
    TempEngine engine;
    // Set before reading: the section names neither Ref nor Mag, and its level 12 is refused, so
    // all three must survive.
    engine->setFileLogLevel(logWarning);
    engine->setRef(QStringLiteral("set in code"));
    engine->setMag(QStringLiteral("12"));
    writeIni(engine->ConfigFileName(),
             "[Other]\nminSendLevel=8\n[Log]\nminSendLevel=2\nlogKeepDays=0\nfrequence=60\n"
             "deboublonage=0\nhost=caisse-3\nmaxNewItems=65537\nminLogLevel=12\n");
    engine->readIni();
    EXPECT_EQ(engine->FileLogLevel(), logWarning); // 12 is no level
    // The 2 of this section counts, not the 8 under "Other".
    EXPECT_EQ(engine->SendLogLevel(), logTrace);
    // Zero is a value like any other here, not a sign that the key is missing.
    EXPECT_EQ(engine->LogKeepDays(), 0);
    EXPECT_EQ(engine->Frequence(), 60);
    EXPECT_FALSE(engine->Deboublonage());
    EXPECT_EQ(engine->Host(), QStringLiteral("caisse-3"));
    // The count is cut to 16 bits like the port: 65537 - 65536 = 1.
    EXPECT_EQ(engine->MaxItems(), 1);
    EXPECT_EQ(engine->Ref(), QStringLiteral("set in code"));
    EXPECT_EQ(engine->Mag(), QStringLiteral("12"));
}

TEST(LogConfig, ANamedFileIsReadAndWrittenInsteadOfTheDefault) {
    TempEngine engine;
    const QString other = engine.path(QStringLiteral("other.ini"));
    writeIni(other, "[Log]\nfrequence=5\n");
    engine->readIni(other);
    EXPECT_EQ(engine->Frequence(), 5);
    ASSERT_TRUE(engine->saveIni(other));
    // Neither reading nor saving a named file creates the default one.
    EXPECT_FALSE(QFile::exists(engine->ConfigFileName()));
    EXPECT_TRUE(readAll(other).contains("nbServers=1"));
}

// What the launcher's first start on a store leaves: the effective settings, in order, with
// the keys that are never written left as they were.
TEST(LogConfig, SaveIniWritesTheSettingsInForceAndLeavesOtherKeys) {
    TempEngine engine;
    writeIni(engine->ConfigFileName(),
             "[LauncherZUNA]\ntmDB=60\n\n[Log]\ndeboublonage=0\nhost=caisse-3\nnbServers=3\n"
             "serverHost_3=kept.example.net\n");
    engine->readIni();
    // Has to follow readIni, which builds a list of three from nbServers=3.
    engine->setServers({kDefaultServer});
    engine->setSendLogLevel(logTrace);
    engine->setMag(QStringLiteral("42"));
    ASSERT_TRUE(engine->saveIni());

    // Keys already present keep their place, with nbServers changed from 3 to 1, and new ones are
    // added at the end of the section in a fixed order. serverHost_3 stays although the count no
    // longer reaches it.
    const QByteArray expected =
        "[LauncherZUNA]\ntmDB=60\n\n[Log]\ndeboublonage=0\nhost=caisse-3\nnbServers=1\n"
        "serverHost_3=kept.example.net\nserverName_1=logs\nserverHost_1=" +
        QByteArray(kDefaultLogServerHost) +
        "\nserverPort_1=8080\nminLogLevel=3\nminSendLevel=2\nmaxNewItems=1000\n"
        "maxLogItems=10000\nlogKeepDays=7\nlogFileName=" +
        engine->LogFileName().toUtf8() + "\nfrequence=86400\nRef=\nMag=42\n";
    EXPECT_EQ(readAll(engine->ConfigFileName()), expected);

    // Read back by a new engine: the same settings, merging still off.
    auto again = engine.sibling();
    again->readIni();
    // The leftover serverHost_3 has no effect, since nbServers is now 1.
    EXPECT_EQ(again->Servers(), QList<TLogServer>{kDefaultServer});
    EXPECT_EQ(again->SendLogLevel(), logTrace);
    EXPECT_EQ(again->Mag(), QStringLiteral("42"));
    EXPECT_FALSE(again->Deboublonage());
}

// The cleanup tool runner: the tool's command line, its exit codes turned into log records, and
// whether the run counts as done. The tool is the stand-in; the records are read back from the
// event-log engine's pending list.
#include "TestEnv.h"
#include "control/uExecNettoieVostrel.h"
#include "eventlog/Cp1252.h"
#include "eventlog/uLog.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString kGuid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");

class NettoieVostrel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The folder name contains a space, so a launch that split the tool's path at spaces would
        // fail in these tests.
        ASSERT_TRUE(QDir().mkpath(toolFolder()));
        m_engine = std::make_unique<zuna::TLog>();
        m_engine->setConfigFileName(m_dir.filePath(QStringLiteral("launcher-zuna.ini")));
        m_engine->setStorageFileName(m_dir.filePath(QStringLiteral("launcher-zuna.log.tmp")));
        m_engine->setLogFileName(m_dir.filePath(QStringLiteral("logs/log_{%DATE}.log")));
        m_engine->setAutoRun(false);
        m_engine->setSynchronized(false);
        // The runner is never handed this reference, so finding it in onlyRecord() shows that the
        // record took it from the engine.
        m_engine->setRef(QStringLiteral("REF-OF-THE-BASE"));
        m_engine->Open();
        // Installed last, once the engine is configured and open, so nothing is logged through a
        // half-prepared engine.
        m_scoped = std::make_unique<zuna::ScopedLogEngine>(*m_engine);
    }
    void TearDown() override {
        // The scope was built on *m_engine, so it has to go before the engine is closed and
        // destroyed.
        m_scoped.reset();
        m_engine->Close();
        m_engine.reset();
    }
    QString toolFolder() const { return m_dir.filePath(QStringLiteral("launcher dir")); }
    QString installTool(const QString& behaviour,
                        const QString& name = QStringLiteral("NettoieVostrel.exe")) {
        return zuna::test::installStandin(toolFolder(), name, behaviour);
    }
    QList<zuna::TLogItem> records() const { return m_engine->pendingItems(); }
    // The one record the run made, checked for what every record of the runner shares.
    zuna::TLogItem onlyRecord() const {
        const QList<zuna::TLogItem> all = records();
        EXPECT_EQ(all.size(), 1);
        // ASSERT_ macros only work in functions returning void, so the empty list is caught by
        // hand. The size check has already marked the test as failed, and the default item lets
        // the caller finish without reading past the end.
        if (all.isEmpty())
            return {};
        const zuna::TLogItem& item = all.first();
        EXPECT_EQ(item.mdl.bytes(), QByteArray("NettoieVostrel"));
        EXPECT_EQ(zuna::fromCp1252(item.key.bytes()), kGuid);
        EXPECT_EQ(item.ref.bytes(), QByteArray("REF-OF-THE-BASE"));
        EXPECT_TRUE(item.ovl);
        EXPECT_EQ(item.freq, 0);
        // For the log server only.
        EXPECT_FALSE(item.store);
        EXPECT_EQ(item.send, zuna::sendWait);
        return item;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<zuna::TLog> m_engine;
    // Members are destroyed in reverse order of declaration: the scope goes before the engine, and
    // the engine before the temporary folder that holds its files.
    std::unique_ptr<zuna::ScopedLogEngine> m_scoped;
};

struct ArgumentCase {
    const char* folder;
    QStringList arguments;
};

// GoogleTest finds this overload by the argument's type. The brackets keep the empty folder
// visible, as [].
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << '[' << c.folder << ']';
}

class NettoieArguments : public NettoieVostrel,
                         public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(NettoieArguments, ToolReceivesAutoAndTheFolder) {
    const QString tool = installTool(QString());
    EXPECT_TRUE(
        zuna::ExecNettoieVostrel(30, QString::fromUtf8(GetParam().folder), kGuid, toolFolder()));
    const auto calls = zuna::test::standinCalls(tool);
    ASSERT_EQ(calls.size(), 1);
    // Run in its own folder.
    EXPECT_EQ(calls[0].value(0), QFileInfo(toolFolder()).canonicalFilePath());
    // A recorded call starts with the working folder, and mid(1) drops it. For /srv/archives that
    // leaves exactly /AUTO and /MV/srv/archives, so an extra argument fails the comparison as
    // well.
    EXPECT_EQ(calls[0].mid(1), GetParam().arguments);
}

// The folder is joined to /MV without a separator, and an empty folder removes the switch
// altogether instead of leaving a bare /MV. In every case with a folder the tool sees two
// arguments, whatever spaces or quotes the folder contains.
INSTANTIATE_TEST_SUITE_P(
    Folders, NettoieArguments,
    ::testing::Values(
        ArgumentCase{"/srv/archives",
                     {QStringLiteral("/AUTO"), QStringLiteral("/MV/srv/archives")}},
        ArgumentCase{"", {QStringLiteral("/AUTO")}},
        ArgumentCase{"/srv/my archives",
                     {QStringLiteral("/AUTO"), QStringLiteral("/MV/srv/my archives")}},
        // A folder from the database cannot add arguments of its own...
        ArgumentCase{"/srv/a\" /DELETE \"/",
                     {QStringLiteral("/AUTO"), QStringLiteral("/MV/srv/a\" /DELETE \"/")}},
        // ...nor lose its backslashes.
        ArgumentCase{"D:\\Archives\\",
                     {QStringLiteral("/AUTO"), QStringLiteral("/MVD:\\Archives\\")}}));

struct OutcomeCase {
    const char* behaviour;
    const char* message;
    zuna::TLogLevel level;
    // The expected return value. It is independent of the level: exit code 5 is logged as an error
    // and still counts as done.
    bool done;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class NettoieOutcomes : public NettoieVostrel, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(NettoieOutcomes, ExitCodeGivesRecordLevelAndResult) {
    installTool(QString::fromUtf8(GetParam().behaviour));
    // The limit is kept at 1 so that the case sleeping 30000 ms is cut off quickly, while the
    // others exit well before it.
    EXPECT_EQ(zuna::ExecNettoieVostrel(1, QStringLiteral("/srv/archives"), kGuid, toolFolder()),
              GetParam().done);
    const zuna::TLogItem item = onlyRecord();
    EXPECT_EQ(zuna::fromCp1252(item.val.bytes()), QString::fromUtf8(GetParam().message));
    EXPECT_EQ(item.lvl, GetParam().level);
}

// A Unix exit status keeps eight bits, so a program ending with -2 is seen by the system as 254.
// The negative cases therefore also prove that the code is read back as a signed byte; otherwise
// -2 would be logged as "Autre erreur [254]".
INSTANTIATE_TEST_SUITE_P(
    Codes, NettoieOutcomes,
    ::testing::Values(OutcomeCase{"exit=0\n", "OK", zuna::logInfo, true},
                      OutcomeCase{"exit=-2\n", "Dernière exécution le même jour", zuna::logError,
                                  true},
                      OutcomeCase{"exit=5\n", "Autre erreur [5]", zuna::logError, true},
                      OutcomeCase{"exit=-11\n", "Erreur lors du déplacement d'un fichier compressé",
                                  zuna::logError, true},
                      // The tool's own -1, and a run that outlives the time limit.
                      OutcomeCase{"exit=-1\n", "Time out", zuna::logError, false},
                      OutcomeCase{"sleep_ms=30000\n", "Time out", zuna::logError, false}));

// SetUp() creates the folder but no tool is installed in it. The absent tool gives an error record
// and true, whereas one that is present but fails to start gives false.
TEST_F(NettoieVostrel, MissingToolIsLoggedAndCountsAsDone) {
    EXPECT_TRUE(zuna::ExecNettoieVostrel(30, QStringLiteral("/srv/archives"), kGuid, toolFolder()));
    const zuna::TLogItem item = onlyRecord();
    EXPECT_EQ(item.val.bytes(), QByteArray("Programme introuvable"));
    EXPECT_EQ(item.lvl, zuna::logError);
}

TEST_F(NettoieVostrel, ToolThatCannotStartIsATimeOut) {
    const QString tool = installTool(QString());
    // Without any execute permission the file is still found by name but the system refuses to run
    // it, which separates this case from the missing tool.
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_FALSE(zuna::ExecNettoieVostrel(30, QString(), kGuid, toolFolder()));
    const zuna::TLogItem item = onlyRecord();
    EXPECT_EQ(item.val.bytes(), QByteArray("Time out"));
    EXPECT_EQ(item.lvl, zuna::logError);
}

// A tool that starts but cannot be loaded (a library missing: the loader ends it with 127) did
// not run: as for the backup/restore and closing tools, it is a failed start, and the run does
// not count as done.
TEST_F(NettoieVostrel, ToolThatCannotBeLoadedDidNotRun) {
    zuna::test::installBrokenTool(toolFolder(), QStringLiteral("NettoieVostrel.exe"),
                                  zuna::test::BrokenTool::MissingLibrary);
    EXPECT_FALSE(
        zuna::ExecNettoieVostrel(30, QStringLiteral("/srv/archives"), kGuid, toolFolder()));
    const zuna::TLogItem item = onlyRecord();
    // The text may be held in data instead of val, so the test reads whichever one the record
    // uses.
    EXPECT_EQ(zuna::fromCp1252(item.hasData() ? item.data : item.val.bytes()),
              QStringLiteral("Impossible de lancer NettoieVostrel.exe : ") + zuna::notLoadedText());
    EXPECT_EQ(item.lvl, zuna::logError);
}

TEST_F(NettoieVostrel, ToolNameIsFoundIgnoringLetterCase) {
    // On a case-sensitive file system this is a different name from NettoieVostrel.exe, so opening
    // the usual name directly would fail. The calls are looked up under the path really installed.
    const QString tool =
        installTool(QStringLiteral("exit=0\n"), QStringLiteral("nettoievostrel.EXE"));
    EXPECT_TRUE(zuna::ExecNettoieVostrel(30, QString(), kGuid, toolFolder()));
    EXPECT_EQ(zuna::test::standinCalls(tool).size(), 1);
    EXPECT_EQ(onlyRecord().val.bytes(), QByteArray("OK"));
}

// Code 0 has no text of its own here, though a run ending with 0 is logged as "OK": the runner
// must handle success without this function. -12 lies just past the last known code, -11, and
// falls back to the generic text with its number.
TEST(NettoieExitMessage, EveryCodeOfTheTool) {
    const struct {
        int code;
        const char* message;
    } cases[] = {
        {-1, "Time out"},
        {-2, "Dernière exécution le même jour"},
        {-3, "Erreur répertoire inexistant"},
        {-4, "Erreur lors de la compression d'un répertoire"},
        {-5, "Erreur lors de la suppression d'un répertoire"},
        {-6, "Erreur lors de la suppression d'un fichier compressé"},
        {-7, "Erreur de nom de répertoire jour"},
        {-8, "Erreur lors de la suppression d'un fichier LOGS"},
        {-9, "Erreur lors de la suppression d'un fichier"},
        {-10, "Erreur lors de la suppression d'un sous-répertoire"},
        {-11, "Erreur lors du déplacement d'un fichier compressé"},
        {0, "Autre erreur [0]"},
        {5, "Autre erreur [5]"},
        {-12, "Autre erreur [-12]"},
        {127, "Autre erreur [127]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zuna::NettoieExitMessage(c.code), QString::fromUtf8(c.message)) << c.code;
}

} // namespace

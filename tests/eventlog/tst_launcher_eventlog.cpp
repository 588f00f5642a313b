// The event log of the real program: one start and one SIGTERM of launcher-zuna.
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "../support/LauncherProcess.h"
#include "eventlog/Cp1252.h"
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QThread>

using namespace zuna;
using zuna::test::LauncherProcess;
using zuna::test::logLines;
using zuna::test::storeRecords;

namespace {

// Runs the launcher once in a temporary folder and compares what it leaves there: the day's log
// file, the settings file and the store. The settings must exist before the start, and they name a
// local port chosen as unused, so the records stay in the store. The test polls the log file to
// know when the program may be stopped, and makes its main checks after the exit. Other modules
// write records too, so both the file lines and the store records are filtered on the module
// "Main".
const QString kGuid = QStringLiteral("{0B0D6C5E-7A41-4C44-9E0B-2B1B5E0F7C11}");

// Level, key and value of the file lines written by the main window.
QStringList mainRecords(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) {
        // Columns 2, 4 and 5 are trimmed before use, while the level in column 1 is taken as it
        // stands.
        const QStringList columns = line.split(QStringLiteral(" | "));
        // The split must give exactly seven columns, so a line whose value itself holds " | " is
        // left out.
        if (columns.size() == 7 && columns[5].trimmed() == QLatin1String("Main"))
            out.append(columns[1] + QLatin1Char('/') + columns[2].trimmed() + QLatin1Char('/') +
                       columns[4].trimmed());
    }
    return out;
}

} // namespace

TEST(LauncherEventLog, OneStartAndASigtermLeaveTheDaysFileTheSettingsAndTheStore) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const quint16 port = zuna::test::unusedLocalPort();
    zuna::test::writeLauncherSettings(folder.filePath(QStringLiteral("launcher-zuna.ini")), kGuid,
                                      port);
    LauncherProcess launcher(dir.path());
    // Set before start(), because a process receives its environment when it is launched.
    launcher.environment().insert(QStringLiteral("VOSTREL_REGISTRY"),
                                  folder.filePath(QStringLiteral("registry.ini")));
    const QDate day = QDate::currentDate();
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());

    // The two underscores in a row come from the template log_{%APP}_{%INST}_{%DATE}: the instance
    // is empty here.
    const QString logFile =
        folder.filePath(QStringLiteral("logs/log_LauncherZUNA__") +
                        day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
    QDeadlineTimer deadline(20000);
    // Stopping waits for the first line in the file. The loop also ends after 20 seconds, so the
    // assertion below tells the two outcomes apart.
    while (logLines(logFile).isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    ASSERT_FALSE(logLines(logFile).isEmpty());
    ASSERT_TRUE(launcher.terminate());
    EXPECT_EQ(launcher.process().exitCode(), 0);

    // The day's file: the start first, the folders in use (the program's, which it can write),
    // then the two stop records.
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("logs"))).entryList(QDir::Files).size(), 1);
    const QStringList lines = logLines(logFile);
    ASSERT_FALSE(lines.isEmpty());
    // Takes the first line of the whole file, not the first one from "Main": a line of another
    // module ahead of it would give an empty list and fail.
    EXPECT_EQ(mainRecords(lines.mid(0, 1)),
              QStringList{QStringLiteral("INF/Status/Démarrage en cours ...")});
    const QString folders =
        QStringLiteral("INF/Dossiers/Paramètres %1, journaux et envois %2/")
            .arg(folder.filePath(QStringLiteral("launcher-zuna.ini")), folder.path());
    EXPECT_EQ(mainRecords(lines), (QStringList{QStringLiteral("INF/Status/Démarrage en cours ..."),
                                               folders, QStringLiteral("TRA/Log/Arrêt du Launcher"),
                                               QStringLiteral("TRA/Log/Launcher arrêté")}));

    // The section written back with the settings in force.
    const platform::ProfileFile ini(folder.filePath(QStringLiteral("launcher-zuna.ini")));
    const QString log = QStringLiteral("Log");
    // The settings written above hold neither nbServers nor serverName_1, so these values show
    // that the launcher wrote them. The fallback of -1 makes a missing key fail.
    EXPECT_EQ(ini.readInteger(log, QStringLiteral("nbServers"), -1), 1);
    EXPECT_EQ(ini.readString(log, QStringLiteral("serverName_1")), QStringLiteral("logs"));
    EXPECT_EQ(ini.readInteger(log, QStringLiteral("serverPort_1"), -1), port);
    EXPECT_EQ(ini.readInteger(log, QStringLiteral("minLogLevel"), -1), 3);
    EXPECT_EQ(ini.readInteger(log, QStringLiteral("minSendLevel"), -1), 2);
    EXPECT_EQ(ini.readInteger(log, QStringLiteral("maxNewItems"), -1), 1000);
    EXPECT_EQ(ini.readInteger(log, QStringLiteral("logKeepDays"), -1), 7);
    // Comes from BASMAGID in the section BASE, not from a key of this section.
    EXPECT_EQ(ini.readString(log, QStringLiteral("Mag")), QStringLiteral("42"));
    // Relative to the program's folder, so the folder can be copied elsewhere with its file.
    EXPECT_EQ(ini.readString(log, QStringLiteral("logFileName")),
              QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log"));

    // The store keeps what the server did not take.
    QStringList stored;
    for (const TLogItem& item :
         storeRecords(folder.filePath(QStringLiteral("launcher-zuna.log.tmp")))) {
        if (fromCp1252(item.mdl.bytes()) != QLatin1String("Main"))
            continue;
        EXPECT_EQ(item.send, sendWait);
        EXPECT_EQ(fromCp1252(item.ref.bytes()), kGuid);
        EXPECT_EQ(fromCp1252(item.mag.bytes()), QStringLiteral("42"));
        EXPECT_EQ(fromCp1252(item.app.bytes()), QStringLiteral("LauncherZUNA"));
        stored.append(LogLevelToStr(item.lvl) + QLatin1Char('/') + fromCp1252(item.key.bytes()) +
                      QLatin1Char('/') + QString::number(item.freq));
        // The version record carries the version stamped into the program.
        if (fromCp1252(item.key.bytes()) == QLatin1String("Version")) {
            // Passes over nothing unnoticed if the record is absent, since the list compared below
            // requires one with the key "Version".
            EXPECT_EQ(fromCp1252(item.val.bytes()), QStringLiteral(ZUNA_VERSION_TEXT));
        }
    }
    // The store and the day's file hold different selections: the version record is expected here
    // but not in the file, and the two TRA lines are expected there but not here.
    EXPECT_EQ(stored,
              (QStringList{QStringLiteral("INF/Status/86400"), QStringLiteral("INF/Version/0"),
                           QStringLiteral("WAR/Status/3600")}));
}

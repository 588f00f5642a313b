// The real program whose folder cannot be written for a while (chattr +i on it, its log folder
// and the day's file, which holds for root as a folder of root's holds for the store's account),
// with the replication service on the systemd double, its engine's log read by the launcher, a
// log server of Python's standard library and the metrics file elsewhere: the failure is on the
// board and at the log server within a pass, nothing is lost while it lasts, what could not be
// written (the records waiting, the day's lines, the read position) reaches the files once the
// folder is back, and a restart sends no old line again.
#include "LogTestSupport.h"
#include "TestEnv.h"

#include "../support/LauncherProcess.h"
#include "SystemdDouble.h"
#include "ZunaFixture.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>

using namespace zuna;
using zuna::test::LauncherProcess;
using zuna::test::readAll;
using zuna::test::waitFor;

namespace {

const QString kGuid = QStringLiteral("{5D3C2B1A-0F9E-4D8C-B7A6-958473625140}");

class UnwritableFolder : public ::testing::Test {
protected:
    UnwritableFolder() {
        QDir().mkpath(launcherFolder());
        QDir().mkpath(metricsFolder());
        EXPECT_TRUE(test::copyZunaFixture(zunaHome()));
        const QString java = test::installStandin(dir.path(), QStringLiteral("java"),
                                                  QStringLiteral("sleep_ms=600000\n"));
        test::DoubleUnit zuna = test::zunaServiceUnit(zunaHome(), java);
        zuna.running = true;
        systemd = std::make_unique<test::SystemdDouble>(QList<test::DoubleUnit>{zuna});
        port = test::unusedLocalPort();
        QFile ini(settings());
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[BASE]\nGUID=%1\nBASMAGID=42\n\n[LauncherZUNA]\ntmDB=0\n"
                                 "tmLOG=10\ntmWMI=10\n\n[Log]\nserverHost_1=127.0.0.1\n"
                                 "serverPort_1=%2\n\n[Metrics]\nTextfileDir=%3\n")
                      .arg(kGuid)
                      .arg(port)
                      .arg(metricsFolder())
                      .toUtf8());
        ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    ~UnwritableFolder() override { stopServer(); }

    QString launcherFolder() const { return dir.filePath(QStringLiteral("launcher")); }
    QString settings() const { return launcherFolder() + QStringLiteral("/launcher-zuna.ini"); }
    QString store() const { return launcherFolder() + QStringLiteral("/launcher-zuna.log.tmp"); }
    QString metricsFolder() const { return dir.filePath(QStringLiteral("metrics")); }
    QString zunaHome() const { return dir.filePath(QStringLiteral("zuna")); }
    QString engineLog() const { return zunaHome() + QStringLiteral("/logs/symmetric.log"); }
    QString received() const { return dir.filePath(QStringLiteral("received.jsonl")); }

    void startServer() {
        server = std::make_unique<QProcess>();
        server->start(QStringLiteral("python3"),
                      {test::logServerScript(), QString::number(port), received()});
        ASSERT_TRUE(server->waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                server->waitForReadyRead(50);
                return server->readAllStandardOutput().contains("ready");
            },
            20000));
    }
    void stopServer() {
        if (!server)
            return;
        server->kill();
        server->waitForFinished(10000);
        server.reset();
    }

    std::unique_ptr<LauncherProcess> startLauncher() {
        auto launcher = std::make_unique<LauncherProcess>(launcherFolder());
        launcher->start();
        EXPECT_TRUE(launcher->waitUntilRunning());
        return launcher;
    }

    // A line of the engine that the launcher sends to the log servers.
    void engineWarns(const QString& message) {
        QFile log(engineLog());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Append));
        log.write("2026-12-15 10:05:00,000 WARN [magasin-0042] [RouterService] "
                  "[magasin-0042-job-3] " +
                  message.toUtf8() + "\n");
    }

    QList<QJsonObject> receivedRecords() const { return test::logServerRecords(received()); }
    // How many records the log server got whose value starts with `prefix`.
    int receivedCount(const QString& prefix) const {
        int count = 0;
        for (const QJsonObject& record : receivedRecords())
            count += record.value(QStringLiteral("val")).toString().startsWith(prefix) ? 1 : 0;
        return count;
    }
    // A value of the metrics file, NaN when it has none: the first series of `name` whose
    // labels hold `labels`.
    double metric(const QString& name, const QString& labels = QString()) const {
        const QString text =
            QString::fromUtf8(readAll(metricsFolder() + QStringLiteral("/launcher_zuna.prom")));
        const QString start = QStringLiteral("launcher_zuna_%1{").arg(name);
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const qsizetype end = line.lastIndexOf(QStringLiteral("} "));
            if (line.startsWith(start) && end > 0 && line.left(end).contains(labels))
                return line.mid(end + 2).toDouble();
        }
        return qQNaN();
    }
    QString dayFile() const {
        const QStringList files = QDir(launcherFolder() + QStringLiteral("/logs"))
                                      .entryList({QStringLiteral("*.log")}, QDir::Files);
        return files.isEmpty() ? QString()
                               : launcherFolder() + QStringLiteral("/logs/") + files.first();
    }

    QTemporaryDir dir;
    std::unique_ptr<test::SystemdDouble> systemd;
    quint16 port = 0;
    std::unique_ptr<QProcess> server;
};

} // namespace

TEST_F(UnwritableFolder, TheFailureIsSeenNothingIsLostAndARestartSendsNoOldLineAgain) {
    ASSERT_TRUE(systemd->isRunning()) << systemd->error().toStdString();
    startServer();
    const QString probe = QStringLiteral("Unwritable probe ");
    engineWarns(probe + QLatin1Char('1'));
    auto launcher = startLauncher();
    // The engine's line sent, its read position kept in the settings.
    ASSERT_TRUE(waitFor([&] { return receivedCount(probe + QLatin1Char('1')) == 1; }, 60000));
    ASSERT_TRUE(waitFor(
        [&] {
            return readAll(settings())
                .contains("LOG_POSITION=" + QByteArray::number(QFileInfo(engineLog()).size()));
        },
        30000));
    ASSERT_FALSE(dayFile().isEmpty());
    const QString day = dayFile();

    {
        // The folder, its log folder and the day's file cannot be written.
        test::ImmutableFile lockedFile(day);
        test::ImmutableFile lockedLogs(launcherFolder() + QStringLiteral("/logs"));
        test::ImmutableFile lockedFolder(launcherFolder());
        ASSERT_TRUE(lockedFile.held() && lockedLogs.held() && lockedFolder.held())
            << "chattr +i is needed on " << dir.path().toStdString();
        const QByteArray dayBefore = readAll(day);
        engineWarns(probe + QLatin1Char('2'));

        // At the log server within a pass or two: the line, and what cannot be written.
        ASSERT_TRUE(waitFor([&] { return receivedCount(probe + QLatin1Char('2')) == 1; }, 30000));
        ASSERT_TRUE(waitFor(
            [&] {
                return receivedCount(
                           QStringLiteral("Écriture impossible (fichier de paramètres)")) == 1 &&
                       receivedCount(QStringLiteral("Écriture impossible (journal du jour)")) == 1;
            },
            30000))
            << readAll(received()).toStdString();
        for (const QJsonObject& record : receivedRecords()) {
            if (record.value(QStringLiteral("key")).toString() == QLatin1String("Ecriture")) {
                EXPECT_EQ(record.value(QStringLiteral("lvl")).toInt(), 6);
            }
        }
        // On the board: the tile "Autres Infos" at the error level, as its metrics say.
        ASSERT_TRUE(waitFor(
            [&] {
                return metric(QStringLiteral("tile_level"), QStringLiteral("index=\"12\"")) == 6;
            },
            30000))
            << readAll(metricsFolder() + QStringLiteral("/launcher_zuna.prom")).toStdString();

        // The log servers go away too: the records wait, in memory only.
        stopServer();
        engineWarns(probe + QLatin1Char('3'));
        ASSERT_TRUE(
            waitFor([&] { return metric(QStringLiteral("log_records_waiting")) >= 1; }, 40000));
        EXPECT_EQ(readAll(day), dayBefore);
    }

    // The folder is back: the waiting records reach the store, the day's lines their file, the
    // read position the settings, and the board says it is over.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const TLogItem& item : test::storeRecords(store()))
                if (fromCp1252(item.val.bytes()).startsWith(probe + QLatin1Char('3')))
                    return true;
            return false;
        },
        30000));
    ASSERT_TRUE(waitFor(
        [&] {
            return readAll(settings())
                .contains("LOG_POSITION=" + QByteArray::number(QFileInfo(engineLog()).size()));
        },
        30000));
    // The day's lines made while its file could not be written (the engine's lines go to the
    // servers only; the launcher's own records to both).
    ASSERT_TRUE(waitFor(
        [&] {
            return QString::fromUtf8(readAll(day))
                .contains(QStringLiteral("Écriture impossible (journal du jour)"));
        },
        30000));
    ASSERT_TRUE(waitFor(
        [&] { return metric(QStringLiteral("tile_level"), QStringLiteral("index=\"12\"")) < 6; },
        40000));
    ASSERT_TRUE(launcher->terminate());
    EXPECT_EQ(launcher->process().exitCode(), 0);

    // A new run with the log server back: what waited arrives, once; no old line again.
    startServer();
    launcher = startLauncher();
    ASSERT_TRUE(waitFor([&] { return receivedCount(probe + QLatin1Char('3')) == 1; }, 60000));
    ASSERT_TRUE(waitFor(
        [&] {
            return receivedCount(QStringLiteral(
                       "Écriture de nouveau possible (fichier de paramètres)")) == 1 &&
                   receivedCount(
                       QStringLiteral("Écriture de nouveau possible (journal du jour)")) == 1;
        },
        30000))
        << readAll(received()).toStdString();
    // A new line read by the new run: every line before it was read before, from the position
    // kept.
    engineWarns(probe + QLatin1Char('4'));
    ASSERT_TRUE(waitFor([&] { return receivedCount(probe + QLatin1Char('4')) == 1; }, 60000));
    ASSERT_TRUE(launcher->terminate());
    for (const QString& line :
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")})
        EXPECT_EQ(receivedCount(probe + line), 1) << "probe " << line.toStdString();
    // The fixture's own warning and error, sent by the first run only.
    EXPECT_EQ(receivedCount(QStringLiteral("Routing took longer than expected")), 1);
    // Each problem said once, and its end once.
    for (const QString& what :
         {QStringLiteral("fichier de paramètres"), QStringLiteral("journal du jour"),
          QStringLiteral("enregistrements en attente d'envoi")}) {
        const int failures = receivedCount(QStringLiteral("Écriture impossible (%1)").arg(what));
        EXPECT_LE(failures, 1) << what.toStdString();
        EXPECT_EQ(receivedCount(QStringLiteral("Écriture de nouveau possible (%1)").arg(what)),
                  failures)
            << what.toStdString();
    }
}

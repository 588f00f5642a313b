// The database monitor in the real program: launcher-zuna on the demo's store database, and a
// launcher whose database never answers stopped by SIGTERM.
#include "LauncherProcess.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

using namespace zuna::test;

namespace {

const QString kDemoGuid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");

// A launcher in its own folder: its settings file aimed at a database server, the registry's
// database path, and the start-up entries in a folder of its own.
struct Installation {
    QTemporaryDir dir;
    QDir folder{dir.path()};

    Installation(int databasePort, const QString& base0) {
        QFile ini(path(QStringLiteral("launcher-zuna.ini")));
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ini.write("[LauncherZUNA]\ntmDB=60\ntmLOG=30\ntmWMI=20\n\n[Database]\nServer=127.0.0.1"
                      "\nPort=" +
                      QByteArray::number(databasePort) +
                      "\nUser=VOSTREL\nPassword=plomvet\n\n[Log]\nnbServers=0\n");
        ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile registry(path(QStringLiteral("registry.ini")));
        if (registry.open(QIODevice::WriteOnly | QIODevice::Truncate))
            registry.write(
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=" + base0.toUtf8() + "\n");
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    void prepare(LauncherProcess& launcher) const {
        QProcessEnvironment& env = launcher.environment();
        env.insert(QStringLiteral("VOSTREL_REGISTRY"), path(QStringLiteral("registry.ini")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("xdg")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
    }

    QString logText() const {
        return QString::fromUtf8(readAll(path(
            QStringLiteral("logs/log_LauncherZUNA__") +
            QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"))));
    }

    // The file's line that holds every one of the texts; empty when none does.
    QString lineWith(const QStringList& texts) const {
        for (const QString& line : logText().split(QStringLiteral("\r\n"))) {
            bool all = true;
            for (const QString& text : texts)
                all = all && line.contains(text);
            if (all)
                return line;
        }
        return {};
    }
};

} // namespace

TEST(LauncherDatabase, FirstPassOnTheDemoStoreShowsTheDatabaseRow) {
    StoreDatabase store(true);
    QTemporaryDir data;
    ASSERT_TRUE(loadDemoStoreData(store.path(), data.path()));

    Installation install(firebirdPort(), store.path());
    LauncherProcess launcher(install.dir.path());
    install.prepare(launcher);
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());

    // The first pass comes 5 seconds after start; the engine writes its file within a second.
    const QStringList ok = {QStringLiteral("ThreadDB"), store.path() + QStringLiteral(" [ok]")};
    QDeadlineTimer deadline(30000);
    while (install.lineWith(ok).isEmpty() && !deadline.hasExpired())
        QThread::msleep(100);
    ASSERT_FALSE(install.lineWith(ok).isEmpty()) << install.logText().toStdString();
    ASSERT_TRUE(launcher.terminate());
    EXPECT_EQ(launcher.process().exitCode(), 0);

    // The caption: the program's name and version, the replication node and the base's GUID.
    EXPECT_FALSE(
        install
            .lineWith({QStringLiteral("Identification"),
                       QStringLiteral("Launcher ZUNA 1.0.0.1 • magasin-0042 • ") + kDemoGuid})
            .isEmpty())
        << install.logText().toStdString();
    // The database row's tiles after the first pass: level and detail of each.
    const struct {
        const char* title;
        const char* level;
        QString detail;
    } tiles[] = {
        {"Occup. Plage K", "INF", QStringLiteral("61,50 %")},
        // The heartbeat and the last batch of the demo are fresh; a batch waits to be sent.
        {"HeartBeat", "INF", QString()},
        {"Réplication", "NOT", QString()},
        // The last backup/restore succeeded a few hours ago.
        {"Backup Restore", "INF", QString()},
    };
    for (const auto& tile : tiles) {
        SCOPED_TRACE(tile.title);
        const QString line = install.lineWith(
            {QStringLiteral("ThreadDB"), QString::fromUtf8(tile.title), tile.detail});
        ASSERT_FALSE(line.isEmpty()) << install.logText().toStdString();
        EXPECT_TRUE(line.contains(QLatin1String(tile.level))) << line.toStdString();
    }
    // The start with the session points at the program.
    const QString entry = QString::fromUtf8(
        readAll(install.path(QStringLiteral("xdg/autostart/Launch_Replication.desktop"))));
    EXPECT_TRUE(
        entry.contains(QStringLiteral("\nExec=") + launcher.executable() + QLatin1Char('\n')))
        << entry.toStdString();
    // Nothing of the account's password in the day's file.
    EXPECT_FALSE(install.logText().contains(QStringLiteral("plomvet")));
}

TEST(LauncherDatabase, ADatabaseThatNeverAnswersDoesNotHoldTheStop) {
    // A listener that takes the connection and never says a word: the pass waits in the
    // database client.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Installation install(silent.serverPort(), QStringLiteral("/srv/vostrel/bases/store.fdb"));
    LauncherProcess launcher(install.dir.path());
    install.prepare(launcher);
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());
    ASSERT_TRUE(silent.waitForNewConnection(30000)) << "no database pass came";
    QThread::msleep(500);

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_TRUE(launcher.terminate(20000));
    const qint64 took = stopping.elapsed();
    EXPECT_LT(took, 10000) << "the stop took " << took << " ms";
    EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.process().exitCode(), 0);
    EXPECT_FALSE(install.lineWith({QStringLiteral("Arrêt du Launcher")}).isEmpty())
        << install.logText().toStdString();
    EXPECT_FALSE(install.lineWith({QStringLiteral("Launcher arrêté")}).isEmpty());
}

// A whole night of a store server, black box: launcher-zuna started at 22:29:50 on a store
// installation, its wall clock moved by faketime ten times faster than real time (its timers
// run on real time), with the replication service a unit of the test run's own systemd manager
// (scripts/test-services.sh starts it), the product's tools as stand-ins that record their
// calls, the store database on the tests' Firebird server and a log server of Python's standard
// library. A second run goes on past midnight.
#include "DeadMount.h"
#include "LauncherProcess.h"
#include "PrivateSamba.h"
#include "SystemdUnits.h"
#include "TestEnv.h"
#include "ZunaFixture.h"

#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

using namespace zuna::test;

namespace {

class StoreNight : public ::testing::Test {
protected:
    StoreNight() {
        // The server runs under its own account: it must reach the database's folder.
        for (const QString& folder :
             {QString(), QStringLiteral("prod"), QStringLiteral("prod/data"),
              QStringLiteral("vostrel"), QStringLiteral("zuna")}) {
            QDir().mkpath(path(folder));
            QFile::setPermissions(path(folder), QFileDevice::Permissions(0x7755));
        }
        const QString base = path(QStringLiteral("prod/data/base.fdb"));
        EXPECT_TRUE(QFile::copy(servicesRunDir() + QStringLiteral("/db/store_sym.fdb"), base));
        QFile::setPermissions(base, QFileDevice::Permissions(0x6666));
        loadStore(base);

        // The tools: backup/restore in the product's folder, verification beside the data
        // folder, cleanup and closing beside the launcher.
        QFile(path(QStringLiteral("vostrel/vostrel.ini"))).open(QIODevice::WriteOnly);
        backup = installStandin(path(QStringLiteral("vostrel")), QStringLiteral("Kapstel.Exe"),
                                QStringLiteral("sleep_ms=12000\n"));
        verification = installStandin(path(QStringLiteral("prod")), QStringLiteral("quildane.exe"),
                                      QStringLiteral("sleep_ms=1000\n"));
        cleanup = installStandin(path(QString()), QStringLiteral("NettoieVostrel.exe"));
        closing = installStandin(path(QString()), QStringLiteral("Sollevant.exe"));

        port = unusedLocalPort();
        logServer.start(QStringLiteral("python3"),
                        {logServerScript(), QString::number(port), received()});
        EXPECT_TRUE(logServer.waitForStarted(10000));

        QFile ini(path(QStringLiteral("launcher-zuna.ini")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[LauncherZUNA]\ntmDB=10\ntmLOG=0\ntmWMI=10\nInstallDirs=%1\n\n"
                                 "[Database]\nServer=127.0.0.1\nPort=%2\nUser=VOSTREL\n"
                                 "Password=plomvet\n\n[Shares]\nSmbConf=%3\n\n[Log]\nnbServers=1\n"
                                 "serverHost_1=127.0.0.1\nserverPort_1=%4\n")
                      .arg(path(QStringLiteral("vostrel")))
                      .arg(firebirdPort())
                      .arg(samba.confPath())
                      .arg(port)
                      .toUtf8());
        ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile registry(path(QStringLiteral("registry.ini")));
        EXPECT_TRUE(registry.open(QIODevice::WriteOnly));
        registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=" +
                       QFile::encodeName(base) + "\n");
    }

    ~StoreNight() override {
        logServer.kill();
        logServer.waitForFinished(5000);
    }

    QString path(const QString& name) const {
        return name.isEmpty() ? dir.path() : QDir(dir.path()).filePath(name);
    }
    QString received() const { return path(QStringLiteral("received.jsonl")); }

    // The demo's store, with the closing switched on, the archive folders on this disk and the
    // cleanup's folder.
    void loadStore(const QString& base) {
        ASSERT_TRUE(loadDemoStoreData(base, dir.path()));
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("night"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(firebirdPort());
        db.setDatabaseName(base);
        db.setUserName(QString::fromLatin1(kStoreUser));
        db.setPassword(QString::fromLatin1(kStorePassword));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        const struct {
            int type, code, integer;
            QString text;
        } rows[] = {{11, 60, 1, samba.folder(QStringLiteral("archives-nettoyees"))},
                    {60, 1, 0, samba.folder(QStringLiteral("archives"))},
                    {60, 8, 0, samba.folder(QStringLiteral("stockage"))}};
        for (const auto& r : rows) {
            query.prepare(QStringLiteral("UPDATE GENPARAM SET PRM_INTEGER = ?, PRM_STRING = ? "
                                         "WHERE PRM_TYPE = ? AND PRM_CODE = ?"));
            query.addBindValue(r.integer);
            query.addBindValue(r.text);
            query.addBindValue(r.type);
            query.addBindValue(r.code);
            ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        }
        db.close();
    }

    // The parameter row of the base as it is now.
    QVariantList row(int type, int code) {
        QVariantList values;
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("night"));
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM "
                                         "WHERE PRM_TYPE = ? AND PRM_CODE = ?"));
            query.addBindValue(type);
            query.addBindValue(code);
            EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
            if (query.next())
                values = {query.value(0), query.value(1), query.value(2)};
            db.close();
        }
        return values;
    }

    // The launcher's environment for a run from a moment of the night (now when empty).
    void prepare(LauncherProcess& launcher, const QString& start) {
        QProcessEnvironment& env = launcher.environment();
        env.insert(QStringLiteral("VOSTREL_REGISTRY"), path(QStringLiteral("registry.ini")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("xdg")));
        if (!serviceBus.isEmpty())
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), serviceBus);
        if (start.isEmpty())
            return;
        preloadFaketime(env);
        env.insert(QStringLiteral("FAKETIME"),
                   QStringLiteral("@") + start + QStringLiteral(" x10"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_RESET"), QStringLiteral("1"));
    }

    // One run of the launcher from a moment of the night until `done` holds (or the bound).
    void run(const QString& start, const std::function<bool()>& done, int boundMs) {
        LauncherProcess launcher(path(QString()));
        prepare(launcher, start);
        launcher.start();
        ASSERT_TRUE(launcher.waitUntilRunning());
        EXPECT_TRUE(waitFor(done, boundMs, 200));
        // The records of the last reports reach the log server before the stop.
        QThread::msleep(3000);
        ASSERT_TRUE(launcher.terminate());
        EXPECT_EQ(launcher.process().exitCode(), 0);
    }

    // SIGTERM, and the milliseconds the launcher took to end. The bound the program has (its
    // passes are given 3 s, the log servers 5 s) is well inside 15 s; past that it is killed.
    qint64 stopWithinBound(LauncherProcess& launcher) {
        QElapsedTimer stop;
        stop.start();
        const bool ended = launcher.terminate(15000);
        const qint64 stopMs = stop.elapsed();
        EXPECT_TRUE(ended) << "the launcher did not stop within 15 s of SIGTERM";
        if (!ended) {
            ::kill(static_cast<pid_t>(launcher.process().processId()), SIGKILL);
            launcher.process().waitForFinished(5000);
        }
        return stopMs;
    }

    // A run from `start` stopped by SIGTERM as soon as the stand-in `tool` runs: the stop ends
    // the launcher's wait for the tool within the program's bound (its passes' 3 s and the
    // log server's 5 s), with its stop records, and the tool runs on. Gives the records the
    // log server received.
    QStringList stopDuringTheWaitFor(const QString& tool, const QString& start, int boundMs) {
        LauncherProcess launcher(path(QString()));
        prepare(launcher, start);
        launcher.start();
        [&] {
            ASSERT_TRUE(launcher.waitUntilRunning());
        }();
        const bool toolStarted =
            waitFor([&] { return !standinPids(tool).isEmpty(); }, boundMs, 200);
        EXPECT_TRUE(toolStarted) << tool.toStdString() << " was never started";
        // Well inside the wait (the tool sleeps for minutes).
        QThread::msleep(1500);
        // A wait that ignored the stop would hold it for the tool's minutes.
        const qint64 stopMs = stopWithinBound(launcher);
        std::printf("[ figures  ] stop during the wait for %s: %lld ms\n",
                    qPrintable(QFileInfo(tool).fileName()), static_cast<long long>(stopMs));
        EXPECT_EQ(launcher.process().exitCode(), 0);
        // The store's tool was left running; the test ends it by its process id.
        const QList<qint64> pids = standinPids(tool);
        if (!pids.isEmpty()) {
            EXPECT_TRUE(processAlive(pids.last())) << "the tool was ended with the launcher";
            ::kill(static_cast<pid_t>(pids.last()), SIGKILL);
        }
        // Only one run of the tool: the stop started nothing more.
        EXPECT_EQ(pids.size(), 1);
        // The stop's records: in the day's log file, and its status sent to the log server.
        QString logText;
        for (const QFileInfo& file : QDir(path(QStringLiteral("logs"))).entryInfoList(QDir::Files))
            logText += QString::fromUtf8(readAll(file.filePath()));
        EXPECT_TRUE(logText.contains(QStringLiteral("Arrêt du Launcher")));
        EXPECT_TRUE(logText.contains(QStringLiteral("Launcher arrêté")));
        return receivedRecords();
    }

    QList<QJsonObject> receivedObjects() const { return logServerRecords(received()); }
    // The records received, as "module key value" in their order.
    QStringList receivedRecords() const {
        QStringList out;
        for (const QJsonObject& record : receivedObjects())
            out.append(record.value(QStringLiteral("mdl")).toString() + QLatin1Char(' ') +
                       record.value(QStringLiteral("key")).toString() + QLatin1Char(' ') +
                       record.value(QStringLiteral("val")).toString());
        return out;
    }
    // The index of the first received record that starts with `prefix` after `from`; -1 if
    // none.
    static qsizetype indexOf(const QStringList& records, const QString& prefix,
                             qsizetype from = 0) {
        for (qsizetype i = from; i < records.size(); ++i)
            if (records.at(i).startsWith(prefix))
                return i;
        return -1;
    }

    // The replication service "ZUNA" of the installation, running the stand-in engine.
    DoubleUnit runningZunaUnit() {
        const QString zunaHome = path(QStringLiteral("zuna"));
        EXPECT_TRUE(copyZunaFixture(zunaHome));
        const QString java = installStandin(path(QString()), QStringLiteral("java"),
                                            QStringLiteral("sleep_ms=900000\n"));
        DoubleUnit zuna = zunaServiceUnit(zunaHome, java);
        zuna.running = true;
        return zuna;
    }

    QTemporaryDir dir{binaryDir() + QStringLiteral("/night-XXXXXX")};
    PrivateSamba samba;
    QString backup, verification, cleanup, closing;
    quint16 port = 0;
    QProcess logServer;
    // The bus of the service manager the launcher speaks to; empty: the tests' own.
    QString serviceBus;
};

} // namespace

TEST_F(StoreNight, TheTypicalNightInOrder) {
    ASSERT_FALSE(faketimeLibrary().isEmpty()) << "faketime is not installed";
    DoubleUnit zuna = runningZunaUnit();
    SystemdUnits systemd({zuna});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    serviceBus = systemd.busAddress();

    // 22:29:50 to past 23:05, about four minutes of real time: reports every 100 s of the
    // launcher's time.
    run(
        QStringLiteral("2026-12-15 22:29:50"), [&] { return !standinCalls(cleanup).isEmpty(); },
        330000);

    // The verification twice, in the tool's folder.
    const auto verifications = standinCalls(verification);
    ASSERT_EQ(verifications.size(), 2);
    EXPECT_EQ(verifications.at(0).mid(1), QStringList());
    EXPECT_EQ(verifications.at(1).mid(1), QStringList{QStringLiteral("MAJ")});
    // The service stopped, the tool launched, the service started again, the cleanup run.
    QStringList requests;
    for (const QString& request : systemd.requests())
        requests.append(request.section(QLatin1Char(' '), 0, 1));
    EXPECT_EQ(requests, (QStringList{QStringLiteral("StopUnit ZUNA.service"),
                                     QStringLiteral("StartUnit ZUNA.service")}));
    // systemd ended the engine it ran and runs a new one.
    const QStringList states = systemd.states(QStringLiteral("ZUNA"));
    EXPECT_TRUE(states.contains(QStringLiteral("inactive/dead")))
        << states.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(states.value(states.size() - 1), QStringLiteral("active/running"));
    const auto engines = systemd.pids(QStringLiteral("ZUNA"));
    ASSERT_EQ(engines.size(), 2);
    EXPECT_FALSE(processAlive(engines.at(0)));
    EXPECT_TRUE(processAlive(engines.at(1)));
    const auto backups = standinCalls(backup);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups.at(0).mid(1), QStringList{QStringLiteral("AUTO")});
    const auto cleanups = standinCalls(cleanup);
    ASSERT_EQ(cleanups.size(), 1);
    EXPECT_EQ(
        cleanups.at(0).mid(1),
        (QStringList{QStringLiteral("/AUTO"),
                     QStringLiteral("/MV") + samba.path(QStringLiteral("archives-nettoyees"))}));

    // The records in the log server, in the order of the night.
    const QStringList records = receivedRecords();
    const qsizetype verif = indexOf(records, QStringLiteral("Main Verif  Execution de "));
    const qsizetype verifMaj = indexOf(records, QStringLiteral("Main Verif MAJ Execution de "));
    const qsizetype launch =
        indexOf(records, QStringLiteral("BackupRestore dteLast 2026-12-15T23:"));
    ASSERT_GE(verif, 0) << records.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(verifMaj, verif);
    EXPECT_GT(launch, verifMaj) << records.join(QLatin1Char('\n')).toStdString();
    // The reports of the passes, all with the base's GUID as reference, the minute's status
    // after them.
    const QString guid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");
    qsizetype previous = -1;
    for (const char* report :
         {"BackupRestore dteLastOk ", "HeartBeat dteLast ", "Replication dteLast",
          "ServiceZuna Status ", "ServiceZUNA RegistrationURL "}) {
        const qsizetype at = indexOf(records, QString::fromLatin1(report));
        EXPECT_GE(at, 0) << report;
        previous = std::max(previous, at);
    }
    // (The start's own status record comes first of all.)
    EXPECT_GT(indexOf(records, QStringLiteral("Main Status "), previous), previous);
    // From the first database report on, every record sent names the base.
    const QList<QJsonObject> objects = receivedObjects();
    for (qsizetype i = indexOf(records, QStringLiteral("BackupRestore dteLastOk "));
         i >= 0 && i < objects.size(); ++i)
        EXPECT_EQ(objects.at(i).value(QStringLiteral("ref")).toString(), guid)
            << records.at(i).toStdString();
    // The base's identity in the settings after the first database report.
    const QString settingsText =
        QString::fromUtf8(readAll(path(QStringLiteral("launcher-zuna.ini"))));
    EXPECT_TRUE(settingsText.contains(QStringLiteral("GUID=") + guid));
    EXPECT_TRUE(settingsText.contains(QStringLiteral("BASMAGID=42")));
    EXPECT_TRUE(settingsText.contains(QStringLiteral("BASID=1001")));

    // The day's report waited for the first database report, whose parameter rows it writes
    // into: this machine's name is in the base already.
    const qsizetype dayReport = indexOf(records, QStringLiteral("BaseSize Base "));
    EXPECT_GT(dayReport, indexOf(records, QStringLiteral("BackupRestore dteLastOk ")));
    EXPECT_NE(row(3, 36).value(2).toString(), QStringLiteral("srv-magasin42"));
    EXPECT_FALSE(row(3, 36).value(2).toString().isEmpty());
    EXPECT_TRUE(standinCalls(closing).isEmpty());

    // The same server from 23:58: after midnight, the morning's closing follows the night's
    // cleanup, and the new day's report writes the sizes and this machine's name into the base.
    {
        // Put back as the store had it, to see the new day's report write it again.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("night"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE GENPARAM SET PRM_STRING = 'srv-magasin42' "
                                              "WHERE PRM_TYPE = 3 AND PRM_CODE = 36")))
            << query.lastError().text().toStdString();
        db.close();
    }
    run(
        QStringLiteral("2026-12-15 23:58:00"), [&] { return !standinCalls(closing).isEmpty(); },
        90000);
    ASSERT_EQ(standinCalls(closing).size(), 1);
    EXPECT_EQ(standinCalls(closing).at(0).mid(1), QStringList());
    const QStringList morning = receivedRecords();
    const qsizetype closingAt = indexOf(morning, QStringLiteral("Main CGT Start"), records.size());
    EXPECT_GE(closingAt, 0) << morning.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(indexOf(morning, QStringLiteral("DiskSpace Archivage "), closingAt), closingAt);
    EXPECT_NE(row(3, 36).value(2).toString(), QStringLiteral("srv-magasin42"));
    EXPECT_FALSE(row(3, 36).value(2).toString().isEmpty());
    EXPECT_GT(row(60, 8).value(1).toDouble(), 0.0);
    EXPECT_GT(row(60, 1).value(1).toDouble(), 0.0);
    // Nothing ran twice.
    EXPECT_EQ(standinCalls(backup).size(), 1);
    EXPECT_EQ(standinCalls(cleanup).size(), 1);
    EXPECT_EQ(standinCalls(verification).size(), 2);
}

// The night of a store whose backup/restore tool is there but cannot start (no execute right),
// and whose replication service refuses the first start after it: the failure is told, nothing
// runs as after a backup/restore, and the service is started again until it runs.
TEST_F(StoreNight, AToolThatCannotStartAndAServiceThatFailsItsFirstRestart) {
    ASSERT_FALSE(faketimeLibrary().isEmpty()) << "faketime is not installed";
    DoubleUnit zuna = runningZunaUnit();
    zuna.startFailures = 1;
    SystemdUnits systemd({zuna});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    serviceBus = systemd.busAddress();
    installBrokenTool(path(QStringLiteral("vostrel")), QStringLiteral("Kapstel.Exe"),
                      BrokenTool::NoExecuteRight);

    const QString restarted = QStringLiteral("BackupRestore ServiceZUNA Service ZUNA redémarré");
    // 22:58 to past 23:06, about a minute of real time.
    run(
        QStringLiteral("2026-12-15 22:58:00"),
        [&] { return indexOf(receivedRecords(), restarted) >= 0; }, 150000);

    // Stopped for the window, refused once, started at the next report.
    QStringList requests;
    for (const QString& request : systemd.requests())
        requests.append(request.section(QLatin1Char(' '), 0, 1));
    EXPECT_EQ(requests, (QStringList{QStringLiteral("StopUnit ZUNA.service"),
                                     QStringLiteral("StartUnit ZUNA.service"),
                                     QStringLiteral("StartUnit ZUNA.service")}));
    const QStringList states = systemd.states(QStringLiteral("ZUNA"));
    EXPECT_TRUE(states.contains(QStringLiteral("failed/failed")))
        << states.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(states.value(states.size() - 1), QStringLiteral("active/running"));
    // Nothing ran as after a backup/restore.
    EXPECT_TRUE(standinCalls(backup).isEmpty());
    EXPECT_TRUE(standinCalls(cleanup).isEmpty());
    EXPECT_TRUE(standinCalls(closing).isEmpty());

    const QStringList records = receivedRecords();
    const QList<QJsonObject> objects = receivedObjects();
    const QString all = records.join(QLatin1Char('\n'));
    // Never said launched; each attempt in the window told why, at the error level.
    EXPECT_LT(indexOf(records, QStringLiteral("BackupRestore dteLast 2026-")), 0)
        << all.toStdString();
    const QString refused = QStringLiteral("BackupRestore Lancement Impossible de lancer ");
    const qsizetype firstRefusal = indexOf(records, refused);
    ASSERT_GE(firstRefusal, 0) << all.toStdString();
    for (qsizetype i = firstRefusal; i >= 0; i = indexOf(records, refused, i + 1)) {
        EXPECT_TRUE(records.at(i).endsWith(QStringLiteral("/Kapstel.Exe : ") +
                                           zuna::platform::errnoText(EACCES)))
            << records.at(i).toStdString();
        EXPECT_EQ(objects.at(i).value(QStringLiteral("lvl")).toInt(), 6)
            << records.at(i).toStdString();
    }
    // The refused start at the error level, then the start that got through, each once.
    const QString notRestarted = QStringLiteral("BackupRestore ServiceZUNA Sauvegarde non lancée : "
                                                "le service ZUNA n'a pas pu être redémarré");
    const qsizetype failure = indexOf(records, notRestarted);
    ASSERT_GT(failure, firstRefusal) << all.toStdString();
    EXPECT_EQ(objects.at(failure).value(QStringLiteral("lvl")).toInt(), 6);
    EXPECT_LT(indexOf(records, notRestarted, failure + 1), 0) << all.toStdString();
    const qsizetype success = indexOf(records, restarted);
    EXPECT_GT(success, failure);
    EXPECT_LT(indexOf(records, restarted, success + 1), 0) << all.toStdString();
}

// A store whose account may not stop the replication service (no polkit rule for it): the
// service manager answers the night's stop as systemd answers an account polkit does not
// authorise. Nothing is launched, the log server hears why, and the service, which never
// stopped, is never said to be started again.
TEST_F(StoreNight, ANightWhoseStopIsRefusedLaunchesNothingAndSaysWhy) {
    ASSERT_FALSE(faketimeLibrary().isEmpty()) << "faketime is not installed";
    DoubleUnit zuna = runningZunaUnit();
    zuna.stop = QStringLiteral("denied");
    SystemdDouble systemd({zuna});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    const QString refused = QStringLiteral("BackupRestore Lancement Sauvegarde non lancée : arrêt "
                                           "du service ZUNA refusé par le gestionnaire de "
                                           "services");
    // 22:58 to past the window's end (23:05) and its last reports: about 55 s of real time.
    QElapsedTimer since;
    since.start();
    run(
        QStringLiteral("2026-12-15 22:58:00"),
        [&] { return since.elapsed() > 55000 && indexOf(receivedRecords(), refused) >= 0; },
        120000);

    // One stop asked, refused; nothing started.
    EXPECT_EQ(systemd.requests(), QStringList{QStringLiteral("StopUnit ZUNA.service replace "
                                                             "org.freedesktop.DBus.Error."
                                                             "InteractiveAuthorizationRequired")});
    EXPECT_EQ(systemd.pids(QStringLiteral("ZUNA")).size(), 1);
    EXPECT_TRUE(standinCalls(backup).isEmpty());
    EXPECT_TRUE(standinCalls(cleanup).isEmpty());

    const QStringList records = receivedRecords();
    const QList<QJsonObject> objects = receivedObjects();
    const QString all = records.join(QLatin1Char('\n'));
    const qsizetype night = indexOf(records, refused);
    ASSERT_GE(night, 0) << all.toStdString();
    EXPECT_TRUE(records.at(night).contains(
        QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")));
    EXPECT_EQ(objects.at(night).value(QStringLiteral("lvl")).toInt(), 6);
    EXPECT_LT(indexOf(records, refused, night + 1), 0) << all.toStdString();
    // The refusal itself: the unit, the verb and the manager's reason.
    const qsizetype refusal =
        indexOf(records, QStringLiteral("Service ZUNA Droits insuffisants : stop de ZUNA.service "
                                        "refusé par le gestionnaire de services : "
                                        "org.freedesktop.DBus.Error."
                                        "InteractiveAuthorizationRequired"));
    ASSERT_GE(refusal, 0) << all.toStdString();
    EXPECT_EQ(objects.at(refusal).value(QStringLiteral("lvl")).toInt(), 6);
    EXPECT_LT(indexOf(records, QStringLiteral("BackupRestore dteLast 2026-")), 0);
    for (const QString& record : records)
        EXPECT_FALSE(record.contains(QStringLiteral("redémarré"))) << record.toStdString();
    // The minute's reports after it name a tile at the error level (the service's, or the
    // backup/restore's), never "Launcher OK".
    const qsizetype status = indexOf(records, QStringLiteral("Main Status "), refusal);
    ASSERT_GE(status, 0) << all.toStdString();
    for (qsizetype i = status; i >= 0;
         i = indexOf(records, QStringLiteral("Main Status "), i + 1)) {
        if (records.at(i).startsWith(QStringLiteral("Main Status Launcher arrêté")))
            continue;
        EXPECT_TRUE(records.at(i) == QStringLiteral("Main Status Service ZUNA") ||
                    records.at(i) == QStringLiteral("Main Status Backup Restore"))
            << records.at(i).toStdString();
        EXPECT_GE(objects.at(i).value(QStringLiteral("lvl")).toInt(), 6);
    }
}

// SIGTERM (a server's shutdown) while the launcher waits for the verification tool: the wait
// ends, the program stops within its bound with its records sent, the tool runs on.
TEST_F(StoreNight, AStopDuringTheVerificationsWaitEndsIt) {
    ASSERT_FALSE(faketimeLibrary().isEmpty()) << "faketime is not installed";
    installStandin(path(QStringLiteral("prod")), QStringLiteral("quildane.exe"),
                   QStringLiteral("sleep_ms=600000\n"));
    const QStringList records =
        stopDuringTheWaitFor(verification, QStringLiteral("2026-12-15 22:29:50"), 120000);
    EXPECT_GE(indexOf(records, QStringLiteral("Main Verif  Attente interrompue par l'arrêt")), 0)
        << records.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(indexOf(records, QStringLiteral("Main Status Launcher arrêté")), 0);
    // The second run ("MAJ") was not started.
    EXPECT_EQ(standinCalls(verification).size(), 1);
}

// The same while the launcher waits for the cleanup tool after a backup/restore.
TEST_F(StoreNight, AStopDuringTheCleanupsWaitEndsIt) {
    ASSERT_FALSE(faketimeLibrary().isEmpty()) << "faketime is not installed";
    DoubleUnit zuna = runningZunaUnit();
    SystemdUnits systemd({zuna});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();
    serviceBus = systemd.busAddress();
    installStandin(path(QString()), QStringLiteral("NettoieVostrel.exe"),
                   QStringLiteral("sleep_ms=600000\n"));
    const QStringList records =
        stopDuringTheWaitFor(cleanup, QStringLiteral("2026-12-15 22:59:40"), 180000);
    EXPECT_GE(indexOf(records, QStringLiteral("NettoieVostrel ")), 0);
    bool interrupted = false;
    for (const QString& record : records)
        interrupted = interrupted || (record.startsWith(QStringLiteral("NettoieVostrel ")) &&
                                      record.contains(QStringLiteral("Attente interrompue")));
    EXPECT_TRUE(interrupted) << records.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(indexOf(records, QStringLiteral("Main Status Launcher arrêté")), 0);
    // The backup/restore ran once, and the replication service was started again before the
    // cleanup.
    EXPECT_EQ(standinCalls(backup).size(), 1);
    EXPECT_TRUE(systemd.requests()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("StartUnit ZUNA.service")));
}

// The launcher beside a network mount whose server is gone (the FUSE stand-in with sshfs's type
// name, stopped), the archives' storage folder on it: every system pass reports, the mount is
// named once, the daily report ends past it, and the stop comes within the program's bound.
// ZUNA_DEADMOUNT_SECONDS sets how long it runs (90 s in the suite; 600 for the ten-minute run).
TEST_F(StoreNight, TheLauncherGoesOnBesideADeadNetworkMount) {
    DeadMount mount;
    ASSERT_TRUE(mount.isMounted()) << mount.error().toStdString();
    const QString storage = mount.mountPoint() + QStringLiteral("/archives");
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("night"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE GENPARAM SET PRM_STRING = ? WHERE PRM_TYPE = 60 AND "
                                     "PRM_CODE = 8"));
        query.addBindValue(storage);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        db.close();
    }
    mount.kill();
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ZUNA_DEADMOUNT_SECONDS", &ok);
    const int runSeconds = ok && seconds > 0 ? seconds : 90;

    LauncherProcess launcher(path(QString()));
    prepare(launcher, QString());
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());
    QElapsedTimer ran;
    ran.start();
    QThread::msleep(static_cast<unsigned long>(runSeconds) * 1000);
    const qint64 ranMs = ran.elapsed();
    // The mount was dead all along.
    EXPECT_TRUE(mount.serverStopped());
    // The records of the last report reach the log server before the stop.
    QThread::msleep(2000);
    const qint64 stopMs = stopWithinBound(launcher);
    EXPECT_EQ(launcher.process().exitCode(), 0);

    // A system pass every 10 s from 5 s after the start: each one's report reaches the log
    // server (the last one may still be under way at the stop).
    const QStringList records = receivedRecords();
    const qsizetype reported =
        std::count_if(records.begin(), records.end(), [](const QString& record) {
            return record.startsWith(QStringLiteral("ServiceZuna Status "));
        });
    const qint64 expected = (ranMs - 5000) / 10000 + 1;
    std::printf("[ figures  ] beside a dead sshfs mount for %lld s: %lld system passes expected, "
                "%lld reported; stop in %lld ms\n",
                static_cast<long long>(ranMs / 1000), static_cast<long long>(expected),
                static_cast<long long>(reported), static_cast<long long>(stopMs));
    EXPECT_GE(reported, expected - 1) << records.join(QLatin1Char('\n')).toStdString();
    // The mount named once, as not answering.
    const QString named = QStringLiteral("Disques Montage %1 (fuse.sshfs %2) : ne répond pas")
                              .arg(mount.mountPoint(), DeadMount::source());
    EXPECT_EQ(records.count(named), 1) << records.join(QLatin1Char('\n')).toStdString();
    // The daily report went past the dead storage folder to its end: nothing measured there,
    // the archive folder's space written.
    EXPECT_DOUBLE_EQ(row(60, 8).value(1).toDouble(), 0.0)
        << records.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(row(60, 1).value(1).toDouble(), 0.0);
    QString logText;
    for (const QFileInfo& file : QDir(path(QStringLiteral("logs"))).entryInfoList(QDir::Files))
        logText += QString::fromUtf8(readAll(file.filePath()));
    EXPECT_TRUE(logText.contains(QStringLiteral("ne répond pas")));
}

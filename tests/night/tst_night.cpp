// A whole night of a store server, black box: launcher-zuna started at 22:29:50 on a store
// installation, its wall clock moved by faketime ten times faster than real time (its timers
// run on real time), with the replication service on the systemd double, the product's tools
// as stand-ins that record their calls, the store database on the tests' Firebird server and a
// log server of Python's standard library. A second run goes on past midnight.
#include "LauncherProcess.h"
#include "PrivateSamba.h"
#include "SystemdDouble.h"
#include "TestEnv.h"
#include "ZunaFixture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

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
        QProcess isql;
        isql.setProcessChannelMode(QProcess::MergedChannels);
        const QString database = QStringLiteral("127.0.0.1/%1:%2").arg(firebirdPort()).arg(base);
        isql.start(QStringLiteral("isql-fb"),
                   {QStringLiteral("-q"), QStringLiteral("-user"), QString::fromLatin1(kStoreUser),
                    QStringLiteral("-password"), QString::fromLatin1(kStorePassword), database,
                    QStringLiteral("-i"), writeDemoStoreData(dir.path())});
        ASSERT_TRUE(isql.waitForFinished(60000));
        ASSERT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();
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

    // One run of the launcher from a moment of the night until `done` holds (or the bound).
    void run(const QString& start, const std::function<bool()>& done, int boundMs) {
        LauncherProcess launcher(path(QString()));
        QProcessEnvironment& env = launcher.environment();
        env.insert(QStringLiteral("VOSTREL_REGISTRY"), path(QStringLiteral("registry.ini")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("xdg")));
        preloadFaketime(env);
        env.insert(QStringLiteral("FAKETIME"),
                   QStringLiteral("@") + start + QStringLiteral(" x10"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_RESET"), QStringLiteral("1"));
        launcher.start();
        ASSERT_TRUE(launcher.waitUntilRunning());
        EXPECT_TRUE(waitFor(done, boundMs, 200));
        // The records of the last reports reach the log server before the stop.
        QThread::msleep(3000);
        ASSERT_TRUE(launcher.terminate());
        EXPECT_EQ(launcher.process().exitCode(), 0);
    }

    QList<QJsonObject> receivedObjects() const {
        QList<QJsonObject> out;
        for (const QByteArray& line : readAll(received()).split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (!record.isEmpty())
                out.append(record);
        }
        return out;
    }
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

    QTemporaryDir dir{binaryDir() + QStringLiteral("/night-XXXXXX")};
    PrivateSamba samba;
    QString backup, verification, cleanup, closing;
    quint16 port = 0;
    QProcess logServer;
};

} // namespace

TEST_F(StoreNight, TheTypicalNightInOrder) {
    ASSERT_FALSE(faketimeLibrary().isEmpty()) << "faketime is not installed";
    const QString zunaHome = path(QStringLiteral("zuna"));
    ASSERT_TRUE(copyZunaFixture(zunaHome));
    const QString java = installStandin(path(QString()), QStringLiteral("java"),
                                        QStringLiteral("sleep_ms=900000\n"));
    DoubleUnit zuna = zunaServiceUnit(zunaHome, java);
    zuna.running = true;
    SystemdDouble systemd({zuna});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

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

    // The daily report of the run's first report came before the database's first report: it
    // had no parameter rows to write into.
    EXPECT_GE(indexOf(records, QStringLiteral("BaseSize Base ")), 0);
    EXPECT_EQ(row(3, 36).value(2).toString(), QStringLiteral("srv-magasin42"));
    EXPECT_TRUE(standinCalls(closing).isEmpty());

    // The same server from 23:58: after midnight, the morning's closing follows the night's
    // cleanup, and the new day's report writes the sizes and this machine's name into the base.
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

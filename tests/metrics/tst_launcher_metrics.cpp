// The real program's metrics: launcher-zuna on the demo's store database with a metrics folder
// in its settings, published by a real node_exporter. After the first database pass its page
// shows the database row as the board has it, the key range, last night's backup/restore, the
// store's identity and the program's version, and no textfile error.
#include "LauncherProcess.h"
#include "MetricsTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace zuna::test;

namespace {

const QString kDemoGuid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");

} // namespace

TEST(LauncherMetrics, TheFirstDatabasePassShowsOnNodeExportersPage) {
    StoreDatabase store(true);
    QTemporaryDir data;
    // Last night's backup/restore as the demo's data dates it.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate lastNight = now.time() > QTime(23, 6, 52) ? now.date() : now.date().addDays(-1);
    const double lastBackup = double(QDateTime(lastNight, QTime(23, 6, 52)).toSecsSinceEpoch());
    ASSERT_TRUE(loadDemoStoreData(store.path(), data.path()));

    // The launcher's folder: settings with a metrics folder beside the program, the registry.
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const QString metrics = folder.filePath(QStringLiteral("metrics"));
    ASSERT_TRUE(QDir().mkpath(metrics));
    QFile ini(folder.filePath(QStringLiteral("launcher-zuna.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[LauncherZUNA]\ntmDB=60\ntmLOG=30\ntmWMI=20\n\n[Database]\nServer=127.0.0.1\nPort=" +
              QByteArray::number(firebirdPort()) +
              "\nUser=VOSTREL\nPassword=plomvet\n\n[Log]\nnbServers=0\n\n[Metrics]\n"
              "TextfileDir=metrics\n");
    ini.close();
    QFile registry(folder.filePath(QStringLiteral("registry.ini")));
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
    registry.write(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=" + store.path().toUtf8() + "\n");
    registry.close();

    NodeExporter exporter(metrics);
    ASSERT_TRUE(exporter.waitUntilReady()) << exporter.process().readAll().toStdString();

    LauncherProcess launcher(dir.path());
    QProcessEnvironment& env = launcher.environment();
    env.insert(QStringLiteral("VOSTREL_REGISTRY"), folder.filePath(QStringLiteral("registry.ini")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), folder.filePath(QStringLiteral("xdg")));
    env.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    launcher.start();
    ASSERT_TRUE(launcher.waitUntilRunning());

    // The first database pass comes 5 seconds after the start.
    QList<MetricSample> samples;
    const QDeadlineTimer deadline(40000);
    const QMap<QString, QString> database{{QStringLiteral("monitor"), QStringLiteral("database")}};
    while (!deadline.hasExpired()) {
        samples = parseExposition(exporter.scrape());
        if (valueOf(samples, QStringLiteral("launcher_zuna_pass_last_success"), database))
            break;
        QThread::msleep(200);
    }
    ASSERT_TRUE(launcher.terminate());
    EXPECT_EQ(launcher.process().exitCode(), 0);

    ASSERT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_pass_last_success"), database), 1.0)
        << "no database pass reported within 40 s";
    EXPECT_EQ(valueOf(samples, QStringLiteral("node_textfile_scrape_error")), 0.0);
    const QString file = metrics + QStringLiteral("/launcher_zuna.prom");
    // Readable by node_exporter's own account.
    EXPECT_TRUE(QFileInfo(file).permissions().testFlag(QFileDevice::ReadOther));
    // Nothing left beside it.
    EXPECT_EQ(QDir(metrics).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("launcher_zuna.prom")});

    const QMap<QString, QString> identity{{QStringLiteral("guid"), kDemoGuid},
                                          {QStringLiteral("store"), QStringLiteral("42")}};
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_build_info"),
                      {{QStringLiteral("version"), QStringLiteral("1.0.0.1")},
                       {QStringLiteral("guid"), kDemoGuid},
                       {QStringLiteral("store"), QStringLiteral("42")}}),
              1.0);
    // The database row as the board shows it (the demo's store: a fresh heartbeat, a batch
    // waiting to be sent, last night's backup/restore, 61.5 % of the key range).
    const struct {
        int index;
        const char* caption;
        int level;
    } tiles[] = {
        {6, "Occup. Plage K", 3},
        {5, "HeartBeat", 3},
        {4, "Réplication", 4},
        {3, "Backup Restore", 3},
    };
    for (const auto& tile : tiles) {
        SCOPED_TRACE(tile.caption);
        QMap<QString, QString> labels = identity;
        labels.insert(QStringLiteral("index"), QString::number(tile.index));
        labels.insert(QStringLiteral("caption"), QString::fromUtf8(tile.caption));
        EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_tile_level"), labels),
                  double(tile.level));
    }
    const std::optional<double> range =
        valueOf(samples, QStringLiteral("launcher_zuna_key_range_used_percent"), identity);
    ASSERT_TRUE(range);
    // 615 000 keys of a range of 999 999: the tile shows "61,50 %".
    EXPECT_DOUBLE_EQ(*range, 615000.0 / 999999.0 * 100.0);
    EXPECT_EQ(valueOf(samples,
                      QStringLiteral("launcher_zuna_backup_restore_last_success_time_seconds"),
                      identity),
              lastBackup);
    const std::optional<double> heartbeat = valueOf(
        samples, QStringLiteral("launcher_zuna_replication_last_heartbeat_time_seconds"), identity);
    ASSERT_TRUE(heartbeat);
    EXPECT_GT(*heartbeat, double(now.toSecsSinceEpoch()) - 86400);
    const std::optional<double> started =
        valueOf(samples, QStringLiteral("launcher_zuna_start_time_seconds"), identity);
    ASSERT_TRUE(started);
    EXPECT_NEAR(*started, double(now.toSecsSinceEpoch()), 60);
}

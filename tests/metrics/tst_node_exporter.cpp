// The metrics file as the fleet's monitoring reads it: a real node_exporter (Debian's
// prometheus-node-exporter) started on a free port of 127.0.0.1 with its textfile collector on
// the test's folder and its other collectors off. Its page shows the board's values, it
// reports no textfile error, a broken file does make it report one, and scrapes made while the
// file is rewritten again and again never see half a file.
#include "MetricsTestSupport.h"
#include "TestLogEngine.h"

#include "core/PlainBoard.h"
#include "cycle/MetricsFile.h"
#include "dbmonitor/uThreadDB.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace zuna;
using namespace zuna::test;

namespace {

const QString kGuid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");

// The pieces the cycle writes the file from, with a folder of the test.
struct Launcher {
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("textfile"));
    TPlainBoard board;
    TSupervisorState state;
    LauncherSettings settings{dir.filePath(QStringLiteral("launcher-zuna.ini"))};
    MetricsFile metrics;

    Launcher() {
        QDir().mkpath(folder);
        metrics.setFolder(folder);
        metrics.setVersion(QStringLiteral("1.0.0.1"));
        state.BasGUID = kGuid;
        state.BasMAGID = QStringLiteral("42");
        state.FStartTime = fromQDateTime(QDateTime(QDate(2026, 3, 10), QTime(9, 30)));
    }
    bool write() { return metrics.write(state, board, settings); }
};

QList<MetricSample> scraped(NodeExporter& exporter) {
    QString error;
    const QByteArray page = exporter.scrape(&error);
    EXPECT_FALSE(page.isEmpty()) << error.toStdString();
    return parseExposition(page);
}

QMap<QString, QString> tileLabels(const TBoard& board, int tile) {
    return {{QStringLiteral("index"), QString::number(tile)},
            {QStringLiteral("caption"), board.title(tile)},
            {QStringLiteral("guid"), kGuid},
            {QStringLiteral("store"), QStringLiteral("42")}};
}

} // namespace

TEST(NodeExporter, ItsPageShowsTheBoardAsTheLauncherWroteIt) {
    TestLogEngine log;
    Launcher launcher;
    TBoard& board = launcher.board;
    board.setLevel(tileReplication, logError);
    board.setLevel(tileHeartBeat, logWarning);
    board.setTileVisible(tileBI, true);
    board.setLevel(tileBI, logEmergency);
    board.setTileVisible(tileAutresInfos, false);
    // A caption with the characters the format escapes.
    board.setTitle(tileJava, QStringLiteral("Java \"17.0.2\" C:\\jre"));
    TDBInfos infos;
    infos.FHisto = THistoEvents(4);
    infos.FHisto[histoBackupRestore].lastSuccess =
        fromQDateTime(QDateTime(QDate(2026, 3, 9), QTime(23, 6, 52)));
    infos.FKInfos = CalcKInfos(QStringLiteral("[42M_43M]"), 42615000, 46091.5);
    launcher.metrics.databaseRead(infos);
    ASSERT_TRUE(launcher.write());

    NodeExporter exporter(launcher.folder);
    ASSERT_TRUE(exporter.waitUntilReady()) << exporter.process().readAll().toStdString();
    QList<MetricSample> samples = scraped(exporter);
    ASSERT_EQ(valueOf(samples, QStringLiteral("node_textfile_scrape_error")), 0.0);
    EXPECT_TRUE(valueOf(samples, QStringLiteral("node_textfile_mtime_seconds"),
                        {{QStringLiteral("file"), launcher.metrics.path()}}));

    // Each shown tile once, at its level; the hidden one not at all.
    int shown = 0;
    for (int tile = 0; tile < kTileCount; ++tile) {
        SCOPED_TRACE(board.title(tile).toStdString());
        const QList<MetricSample> found =
            samplesOf(samples, QStringLiteral("launcher_zuna_tile_level"),
                      {{QStringLiteral("index"), QString::number(tile)}});
        if (!board.tileVisible(tile)) {
            EXPECT_TRUE(found.isEmpty());
            continue;
        }
        ++shown;
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first().labels, tileLabels(board, tile));
        EXPECT_EQ(found.first().value, double(board.level(tile)));
    }
    EXPECT_EQ(shown, 13);
    EXPECT_EQ(samplesOf(samples, QStringLiteral("launcher_zuna_tile_level")).size(), 13);
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_tile_level"),
                      {{QStringLiteral("caption"), QStringLiteral("Java \"17.0.2\" C:\\jre")}}),
              double(logInfo));
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_build_info"),
                      {{QStringLiteral("version"), QStringLiteral("1.0.0.1")},
                       {QStringLiteral("guid"), kGuid}}),
              1.0);
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_start_time_seconds")),
              double(QDateTime(QDate(2026, 3, 10), QTime(9, 30)).toSecsSinceEpoch()));
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_backup_restore_last_success_time_"
                                              "seconds")),
              double(QDateTime(QDate(2026, 3, 9), QTime(23, 6, 52)).toSecsSinceEpoch()));
    const std::optional<double> range =
        valueOf(samples, QStringLiteral("launcher_zuna_key_range_used_percent"));
    ASSERT_TRUE(range);
    // 615 000 keys of a range of 999 999: the tile shows "61,50 %".
    EXPECT_DOUBLE_EQ(*range, 615000.0 / 999999.0 * 100.0);

    // The board moves on; the next scrape shows it.
    board.setLevel(tileServiceZuna, logError);
    board.setTileVisible(tileBI, false);
    ASSERT_TRUE(launcher.write());
    samples = scraped(exporter);
    EXPECT_EQ(valueOf(samples, QStringLiteral("node_textfile_scrape_error")), 0.0);
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_tile_level"),
                      tileLabels(board, tileServiceZuna)),
              double(logError));
    EXPECT_EQ(samplesOf(samples, QStringLiteral("launcher_zuna_tile_level"),
                        {{QStringLiteral("index"), QString::number(tileBI)}})
                  .size(),
              0);
}

// The check on the collector's error is worth something: a broken file beside the launcher's
// makes it report one.
TEST(NodeExporter, ABrokenFileMakesItReportATextfileError) {
    TestLogEngine log;
    Launcher launcher;
    ASSERT_TRUE(launcher.write());
    QFile broken(launcher.folder + QStringLiteral("/broken.prom"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("launcher_zuna_tile_level{caption=\"unterminated} 3\n");
    broken.close();

    NodeExporter exporter(launcher.folder);
    ASSERT_TRUE(exporter.waitUntilReady()) << exporter.process().readAll().toStdString();
    EXPECT_EQ(valueOf(scraped(exporter), QStringLiteral("node_textfile_scrape_error")), 1.0);
    ASSERT_TRUE(QFile::remove(broken.fileName()));
    EXPECT_EQ(valueOf(scraped(exporter), QStringLiteral("node_textfile_scrape_error")), 0.0);
}

// Rewrites and scrapes at once, a bounded number of each: every page the collector serves is
// one whole file, all its tiles at the one level that rewrite gave them.
TEST(NodeExporter, ScrapesDuringRewritesNeverSeeHalfAFile) {
    TestLogEngine log;
    Launcher launcher;
    // Every tile at one level from the first file on.
    for (int tile = 0; tile < kTileCount; ++tile)
        launcher.board.setLevel(tile, logInfo);
    ASSERT_TRUE(launcher.write());
    NodeExporter exporter(launcher.folder);
    ASSERT_TRUE(exporter.waitUntilReady()) << exporter.process().readAll().toStdString();

    std::atomic<bool> writing{true};
    std::atomic<int> scrapes{0};
    QStringList faults;
    QSet<int> levelsSeen;
    std::thread scraper([&] {
        // Its own scrapes, never more than the writes last and never more than 2000.
        while (writing.load() && scrapes.load() < 2000) {
            QString error;
            const QByteArray page = exporter.scrape(&error);
            const QList<MetricSample> samples = parseExposition(page);
            const QList<MetricSample> tiles =
                samplesOf(samples, QStringLiteral("launcher_zuna_tile_level"));
            QString fault;
            if (page.isEmpty())
                fault = QStringLiteral("no page: ") + error;
            else if (valueOf(samples, QStringLiteral("node_textfile_scrape_error")) != 0.0)
                fault = QStringLiteral("a textfile error");
            else if (tiles.size() != 13)
                fault = QStringLiteral("%1 tiles").arg(tiles.size());
            else {
                for (const MetricSample& tile : tiles) {
                    if (tile.value != tiles.first().value)
                        fault = QStringLiteral("tiles of two writes in one page: ") +
                                QString::fromUtf8(page);
                    if (fault.isEmpty())
                        levelsSeen.insert(int(tiles.first().value));
                }
            }
            if (!fault.isEmpty())
                faults.append(fault);
            ++scrapes;
        }
    });
    int writes = 0;
    bool allWritten = true;
    const QDeadlineTimer deadline(60000);
    for (; writes < 400 && !deadline.hasExpired(); ++writes) {
        // Every shown tile at one level, another one at each write.
        for (int tile = 0; tile < kTileCount; ++tile)
            launcher.board.setLevel(tile, TLogLevel(writes % 9));
        allWritten = launcher.write() && allWritten;
    }
    writing = false;
    scraper.join();
    EXPECT_TRUE(allWritten);
    EXPECT_EQ(writes, 400);
    EXPECT_GT(scrapes.load(), 10) << "too few scrapes to tell";
    // The pages followed the rewrites.
    EXPECT_GE(levelsSeen.size(), 3);
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " of " << scrapes.load()
                                  << ", first: " << faults.value(0).toStdString();
}

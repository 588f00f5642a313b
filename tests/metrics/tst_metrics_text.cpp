// The metrics' text: label values and numbers as the Prometheus text format writes them, each
// family with its help and type before its samples, values not known yet left out, the store's
// identity on every series, and every tile in every state read back by the Prometheus client's
// own parser (Debian's python3-prometheus-client).
#include "MetricsTestSupport.h"

#include "cycle/MetricsText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace zuna;
using namespace zuna::test;

namespace {

// Every family a complete snapshot has, in the file's order.
const QStringList kAllFamilies = {
    QStringLiteral("launcher_zuna_build_info"),
    QStringLiteral("launcher_zuna_start_time_seconds"),
    QStringLiteral("launcher_zuna_tile_level"),
    QStringLiteral("launcher_zuna_pass_last_end_time_seconds"),
    QStringLiteral("launcher_zuna_pass_last_duration_seconds"),
    QStringLiteral("launcher_zuna_pass_last_success"),
    QStringLiteral("launcher_zuna_log_records_waiting"),
    QStringLiteral("launcher_zuna_backup_restore_last_success_time_seconds"),
    QStringLiteral("launcher_zuna_backup_restore_last_attempt_time_seconds"),
    QStringLiteral("launcher_zuna_verification_last_run_time_seconds"),
    QStringLiteral("launcher_zuna_cleanup_last_success_time_seconds"),
    QStringLiteral("launcher_zuna_closing_last_attempt_time_seconds"),
    QStringLiteral("launcher_zuna_replication_last_heartbeat_time_seconds"),
    QStringLiteral("launcher_zuna_replication_last_push_time_seconds"),
    QStringLiteral("launcher_zuna_replication_last_pull_time_seconds"),
    QStringLiteral("launcher_zuna_key_range_used_percent"),
    QStringLiteral("launcher_zuna_disk_free_bytes"),
    QStringLiteral("launcher_zuna_disk_size_bytes"),
    QStringLiteral("launcher_zuna_database_size_bytes"),
};

// Captions a tile may bear: the board's own, and what a Java version or a future title could
// bring (quotes, backslashes, a line feed, accents).
const QStringList kCaptions = {
    QStringLiteral("Service ZUNA"),
    QStringLiteral("Java \"17.0.2\" C:\\jre\\bin"),
    QStringLiteral("Réplication"),
    QStringLiteral("deux\nlignes"),
    QStringLiteral("\\n n'est pas un saut"),
    QStringLiteral("Vérification"),
    QStringLiteral(""),
};

// Fills in each value the families of kAllFamilies are written from, so rendering it yields all of
// them. The tests below compare against these exact numbers, so changing one here means changing
// the matching expectation there.
MetricsSnapshot completeSnapshot() {
    MetricsSnapshot s;
    s.guid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");
    s.store = QStringLiteral("42");
    s.version = QStringLiteral("1.0.0.1");
    s.startTime = 1760000000;
    // The levels run 0 to 8 and start again: tile 8 has level 8, tile 9 level 0, tile 18 level 0.
    for (int i = 0; i < 19; ++i)
        s.tiles.append({i, QStringLiteral("Tuile %1").arg(i), i % 9});
    // One pass failed and two have fractional times, so a success of 0 and decimals both reach the
    // text. Each pass gives one sample in each of the three pass families, told apart by the
    // monitor label.
    s.passes = {{QStringLiteral("database"), 1760000060.5, 0.25, true},
                {QStringLiteral("system"), 1760000065, 1.5, false},
                {QStringLiteral("replication_log"), 1760000061, 0.002, true}};
    s.recordsWaiting = 7;
    s.backupRestoreLastSuccess = 1759990000;
    s.backupRestoreLastAttempt = 1759990100;
    s.verificationLastRun = 1759989000;
    s.cleanupLastSuccess = 1759990500;
    // Zero here, as for the last pull below, still has to produce a sample: kAllFamilies expects
    // both families.
    s.closingLastAttempt = 0;
    s.replicationLastHeartbeat = 1760000000;
    s.replicationLastPush = 1759999000;
    s.replicationLastPull = 0;
    s.keyRangeUsedPercent = 61.5;
    // Each disk gives a sample in both the free and the size family, with the mount point as its
    // label.
    s.disks = {{QStringLiteral("/"), 1000, 4000}, {QStringLiteral("/srv/vostrel"), 5, 10}};
    s.databaseSizeBytes = 123456789;
    return s;
}

// The metric names that have at least one sample, in order of first appearance. parseExposition
// skips lines starting with #, so a family with a help and a type but no sample does not show
// here.
QStringList familiesOf(const QByteArray& text) {
    QStringList names;
    for (const MetricSample& sample : parseExposition(text)) {
        // A family with several samples, such as the 19 tiles, is named once. A family split into
        // two separate runs would look the same; the line by line reading of the help and type
        // test is what tells them apart.
        if (!names.contains(sample.name))
            names.append(sample.name);
    }
    return names;
}

} // namespace

// Three characters change: the backslash, the double quote and the line feed each become two.
// Tabs, carriage returns and accented letters (as UTF-8) pass through as they are. The expected
// strings are themselves C++ literals, so "a\\nb" stands for the four characters a, \, n, b.
TEST(MetricsText, LabelValuesAreEscapedAsTheFormatSays) {
    const struct {
        QString value;
        QByteArray written;
    } cases[] = {
        {QStringLiteral("Service ZUNA"), "Service ZUNA"},
        {QStringLiteral("say \"hi\""), "say \\\"hi\\\""},
        {QStringLiteral("C:\\jre"), "C:\\\\jre"},
        {QStringLiteral("a\nb"), "a\\nb"},
        // A backslash before an n stays two characters, not a line feed.
        {QStringLiteral("\\n"), "\\\\n"},
        {QStringLiteral("Réplication"), "R\xc3\xa9plication"},
        {QStringLiteral("tab\tand\rreturn"), "tab\tand\rreturn"},
        {QString(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The comparison is on bytes, so the é has to come out as its two UTF-8 bytes.
        EXPECT_EQ(escapeLabelValue(c.value), c.written);
    }
}

// No value may be shortened or put in exponent form: a Unix time cut to six significant digits
// would read 1.76e+09 and lose the moment it stands for, and 1e20 is expected as a 1 and twenty
// zeros. The fractions 0.5 and 0.125 are exact in binary, so their decimals end where expected.
TEST(MetricsText, ValuesAreWrittenInFullAndSpecialValuesAsTheFormatSpellsThem) {
    const struct {
        double value;
        QByteArray written;
    } cases[] = {
        {0, "0"},
        {3, "3"},
        {-1, "-1"},
        {61.5, "61.5"},
        {0.001, "0.001"},
        {1760000000, "1760000000"},
        {1760000000.125, "1760000000.125"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        // Comparing the text rather than the number also covers NaN, which is not equal to itself.
        EXPECT_EQ(metricValue(c.value), c.written);
    }
}

TEST(MetricsText, EachFamilyHasItsHelpAndTypeRightBeforeItsSamples) {
    const QByteArray text = renderMetrics(completeSnapshot());
    // The line feed has to be there before going on, because the split below cuts the last byte
    // off without looking at it.
    ASSERT_TRUE(text.endsWith('\n'));
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_EQ(familiesOf(text), kAllFamilies);
    // Line by line: HELP, TYPE gauge, then the family's samples only.
    QString family;
    // Families whose help has been met, to catch a second header for the same name and to count
    // the headers at the end.
    QSet<QString> seen;
    // Without the cut, the split would end with an empty line, which would be taken for a sample
    // with an empty name and fail the test.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i));
        SCOPED_TRACE(line.toStdString());
        if (line.startsWith(QLatin1String("# HELP "))) {
            // Counting from 0, the space-separated fields of "# HELP name text" are #, HELP, the
            // name, then the help, which may itself contain spaces. That is why the help is read
            // below as all of field 3 onwards.
            family = line.section(QLatin1Char(' '), 2, 2);
            EXPECT_FALSE(seen.contains(family)) << "a family written twice";
            seen.insert(family);
            EXPECT_GT(line.section(QLatin1Char(' '), 3).size(), 10) << "a help that says nothing";
            // Stops the test when a help is the last line, as the next check reads the line after
            // it.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(QString::fromUtf8(lines.at(i + 1)),
                      QStringLiteral("# TYPE ") + family + QStringLiteral(" gauge"));
            // Steps over the type line just checked; the loop's own increment then moves on to the
            // first sample.
            ++i;
            continue;
        }
        ASSERT_FALSE(family.isEmpty()) << "a sample before any help";
        // The name ends at the brace when there are labels and at the space when there are none:
        // launcher_zuna_log_records_waiting{store="42"} 7 gives launcher_zuna_log_records_waiting.
        const QString name = line.section(QRegularExpression(QStringLiteral("[{ ]")), 0, 0);
        EXPECT_EQ(name, family);
    }
    // familiesOf saw only the families with samples. With the headers also numbering 19, none can
    // stand alone with no sample under it.
    EXPECT_EQ(seen.size(), kAllFamilies.size());
}

TEST(MetricsText, ValuesNotKnownYetAreLeftOutAndNeverIsZero) {
    // Before any pass: the start, the version, the waiting records and the last runs the
    // settings keep (never: 0), nothing else.
    MetricsSnapshot early;
    // Everything else keeps its default: the tiles, passes and disks are empty lists, and the
    // optional readings are unset.
    early.version = QStringLiteral("1.0.0.1");
    early.startTime = 1760000000;
    const QByteArray text = renderMetrics(early);
    EXPECT_EQ(familiesOf(text),
              QStringList({QStringLiteral("launcher_zuna_build_info"),
                           QStringLiteral("launcher_zuna_start_time_seconds"),
                           QStringLiteral("launcher_zuna_log_records_waiting"),
                           QStringLiteral("launcher_zuna_verification_last_run_time_seconds"),
                           QStringLiteral("launcher_zuna_cleanup_last_success_time_seconds"),
                           QStringLiteral("launcher_zuna_closing_last_attempt_time_seconds")}));
    const QList<MetricSample> samples = parseExposition(text);
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_cleanup_last_success_time_seconds")),
              0.0);
    // No identity known: no empty label either.
    EXPECT_FALSE(text.contains("guid="));
    EXPECT_FALSE(text.contains("store="));
    // The version is then the only label, with no stray comma or empty pair around it, and the
    // value is a constant 1: the information is in the labels.
    EXPECT_TRUE(text.contains("launcher_zuna_build_info{version=\"1.0.0.1\"} 1\n")) << text.data();

    // Once the database was read, a replication that never pulled reads 0, not nothing.
    MetricsSnapshot read = early;
    // Assigning 0 makes the optional hold a value, which is what separates "read, and never
    // happened" from "not read". The last push stays unset, so it must have no sample although it
    // comes from the same kind of reading.
    read.replicationLastPull = 0;
    read.keyRangeUsedPercent = 0;
    const QList<MetricSample> after = parseExposition(renderMetrics(read));
    EXPECT_EQ(valueOf(after, QStringLiteral("launcher_zuna_replication_last_pull_time_seconds")),
              0.0);
    EXPECT_EQ(valueOf(after, QStringLiteral("launcher_zuna_key_range_used_percent")), 0.0);
    EXPECT_FALSE(
        valueOf(after, QStringLiteral("launcher_zuna_replication_last_push_time_seconds")));
}

TEST(MetricsText, TheStoresIdentityLabelsEverySeries) {
    const MetricsSnapshot s = completeSnapshot();
    const QList<MetricSample> samples = parseExposition(renderMetrics(s));
    // Guards the loop below against passing on a nearly empty list. The complete snapshot gives 45
    // samples: 19 tiles, 9 for the three passes, 4 for the two disks and 13 single values.
    ASSERT_GT(samples.size(), 40);
    for (const MetricSample& sample : samples) {
        SCOPED_TRACE(sample.name.toStdString());
        EXPECT_EQ(sample.labels.value(QStringLiteral("guid")), s.guid);
        EXPECT_EQ(sample.labels.value(QStringLiteral("store")), s.store);
    }
    // The store number alone, before the base's GUID is known.
    MetricsSnapshot storeOnly = s;
    storeOnly.guid.clear();
    const QByteArray text = renderMetrics(storeOnly);
    EXPECT_FALSE(text.contains("guid="));
    // This family has no label of its own, so the whole line can be compared: the store number
    // stands alone between the braces.
    EXPECT_TRUE(text.contains("launcher_zuna_log_records_waiting{store=\"42\"} 7\n"));
    // The values of the complete snapshot, as written.
    const QList<std::pair<QString, QMap<QString, QString>>> probes = {
        {QStringLiteral("launcher_zuna_pass_last_end_time_seconds"),
         {{QStringLiteral("monitor"), QStringLiteral("database")}}},
        {QStringLiteral("launcher_zuna_pass_last_success"),
         {{QStringLiteral("monitor"), QStringLiteral("system")}}},
        {QStringLiteral("launcher_zuna_disk_free_bytes"),
         {{QStringLiteral("mountpoint"), QStringLiteral("/srv/vostrel")}}},
    };
    // The probes name only the label that picks the sample. valueOf accepts further labels such as
    // guid and store, but returns nothing if two samples match, so each of these also shows that
    // the series is unique.
    EXPECT_EQ(valueOf(samples, probes[0].first, probes[0].second), 1760000060.5);
    EXPECT_EQ(valueOf(samples, probes[1].first, probes[1].second), 0.0);
    EXPECT_EQ(valueOf(samples, probes[2].first, probes[2].second), 5.0);
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_key_range_used_percent")), 61.5);
    EXPECT_EQ(valueOf(samples, QStringLiteral("launcher_zuna_database_size_bytes")), 123456789.0);
}

// Every tile in every level, with awkward captions among them: each file, read by the
// Prometheus client's parser, gives back each tile's index, caption and level, and every family
// as a gauge with its help.
TEST(MetricsText, EveryTileStateReadsBackThroughThePrometheusParser) {
    QTemporaryDir dir;
    QStringList files;
    QList<MetricsSnapshot> snapshots;
    // Over nine rounds (tile + round) % 9 takes each tile through each level once: tile 7 starts
    // at 7, reaches 8 in round 1 and 0 in round 2.
    for (int round = 0; round < 9; ++round) {
        MetricsSnapshot s = completeSnapshot();
        // Only the tiles are replaced. The rest stays complete, so that each file can be held
        // against the full list of families.
        s.tiles.clear();
        // Tiles 0 to 6 take the seven captions of kCaptions, and tiles 7 to 18 a plain numbered
        // one.
        for (int tile = 0; tile < 19; ++tile)
            s.tiles.append({tile,
                            tile < kCaptions.size() ? kCaptions.at(tile)
                                                    : QStringLiteral("Tuile %1").arg(tile),
                            (tile + round) % 9});
        const QString path = dir.filePath(QStringLiteral("round%1.prom").arg(round));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(renderMetrics(s));
        // Closing flushes the text to disk, where the parser, a separate process, will read it.
        file.close();
        files.append(path);
        snapshots.append(s);
    }
    QProcess parser;
    parser.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{sourceDir() + QStringLiteral("/tests/metrics/parse_metrics.py")} +
                     files);
    // One run reads all nine files. The wait also returns false when the interpreter could not be
    // started, so the exit code is looked at only for a process that ended.
    ASSERT_TRUE(parser.waitForFinished(60000));
    ASSERT_EQ(parser.exitCode(), 0)
        << "the parser refused a file (python3-prometheus-client is installed by "
           "scripts/install-deps.sh): "
        << parser.readAllStandardError().toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
    // Output that is not a JSON object parses to an empty one and stops the test here. Otherwise
    // there is one entry for each file, keyed by the path passed on the command line.
    ASSERT_EQ(parsed.size(), files.size());

    for (int round = 0; round < 9; ++round) {
        SCOPED_TRACE(round);
        const MetricsSnapshot& s = snapshots.at(round);
        const QJsonArray families = parsed.value(files.at(round)).toArray();
        QStringList names;
        QJsonArray tileSamples;
        for (const QJsonValue& value : families) {
            const QJsonObject family = value.toObject();
            names.append(family.value(QStringLiteral("name")).toString());
            EXPECT_EQ(family.value(QStringLiteral("type")).toString(), QStringLiteral("gauge"));
            EXPECT_FALSE(family.value(QStringLiteral("help")).toString().isEmpty());
            if (names.last() == QLatin1String("launcher_zuna_tile_level"))
                tileSamples = family.value(QStringLiteral("samples")).toArray();
        }
        EXPECT_EQ(names, kAllFamilies);
        // The array stays empty when the tile family was not found, so this check comes before the
        // samples are taken by position.
        ASSERT_EQ(tileSamples.size(), 19);
        for (int tile = 0; tile < 19; ++tile) {
            const QJsonObject sample = tileSamples.at(tile).toObject();
            const QJsonObject labels = sample.value(QStringLiteral("labels")).toObject();
            // Label values are strings in the format, so the index is compared as text, while the
            // level below is a JSON number.
            EXPECT_EQ(labels.value(QStringLiteral("index")).toString(), QString::number(tile));
            // The caption went through escaping on our side and unescaping in the parser, so
            // quotes, backslashes and the line feed must come back exactly as they were set.
            EXPECT_EQ(labels.value(QStringLiteral("caption")).toString(), s.tiles.at(tile).caption);
            EXPECT_EQ(labels.value(QStringLiteral("guid")).toString(), s.guid);
            EXPECT_EQ(labels.value(QStringLiteral("store")).toString(), s.store);
            EXPECT_EQ(sample.value(QStringLiteral("value")).toDouble(), (tile + round) % 9);
        }
    }
}

// How one line of the replication log is read: the expression's groups, the timestamp, the
// level words compared exactly, and which records a line gives.
#include "LogWatchFixture.h"

#include "logwatch/LogLineExpression.h"

#include "ReplicationLog.h"

#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace zuna::test {
namespace {

using logwatch::ParseLogDate;
using logwatch::TLogLineGroups;
using logwatch::TLogLineMatcher;

TEST(LogLineExpression, IsCompiledWithTheJitOnThisMachine) {
    EXPECT_TRUE(TLogLineMatcher::compiled());
    EXPECT_TRUE(TLogLineMatcher::jitCompiled());
}

TEST(LogLineExpression, SplitsALineIntoItsSixGroups) {
    struct Case {
        std::string line;
        bool matches;
        std::string stamp, level, first, component, third, message;
    };
    const Case cases[] = {
        {"2026-12-15 10:00:01,123 INFO [magasin-0042] [PullService] [pull-1] Pull done.", true,
         "2026-12-15 10:00:01,123", "INFO", "magasin-0042", "PullService", "pull-1", "Pull done."},
        // The level word is the shortest text that lets the rest match: brackets in the
        // message stay in the message.
        {"2026-12-15 10:00:01,123 WARN [a] [b] [c] x [d] [e] [f] y", true,
         "2026-12-15 10:00:01,123", "WARN", "a", "b", "c", "x [d] [e] [f] y"},
        // A second blank before the first bracket stays in the level word.
        {"2026-12-15 10:00:01,123 INFO  [a] [b] [c] m", true, "2026-12-15 10:00:01,123", "INFO ",
         "a", "b", "c", "m"},
        // Anywhere in the line.
        {"prefix 2026-12-15 10:00:01,123 ERROR [a] [b] [c] m", true, "2026-12-15 10:00:01,123",
         "ERROR", "a", "b", "c", "m"},
        // Empty names and an empty message.
        {"2026-12-15 10:00:01,123 X [] [] [] ", true, "2026-12-15 10:00:01,123", "X", "", "", "",
         ""},
        // Bytes that are not UTF-8 are matched like any other.
        {"2026-12-15 10:00:01,123 INFO [a] [b\xff] [c] caf\xe9", true, "2026-12-15 10:00:01,123",
         "INFO", "a", "b\xff", "c", "caf\xe9"},
        {"\tat org.jumpmind.symmetric.Service.run(Service.java:12)", false, "", "", "", "", "", ""},
        {"2026-12-15 10:00:01 INFO [a] [b] [c] no milliseconds", false, "", "", "", "", "", ""},
        {"2026-12-15 10:00:01,123 INFO [a] [b] only two names", false, "", "", "", "", "", ""},
        {"2026-12-15 10:00:01,123 INFO [a] [b] [c]", false, "", "", "", "", "", ""},
    };
    TLogLineMatcher matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TLogLineGroups groups;
        ASSERT_EQ(matcher.match(c.line, groups), c.matches);
        if (!c.matches)
            continue;
        EXPECT_EQ(groups[1], c.stamp);
        EXPECT_EQ(groups[2], c.level);
        EXPECT_EQ(groups[3], c.first);
        EXPECT_EQ(groups[4], c.component);
        EXPECT_EQ(groups[5], c.third);
        EXPECT_EQ(groups[6], c.message);
    }
}

TEST(LogLineExpression, ALineFullOfNearMatchesDoesNotMatchAndTheNextLineDoes) {
    // Many timestamps and bracket pairs but never a third name: every start and every split of
    // the level word fails.
    std::string line;
    for (int i = 0; i < 2000; ++i)
        line += "2026-12-15 10:00:01,123 a [b] [c] ";
    TLogLineMatcher matcher;
    TLogLineGroups groups;
    EXPECT_FALSE(matcher.match(line, groups));
    EXPECT_TRUE(matcher.match("2026-12-15 10:00:01,123 INFO [a] [b] [c] m", groups));
    EXPECT_EQ(groups[6], "m");
}

// The expression read directly on the bytes against the expression itself (PCRE2): the same
// answer and the same groups, on lines made to fall near the expression's edges.
class LineScanner : public ::testing::Test {
protected:
    void expectSame(const std::string& line) {
        SCOPED_TRACE(::testing::PrintToString(line));
        TLogLineGroups expected;
        TLogLineGroups got;
        const bool matched = reference.match(line, expected);
        ASSERT_EQ(logwatch::TLogLineScanner::match(line, got), matched);
        ++compared;
        if (!matched)
            return;
        ++matches;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(got[i], expected[i]) << "group " << i;
            // The same bytes of the line, not a copy.
            EXPECT_EQ(got[i].data(), expected[i].data()) << "group " << i;
        }
    }

    TLogLineMatcher reference;
    int compared = 0;
    int matches = 0;
};

TEST_F(LineScanner, AgreesWithTheExpressionOnLinesAtItsEdges) {
    const std::string stamp = "2026-12-15 10:00:01,123";
    const std::string lines[] = {
        "",
        stamp,
        stamp + " ",
        stamp + " INFO [a] [b] [c] m",
        stamp + " WARN [a] [b] [c] x [d] [e] [f] y",
        stamp + " INFO  [a] [b] [c] m",
        "prefix " + stamp + " ERROR [a] [b] [c] m",
        stamp + " X [] [] [] ",
        stamp + " INFO [a] [b\xff] [c] caf\xe9",
        stamp + " INFO [a] [b] [c]",
        stamp + " INFO [a] [b] only two names",
        stamp + "  [a] [b] [c] empty level word",
        stamp + " [a] [b] [c] d",
        stamp + " L [a] [b] [c]x [d] [e] [f] m",
        stamp + " L [a]] [b] [c] m",
        stamp + " L [[a] [b] [c] m",
        stamp + " L [a] [b] [c] [d] m",
        stamp + " L [a] [b]  [c] [d] [e] m",
        stamp + " L [a [b] [c] [d] m",
        stamp + " L [a] [b] [c]",
        stamp + "\tL [a] [b] [c] m",
        stamp + " L\r[a] [b] [c] m\r",
        stamp + stamp + " L [a] [b] [c] m",
        "2026-12-15 10:00:01,12 " + stamp + " L [a] [b] [c] m",
        "2026-12-15 10:00:01,1234 L [a] [b] [c] m",
        "2026-12-15 10:00:01 " + stamp + " L [a] [b] [c] m",
        stamp + " a [b] [c] " + stamp + " d [e] [f] [g] h",
        "x2026-12-15 10:00:01,123 L [a] [b] [c] m",
        "\tat org.jumpmind.symmetric.Service.run(Service.java:12)",
        "2026-12-15 10:00:01 INFO [a] [b] [c] no milliseconds",
        "2026-1a-15 10:00:01,123 L [a] [b] [c] m",
        "----" + stamp + " L [a] [b] [c] m",
    };
    for (const std::string& line : lines)
        expectSame(line);
    // Lines of the engine's log, as the watcher meets them.
    for (std::uint64_t n = 0; n < 2000; ++n) {
        std::string line = replicationLogLine(n).text;
        line.pop_back();
        expectSame(line);
    }
    EXPECT_GT(matches, 1900);
}

TEST_F(LineScanner, AgreesWithTheExpressionOnLinesMadeOfItsOwnCharacters) {
    // Half the lines are made of the pieces of the expression in any order, half are lines of
    // the engine's shape with a few characters changed, inserted or removed: most are near
    // misses, many match.
    std::mt19937 random(20261215);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const std::string pieces[] = {"2026-12-15 10:00:01,123 ",
                                  "2026-12-15 10:00:01,123",
                                  " [",
                                  "] [",
                                  "]",
                                  "[",
                                  " ",
                                  "] ",
                                  "x",
                                  "1",
                                  "-",
                                  ":",
                                  ",",
                                  "\xff",
                                  "\r"};
    const std::string characters = "0123456789-:, []x\xff\r";
    for (int i = 0; i < 200000; ++i) {
        std::string line;
        if (i % 2 == 0) {
            const std::size_t parts = pick(15);
            for (std::size_t p = 0; p < parts; ++p)
                line += pieces[pick(std::size(pieces))];
        } else {
            line = std::string(pick(3), 'x') + "2026-12-15 10:00:01,123 " +
                   std::string(pick(3), 'L') + " [" + std::string(pick(2), 'a') + "] [" +
                   std::string(pick(2), 'b') + "] [" + std::string(pick(2), 'c') + "] " +
                   std::string(pick(3), 'm');
            for (std::size_t change = pick(4); change > 0 && !line.empty(); --change) {
                const std::size_t at = pick(line.size());
                const char c = characters[pick(characters.size())];
                switch (pick(3)) {
                case 0:
                    line[at] = c;
                    break;
                case 1:
                    line.insert(line.begin() + std::ptrdiff_t(at), c);
                    break;
                default:
                    line.erase(at, 1);
                }
            }
        }
        expectSame(line);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(compared, 200000);
    // Both answers, in numbers.
    EXPECT_GT(matches, 20000);
    EXPECT_LT(matches, 180000);
}

TEST_F(LineScanner, ALongLineOfNearMatchesIsAnsweredAsTheExpressionDoes) {
    // Many timestamps and bracket pairs but never a third name: no place to match, the last one
    // missing only its final blank.
    std::string line;
    for (int i = 0; i < 2000; ++i)
        line += "2026-12-15 10:00:01,123 a [b] [c] ";
    expectSame(line);
    expectSame(line + "[d]");
    expectSame(line + "[d] m");
    // Openings without a close, then one.
    expectSame("2026-12-15 10:00:01,123 L" + std::string(100000, '[') + " [a] [b] [c] m");
    expectSame("2026-12-15 10:00:01,123 L" + std::string(50000, ' ') + "[a] [b] [c] m");
    expectSame("2026-12-15 10:00:01,123 L [" + std::string(100000, 'x'));
    EXPECT_EQ(matches, 3);
}

TEST(ParseLogDate, ReadsTheTimestampAndRefusesWhatNamesNoMoment) {
    EXPECT_EQ(ParseLogDate("2026-12-15 10:00:01,123"), encodeDateTime(2026, 12, 15, 10, 0, 1, 123));
    EXPECT_EQ(ParseLogDate("2024-02-29 23:59:59,999"),
              encodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(ParseLogDate("1899-12-30 00:00:00,000"), 0.0);
    EXPECT_EQ(ParseLogDate("1899-12-29 06:00:00,000"), -1.25);
    for (const char* bad :
         {"2026-13-15 10:00:01,123", "2026-00-15 10:00:01,123", "2026-11-31 10:00:01,123",
          "2025-02-29 10:00:01,123", "0000-01-01 10:00:01,123", "2026-12-15 24:00:00,000",
          "2026-12-15 10:60:00,000", "2026-12-15 10:00:60,000", "2026/12/15 10:00:01,123",
          "2026-12-15T10:00:01,123", "2026-12-15 10:00:01.123", "2026-12-15 10:00:01,12", "",
          "2026-12-15 10:00:01,1234", "2026-1a-15 10:00:01,123"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseLogDate(bad), std::nullopt);
    }
}

// Four digits write years a date-time cannot stand for: before the year 100 a timestamp names
// no moment either (found by fuzzing: a line of the year 26 gave an event dated -684114 that
// the tile could not show).
TEST(ParseLogDate, YearsBeforeOneHundredNameNoMoment) {
    EXPECT_EQ(ParseLogDate("0100-01-01 00:00:00,000"), kMinDateTime);
    EXPECT_EQ(ParseLogDate("9999-12-31 23:59:59,999"),
              encodeDateTime(9999, 12, 31, 23, 59, 59, 999));
    for (const char* bad :
         {"0099-12-31 23:59:59,999", "0026-12-15 10:00:01,123", "0001-01-01 00:00:00,000"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseLogDate(bad), std::nullopt);
    }
}

class LogLineTest : public LogWatchTest {};

// Each line alone in the log: the event it gives (level, or none) and the records it sends.
TEST_F(LogLineTest, LevelWordsFailureAndTheServicesDecideEventAndRecords) {
    const QByteArray stamp = "2026-12-15 10:00:01,123";
    const QByteArray badStamp = "2026-13-15 10:00:01,123";
    struct Case {
        const char* name;
        QByteArray line;
        std::optional<TLogLevel> event;
        QList<Record> records;
    };
    const Case cases[] = {
        {"information of another component",
         logLine(stamp, "INFO", "RouterService", "Routed"),
         logInfo,
         {}},
        {"information mentioning a failure",
         logLine(stamp, "INFO", "RouterService", "A failure was reported"),
         logWarning,
         {{"SymLog", "RouterService", "A failure was reported", logWarning}}},
        {"Failure in other letter case is information",
         logLine(stamp, "INFO", "RouterService", "Failure reported"),
         logInfo,
         {}},
        {"a warning",
         logLine(stamp, "WARN", "RouterService", "Slow"),
         logWarning,
         {{"SymLog", "RouterService", "Slow", logWarning}}},
        {"an error",
         logLine(stamp, "ERROR", "RouterService", "Broken"),
         logError,
         {{"SymLog", "RouterService", "Broken", logError}}},
        {"Info counts as an error",
         logLine(stamp, "Info", "RouterService", "Routed"),
         logError,
         {{"SymLog", "RouterService", "Routed", logError}}},
        {"warn counts as an error",
         logLine(stamp, "warn", "RouterService", "Slow"),
         logError,
         {{"SymLog", "RouterService", "Slow", logError}}},
        {"a second blank before the bracket counts as an error",
         logLine(stamp, "INFO ", "RouterService", "Routed"),
         logError,
         {{"SymLog", "RouterService", "Routed", logError}}},
        {"DEBUG counts as an error",
         logLine(stamp, "DEBUG", "RouterService", "Detail"),
         logError,
         {{"SymLog", "RouterService", "Detail", logError}}},
        {"the pull service's status",
         logLine(stamp, "INFO", "PullService", "Pull data received. 12 rows"),
         logInfo,
         {{"SymLog", "PullService", "Pull data received. 12 rows", logInfo},
          {"Replication", "Status", "Pull data received. 12 rows", logInfo}}},
        {"the push service's status",
         logLine(stamp, "INFO", "PushService", "Push data sent"),
         logInfo,
         {{"SymLog", "PushService", "Push data sent", logInfo},
          {"Replication", "Status", "Push data sent", logInfo}}},
        {"the service's name compared exactly",
         logLine(stamp, "INFO", "pullservice", "Pull data received"),
         logInfo,
         {}},
        {"a push error",
         logLine(stamp, "ERROR", "PushService", "Refused"),
         logError,
         {{"SymLog", "PushService", "Refused", logError},
          {"Replication", "Status", "Refused", logError}}},
        // A timestamp that cannot be read loses the event and leaves the run's level as it
        // was: the warning goes at logInfo, the failure is not seen.
        {"a warning with a bad timestamp",
         logLine(badStamp, "WARN", "RouterService", "Slow"),
         std::nullopt,
         {{"SymLog", "RouterService", "Slow", logInfo}}},
        {"a failure with a bad timestamp",
         logLine(badStamp, "INFO", "RouterService", "A failure"),
         std::nullopt,
         {}},
        {"an error of the year 26",
         logLine("0026-12-15 10:00:01,123", "ERROR", "RouterService", "Old"),
         std::nullopt,
         {{"SymLog", "RouterService", "Old", logInfo}}},
        {"a stack trace line",
         "\tat org.jumpmind.Service.run(Service.java:12)\n",
         std::nullopt,
         {}},
        {"a line ending in CR LF",
         stamp + " WARN [a] [RouterService] [c] Slow\r\n",
         logWarning,
         {{"SymLog", "RouterService", "Slow", logWarning}}},
        {"text that is not UTF-8",
         stamp + " WARN [a] [RouterService] [c] caf\xe9 cr\xc3\xa8me\n",
         logWarning,
         {{"SymLog", "RouterService", "caf? cr\xe8me", logWarning}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(iniPath()) || !QFile::exists(iniPath()));
        write(c.line, QIODevice::WriteOnly | QIODevice::Truncate);
        const logwatch::TLogRunResult result = run();
        EXPECT_EQ(result.position, c.line.size());
        if (c.event) {
            ASSERT_EQ(result.events.size(), 1);
            EXPECT_EQ(result.events.first().LEVEL, *c.event);
            EXPECT_EQ(board.level(tileZunaLog), *c.event);
        } else {
            EXPECT_TRUE(result.events.isEmpty());
        }
        EXPECT_EQ(records(), c.records);
    }
}

TEST_F(LogLineTest, TheEventTextIsTheMessageDecodedAsUtf8WithInvalidBytesReplaced) {
    write("2026-12-15 10:00:01,123 WARN [a] [RouterService] [c] caf\xe9 cr\xc3\xa8me\n");
    const logwatch::TLogRunResult result = run();
    ASSERT_EQ(result.events.size(), 1);
    EXPECT_EQ(result.events.first().TEXT, QStringLiteral("caf\uFFFD cr\u00E8me"));
    EXPECT_EQ(result.events.first().DATE, encodeDateTime(2026, 12, 15, 10, 0, 1, 123));
}

} // namespace
} // namespace zuna::test

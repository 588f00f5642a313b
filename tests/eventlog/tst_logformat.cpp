// Log records: the 640-byte image, the 8-bit texts, file lines and JSON objects.
#include "LogTestSupport.h"

#include "common/Clock.h"
#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <bit>
#include <cstdlib>
#include <ctime>

using namespace zuna;
using zuna::test::TempEngine;

namespace {

// Turns Qt text into UTF-8 so that a failing check can stream it into the gtest message.
std::string s(const QString& text) {
    return text.toStdString();
}

// The common record of the image, line and JSON tests. The texts differ from one another, so two
// swapped fields show up. Tests change their own copy, and several expected strings below spell
// out these values.
TLogItem sampleItem() {
    TLogItem item;
    item.date = encodeDateTime(2018, 4, 26, 15, 32, 43, 7);
    item.host.assign("HOST-01");
    item.app.assign("LauncherZUNA");
    item.inst.assign("I1");
    item.srv.assign("SRV");
    item.mdl.assign("Main");
    item.dos.assign("DOSSIER");
    item.ref.assign("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    item.mag.assign("42");
    item.key.assign("Status");
    // 11 characters give 11 bytes in the code page, against 14 in UTF-8. The two non-ASCII ones
    // become E9 and 80, so a missing conversion changes both the text and the length byte.
    item.val.assign(toCp1252(u"D\u00e9marrage \u20ac"));
    item.setData(toCp1252(u"D\u00e9marrage \u20ac"));
    item.lvl = logWarning;
    item.ovl = true;
    item.freq = -2;
    // The two bytes differ, so the image check below also proves the byte order.
    item.nb = 0x1234;
    item.store = true;
    item.send = sendDo;
    return item;
}

} // namespace

TEST(LogRecordImage, EveryFieldLiesAtItsOffsetWithItsWidth) {
    const TLogItem item = sampleItem();
    const QByteArray image = item.image();
    ASSERT_EQ(image.size(), 640);
    const auto* p = reinterpret_cast<const uchar*>(image.constData());

    // Compares the bit pattern of the date, not a rounded value. bit_cast compiles only if the
    // date type is 8 bytes wide.
    EXPECT_EQ(qFromLittleEndian<quint64>(p + 0), std::bit_cast<quint64>(item.date));

    struct Field {
        int offset;
        int width; // length byte included
        QByteArray text;
    };
    // The fields follow one another without a gap: 8 + 16 = 24, 24 + 21 = 45, and so on to 354 +
    // 256 = 610. Widening one moves everything behind it and makes existing images unreadable.
    const Field fields[] = {
        {8, 16, "HOST-01"},
        {24, 21, "LauncherZUNA"},
        {45, 5, "I1"},
        {50, 32, "SRV"},
        {82, 21, "Main"},
        {103, 64, "DOSSIER"},
        {167, 64, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
        {231, 32, "42"},
        {263, 91, "Status"},
        {354, 256, QByteArray("D\xE9marrage \x80")},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.offset);
        // A field is a length byte, the text, then zeros. For inst at 45 with width 5: byte 45
        // holds 2, bytes 46 and 47 hold "I1", bytes 48 and 49 are zero.
        EXPECT_EQ(p[f.offset], f.text.size());
        EXPECT_EQ(image.mid(f.offset + 1, f.text.size()), f.text);
        // Nothing behind the text but zeros.
        EXPECT_EQ(image.mid(f.offset + 1 + f.text.size(), f.width - 1 - f.text.size()),
                  QByteArray(f.width - 1 - f.text.size(), '\0'));
    }
    // Filler, so that the 4-byte value behind it starts at 612, a multiple of 4. The zeros at 626
    // and 636 fill up in the same way, the last ones to the full 640.
    EXPECT_EQ(image.mid(610, 2), QByteArray(2, '\0'));
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 612), 0u); // no address on disk
    EXPECT_EQ(qFromLittleEndian<qint64>(p + 616), 12);  // 11 bytes and the zero
    EXPECT_EQ(p[624], logWarning);
    EXPECT_EQ(p[625], 1);
    EXPECT_EQ(image.mid(626, 2), QByteArray(2, '\0'));
    // -2 as a signed 32-bit number, low byte first.
    EXPECT_EQ(image.mid(628, 4), QByteArray("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(image.mid(632, 2), QByteArray("\x34\x12", 2));
    EXPECT_EQ(p[634], 1);
    EXPECT_EQ(p[635], sendDo);
    EXPECT_EQ(image.mid(636, 4), QByteArray(4, '\0'));

    // Only a pointer is passed, without a size, so the caller has to make sure that 640 bytes are
    // there.
    const TLogItem back = TLogItem::fromImage(image.constData());
    EXPECT_EQ(back.date, item.date);
    EXPECT_TRUE(back.host == item.host && back.app == item.app && back.inst == item.inst &&
                back.srv == item.srv && back.mdl == item.mdl && back.dos == item.dos &&
                back.ref == item.ref && back.mag == item.mag && back.key == item.key &&
                back.val == item.val);
    EXPECT_EQ(back.lvl, item.lvl);
    EXPECT_EQ(back.ovl, item.ovl);
    EXPECT_EQ(back.freq, item.freq);
    EXPECT_EQ(back.nb, item.nb);
    EXPECT_EQ(back.store, item.store);
    EXPECT_EQ(back.send, item.send);
    // The image carries the size of the long text but not the text itself, so a record read back
    // has none, although the original had 11 bytes.
    EXPECT_TRUE(back.data.isEmpty());
}

TEST(LogRecordImage, ADamagedLengthByteKeepsWhatTheFieldHolds) {
    QByteArray image = sampleItem().image();
    // Offset 45 is the length byte of inst. Taken at its word, 200 would read on through srv, mdl,
    // dos and ref into mag. The reader has to stop at the 4 bytes the field can hold.
    image[45] = static_cast<char>(200); // inst holds at most 4
    image[46] = 'A';
    image[47] = 'B';
    image[48] = 'C';
    image[49] = 'D';
    const TLogItem item = TLogItem::fromImage(image.constData());
    EXPECT_EQ(item.inst.bytes(), QByteArray("ABCD"));
    // The next field is found by its fixed offset 50, not by the damaged length, so the damage
    // stays within inst.
    EXPECT_EQ(item.srv.bytes(), QByteArray("SRV"));
}

TEST(Cp1252, EncodesTheHighBlockLatin1AndMarksTheRest) {
    struct Case {
        std::u16string text;
        QByteArray bytes;
    };
    // Characters such as U+00E9 keep their number as the byte. Those the code page places in 80 to
    // 9F do not: U+0178 becomes 9F and U+2122 becomes 99.
    const Case cases[] = {
        {u"abc", "abc"},
        {u"\u20ac", "\x80"},
        {u"\u00e9\u00e8\u00ff", "\xE9\xE8\xFF"},
        {u"\u0178\u2122\u0153", "\x9F\x99\x9C"},
        {u"\u03a9", "?"},         // not in the code page
        {u"a\U0001F600b", "a?b"}, // one character outside the code page, one mark
        {u"\u0080", "?"},         // C1 control the code page uses for the euro
    };
    for (const Case& c : cases) {
        const QString text = QString::fromStdU16String(c.text);
        EXPECT_EQ(toCp1252(text), c.bytes) << s(text);
    }
    // Every byte reads back to itself.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    // Includes the zero byte and the five bytes Windows-1252 leaves undefined (81, 8D, 8F, 90,
    // 9D). They must survive the round trip too, and not come back as a question mark.
    EXPECT_EQ(toCp1252(fromCp1252(all)), all);
    EXPECT_EQ(fromCp1252(QByteArray("\x80\x92")), QString::fromStdU16String(u"\u20ac\u2019"));
}

TEST(LogLevels, CodesAndNames) {
    // Indexed by the level's number. 0 and 9 have no code but still give three blanks, which keeps
    // the column width. "DGB" is the spelling that StrToLogLevel reads too, and "DBG" is not.
    const char* codes[] = {"   ", "DGB", "TRA", "INF", "NOT", "WAR", "ERR", "CRI", "EMG", "   "};
    const char* names[] = {"",        "Debug", "Trace",    "Info",      "Notice",
                           "Warning", "Error", "Critical", "Emergency", ""};
    for (int level = 0; level <= 9; ++level) {
        EXPECT_EQ(LogLevelToStr(static_cast<TLogLevel>(level)), QLatin1String(codes[level]));
        EXPECT_EQ(LogLevelToString(static_cast<TLogLevel>(level)), QLatin1String(names[level]));
    }
    // The level takes one byte in the image, so 255 is the largest number that can turn up there.
    EXPECT_EQ(LogLevelToStr(static_cast<TLogLevel>(255)), QStringLiteral("   "));
    EXPECT_EQ(LogLevelToString(static_cast<TLogLevel>(255)), QString());
}

TEST(LogLevels, StrToLogLevelReadsCodesNotNames) {
    // Case does not matter, but the text must be exactly a code: a full name, or a code with a
    // blank behind it, gives logNone.
    const std::pair<const char*, TLogLevel> cases[] = {
        {"inf", logInfo},      {"INF", logInfo},  {"dgb", logDebug}, {"Tra", logTrace},
        {"emg", logEmergency}, {"Info", logNone}, {"DBG", logNone},  {"   ", logNone},
        {"", logNone},         {"INF ", logNone},
    };
    for (const auto& [text, level] : cases)
        EXPECT_EQ(StrToLogLevel(QString::fromLatin1(text)), level) << text;
}

TEST(PadText, FillsOrCuts) {
    EXPECT_EQ(PadText(QStringLiteral("ab"), 5), QStringLiteral("ab   "));
    EXPECT_EQ(PadText(QStringLiteral("abcdef"), 3), QStringLiteral("abc"));
    EXPECT_EQ(PadText(QStringLiteral("abc"), 3), QStringLiteral("abc"));
    // The fill goes on the right whatever the character, so this does not produce a number with
    // leading zeros.
    EXPECT_EQ(PadText(QStringLiteral("7"), 3, QLatin1Char('0')), QStringLiteral("700"));
    EXPECT_EQ(PadText(QString(), 0), QString());
}

TEST(FormatLogItem, TheLaunchersLineHasItsFixedColumns) {
    TLogItem item = sampleItem();
    item.lvl = logInfo;
    item.nb = 1;
    const QString value = QString::fromStdU16String(u"D\u00e9marrage \u20ac");
    // A count of 1 is written in the line, padded to three characters before the separator. The
    // value is compared as Unicode, so the formatter has to decode the record's code page bytes.
    const QString expected = QStringLiteral("2018-04-26 15:32:43.007 | INF | ") +
                             QStringLiteral("Status").leftJustified(32) + QStringLiteral(" | ") +
                             QStringLiteral("1   | ") + value.leftJustified(255) +
                             QStringLiteral(" | ") + QStringLiteral("Main").leftJustified(63) +
                             QStringLiteral(" | ");
    EXPECT_EQ(FormatLogItem(item, kLauncherLogElements), expected);
}

TEST(FormatLogItem, ElementsComeInTheirFixedOrderWithTheirWidths) {
    TLogItem item = sampleItem();
    item.nb = 7;
    // Cutting at the separator works because no sample value contains " | ". The 12 columns each
    // end with it, which leaves an empty 13th part.
    const QStringList all = FormatLogItem(item, 0x3FFF).split(QStringLiteral(" | "));
    // date, level, key, nb, value, srv, mdl, dos, host, app, ref, mag, then the block (none:
    // the value is short).
    ASSERT_EQ(all.size(), 13);
    EXPECT_EQ(all[0], QStringLiteral("2018-04-26 15:32:43.007"));
    EXPECT_EQ(all[1], QStringLiteral("WAR"));
    // These widths belong to the text line and are not those of the image: mdl gets 63 characters
    // here but holds at most 20 bytes there.
    const std::pair<QString, int> columns[] = {
        {QStringLiteral("Status"), 32},
        {QStringLiteral("7"), 3},
        {QString::fromStdU16String(u"D\u00e9marrage \u20ac"), 255},
        {QStringLiteral("SRV"), 31},
        {QStringLiteral("Main"), 63},
        {QStringLiteral("DOSSIER"), 63},
        {QStringLiteral("HOST-01"), 16},
        {QStringLiteral("LauncherZUNA"), 20},
        {QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), 64},
        {QStringLiteral("42"), 32},
    };
    // Date and level were checked above, hence the shift by 2.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(all[i + 2], columns[i].first.leftJustified(columns[i].second)) << i;
    EXPECT_EQ(all[12], QString()); // the last element is followed by the separator too

    // The engine's default line: no host, app or instance.
    const QStringList line = FormatLogItem(item, kDefaultLogElements).split(QStringLiteral(" | "));
    // Ten columns and the empty part after the last separator. Without host and app, mag moves
    // from index 11 to 9.
    ASSERT_EQ(line.size(), 11);
    EXPECT_EQ(line[5].trimmed(), QStringLiteral("SRV"));
    EXPECT_EQ(line[9].trimmed(), QStringLiteral("42"));

    // inst has no column in the line: asking for it alone gives not even a separator.
    EXPECT_EQ(FormatLogItem(item, logElements({elInst})), QString());
    EXPECT_EQ(FormatLogItem(item, 0), QString());
}

TEST(FormatLogItem, CountOf1000IsCutInTheFileButWholeInJson) {
    TLogItem item = sampleItem();
    // The column is three characters wide, so 1000 reads "100" there; the JSON member has no fixed
    // width.
    for (const auto& [nb, column, json] : {std::tuple{quint16(1000), "100", ",\"nb\":1000,"},
                                           std::tuple{quint16(2), "2  ", ",\"nb\":2,"}}) {
        item.nb = nb;
        EXPECT_EQ(FormatLogItem(item, logElements({elNb})),
                  QLatin1String(column) + QStringLiteral(" | "));
        EXPECT_TRUE(ItemToJSON(item).contains(json)) << ItemToJSON(item).toStdString();
    }
    // The JSON leaves out a count of 1, while the line above still shows it.
    item.nb = 1;
    EXPECT_FALSE(ItemToJSON(item).contains("\"nb\""));
}

TEST(FormatLogItem, CrLfPairsBecomeBlanksAndALoneLineFeedStays) {
    TLogItem item;
    // Each pair becomes one blank, not two: the 9 characters shrink to 6 before the padding to
    // 255.
    item.val.assign("a\r\nb\nc\r\n");
    const QString line = FormatLogItem(item, logElements({elValue}));
    EXPECT_EQ(line, QStringLiteral("a b\nc ").leftJustified(255) + QStringLiteral(" | "));
}

// Values around the 255-character field, built by the engine as a Log call builds them.
TEST(FormatLogItem, LongValuesKeep255CharactersAndTheWholeValueInTheBlock) {
    TempEngine engine;
    engine->Open();
    struct Case {
        int length;
        bool block;
    };
    // The block starts at 255 characters, not at 256: a value that just fills the field already
    // gets it.
    for (const Case c : {Case{254, false}, Case{255, true}, Case{300, true}}) {
        SCOPED_TRACE(c.length);
        QString value;
        for (int i = 0; i < c.length; ++i)
            value += QChar(u'a' + i % 26);
        // The capital marks the true end. At 300 characters it is missing from the cut value, so
        // only a block built from the whole text can end with it.
        value[c.length - 1] = QLatin1Char('Z');
        // The key is cut too.
        engine->Log(QStringLiteral("Main"), QStringLiteral("R"), QString(100, QLatin1Char('k')),
                    value, logInfo, true, 0, ltLocal);
        const QList<TLogItem> pending = engine->pendingItems();
        ASSERT_EQ(pending.size(), 1);
        const TLogItem& item = pending.first();
        // The 91-byte field less its length byte.
        EXPECT_EQ(item.key.length, 90);
        EXPECT_EQ(item.val.length, std::min(c.length, 255));
        // The size counts the closing zero, while data.size() does not.
        EXPECT_EQ(item.size, c.length + 1);
        EXPECT_EQ(item.data.size(), c.length);

        const QString line = FormatLogItem(item, kDefaultLogElements | logElements({elData}));
        const QString rule(83, QLatin1Char('-'));
        const QString block = QStringLiteral("\r\n") + rule + QStringLiteral("\r\n") + value +
                              QStringLiteral("\r\n") + rule;
        EXPECT_EQ(line.endsWith(block), c.block);
        EXPECT_TRUE(line.contains(value.left(255).leftJustified(255) + QStringLiteral(" | ")));
        const QByteArray json = ItemToJSON(item);
        EXPECT_TRUE(json.contains("\"val\":\"" + value.left(255).toLatin1() + "\","));
        // Takes this turn's record out of the pending list; otherwise the next turn would find two
        // where it expects one.
        engine->getNewItems();
        engine->LogToFile();
    }
}

TEST(ItemToJSON, MembersInOrderEmptyOptionalsLeftOut) {
    TLogItem item;
    // The 7 milliseconds appear in the text line but not in the JSON date, which stops at the
    // seconds.
    item.date = encodeDateTime(2018, 4, 26, 15, 32, 43, 7);
    item.host.assign("HOST");
    item.app.assign("LauncherZUNA");
    item.mdl.assign("Main");
    item.ref.assign("GUID");
    item.key.assign("Status");
    item.val.assign(toCp1252(u"D\u00e9marrage en cours ..."));
    item.lvl = logInfo;
    item.ovl = true;
    item.freq = 86400;
    EXPECT_EQ(
        ItemToJSON(item),
        QByteArray("{\"date\":\"2018-04-26 15:32:43\",\"host\":\"HOST\",\"app\":\"LauncherZUNA\","
                   "\"mdl\":\"Main\",\"ref\":\"GUID\",\"key\":\"Status\","
                   "\"val\":\"D\\u00E9marrage en cours ...\",\"lvl\":3,\"ovl\":true,"
                   "\"freq\":86400}"));

    // Every optional member present, key and value empty.
    TLogItem full = sampleItem();
    full.nb = 1;
    full.key.assign("");
    // The long text set by sampleItem is still in the record, yet the JSON value is empty: it
    // comes from val alone.
    full.val.assign("");
    full.ovl = false;
    // key and val are written even when empty, and ovl even when false. Other empty texts, as in
    // the first record, are left out.
    EXPECT_EQ(ItemToJSON(full),
              QByteArray(
                  "{\"date\":\"2018-04-26 15:32:43\",\"host\":\"HOST-01\",\"app\":\"LauncherZUNA\","
                  "\"inst\":\"I1\",\"srv\":\"SRV\",\"mdl\":\"Main\",\"dos\":\"DOSSIER\","
                  "\"ref\":\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\",\"mag\":\"42\","
                  "\"key\":\"\",\"val\":\"\",\"lvl\":5,\"ovl\":false,\"freq\":-2}"));
}

TEST(JsonEscapes, EveryRowOfTheTable) {
    const std::pair<std::u16string, QByteArray> cases[] = {
        {u"plain text 123", "plain text 123"},
        {u"say \"hi\"", "say \\\"hi\\\""},
        {u"a/b", "a\\/b"},
        {u"a\tb", "a\\tb"},
        {u"\b\f\n\r", "\\b\\f\\n\\r"},
        {u"back\\slash", "back\\\\slash"},
        {u"\u00e9", "\\u00E9"},
        {u"\u20ac", "\\u20AC"},
        {u"\x01\x1f\x7f", "\\u0001\\u001F\\u007F"},
        {u"it's", "it's"},
        {u"\U0001F600", "\\uD83D\\uDE00"},
    };
    for (const auto& [text, escaped] : cases) {
        const QString str = QString::fromStdU16String(text);
        EXPECT_EQ(JSONEscapeValue(str), escaped) << s(str);
    }
    // JSEscape also escapes the apostrophe. JSON knows no such escape, so the two functions cannot
    // stand in for each other.
    EXPECT_EQ(JSEscape(u"it's \"/\""), QByteArray("it\\'s \\\"\\/\\\""));
}

namespace {

// Runs the test with the given time-zone rules for the process, then puts back the ones before.
class ScopedTimeZone {
public:
    // Saves the old value before overwriting it. The environment belongs to the whole process, so
    // no other thread should be using it or the local time meanwhile.
    explicit ScopedTimeZone(const char* zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // Makes the C library read the changed variable at once.
        tzset();
    }
    // Runs on an early return from a failed assertion too, so the zone does not leak into later
    // tests.
    ~ScopedTimeZone() {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Kept apart from the value because an unset TZ means the system's zone, while an empty one
    // means UTC.
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(DateTimeToISO, OffsetOfTheMomentOfTheCallInWholeHours) {
    struct Case {
        const char* zone;
        int month; // of the moment of the call
        const char* offset;
    };
    // The date formatted below stays 26 April. Paris with a January clock still gives +01, which
    // shows that the offset comes from the clock and not from that date.
    const Case cases[] = {
        {"Europe/Paris", 4, "+02"},
        {"Europe/Paris", 1, "+01"},
        {"UTC", 4, "+00"},
        {"America/New_York", 1, "-05"},
        {"America/New_York", 7, "-04"},
        {"Asia/Kolkata", 4, "+05"},     // half hour lost
        {"America/St_Johns", 1, "-03"}, // -3:30 toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.month));
        // Declared before the clock, so it is destroyed last: the clock is put back while the
        // test's zone still holds.
        ScopedTimeZone zone(c.zone);
        ManualClock clock(encodeDateTime(2018, c.month, 15, 12, 0, 0));
        ScopedClock scoped(clock);
        EXPECT_EQ(DateTimeToISO(encodeDateTime(2018, 4, 26, 15, 32, 43, 7)),
                  QStringLiteral("2018-04-26T15:32:43.007") + QLatin1String(c.offset));
    }
}

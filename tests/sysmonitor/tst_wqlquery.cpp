/*
 * Checks the WQL reader by itself, on a made-up class and one row held in memory. A text is first
 * parsed, which judges its syntax alone; resolve() then turns property names into column numbers,
 * and only after that can rows be matched. The helper resolved() does both steps for the tests
 * that need a usable query, while the tests on refusals call parse() and resolve() directly. The
 * conversion of values to text is checked here too.
 */
#include "sysmonitor/WqlQuery.h"

#include <gtest/gtest.h>

#include <QLocale>

using zuna::TWmiRow;
using zuna::TWmiValue;
using zuna::TWqlQuery;

namespace {

// The position in this list is the column number used throughout the tests: Name is 0, ProcessId
// 1, Size 2, Started 3, Tags 4 and Missing 5. sampleRow() must keep the same order.
const QStringList kProperties = {QStringLiteral("Name"), QStringLiteral("ProcessId"),
                                 QStringLiteral("Size"), QStringLiteral("Started"),
                                 QStringLiteral("Tags"), QStringLiteral("Missing")};

TWqlQuery resolved(const char* text) {
    QString error;
    auto query = TWqlQuery::parse(QString::fromUtf8(text), &error);
    EXPECT_TRUE(query.has_value()) << text << ": " << error.toStdString();
    // EXPECT_TRUE only records the failure and goes on, and reading an empty optional is
    // undefined. A plain valid query is returned instead, so the test ends as failed and does not
    // crash.
    if (!query)
        return *TWqlQuery::parse(QStringLiteral("SELECT * FROM X"), nullptr);
    EXPECT_TRUE(query->resolve(kProperties, &error)) << error.toStdString();
    return *query;
}

// Holds a different kind of value in each column, to exercise each way of comparing. Size is the
// largest unsigned 64-bit number, and the last value is left empty, meaning the property has none.
TWmiRow sampleRow() {
    return {TWmiValue(QStringLiteral("Kapstel.Exe")),
            TWmiValue(uint(4242)),
            TWmiValue(qulonglong(18446744073709551615ULL)),
            TWmiValue(true),
            TWmiValue(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
            TWmiValue()};
}

} // namespace

TEST(WmiValueText, ConversionRules) {
    // Reals are written with the default locale, so it is set here to make 2.5 come out as "2,5"
    // on any machine. Integers get no group separator even so.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Only a missing value becomes "NULL". An empty text, an empty list and a type without a
    // conversion all give an empty string.
    const struct {
        const char* what;
        TWmiValue value;
        const char* text;
    } cases[] = {
        {"null", TWmiValue(), "NULL"},
        {"true", TWmiValue(true), "True"},
        {"false", TWmiValue(false), "False"},
        {"negative", TWmiValue(qlonglong(-42)), "-42"},
        {"int", TWmiValue(int(-7)), "-7"},
        {"uint32", TWmiValue(uint(4294967295u)), "4294967295"},
        {"uint64", TWmiValue(qulonglong(18446744073709551615ULL)), "18446744073709551615"},
        {"text", TWmiValue(QStringLiteral("Disque fixe local")), "Disque fixe local"},
        {"empty text", TWmiValue(QString()), ""},
        {"strings", TWmiValue(QStringList{QStringLiteral("a"), QStringLiteral("b")}), "a|b"},
        {"one string", TWmiValue(QStringList{QStringLiteral("a")}), "a"},
        {"integers", TWmiValue(QVariantList{1, 2, 3}), "1|2|3"},
        {"empty list", TWmiValue(QVariantList{}), ""},
        {"real, French", TWmiValue(2.5), "2,5"},
        {"other type", TWmiValue(QByteArray("x")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zuna::wmiValueText(c.value), QString::fromUtf8(c.text));
    }
}

TEST(WqlQuery, SelectListIsResolvedToColumnsOnceEach) {
    const TWqlQuery query =
        resolved("select processid, NAME ,  ProcessID, Size  from  win32_whatever");
    EXPECT_EQ(query.className(), QStringLiteral("win32_whatever"));
    // ProcessId is named twice in different letter case and kept once, at its first place, so the
    // columns follow the query's order: 1, 0, 2.
    EXPECT_EQ(query.selectedColumns(), (QList<int>{1, 0, 2}));
    EXPECT_TRUE(query.uses(0));
    EXPECT_FALSE(query.uses(3));
    const TWqlQuery all = resolved("SELECT * FROM C");
    // The star stands for all the properties, in the order of the list given to resolve().
    EXPECT_EQ(all.selectedColumns(), (QList<int>{0, 1, 2, 3, 4, 5}));
}

TEST(WqlQuery, ConditionsMatchAsTheManagementServiceDoes) {
    const TWmiRow row = sampleRow();
    // The literal is compared according to the kind of the value: 4242, '4242' and 4242.0 all
    // equal the number 4242. The two Size cases differ by one unit, which a double cannot tell
    // apart at that magnitude, so integers must be compared as integers.
    const struct {
        const char* where;
        bool matches;
    } cases[] = {
        {"Name='Kapstel.Exe'", true},
        {"Name='kapstel.exe'", true}, // texts ignore letter case
        {"Name=\"KAPSTEL.EXE\"", true},
        {"Name='Kapstel'", false},
        {"Name<>'Kapstel.Exe'", false},
        {"Name!='other'", true},
        {"ProcessId=4242", true},
        {"ProcessId='4242'", true},
        {"ProcessId=4242.0", true},
        {"ProcessId=4243", false},
        {"ProcessId<>4243", true},
        {"Size=18446744073709551615", true}, // exact above 2^53
        {"Size=18446744073709551614", false},
        {"Started=TRUE", true},
        {"Started=false", false},
        {"Started='True'", true},
        {"Tags='a|b'", true},
        {"Missing='x'", false},  // a property without value is neither equal
        {"Missing<>'x'", false}, // nor unequal to anything
        {"Missing=NULL", true},
        {"Missing<>NULL", false},
        {"Name<>NULL", true},
        {"Name='Kapstel.Exe' AND ProcessId=4242", true},
        {"Name='Kapstel.Exe' and ProcessId=1", false},
        {"Name='it\\'s'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // The joined string is a temporary that lives until the end of this statement, long enough
        // for resolved(), which returns a query of its own.
        const TWqlQuery query =
            resolved(("SELECT Name FROM C WHERE " + std::string(c.where)).c_str());
        EXPECT_EQ(query.matches(row), c.matches);
    }
}

TEST(WqlQuery, QuotedTextsKeepBlanksAndEscapes) {
    // Two levels of escaping apply: four backslashes in the C++ literal are two in the query, and
    // the parser reduces those to one.
    const TWqlQuery query =
        resolved("SELECT Name FROM C WHERE Name='Database Synchronization ' AND "
                 "Tags='C:\\\\Vostrel\\\\x' AND Size<>'it\\'s'");
    ASSERT_EQ(query.conditions().size(), 3);
    // The blank before the closing quote belongs to the text; trimming it would make the condition
    // miss a name that ends in a blank.
    EXPECT_EQ(query.conditions().at(0).literal, QStringLiteral("Database Synchronization "));
    EXPECT_EQ(query.conditions().at(1).literal, QStringLiteral("C:\\Vostrel\\x"));
    EXPECT_EQ(query.conditions().at(2).literal, QStringLiteral("it's"));
    EXPECT_TRUE(query.conditions().at(2).notEqual);
}

TEST(WqlQuery, EqualityOnAColumnIsFoundForNarrowingTheSource) {
    const TWqlQuery query =
        resolved("SELECT Name FROM C WHERE Name<>'x' AND ProcessId=12 AND Missing=NULL");
    // Conditions are joined by AND only, so one equality is enough to limit which objects are
    // read. The literal comes back as text, even for a number.
    EXPECT_EQ(query.equalityOn(1).value_or(QString()), QStringLiteral("12"));
    EXPECT_FALSE(query.equalityOn(0).has_value()); // only <>
    EXPECT_FALSE(query.equalityOn(5).has_value()); // = NULL narrows nothing
    EXPECT_FALSE(query.equalityOn(2).has_value());
}

TEST(WqlQuery, KnownColumnsOnlyAreTestedWhenAsked) {
    const TWqlQuery query = resolved("SELECT Name FROM C WHERE Name='x' AND Size=1");
    TWmiRow row = sampleRow();
    row[0] = QStringLiteral("x");
    // One bit for each column, set once its value has been read. This lets a row be rejected
    // early, before the remaining values are fetched.
    QBitArray known(kProperties.size());
    known.setBit(0);
    // A condition on an unknown column is passed over and not counted as false, so true only means
    // "not ruled out so far".
    EXPECT_TRUE(query.matches(row, known)); // Size not known yet
    known.setBit(2);
    // With Size known its condition is tested and fails, as the sample holds 18446744073709551615
    // and not 1. Without a mask, below, all the conditions count.
    EXPECT_FALSE(query.matches(row, known));
    EXPECT_FALSE(query.matches(row));
}

TEST(WqlQuery, MalformedQueriesAreRefusedWithAMessage) {
    // Besides broken texts, the list holds forms that are ordinary SQL but not accepted here: OR,
    // LIKE, the > comparison, parentheses and a second class.
    const char* cases[] = {
        "",
        "SELECT",
        "SELECT Name",
        "SELECT Name FROM",
        "SELECT FROM C",
        "SELECT Name, FROM C",
        "UPDATE C SET Name='x'",
        "SELECT Name FROM C WHERE",
        "SELECT Name FROM C WHERE Name",
        "SELECT Name FROM C WHERE Name=",
        "SELECT Name FROM C WHERE Name='x",
        "SELECT Name FROM C WHERE Name='x' OR Name='y'",
        "SELECT Name FROM C WHERE Name LIKE 'x%'",
        "SELECT Name FROM C WHERE Name>'x'",
        "SELECT Name FROM C WHERE (Name='x')",
        "SELECT Name FROM C WHERE Name='x' AND",
        "SELECT Name FROM C, D",
        "SELECT Name FROM C WHERE Name=1.2.3",
        "SELECT Name FROM C; DROP",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_FALSE(TWqlQuery::parse(QString::fromUtf8(text), &error).has_value());
        EXPECT_TRUE(error.startsWith(QStringLiteral("Requête non valide"))) << error.toStdString();
    }
}

TEST(WqlQuery, UnknownPropertiesAreRefusedOnResolve) {
    for (const char* text : {"SELECT Nom FROM C", "SELECT Name FROM C WHERE Taille=1",
                             "SELECT Name, PathName FROM C"}) {
        SCOPED_TRACE(text);
        // Parsing succeeds because it does not know the class's properties; only resolve() can
        // refuse a name. The null pointer shows that the message is optional.
        auto query = TWqlQuery::parse(QString::fromUtf8(text), nullptr);
        ASSERT_TRUE(query.has_value());
        QString error;
        EXPECT_FALSE(query->resolve(kProperties, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Propriété non valide")))
            << error.toStdString();
    }
}

// The WQL interpreter: any text is parsed; a query that parses is tied to every class and
// tested on rows of every kind of value, then run on a captured machine.
//
// Input: the query text (UTF-8).
// Properties: parsing never fails; a resolved query's columns are the class's; the answer table
// has the shape its result announces (a header and one row per object, result + 1 columns).
#include "FuzzSupport.h"

#include "sysmonitor/UWMI.h"

#include <limits>

using namespace zuna;

namespace {

// Rows that give each condition values of every kind: none, texts, numbers, booleans, lists.
QList<TWmiRow> rowsFor(const TWqlQuery& query, qsizetype columns) {
    QList<TWmiRow> rows;
    rows.append(TWmiRow(columns)); // every value null
    QList<TWmiValue> samples = {TWmiValue(true),
                                TWmiValue(qlonglong(-1)),
                                TWmiValue(std::numeric_limits<qulonglong>::max()),
                                TWmiValue(1e300),
                                TWmiValue(std::numeric_limits<double>::quiet_NaN()),
                                TWmiValue(QStringList{QStringLiteral("a"), QStringLiteral("b")})};
    for (const TWqlCondition& condition : query.conditions()) {
        samples.append(TWmiValue(condition.literal));
        samples.append(TWmiValue(condition.literal.toLongLong()));
        samples.append(TWmiValue(condition.literal.toULongLong()));
        samples.append(TWmiValue(condition.literal.toDouble()));
    }
    for (const TWmiValue& sample : std::as_const(samples))
        rows.append(TWmiRow(columns, sample));
    return rows;
}

// The captured server: processes, disks, the operating system, the processors.
TWmiSources capturedMachine() {
    TWmiSources sources;
    const QString server = zuna::fuzz::fixturesDir() + QStringLiteral("/system/server");
    sources.procRoot = zuna::fuzz::fixturesDir() + QStringLiteral("/system/pgserver/proc");
    sources.sysRoot = server + QStringLiteral("/sys");
    sources.osReleasePath = server + QStringLiteral("/etc/os-release");
    static TProcessorSampler sampler;
    sources.sampler = &sampler;
    return sources;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const QString text = QString::fromUtf8(zuna::fuzz::bytesOf(data, size));
    QString error;
    auto parsed = TWqlQuery::parse(text, &error);
    if (!parsed) {
        ZUNA_FUZZ_CHECK(!error.isEmpty(), text);
        return 0;
    }
    for (const TWmiClass& wmiClass : wmiClasses()) {
        TWqlQuery query = *parsed;
        if (!query.resolve(wmiClass.properties, &error))
            continue;
        const qsizetype columns = wmiClass.properties.size();
        for (int column : query.selectedColumns())
            ZUNA_FUZZ_CHECK(column >= 0 && column < columns, text);
        for (const TWmiRow& row : rowsFor(query, columns)) {
            (void)query.matches(row);
            for (const TWmiValue& value : row)
                (void)wmiValueText(value);
        }
        for (qsizetype column = -1; column <= columns; ++column) {
            (void)query.uses(int(column));
            (void)query.equalityOn(int(column));
        }
    }
    // The service manager is not part of a captured machine: services are left to the tests.
    const TWmiClass* wmiClass = findWmiClass(parsed->className());
    if (!wmiClass || wmiClass->name == QLatin1String("Win32_Service"))
        return 0;
    int instances = -1;
    T2DimStrArray table;
    const int result = WmiQuery(QStringLiteral("."), QStringLiteral("root\\CIMV2"), {}, {}, text,
                                error, instances, table, capturedMachine());
    if (result < 0) {
        ZUNA_FUZZ_CHECK(!error.isEmpty() && table.isEmpty(), text);
    } else if (result == 0) {
        ZUNA_FUZZ_CHECK(table.isEmpty() && instances == 0, text);
    } else {
        ZUNA_FUZZ_CHECK(table.size() == instances + 1, text);
        for (const QStringList& row : std::as_const(table))
            ZUNA_FUZZ_CHECK(row.size() == result + 1, text);
    }
    return 0;
}

// Every property of every class answers a query on it: a condition on the property finds the
// objects that have its value, also for the properties read only for the objects the others
// let through (a drive's sizes, a process's processor percentage) and for those that narrow the
// source's reading (a process identifier or name, a service name).
#include "FixtureSources.h"
#include "SystemdDouble.h"
#include "sysmonitor/WmiClasses.h"

#include "common/Clock.h"

#include <gtest/gtest.h>

using zuna::TWmiRow;
using zuna::TWmiSources;
using zuna::TWqlQuery;

namespace {

// The objects a query gives on a captured machine (its processes from the one with some,
// services from the double), or nothing with a failure.
std::optional<QList<TWmiRow>> objects(const zuna::TWmiClass& wmiClass, const QString& text) {
    QString error;
    std::optional<TWqlQuery> query = TWqlQuery::parse(text, &error);
    if (!query || !query->resolve(wmiClass.properties, &error)) {
        ADD_FAILURE() << text.toStdString() << ": " << error.toStdString();
        return std::nullopt;
    }
    TWmiSources sources = zuna::test::fixtureSources(
        wmiClass.name.contains(QLatin1String("Process")) ? "pgserver" : "server");
    // A sampler of its own: each query's processor percentage is the average since the start.
    zuna::TProcessorSampler sampler;
    sources.sampler = &sampler;
    auto rows = zuna::enumerateWmiClass(wmiClass, *query, sources, &error);
    if (!rows)
        ADD_FAILURE() << text.toStdString() << ": " << error.toStdString();
    return rows;
}

QString quoted(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace

TEST(WmiClasses, EveryPropertyOfEveryClassAnswersAQueryOnIt) {
    zuna::ManualClock clock(zuna::encodeDateTime(2026, 12, 15, 23, 0, 0));
    zuna::ScopedClock scoped(clock);
    zuna::test::DoubleUnit unit;
    unit.name = QStringLiteral("Replication_Test");
    unit.description = QStringLiteral("Replication 'test' service");
    unit.execStart = {QStringLiteral("/bin/sleep"), QStringLiteral("60")};
    zuna::test::SystemdDouble double_({unit});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();

    ASSERT_EQ(zuna::wmiClasses().size(), 6);
    for (const zuna::TWmiClass& wmiClass : zuna::wmiClasses()) {
        SCOPED_TRACE(wmiClass.name.toStdString());
        const QString from = QStringLiteral(" FROM ") + wmiClass.name;
        const auto all = objects(wmiClass, QStringLiteral("SELECT *") + from);
        ASSERT_TRUE(all.has_value());
        ASSERT_FALSE(all->isEmpty());
        for (const TWmiRow& row : *all)
            ASSERT_EQ(row.size(), wmiClass.properties.size());

        for (qsizetype column = 0; column < wmiClass.properties.size(); ++column) {
            const QString& property = wmiClass.properties.at(column);
            SCOPED_TRACE(property.toStdString());
            const QString select = QStringLiteral("SELECT ") + property + from;
            qsizetype valued = 0;
            const TWmiRow* first = nullptr;
            for (const TWmiRow& row : *all) {
                if (row.at(column).isValid()) {
                    ++valued;
                    first = first ? first : &row;
                }
            }
            // Those with a value, those without.
            const auto withValue = objects(wmiClass, select + QStringLiteral(" WHERE ") + property +
                                                         QStringLiteral(" <> NULL"));
            const auto withoutValue = objects(wmiClass, select + QStringLiteral(" WHERE ") +
                                                            property + QStringLiteral(" = NULL"));
            ASSERT_TRUE(withValue && withoutValue);
            EXPECT_EQ(withValue->size(), valued);
            EXPECT_EQ(withoutValue->size(), all->size() - valued);
            // The first value found, asked for. The free space of a drive of the machine (the
            // fixture's "/") moves with what others write: only its presence is asked for.
            if (!first || property == QLatin1String("FreeSpace"))
                continue;
            const QString value = zuna::wmiValueText(first->at(column));
            const auto equal = objects(wmiClass, select + QStringLiteral(" WHERE ") + property +
                                                     QStringLiteral(" = ") + quoted(value));
            ASSERT_TRUE(equal.has_value());
            ASSERT_FALSE(equal->isEmpty()) << value.toStdString();
            for (const TWmiRow& row : *equal)
                EXPECT_EQ(zuna::wmiValueText(row.at(column)).compare(value, Qt::CaseInsensitive),
                          0);
        }
    }
}

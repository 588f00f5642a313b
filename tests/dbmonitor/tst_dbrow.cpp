// A fetched row's date reader: values the date-time cannot stand for are refused as values that
// are no dates, whatever column type they come in (the driver gives TIMESTAMP as QDateTime,
// DATE as QDate, DOUBLE PRECISION as double).
#include "dbmonitor/uDataMod.h"

#include <gtest/gtest.h>

#include <QSqlField>
#include <QSqlRecord>

#include <limits>

using namespace zuna;

namespace {

TDBRow rowWith(const QVariant& value) {
    QSqlField field(QStringLiteral("HEV_DATE"), value.metaType());
    field.setValue(value);
    QSqlRecord record;
    record.append(field);
    return TDBRow(record);
}

} // namespace

TEST(DBRow, DatesTheDateTimeCannotStandForAreRefused) {
    const QString column = QStringLiteral("HEV_DATE");
    const QDateTime evening(QDate(2026, 3, 10), QTime(22, 30));
    EXPECT_DOUBLE_EQ(rowWith(evening).asDateTime(column), fromQDateTime(evening));
    EXPECT_DOUBLE_EQ(rowWith(QDate(100, 1, 1)).asDateTime(column), kMinDateTime);
    EXPECT_DOUBLE_EQ(rowWith(46091.5).asDateTime(column), 46091.5);
    EXPECT_DOUBLE_EQ(rowWith(QVariant(QMetaType(QMetaType::QDateTime))).asDateTime(column), 0);

    const struct {
        const char* what;
        QVariant value;
    } refused[] = {
        {"timestamp of the year 50", QDateTime(QDate(50, 6, 1), QTime(12, 0))},
        {"date of the year 99", QDate(99, 12, 31)},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"1e300", 1e300},
        {"beyond 9999", double(kMaxDateTime + 1)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW((void)rowWith(c.value).asDateTime(column), EConvertError);
    }
}

#pragma once

#include <QBitArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace zuna {

// A property value as the management queries deliver it: an invalid QVariant is "no value"
// (null); otherwise a bool, a signed or unsigned integer, a double, a text or a list of these.
using TWmiValue = QVariant;
// One object of a class: its property values, in the order of the class's property names.
using TWmiRow = QList<TWmiValue>;

// The text of a value in the answer table:
//   null "NULL"; integers decimal ("-" when negative); texts as they are; lists the elements'
//   texts joined by "|"; reals in the locale's default form; booleans "True" / "False";
//   anything else the empty text.
QString wmiValueText(const TWmiValue& value);

// One condition of a WHERE clause: property = literal or property <> literal.
struct TWqlCondition {
    enum class Kind { Text, Number, Boolean, Null };
    QString property;
    bool notEqual = false;
    Kind kind = Kind::Text;
    QString literal; // for Boolean "True" or "False"
    int column = -1; // the property's index in its class, once resolved
};

// A WQL query of the form the readers use:
//   SELECT prop, prop... | *  FROM class  [WHERE cond AND cond ...]
// with conditions prop = literal, prop <> literal (or !=), literals in single or double quotes
// (backslash escapes the next character), decimal numbers, TRUE, FALSE and NULL. Keywords,
// class and property names ignore letter case; texts compare ignoring letter case, numbers by
// value; a property without value matches "= NULL" only.
class TWqlQuery {
public:
    // The query, or nothing with a message in `error` when it is not of the form above.
    static std::optional<TWqlQuery> parse(const QString& text, QString* error);

    const QString& className() const { return m_className; }
    const QList<TWqlCondition>& conditions() const { return m_conditions; }

    // Ties the names of the query to a class's properties (matched ignoring letter case);
    // false with a message in `error` when one is not a property of the class.
    bool resolve(const QStringList& classProperties, QString* error);

    // After resolve: the selected columns, in the order of the select list, each once (every
    // property of the class for "*").
    const QList<int>& selectedColumns() const { return m_columns; }
    // After resolve: whether a column is selected or tested by a condition.
    bool uses(int column) const;
    // After resolve: the literal of a "column = literal" condition, when there is one.
    std::optional<QString> equalityOn(int column) const;

    // After resolve: whether a row meets every condition. With `known`, conditions on columns
    // whose bit is clear are not tested yet (a source checks the cheap columns before it reads
    // the costly ones).
    bool matches(const TWmiRow& row, const QBitArray& known = {}) const;

private:
    QString m_className;
    QStringList m_selected; // empty for "*"
    QList<TWqlCondition> m_conditions;
    QList<int> m_columns;
    QBitArray m_used;
};

} // namespace zuna

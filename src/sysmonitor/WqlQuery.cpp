/*
 * Turns the text of a small SELECT query into conditions and column numbers, then tests rows of
 * property values against them. The parser cuts the text into tokens and walks them once, left to
 * right, giving up at the first one that does not fit. It leaves names only: resolve must tie them
 * to the columns of one class before the selected columns, uses, equalityOn or matches can serve.
 * Rows are tested on the literals kept as text: numbers compare by value, texts and booleans
 * through the text wmiValueText gives, so a change of that text also changes which rows match.
 */
#include "sysmonitor/WqlQuery.h"

#include <QLocale>

namespace zuna {

namespace {

// An End token closes each list that tokenize returns, which lets the parser look at its current
// token without testing the length.
struct Token {
    enum class Type { Word, Number, Text, Symbol, End };
    Type type = Type::End;
    QString text;
};

// Splits a query into words, numbers, quoted texts and the symbols , * = <> !=.
std::optional<QList<Token>> tokenize(const QString& query, QString* error) {
    QList<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = query.size();
    while (i < n) {
        const QChar c = query.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            const qsizetype start = i;
            while (i < n && (query.at(i).isLetterOrNumber() || query.at(i) == QLatin1Char('_')))
                ++i;
            tokens.append({Token::Type::Word, query.mid(start, i - start)});
        } else if (c.isDigit() ||
                   (c == QLatin1Char('-') && i + 1 < n && query.at(i + 1).isDigit())) {
            // A minus sign counts only directly before a digit. Digits and dots are taken
            // greedily, so 1.2.3 becomes one token here and is refused later, when parse cannot
            // convert it.
            const qsizetype start = i;
            ++i;
            while (i < n && (query.at(i).isDigit() || query.at(i) == QLatin1Char('.')))
                ++i;
            tokens.append({Token::Type::Number, query.mid(start, i - start)});
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString text;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = query.at(i++);
                // The backslash is dropped and the next character taken as it is, even the closing
                // quote: 'it\'s' gives it's. Doubling the quote is no escape: 'a''b' gives two
                // texts, and parse refuses the second.
                if (d == QLatin1Char('\\') && i < n) {
                    text += query.at(i++);
                } else if (d == c) {
                    closed = true;
                    break;
                } else {
                    text += d;
                }
            }
            if (!closed) {
                *error = QStringLiteral("Requête non valide : texte non terminé");
                return std::nullopt;
            }
            tokens.append({Token::Type::Text, text});
        } else if (c == QLatin1Char('<') && i + 1 < n && query.at(i + 1) == QLatin1Char('>')) {
            tokens.append({Token::Type::Symbol, QStringLiteral("<>")});
            i += 2;
        } else if (c == QLatin1Char('!') && i + 1 < n && query.at(i + 1) == QLatin1Char('=')) {
            // Stored as <>, so that the parser has one spelling of the operator to test.
            tokens.append({Token::Type::Symbol, QStringLiteral("<>")});
            i += 2;
        } else if (c == QLatin1Char(',') || c == QLatin1Char('*') || c == QLatin1Char('=')) {
            tokens.append({Token::Type::Symbol, QString(c)});
            ++i;
        } else {
            *error = QStringLiteral("Requête non valide : caractère inattendu « %1 »").arg(c);
            return std::nullopt;
        }
    }
    tokens.append({Token::Type::End, {}});
    return tokens;
}

// The type is compared as well, so the quoted text 'FROM' does not pass for the keyword.
bool isWord(const Token& token, const char* word) {
    return token.type == Token::Type::Word &&
           token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isSymbol(const Token& token, const char* symbol) {
    return token.type == Token::Type::Symbol && token.text == QLatin1String(symbol);
}

// These words cannot stand as names. Without this test, "SELECT Name, FROM X" would take FROM for
// a second property and fail further on with a misleading message.
bool isKeyword(const Token& token) {
    return isWord(token, "SELECT") || isWord(token, "FROM") || isWord(token, "WHERE") ||
           isWord(token, "AND");
}

// Gives the first match, or -1, which resolve turns into its "unknown property" error.
int indexOfName(const QStringList& names, const QString& name) {
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Gives no number for a text that does not convert, so "= 0" does not match an unreadable text by
// way of the 0 a failed conversion returns.
std::optional<double> numberOf(const TWmiValue& value) {
    bool ok = false;
    double number = 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        // QVariant would convert true to 1; refusing it here keeps a boolean from being equal to
        // any number literal.
        return std::nullopt;
    case QMetaType::QString:
        number = value.toString().trimmed().toDouble(&ok);
        break;
    default:
        number = value.toDouble(&ok);
        break;
    }
    return ok ? std::optional<double>(number) : std::nullopt;
}

// Integers compare exactly, also above 2^53, where a double would round them.
std::optional<bool> integersEqual(const TWmiValue& value, const QString& literal) {
    // An empty result means "not decided here", not "unequal": conditionHolds then compares as
    // doubles. The literal 5.0 is no integer text, so it takes that way and still equals the
    // integer 5. As doubles, 9007199254740993 and 9007199254740992 would be the same.
    bool okLiteral = false;
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt) {
        const quint64 wanted = literal.toULongLong(&okLiteral);
        if (okLiteral)
            return value.toULongLong() == wanted;
    } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        const qint64 wanted = literal.toLongLong(&okLiteral);
        if (okLiteral)
            return value.toLongLong() == wanted;
    }
    return std::nullopt;
}

// Null is settled before any comparison, because wmiValueText would give the word NULL for a
// missing value and the text literal 'NULL' would then match it.
bool conditionHolds(const TWqlCondition& condition, const TWmiValue& value) {
    const bool isNull = !value.isValid();
    if (condition.kind == TWqlCondition::Kind::Null)
        return condition.notEqual ? !isNull : isNull;
    if (isNull)
        return false; // a missing value is neither equal nor unequal to anything
    bool equal = false;
    if (condition.kind == TWqlCondition::Kind::Number) {
        if (const auto exact = integersEqual(value, condition.literal)) {
            equal = *exact;
        } else {
            // A value that is no number counts as unequal, so the condition fails for = and holds
            // for <>.
            const auto number = numberOf(value);
            equal = number && *number == condition.literal.toDouble();
        }
    } else {
        // Texts and booleans share this way: TRUE was stored as "True", the text of a true value.
        // An integer 5 therefore also equals the literal '5'.
        equal = wmiValueText(value).compare(condition.literal, Qt::CaseInsensitive) == 0;
    }
    return condition.notEqual ? !equal : equal;
}

} // namespace

QString wmiValueText(const TWmiValue& value) {
    if (!value.isValid())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // The decimal sign follows the default locale: 1.5 reads "1,5" under a French one, also
        // when a text literal is compared with it.
        return QLocale().toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char('|'));
    case QMetaType::QVariantList: {
        QStringList texts;
        const QVariantList items = value.toList();
        // Recursion gives an element without value the text NULL and flattens nested lists: (1,
        // (2, 3)) gives 1|2|3.
        for (const QVariant& item : items)
            texts.append(wmiValueText(item));
        return texts.join(QLatin1Char('|'));
    }
    default:
        return {};
    }
}

// Reads the grammar with one position that moves only after a token has been accepted. A syntax
// error returns nothing, with the message set; on success the caller's message is left as it was.
std::optional<TWqlQuery> TWqlQuery::parse(const QString& text, QString* error) {
    QString ignored;
    // The caller may pass no error text; the message then goes to a local one, and the code below
    // need not test for null.
    QString& message = error ? *error : ignored;
    const auto tokens = tokenize(text, &message);
    if (!tokens)
        return std::nullopt;
    const auto fail = [&message](const QString& what) {
        message = QStringLiteral("Requête non valide : ") + what;
        return std::nullopt;
    };

    TWqlQuery query;
    qsizetype at = 0;
    // The position cannot run past the list: each step forward follows a check that the current
    // token is not End.
    const auto next = [&]() -> const Token& {
        return tokens->at(at);
    };
    if (!isWord(next(), "SELECT"))
        return fail(QStringLiteral("SELECT attendu"));
    ++at;
    if (isSymbol(next(), "*")) {
        // The select list stays empty for "*", which resolve reads as all properties of the class.
        ++at;
    } else {
        for (;;) {
            if (next().type != Token::Type::Word || isKeyword(next()))
                return fail(QStringLiteral("nom de propriété attendu"));
            query.m_selected.append(next().text);
            ++at;
            if (!isSymbol(next(), ","))
                break;
            ++at;
        }
    }
    if (!isWord(next(), "FROM"))
        return fail(QStringLiteral("FROM attendu"));
    ++at;
    if (next().type != Token::Type::Word || isKeyword(next()))
        return fail(QStringLiteral("nom de classe attendu"));
    query.m_className = next().text;
    ++at;
    if (isWord(next(), "WHERE")) {
        ++at;
        for (;;) {
            TWqlCondition condition;
            if (next().type != Token::Type::Word || isKeyword(next()))
                return fail(QStringLiteral("nom de propriété attendu"));
            condition.property = next().text;
            ++at;
            if (isSymbol(next(), "="))
                condition.notEqual = false;
            else if (isSymbol(next(), "<>"))
                condition.notEqual = true;
            else
                return fail(QStringLiteral("= ou <> attendu"));
            ++at;
            const Token& literal = next();
            if (literal.type == Token::Type::Text) {
                condition.kind = TWqlCondition::Kind::Text;
                condition.literal = literal.text;
            } else if (literal.type == Token::Type::Number) {
                bool ok = false;
                // Only the check matters here. The literal keeps its written digits, so that large
                // integers can still be compared exactly.
                literal.text.toDouble(&ok);
                if (!ok)
                    return fail(QStringLiteral("nombre mal formé"));
                condition.kind = TWqlCondition::Kind::Number;
                condition.literal = literal.text;
            } else if (isWord(literal, "TRUE") || isWord(literal, "FALSE")) {
                condition.kind = TWqlCondition::Kind::Boolean;
                condition.literal =
                    isWord(literal, "TRUE") ? QStringLiteral("True") : QStringLiteral("False");
            } else if (isWord(literal, "NULL")) {
                condition.kind = TWqlCondition::Kind::Null;
            } else {
                return fail(QStringLiteral("valeur attendue"));
            }
            ++at;
            query.m_conditions.append(condition);
            if (!isWord(next(), "AND"))
                break;
            ++at;
        }
    }
    // Catches what follows a complete query, such as a second text or an OR, instead of ignoring
    // it.
    if (next().type != Token::Type::End)
        return fail(QStringLiteral("« %1 » inattendu").arg(next().text));
    return query;
}

// Starts afresh on each call, so a query can be tied to another class. After a false return the
// columns may be only partly set and must not be used.
bool TWqlQuery::resolve(const QStringList& classProperties, QString* error) {
    m_columns.clear();
    m_used = QBitArray(classProperties.size());
    const auto unknown = [&](const QString& name) {
        if (error)
            *error = QStringLiteral("Propriété non valide : %1").arg(name);
        return false;
    };
    if (m_selected.isEmpty()) {
        for (int i = 0; i < classProperties.size(); ++i)
            m_columns.append(i);
    } else {
        for (const QString& name : std::as_const(m_selected)) {
            const int column = indexOfName(classProperties, name);
            if (column < 0)
                return unknown(name);
            // A property named twice gives one column: with the properties Name, State, the list
            // "State, name, NAME" gives columns 1, 0.
            if (!m_columns.contains(column))
                m_columns.append(column);
        }
    }
    for (TWqlCondition& condition : m_conditions) {
        condition.column = indexOfName(classProperties, condition.property);
        if (condition.column < 0)
            return unknown(condition.property);
        // Columns that are only tested count as used too, since matches needs their values even
        // when they are not shown.
        m_used.setBit(condition.column);
    }
    for (int column : std::as_const(m_columns))
        m_used.setBit(column);
    return true;
}

// The range test comes first because testBit needs a valid index; before resolve the array is
// empty and the answer is false.
bool TWqlQuery::uses(int column) const {
    return column >= 0 && column < m_used.size() && m_used.testBit(column);
}

// Returns the first such literal when several conditions name the column. Since conditions are
// joined by AND, it can narrow a search, but not replace matches, which tests them all and
// compares without regard to letter case.
std::optional<QString> TWqlQuery::equalityOn(int column) const {
    for (const TWqlCondition& condition : m_conditions) {
        if (condition.column == column && !condition.notEqual &&
            condition.kind != TWqlCondition::Kind::Null)
            return condition.literal;
    }
    return std::nullopt;
}

// With a partial `known`, true means only "not ruled out yet". If column 0 alone is known and the
// conditions are on columns 0 and 3, only the first is tested; a later call must test the other.
bool TWqlQuery::matches(const TWmiRow& row, const QBitArray& known) const {
    for (const TWqlCondition& condition : m_conditions) {
        if (!known.isEmpty() &&
            (condition.column >= known.size() || !known.testBit(condition.column)))
            continue;
        // A condition without a column, or a row too short to hold it, rejects the row instead of
        // reading outside it.
        if (condition.column < 0 || condition.column >= row.size())
            return false;
        if (!conditionHolds(condition, row.at(condition.column)))
            return false;
    }
    return true;
}

} // namespace zuna

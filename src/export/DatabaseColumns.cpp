/*
 * Describes the columns a database table gets from an export and converts engine values to what
 * they store. databaseColumns() builds the list, and columnForm() reduces a column to one form,
 * from which sqliteType() and postgresType() choose their types. appendDecimalText(),
 * appendIsoForm() and integerOf() convert single values and return false for a misfit;
 * valueRefusal() words the message for one. In columnForm() a width above zero marks a dBase
 * number and outranks the field type.
 */
#include "export/DatabaseColumns.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/Error.h"
#include "sql/ColumnType.h"

namespace exporting {

namespace {

// The digits a dBase N(w,d) or F(w,d) value may have: the width less the decimal point.
int declaredDigits(const ExportColumn& c) {
    // N(10,2) gives 9. The place a minus sign may take is not deducted, so this is an upper bound.
    return c.decimals > 0 ? c.width - 1 : c.width;
}

// A text that is a plain decimal number: an optional sign, digits, an optional point and
// digits, at least one digit in all; or, with `exponent`, also followed by E and an exponent.
bool isDecimalText(QByteArrayView s, bool exponent) {
    qsizetype i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // "-.5" and "5." pass this test, while "." or a lone sign does not.
    if (digits == 0) return false;
    if (exponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const qsizetype start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
    }
    // Everything must have been consumed: "1 2" fails, and so does "1e5" when `exponent` is false.
    return i == s.size();
}

// Appends the plain decimal text of a finite double through its significant digits (at most
// 15, as every other writer shows the value).
void appendDoubleDecimal(double v, QByteArray& out) {
    // Negative zero also compares equal to 0 and so is written without its sign.
    if (v == 0) {
        out += '0';
        return;
    }
    char digits[20];
    int exponent = 0;
    // `exponent` is the power of ten of the first digit, which decides where the point goes.
    // 0.00125 has digits "125" and exponent -3, so two zeros follow "0."; 1200 has "12" and 3, so
    // two zeros are appended; 12.5 has "125" and 1, so the point falls after two digits.
    const int n = engine::significantDigits(v, digits, exponent);
    if (v < 0) out += '-';
    if (exponent < 0) {
        out += "0.";
        out.append(-exponent - 1, '0');
        out.append(digits, n);
    } else if (exponent + 1 >= n) {
        out.append(digits, n);
        out.append(exponent + 1 - n, '0');
    } else {
        out.append(digits, exponent + 1);
        out += '.';
        out.append(digits + exponent + 1, n - exponent - 1);
    }
}

// Pads the number that starts at `start` of `out` to at least `decimals` decimals.
void padDecimals(QByteArray& out, qsizetype start, int decimals) {
    if (decimals <= 0) return;
    // The search begins at `start` so that a point in earlier content of `out` is not taken for
    // this number's. The number must be the last thing in `out`, as its decimals are counted to
    // the end: with `decimals` 3, "12.5" has one and gains two zeros, and "7" becomes "7.000".
    const qsizetype point = out.indexOf('.', start);
    const qsizetype have = point < 0 ? 0 : out.size() - point - 1;
    if (point < 0) out += '.';
    if (have < decimals) out.append(decimals - have, '0');
}

}  // namespace

ExportColumns databaseColumns(const ExportRequest& request, const engine::DataSet& data,
                              const engine::Table& source) {
    ExportColumns columns;
    const engine::FieldDefList& result = data.FieldDefs();
    const engine::FieldDefList& fields = source.FieldDefs();
    for (qsizetype i = 0; i < result.size(); ++i) {
        ExportColumn c;
        c.name = result[i].name;
        c.type = result[i].type;
        c.size = result[i].size;
        // 0 stands for no source field: columns of the user's own statement, and those beyond the
        // chosen fields, keep what the result declares.
        const int number =
            !request.statement && i < request.fields.size() ? request.fields[i].number : 0;
        // Field numbers count from 1, hence the range test and the subtraction below.
        if (number >= 1 && number <= fields.size()) {
            const engine::FieldDef& d = fields[number - 1];
            c.name = request.fields[i].name;
            c.type = d.type;
            c.size = d.size;
            c.width = d.numericWidth;
            c.decimals = d.numericDecimals;
            c.floating = d.numericFloating;
            c.sourceFieldNo = number;
        }
        columns.push_back(c);
    }
    return columns;
}

QList<int> keyColumns(const ExportColumns& columns, int keyFields) {
    QList<int> key;
    for (int field = 1; field <= keyFields; ++field) {
        int found = -1;
        // When a source field appears in several columns, the first of them stands for it in the
        // key.
        for (size_t i = 0; i < columns.size() && found < 0; ++i)
            if (columns[i].sourceFieldNo == field) found = int(i);
        if (found < 0) return {};
        key.append(found);
    }
    return key;
}

ColumnForm columnForm(const ExportColumn& c) {
    using namespace engine;
    // Eighteen characters hold at most 999999999999999999, which fits a signed 64-bit integer;
    // nineteen nines would exceed its maximum of 9223372036854775807. Wider fields therefore
    // become Decimal even without decimals.
    if (c.width > 0) {
        // A dBase N or F field, whatever type the reader gives its values.
        if (!c.floating && c.decimals == 0 && c.width <= 18) return ColumnForm::Integer;
        return ColumnForm::Decimal;
    }
    switch (c.type) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            return ColumnForm::Integer;
        case ftBoolean:
            return ColumnForm::Boolean;
        case ftFloat:
            return ColumnForm::Double;
        case ftCurrency:
        case ftBCD:
            return ColumnForm::Decimal;
        case ftDate:
            return ColumnForm::Date;
        case ftTime:
            return ColumnForm::Time;
        case ftDateTime:
            return ColumnForm::Timestamp;
        case ftString:
        case ftMemo:
        case ftFmtMemo:
            return ColumnForm::Text;
        default:
            return ColumnForm::Bytes;
    }
}

QString sourceTypeText(const ExportColumn& c) {
    if (c.width > 0)
        return QStringLiteral("%1(%2,%3)")
            .arg(QLatin1String(c.floating ? "F" : "N"))
            .arg(c.width)
            .arg(c.decimals);
    const QString name = engine::fieldTypeName(c.type);
    return c.size > 0 ? QStringLiteral("%1(%2)").arg(name).arg(c.size) : name;
}

int declaredDecimals(const ExportColumn& c) {
    // An F field reports -1 although it declares decimals, so its values are not padded to that
    // count.
    if (c.width > 0) return c.floating ? -1 : c.decimals;
    // For a BCD field `size` is the number of decimals; postgresType() uses it as the scale too.
    if (c.type == engine::ftBCD) return c.size;
    return -1;
}

QByteArray sqliteType(const ExportColumn& c) {
    switch (columnForm(c)) {
        case ColumnForm::Integer:
        case ColumnForm::Boolean:
            return "INTEGER";
        case ColumnForm::Double:
            return "REAL";
        // N(16,2) has 15 digits and becomes REAL, N(17,2) has 16 and becomes TEXT.
        case ColumnForm::Decimal:
            // Money comes as a double, and so does a dBase number of at most a double's 15
            // digits. A wider one, and a Paradox BCD (32 digits), keeps its exact text.
            if (c.width > 0) return declaredDigits(c) <= 15 ? "REAL" : "TEXT";
            return c.type == engine::ftBCD ? "TEXT" : "REAL";
        case ColumnForm::Date:
        case ColumnForm::Time:
        case ColumnForm::Timestamp:
        case ColumnForm::Text:
            return "TEXT";
        case ColumnForm::Bytes:
            break;
    }
    return "BLOB";
}

QByteArray postgresType(const ExportColumn& c) {
    switch (columnForm(c)) {
        case ColumnForm::Integer:
            // Nine characters hold at most 999999999, within integer's limit of 2147483647; ten
            // could hold 9999999999, which needs bigint. columnForm() has already kept widths
            // above 18 out of this case.
            if (c.width > 0) return c.width <= 9 ? "integer" : "bigint";
            return c.type == engine::ftSmallint ? "smallint" : "integer";
        case ColumnForm::Boolean:
            return "boolean";
        case ColumnForm::Double:
            return "double precision";
        case ColumnForm::Decimal: {
            if (c.width > 0 && !c.floating) {
                // numeric's precision counts digits, the dBase width also the sign and the
                // point: the declared width holds every value. It must exceed the decimals.
                const int precision = std::max(c.width, c.decimals + 1);
                // PostgreSQL accepts a declared precision of at most 1000. N(10,2) gives
                // numeric(10,2).
                return "numeric(" + QByteArray::number(std::min(precision, 1000)) + "," +
                       QByteArray::number(c.decimals) + ")";
            }
            if (c.type == engine::ftBCD)
                return "numeric(32," + QByteArray::number(std::clamp(c.size, 0, 32)) + ")";
            // Money and F fields get numeric without precision or scale, so PostgreSQL does not
            // round their decimals to a declared scale.
            return "numeric";
        }
        case ColumnForm::Date:
            return "date";
        case ColumnForm::Time:
            return "time";
        case ColumnForm::Timestamp:
            return "timestamp";
        case ColumnForm::Text:
            return "text";
        case ColumnForm::Bytes:
            break;
    }
    return "bytea";
}

QByteArray quotedIdentifier(const QString& name) {
    // The message shows '?' where the NUL stood, so that the name stays readable.
    if (name.contains(QChar(0)))
        throw engine::Error(
            QStringLiteral("Имя '%1' содержит нулевой символ: база данных не примет такое имя")
                .arg(QString(name).replace(QChar(0), u'?')));
    // Inner quotes are doubled before the outer ones are added, otherwise the outer ones would be
    // doubled as well: a"b becomes "a""b".
    QByteArray utf8 = name.toUtf8();
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

bool appendDecimalText(const engine::Value& value, int decimals, QByteArray& out) {
    // Marks where this number begins, for padDecimals(). Each case that returns false does so
    // before appending, so `out` is then unchanged.
    const qsizetype start = out.size();
    switch (value.kind()) {
        case engine::Value::Kind::Integer: {
            char buf[24];
            out.append(buf, std::to_chars(buf, buf + sizeof buf, value.asInteger()).ptr - buf);
            break;
        }
        case engine::Value::Kind::Float: {
            const double v = value.asFloat();
            // Infinities and NaN have no decimal digits to write.
            if (!std::isfinite(v)) return false;
            appendDoubleDecimal(v, out);
            break;
        }
        case engine::Value::Kind::Boolean:
            out += value.asBoolean() ? '1' : '0';
            break;
        case engine::Value::Kind::Decimal:
            out += value.asDecimal();
            break;
        case engine::Value::Kind::Text: {
            const QByteArray text = value.asText().trimmed().toLatin1();
            // Exponent notation is refused here, so "1e5" returns false. A leading plus is
            // accepted but dropped: "+7" is written as "7".
            if (!isDecimalText(text, false)) return false;
            out += text.startsWith('+') ? text.mid(1) : text;
            break;
        }
        default:
            return false;
    }
    // A negative count, as declaredDecimals() gives for money, adds nothing. Longer fractions are
    // not cut: 1.234 with `decimals` 2 stays "1.234".
    padDecimals(out, start, decimals);
    return true;
}

bool appendIsoForm(const engine::Value& value, ColumnForm form, QByteArray& out) {
    // Both lambdas format into this buffer; each copies its text to `out` at once, so the time may
    // overwrite the date.
    char buf[40];
    auto date = [&](QDate d) {
        if (!d.isValid()) return false;
        int year = 0, month = 0, day = 0;
        d.getDate(&year, &month, &day);
        out.append(buf, engine::sql::isoDate(year, month, day, buf));
        return true;
    };
    auto time = [&](QTime t) {
        if (!t.isValid()) return false;
        out.append(buf, engine::sql::isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf));
        return true;
    };
    using Kind = engine::Value::Kind;
    switch (form) {
        case ColumnForm::Date:
            return value.kind() == Kind::Date && date(value.asDate());
        case ColumnForm::Time:
            if (value.kind() == Kind::DateTime) return time(value.asDateTime().time());
            return value.kind() == Kind::Time && time(value.asTime());
        case ColumnForm::Timestamp:
            if (value.kind() == Kind::Date) {
                if (!date(value.asDate())) return false;
                out += " 00:00:00";
                return true;
            }
            // The date() call in this condition already appends the date when it succeeds, which
            // leaves only the space and the time to add.
            if (value.kind() != Kind::DateTime || !date(value.asDateTime().date())) return false;
            out += ' ';
            return time(value.asDateTime().time());
        default:
            return false;
    }
}

bool integerOf(const engine::Value& value, std::int64_t& out) {
    switch (value.kind()) {
        case engine::Value::Kind::Integer:
            out = value.asInteger();
            return true;
        case engine::Value::Kind::Boolean:
            out = value.asBoolean() ? 1 : 0;
            return true;
        case engine::Value::Kind::Float: {
            // The range test is written as a negation so that NaN, for which both comparisons are
            // false, is refused along with the infinities. Comparing with trunc() then turns away
            // fractions such as 2.5.
            const double v = value.asFloat();
            // 2^63 is the first double beyond the range.
            if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v)
                return false;
            // The cast is defined only for values in range, so it must stay behind the test above.
            out = static_cast<std::int64_t>(v);
            return true;
        }
        case engine::Value::Kind::Decimal:
        case engine::Value::Kind::Text: {
            QByteArray text = value.kind() == engine::Value::Kind::Decimal
                                  ? value.asDecimal()
                                  : value.asText().trimmed().toLatin1();
            // A wide number's text may end in ".000" when its field declares decimals.
            if (const qsizetype point = text.indexOf('.'); point >= 0) {
                // "12.000" is cut to "12"; "12.5" is refused rather than rounded.
                for (qsizetype i = point + 1; i < text.size(); ++i)
                    if (text[i] != '0') return false;
                text.truncate(point);
            }
            // std::from_chars accepts a minus sign but not a plus.
            if (text.startsWith('+')) text.remove(0, 1);
            // Success alone is not enough: parsing stops at the first foreign character, so "12a"
            // would give 12. The end pointer must reach the end of the text. A number beyond 64
            // bits comes back as an error.
            const auto r = std::from_chars(text.constData(), text.constData() + text.size(), out);
            return r.ec == std::errc() && r.ptr == text.constData() + text.size() &&
                   !text.isEmpty();
        }
        default:
            return false;
    }
}

QString valueRefusal(const QString& table, const ExportColumn& column, qint64 record,
                     const engine::Value& value) {
    return QStringLiteral(
               "Значение '%1' поля %2 (запись %3) не подходит к столбцу типа %4 таблицы %5")
        .arg(engine::textForm(value), column.name)
        .arg(record)
        .arg(sourceTypeText(column), table);
}

}  // namespace exporting

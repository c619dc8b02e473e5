/*
 * Works out, without running SQLite, what a field's value would come back as after a round trip
 * through it. The value's own kind is looked at first, then the column's type decides between
 * keeping that kind and falling back to an integer or text. Dates and times that need a text form
 * are written as ISO text into one stack buffer; invalid ones, like NaN, come out as null.
 */
#include "sql/SqliteValues.h"

#include <QString>
#include <cmath>

#include "sql/ColumnType.h"

namespace engine::sql {

namespace {

QString isoText(const char* buf, int n) {
    return QString::fromLatin1(buf, n);
}

// Reading a date back takes exactly four year digits (parseDate in StatementRows.cpp), so a date
// such as one in year 12024 stays text even in a date column.
bool plainYear(QDate d) {
    return d.year() >= 1 && d.year() <= 9999;
}

}  // namespace

bool isFloatType(TFieldType type) {
    return type == ftFloat || type == ftCurrency || type == ftBCD;
}

Value asSqliteGivesBack(Value v, TFieldType type) {
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Text:
        case Value::Kind::Bytes:
            return v;
        case Value::Kind::Decimal:
            return isFloatType(type) ? v : Value::text(QString::fromLatin1(v.asDecimal()));
        case Value::Kind::Integer:
        case Value::Kind::Boolean: {
            const qint64 i =
                v.kind() == Value::Kind::Boolean ? (v.asBoolean() ? 1 : 0) : v.asInteger();
            if (type == ftBoolean) return Value::boolean(i != 0);
            // 9007199254740993 (2^53 + 1) has no exact double, so it stays an integer even in a
            // float column.
            if (isFloatType(type) && doubleKeeps(i)) return Value::real(double(i));
            return Value::integer(i);
        }
        case Value::Kind::Float:
            return std::isnan(v.asFloat()) ? Value() : v;
        case Value::Kind::Date: {
            const QDate d = v.asDate();
            if (!d.isValid()) return {};
            if (type == ftDate && plainYear(d)) return v;
            return Value::text(isoText(buf, sql::isoDate(d.year(), d.month(), d.day(), buf)));
        }
        case Value::Kind::Time: {
            const QTime t = v.asTime();
            if (!t.isValid()) return {};
            if (type == ftTime) return v;
            return Value::text(
                isoText(buf, sql::isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf)));
        }
        case Value::Kind::DateTime: {
            const QDate d = v.asDateTime().date();
            const QTime t = v.asDateTime().time();
            if (!d.isValid() || !t.isValid()) return {};
            // Rebuilt in UTC from its date and clock reading, as textAs builds it from text, so
            // both ways give equal values.
            if (type == ftDateTime && plainYear(d))
                return Value::dateTime(QDateTime(d, t, Qt::UTC));
            int n = sql::isoDate(d.year(), d.month(), d.day(), buf);
            // isoDate returns the length it wrote: after "2024-03-05" n is 10, the space goes to
            // index 10 and the time starts at 11.
            buf[n++] = ' ';
            n += sql::isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf + n);
            return Value::text(isoText(buf, n));
        }
    }
    return {};
}
}  // namespace engine::sql

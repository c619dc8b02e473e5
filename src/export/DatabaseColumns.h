// The columns of a table that a SQL database destination (a SQLite file, a PostgreSQL server)
// creates from the export's result, and the values it puts into them.
//
// Each source column gets one ColumnForm, the shape every value of it takes on the way in:
//   integers (Paradox and dBase integer types, dBase N(w,0) up to 18 digits)   → Integer
//   Booleans                                                                    → Boolean
//   floats without declared decimals (Paradox N, dBase B and O)                 → Double
//   money, Paradox BCD, dBase N(w,d) and F                                      → Decimal
//   dates, times, timestamps                                                    →
//   Date/Time/Timestamp strings, memos, formatted memos → Text bytes, blobs, graphics, OLE → Bytes
// A Decimal keeps every digit the value has: a double as the engine shows it (15 significant
// digits at most), an integer or an exact decimal (engine::Value::Kind::Decimal) as they are.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

#include "engine/DataSet.h"
#include "engine/FieldType.h"
#include "engine/Value.h"
#include "export/Export.h"
#include "export/ExportSink.h"

namespace exporting {

// What a database sink names its new table and takes its primary key from.
struct DatabaseTable {
    QString name;
    int sourceKeyFields = 0;  // the source table's primary key: its first N fields
};

// The columns an export writes into a database: for the composed statement the chosen source
// fields themselves (type, size, dBase width and decimals, field number); for the user's own
// statement what its result declares. `data` is the open query of `request`.
ExportColumns databaseColumns(const ExportRequest& request, const engine::DataSet& data,
                              const engine::Table& source);

// The columns of the source's primary key among `columns`: the indexes of the columns that
// copy the source's first `keyFields` fields, in key order; empty when the source has no key or
// one of its fields is not among the columns (the others alone need not be unique).
QList<int> keyColumns(const ExportColumns& columns, int keyFields);

enum class ColumnForm { Integer, Boolean, Double, Decimal, Date, Time, Timestamp, Text, Bytes };

ColumnForm columnForm(const ExportColumn& column);

// The source's own type of a column, for the comment table: "N(19,2)", "ftString(20)", "ftMemo".
QString sourceTypeText(const ExportColumn& column);

// Decimals of a Decimal column's values: the declared ones, or -1 where the source declares none
// (money, F fields: every digit the value has).
int declaredDecimals(const ExportColumn& column);

// The SQLite declared type of a column: INTEGER, REAL, TEXT or BLOB. A Decimal column whose
// declared digits a double holds exactly (15 at most) and money are REAL; a wider one and a
// Paradox BCD are TEXT and hold the exact decimal text.
QByteArray sqliteType(const ExportColumn& column);

// The PostgreSQL type of a column: smallint, integer, bigint, numeric(w,d), numeric, double
// precision, boolean, date, time, timestamp, text, bytea.
QByteArray postgresType(const ExportColumn& column);

// An identifier in double quotes, inner quotes doubled. A NUL character is refused
// (engine::Error naming it), as neither database keeps one in a name.
QByteArray quotedIdentifier(const QString& name);

// Appends the exact decimal text of a numeric value ("-12.50", "0.001", "12345678901234567890")
// to `out`: integers as they are, a double through its 15 significant digits, a wide number's
// text checked and kept. With decimals >= 0, the text has at least that many decimals (zeros
// appended). False for a value that is no number (a text that is not one, a date, ...), or for
// an infinity or NaN.
bool appendDecimalText(const engine::Value& value, int decimals, QByteArray& out);

// ISO 8601 forms of a date, time or timestamp value appended to `out`: "2024-03-05",
// "07:08:09" (".zzz" when the milliseconds are not zero), "2024-03-05 07:08:09". A timestamp
// also takes a date (at midnight), a time a timestamp's time. False for other kinds and for
// invalid dates and times.
bool appendIsoForm(const engine::Value& value, ColumnForm form, QByteArray& out);

// A value as a 64-bit integer: integers, whole doubles within range, Booleans, the decimal
// text of a whole number. False otherwise.
bool integerOf(const engine::Value& value, std::int64_t& out);

// The message of a value that does not fit its column: names the table, the column, the record
// and the value's text form.
QString valueRefusal(const QString& table, const ExportColumn& column, qint64 record,
                     const engine::Value& value);

}  // namespace exporting

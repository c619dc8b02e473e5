// The database sinks over a table of every column form: a SQLite file read back by Python's
// sqlite3 module and the sqlite3 program, a PostgreSQL server of our own read back by psycopg2
// and psql. Each case gives a column, its values, and what the reader must see.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <numeric>

#include "common/ExportTestData.h"
#include "common/PostgresServer.h"
#include "common/Support.h"
#include "core/Error.h"
#include "export/PostgresDestination.h"
#include "export/SqliteDestination.h"

namespace {

using engine::Value;
using testing_support::python;

// One column of the shared table: how it is declared, the two values stored in it, and the text
// each reader must give back. Both SQLite and PostgreSQL expectations stand side by side because
// the same table goes to both sinks. The strings are compared whole, so a change in how Python or
// the server prints a type breaks them.
struct ColumnCase {
    const char* name;
    engine::TFieldType type;
    // For ftString this is the length, for ftBCD the number of decimals: size 4 is expected back
    // as numeric(32,4) and -1 as "-1.0000", size 2 as numeric(32,2) and -0.5 as "-0.50".
    int size;
    // For ftFloat the width picks the column type. Width 18 without decimals is expected as
    // INTEGER and bigint, since eighteen nines fit in 64 signed bits. Width 19 is expected as TEXT
    // and numeric(19,0), since nineteen nines exceed 9223372036854775807. With decimals, 15 digits
    // still go to a SQLite REAL, which a double holds, and 20 go to TEXT. Width 0 on an ftFloat
    // means a plain double.
    int width;  // a dBase N or F field's
    int decimals;
    // Set when the declared decimals do not bind the values. F20_2 declares two decimals, yet
    // 1.5e-7 must come back as 0.00000015 and the PostgreSQL type is numeric without a scale,
    // where N20_4 pads 0.1 to 0.1000.
    bool floating;
    Value first, second;  // the third row is null in every column but the key (I32)
    const char* sqliteType;
    // In the "kind:text" form printed by the Python function form(). The kind is part of the
    // check: "int:0" and "str:0" are different results. The whole memo is written as "long".
    const char* sqliteFirst;
    const char* sqliteSecond;
    // The type as format_type() spells it, hence "timestamp without time zone" and not
    // "timestamp".
    const char* postgresType;
    const char* postgresFirst;
    const char* postgresSecond;
};

// The Python LONG constant repeats this character and count, and form() answers "long" on
// equality, so the two must change together. In UTF-8 the character takes two bytes, which makes
// the value 140,000 bytes.
const QString kLongMemo = QString(70000, QChar(0x0401));  // "Ё" 70,000 times

// What Python makes of every value: "kind:text".
const std::vector<ColumnCase>& cases() {
    // Built once and shared by reference, so the data, the sink's columns and the expectations
    // follow the same order. Two positions matter beyond that. I32 must stay first: it is the key,
    // and caseData() and expectCases() treat index 0 specially. N19 must stay fifth: the
    // PostgreSQL test asks for the comment of column 5.
    static const std::vector<ColumnCase> all = {
        {"I32", engine::ftInteger, 0, 0, 0, false, Value::integer(-2147483648LL), Value::integer(0),
         "INTEGER", "int:-2147483648", "int:0", "integer", "int:-2147483648", "int:0"},
        {"SMALL", engine::ftSmallint, 0, 0, 0, false, Value::integer(-32768), Value::integer(7),
         "INTEGER", "int:-32768", "int:7", "smallint", "int:-32768", "int:7"},
        {"N9", engine::ftInteger, 0, 9, 0, false, Value::integer(-99999999),
         Value::integer(123456789), "INTEGER", "int:-99999999", "int:123456789", "integer",
         "int:-99999999", "int:123456789"},
        {"N18", engine::ftFloat, 0, 18, 0, false, Value::integer(999999999999999999LL),
         Value::text("-12345678901234567"), "INTEGER", "int:999999999999999999",
         "int:-12345678901234567", "bigint", "int:999999999999999999", "int:-12345678901234567"},
        {"N19", engine::ftFloat, 0, 19, 0, false, Value::text("9999999999999999999"),
         Value::integer(-922337203685477580LL), "TEXT", "str:9999999999999999999",
         "str:-922337203685477580", "numeric(19,0)", "Decimal:9999999999999999999",
         "Decimal:-922337203685477580"},
        {"N12_2", engine::ftFloat, 0, 12, 2, false, Value::real(146.17), Value::real(-0.05), "REAL",
         "float:146.17", "float:-0.05", "numeric(12,2)", "Decimal:146.17", "Decimal:-0.05"},
        {"N20_4", engine::ftFloat, 0, 20, 4, false, Value::text("1234567890123456.7891"),
         Value::real(0.1), "TEXT", "str:1234567890123456.7891", "str:0.1000", "numeric(20,4)",
         "Decimal:1234567890123456.7891", "Decimal:0.1000"},
        {"F20_2", engine::ftFloat, 0, 20, 2, true, Value::real(1.5e-7), Value::real(12.25), "TEXT",
         "str:0.00000015", "str:12.25", "numeric", "Decimal:0.00000015", "Decimal:12.25"},
        {"DBL", engine::ftFloat, 0, 0, 0, false, Value::real(0.1), Value::real(-1e300), "REAL",
         "float:0.1", "float:-1e+300", "double precision", "float:0.1", "float:-1e+300"},
        {"MONEY", engine::ftCurrency, 0, 0, 0, false, Value::real(1234.56), Value::real(-0.01),
         "REAL", "float:1234.56", "float:-0.01", "numeric", "Decimal:1234.56", "Decimal:-0.01"},
        {"BCD", engine::ftBCD, 4, 0, 0, false, Value::real(12.3456), Value::real(-1), "TEXT",
         "str:12.3456", "str:-1.0000", "numeric(32,4)", "Decimal:12.3456", "Decimal:-1.0000"},
        {"BCD32", engine::ftBCD, 2, 0, 0, false,
         Value::decimal("123456789012345678901234567890.12"), Value::decimal("-0.5"), "TEXT",
         "str:123456789012345678901234567890.12", "str:-0.50", "numeric(32,2)",
         "Decimal:123456789012345678901234567890.12", "Decimal:-0.50"},
        {"N25_3", engine::ftFloat, 0, 25, 3, false, Value::decimal("-12345678901234567890.125"),
         Value::integer(7), "TEXT", "str:-12345678901234567890.125", "str:7.000", "numeric(25,3)",
         "Decimal:-12345678901234567890.125", "Decimal:7.000"},
        {"N15_2", engine::ftFloat, 0, 15, 2, false, Value::decimal("123456789012.34"),
         Value::real(-5.5), "REAL", "float:123456789012.34", "float:-5.5", "numeric(15,2)",
         "Decimal:123456789012.34", "Decimal:-5.50"},
        {"FLAG", engine::ftBoolean, 0, 0, 0, false, Value::boolean(true), Value::boolean(false),
         "INTEGER", "int:1", "int:0", "boolean", "bool:True", "bool:False"},
        {"DAY", engine::ftDate, 0, 0, 0, false, Value::date(QDate(2024, 3, 1)),
         Value::date(QDate(1, 1, 1)), "TEXT", "str:2024-03-01", "str:0001-01-01", "date",
         "date:2024-03-01", "date:0001-01-01"},
        {"CLOCK", engine::ftTime, 0, 0, 0, false, Value::time(QTime(13, 5, 0)),
         Value::time(QTime(23, 59, 59, 123)), "TEXT", "str:13:05:00", "str:23:59:59.123",
         "time without time zone", "time:13:05:00", "time:23:59:59.123000"},
        {"STAMP", engine::ftDateTime, 0, 0, 0, false,
         Value::dateTime(QDateTime(QDate(2024, 3, 1), QTime(13, 5, 0))),
         Value::dateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 500))), "TEXT",
         "str:2024-03-01 13:05:00", "str:1999-12-31 23:59:59.500", "timestamp without time zone",
         "datetime:2024-03-01 13:05:00", "datetime:1999-12-31 23:59:59.500000"},
        {"Имя \"клиента\"", engine::ftString, 40, 0, 0, false,
         Value::text(QStringLiteral("Иванов \"Тест\"\tтаб")),
         Value::text(QStringLiteral("строка\nвторая\\обратная\r")), "TEXT",
         "str:Иванов \"Тест\"\tтаб", "str:строка\nвторая\\обратная\r", "text",
         "str:Иванов \"Тест\"\tтаб", "str:строка\nвторая\\обратная\r"},
        {"NOTE", engine::ftMemo, 0, 0, 0, false, Value::text(kLongMemo), Value::text(QString("")),
         "TEXT", "long", "str:", "text", "long", "str:"},
        {"PHOTO", engine::ftBlob, 0, 0, 0, false, Value::bytes(QByteArray::fromHex("00ff0a5c09")),
         Value::bytes(QByteArray()), "BLOB", "bytes:00ff0a5c09", "bytes:", "bytea",
         "bytes:00ff0a5c09", "bytes:"},
    };
    return all;
}

// Turns the cases on their side: each case is a column, so each pass of the loop adds one field
// definition and one value to each of the three rows.
export_test::MemoryDataSet caseData() {
    engine::FieldDefList defs;
    QList<QList<Value>> rows(3);
    for (const ColumnCase& c : cases()) {
        defs.Add(QString::fromUtf8(c.name), c.type, c.size, false);
        rows[0].append(c.first);
        rows[1].append(c.second);
        // The third row is still empty only while the first column is added, so the key gets a
        // value there and the other columns get a null. The keys -2147483648, 0 and 2147483647 are
        // distinct and ascending, so reading back ordered by I32 gives the rows in the order they
        // were fed.
        rows[2].append(rows[2].isEmpty() ? Value::integer(2147483647) : Value());
    }
    return export_test::MemoryDataSet(defs, rows);
}

// Describes to a sink the same columns, in the same order, as caseData() holds. The progress
// object is kept by address, so it must outlive the export that uses this opening.
exporting::SinkOpening caseOpening(exporting::ProgressSink& progress) {
    exporting::SinkOpening opening;
    int number = 0;
    for (const ColumnCase& c : cases()) {
        exporting::ExportColumn column;
        column.name = QString::fromUtf8(c.name);
        column.type = c.type;
        column.size = c.size;
        column.width = c.width;
        column.decimals = c.decimals;
        column.floating = c.floating;
        // Counted from 1, unlike the field indexes of everyField(), which start at 0. The tests
        // name I32 as the key with this same 1 and pass 0 for a table without a key.
        column.sourceFieldNo = ++number;
        opening.columns.push_back(column);
    }
    // Seen again in the results: as code_page in the SQLite column table and as "code page 866" in
    // the PostgreSQL column comment.
    opening.source.textCodePage = 866;
    // Must agree with the three rows caseData() builds.
    opening.recordCount = 3;
    opening.progress = &progress;
    return opening;
}

// Field indexes 0, 1, 2 and so on, one for each case, telling the feed to take the whole table in
// its own order.
std::vector<int> everyField() {
    std::vector<int> fields(cases().size());
    std::iota(fields.begin(), fields.end(), 0);
    return fields;
}

// Python's "kind:text" of a value; "long" for the long memo when it is whole.
const char* const kPythonForms =
    "import decimal, datetime\n"
    "LONG = '\\u0401' * 70000\n"
    "def form(v):\n"
    "    if v is None: return 'None'\n"
    "    if isinstance(v, bool): return 'bool:' + str(v)\n"
    "    if isinstance(v, int): return 'int:' + str(v)\n"
    "    if isinstance(v, float): return 'float:' + repr(v)\n"
    "    if isinstance(v, decimal.Decimal): return 'Decimal:' + format(v, 'f')\n"
    "    if isinstance(v, str): return 'long' if v == LONG else 'str:' + v\n"
    "    if isinstance(v, (bytes, memoryview)): return 'bytes:' + bytes(v).hex()\n"
    "    if isinstance(v, datetime.datetime): return 'datetime:' + v.isoformat(' ')\n"
    "    if isinstance(v, datetime.date): return 'date:' + v.isoformat()\n"
    "    if isinstance(v, datetime.time): return 'time:' + v.isoformat()\n"
    "    return 'other:' + repr(v)\n";

// [[types...], [row...], ...] as Python prints them.
QJsonArray readBack(const testing_support::ProcessResult& r) {
    // EXPECT, because ASSERT needs a function that returns void. If Python failed, its error text
    // is reported here; output that is not JSON then parses to an empty array, which expectCases()
    // stops at by its size check.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

// Expects the column types first and then the three rows in key order. The flag chooses which half
// of each case to compare with. Being void, it can use ASSERT, but a failed one leaves this
// function and not the test that called it.
void expectCases(const QJsonArray& tableRead, bool postgres) {
    // One entry of types and three rows. Checked before the entries are indexed below.
    ASSERT_EQ(tableRead.size(), 4);
    const QJsonArray types = tableRead[0].toArray();
    ASSERT_EQ(types.size(), qsizetype(cases().size()));
    for (size_t i = 0; i < cases().size(); ++i) {
        const ColumnCase& c = cases()[i];
        // Names the column in each failure message, since all of them come from the same few
        // lines.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(types[qsizetype(i)].toString().toStdString(),
                  postgres ? c.postgresType : c.sqliteType);
        EXPECT_EQ(tableRead[1].toArray()[qsizetype(i)].toString().toStdString(),
                  postgres ? c.postgresFirst : c.sqliteFirst);
        EXPECT_EQ(tableRead[2].toArray()[qsizetype(i)].toString().toStdString(),
                  postgres ? c.postgresSecond : c.sqliteSecond);
        // The key column has a value in the last row too.
        EXPECT_EQ(tableRead[3].toArray()[qsizetype(i)].toString(),
                  i == 0 ? QStringLiteral("int:2147483647") : QStringLiteral("None"));
    }
}

// Has a space, Cyrillic letters and double quotes, so each SQL statement must quote it and double
// the inner quotes: "Продажи ""2024""".
const QString kTable = QStringLiteral("Продажи \"2024\"");

TEST(SqliteSink, EveryColumnFormReadBackByPythonAndSqlite3) {
    QTemporaryDir dir;
    const QString file = dir.filePath("out.sqlite");
    auto data = caseData();
    data.Open();
    export_test::RecordingProgress progress;
    {
        // The inner block ends before Python opens the file, so the sink and then the database
        // object are destroyed first, in the reverse of their declaration.
        exporting::SqliteFile db(file, exporting::ExistingDatabase::Refuse);
        exporting::SqliteSink sink(db, {kTable, 1}, true);
        // The feed returns the files it made: the one database here, and an empty list for
        // PostgreSQL.
        EXPECT_EQ(exporting::feedSinkByField(data, everyField(), sink, caseOpening(progress)),
                  QStringList{file});
    }
    EXPECT_EQ(progress.steps, 3);
    // The shared form() comes first, then the SQLite part. Its tests are ordered on purpose: bool
    // before int and datetime before date, because in Python each is a subclass of the other and
    // would be reported as the wrong kind. The table name travels as an argument and is quoted in
    // the script by doubling its quotes. Item 2 of a table_info row is the declared type.
    const auto r =
        python(QString::fromLatin1(kPythonForms) +
                   "import sqlite3, sys, json\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "t = '\"' + sys.argv[2].replace('\"', '\"\"') + '\"'\n"
                   "types = [c[2] for c in db.execute('PRAGMA table_info(' + t + ')')]\n"
                   "rows = [[form(v) for v in row] for row in db.execute('SELECT * FROM ' + t + "
                   "' ORDER BY \"I32\"')]\n"
                   "print(json.dumps([types] + rows))\n",
               {file, kTable});
    expectCases(readBack(r), false);

    // The key column, and where each column came from.
    const auto schema = testing_support::run(
        "sqlite3", {file, "SELECT sql FROM sqlite_schema WHERE name = 'Продажи \"2024\"'"});
    // SQLite keeps the CREATE TABLE text as it was given, so the column and the key clause can be
    // looked for as plain pieces of it.
    EXPECT_NE(schema.out.indexOf("\"I32\" INTEGER NOT NULL"), -1) << schema.out.toStdString();
    EXPECT_NE(schema.out.indexOf("PRIMARY KEY (\"I32\")"), -1) << schema.out.toStdString();
    const auto comments = testing_support::run(
        "sqlite3", {"-separator", "|", file,
                    "SELECT \"column\", source_type, width, decimals, code_page FROM "
                    "_velloran_columns WHERE \"column\" IN ('N19', 'F20_2', 'BCD', "
                    "'Имя \"клиента\"', 'MONEY') ORDER BY \"column\""});
    // An empty field is a property the column does not have: F20_2 has no binding decimals and
    // MONEY has neither width nor decimals. BCD shows its size 4 as both width and decimals. The
    // Cyrillic name sorts last because SQLite compares text by its bytes by default.
    EXPECT_EQ(QString::fromUtf8(comments.out),
              QStringLiteral("BCD|ftBCD(4)|4|4|866\n"
                             "F20_2|F(20,2)|20||866\n"
                             "MONEY|ftCurrency|||866\n"
                             "N19|N(19,0)|19|0|866\n"
                             "Имя \"клиента\"|ftString(40)|40||866\n"));
}

// A failed record leaves no file; an existing file is refused unless replaced or appended to,
// and a table already in it is refused by name.
TEST(SqliteSink, ExistingFilesAndFailuresLeaveWhatWasThere) {
    // The steps below share one file and build on each other: a first export makes it, each failed
    // one must leave its bytes alone, and the last two change it.
    QTemporaryDir dir;
    const QString file = dir.filePath("out.sqlite");
    export_test::RecordingProgress progress;
    // One complete export of the case table, without a key. Everything it opens is local, so the
    // database is closed when the call ends, also when it ends by an exception, and the file can
    // be read right after.
    auto feed = [&](exporting::ExistingDatabase existing, const QString& table) {
        auto data = caseData();
        data.Open();
        exporting::SqliteFile db(file, existing);
        exporting::SqliteSink sink(db, {table, 0}, true);
        exporting::feedSinkByField(data, everyField(), sink, caseOpening(progress));
    };
    feed(exporting::ExistingDatabase::Refuse, "A");
    // The state that each failed export below is compared with, byte for byte.
    const QByteArray first = testing_support::readFile(file);
    // The pattern of the failure checks here: reaching ADD_FAILURE means nothing was thrown, and
    // the catch then checks that the message tells the user what to do or what was wrong.
    try {
        feed(exporting::ExistingDatabase::Refuse, "B");
        ADD_FAILURE() << "an existing file was not refused";
    } catch (const engine::Error& e) {
        EXPECT_TRUE(e.message().contains("--replace")) << e.message().toStdString();
    }
    try {
        // Lower case on purpose: SQLite ignores the case of table names in ASCII letters, so "a"
        // is the table "A" made above. The message must give the name as it was asked for.
        feed(exporting::ExistingDatabase::Append, "a");
        ADD_FAILURE() << "a table of the same name was not refused";
    } catch (const engine::Error& e) {
        EXPECT_TRUE(e.message().contains("'a'")) << e.message().toStdString();
    }
    EXPECT_EQ(testing_support::readFile(file), first);

    // A value its column cannot hold fails the export: the file stays as it was.
    {
        engine::FieldDefList defs;
        defs.Add("N", engine::ftInteger, 0, false);
        // The first record is good and the second is not, so the failure comes after a row was
        // already accepted. Records are counted from 1 in messages, hence "запись 2".
        export_test::MemoryDataSet data(defs, {{Value::integer(1)}, {Value::text("x")}});
        data.Open();
        exporting::SinkOpening opening;
        opening.columns = {{"N", engine::ftInteger}};
        opening.progress = &progress;
        // Declared outside the try, so both objects live through the catch and are destroyed at
        // the end of this block. The file is compared after that, when nothing has it open.
        exporting::SqliteFile db(file, exporting::ExistingDatabase::Append);
        exporting::SqliteSink sink(db, {"C", 0}, true);
        try {
            exporting::feedSinkByField(data, {0}, sink, opening);
            ADD_FAILURE() << "a text in an integer column was taken";
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains("запись 2")) << e.message().toStdString();
        }
    }
    EXPECT_EQ(testing_support::readFile(file), first);

    // A row SQLite refuses (a key twice), among rows inserted many at a time or one by one,
    // fails the export naming its record; the file stays as it was.
    for (const int twice : {40, 2050, 3003}) {
        SCOPED_TRACE(twice);
        engine::FieldDefList defs;
        defs.Add("N", engine::ftInteger, 0, false);
        QList<QList<Value>> rows;
        // Record number and key are equal except at the chosen record, which repeats the key
        // before it. For 40 the keys run 1 to 39, 39, 41 and on, so record 40 is the first and
        // only one to collide.
        for (int r = 1; r <= 3003; ++r) rows.push_back({Value::integer(r == twice ? r - 1 : r)});
        export_test::MemoryDataSet data(defs, rows);
        data.Open();
        exporting::SinkOpening opening;
        exporting::ExportColumn key{"N", engine::ftInteger};
        // Ties the column to the key number 1 given to the sink below; without a key the repeated
        // value would break no rule.
        key.sourceFieldNo = 1;
        opening.columns = {key};
        opening.progress = &progress;
        // Each pass appends a table "K" to the same file. That works for the second and third pass
        // only if the failed one before left no such table.
        exporting::SqliteFile db(file, exporting::ExistingDatabase::Append);
        exporting::SqliteSink sink(db, {"K", 1}, true);
        try {
            exporting::feedSinkByField(data, {0}, sink, opening);
            ADD_FAILURE() << "a key was taken twice";
        } catch (const engine::Error& e) {
            // The space after the number is part of the check: without it "запись 40" would also
            // match a message about record 400.
            EXPECT_TRUE(e.message().contains(QStringLiteral("запись %1 ").arg(twice)))
                << e.message().toStdString();
            // SQLite's own reason must reach the user along with the record number.
            EXPECT_TRUE(e.message().contains("UNIQUE")) << e.message().toStdString();
        }
    }
    EXPECT_EQ(testing_support::readFile(file), first);

    // The append adds "B" beside "A"; the replace then starts afresh, so of the user tables only
    // "C" may remain. "C" sorts before the underscore in byte order.
    feed(exporting::ExistingDatabase::Append, "B");
    feed(exporting::ExistingDatabase::Replace, "C");
    const auto tables = testing_support::run(
        "sqlite3", {file, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"});
    EXPECT_EQ(tables.out, "C\n_velloran_columns\n");
    // Hidden entries and directories are listed too, so a temporary or journal file left by any of
    // the exports above would show.
    EXPECT_TRUE(QDir(dir.path())
                    .entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot) ==
                QStringList{"out.sqlite"});
}

// Runs the case table through a real server: loads it with a key, reads it back through psycopg2,
// looks at the key and a column comment with psql, then loads it again without and with
// replacement. The later loads depend on the table the first one left.
TEST(PostgresSink, EveryColumnFormReadBackByPsycopgAndPsql) {
    testing_support::PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    // A schema with a Cyrillic name, made before the load so that the sink finds it and has to
    // quote it.
    ASSERT_EQ(server.psql("CREATE SCHEMA \"Архив\"").exitCode, 0);
    // libpq takes the password from this variable when the connection string has none, so it must
    // be set before the first connection is made. psycopg2 below is given the password as an
    // argument.
    qputenv("PGPASSWORD", testing_support::PostgresServer::kPassword);
    export_test::RecordingProgress progress;
    {
        auto data = caseData();
        data.Open();
        // Local to this block, so the connection is closed before Python reads. What it sees is
        // therefore committed.
        exporting::PostgresConnection connection(server.connectionString());
        exporting::PostgresSink sink(connection, QStringLiteral("Архив"), {kTable, 1}, false);
        EXPECT_TRUE(
            exporting::feedSinkByField(data, everyField(), sink, caseOpening(progress)).isEmpty());
    }
    const QString password = QString::fromUtf8(testing_support::PostgresServer::kPassword);
    // Positive attnum values are the table's own columns; the system columns have negative ones.
    // Ordering by attnum gives the types in the order of the cases, and ordering by I32 gives the
    // rows as they were fed.
    const auto r = python(
        QString::fromLatin1(kPythonForms) +
            "import psycopg2, sys, json\n"
            "db = psycopg2.connect(sys.argv[1], password=sys.argv[3])\n"
            "c = db.cursor()\n"
            "t = '\"Архив\".\"' + sys.argv[2].replace('\"', '\"\"') + '\"'\n"
            "c.execute('SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid "
            "= %s::regclass AND attnum > 0 ORDER BY attnum', (t,))\n"
            "types = [row[0] for row in c.fetchall()]\n"
            "c.execute('SELECT * FROM ' + t + ' ORDER BY \"I32\" NULLS LAST')\n"
            "rows = [[form(v) for v in row] for row in c.fetchall()]\n"
            "print(json.dumps([types] + rows))\n",
        {server.connectionString(), kTable, password});
    expectCases(readBack(r), true);

    // psql sees the key and the comments.
    const auto key = server.psql(
        "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = "
        "'\"Архив\".\"Продажи \"\"2024\"\"\"'::regclass;"
        "SELECT col_description('\"Архив\".\"Продажи \"\"2024\"\"\"'::regclass, 5)");
    // One line for each of the two statements. The 5 in the second is the place of N19 in cases().
    EXPECT_EQ(QString::fromUtf8(key.out),
              QStringLiteral("PRIMARY KEY (\"I32\")\nN(19,0), code page 866\n"))
        << key.err.toStdString();

    // The table is there: without --replace a second load is refused by name, with it the
    // table is replaced in the same transaction.
    auto load = [&](bool replace) {
        // The same table name but no key this time, which lets the check after the replacement
        // tell the new table from the old one.
        auto data = caseData();
        data.Open();
        exporting::PostgresConnection connection(server.connectionString());
        exporting::PostgresSink sink(connection, QStringLiteral("Архив"), {kTable, 0}, replace);
        exporting::feedSinkByField(data, everyField(), sink, caseOpening(progress));
    };
    try {
        load(false);
        ADD_FAILURE() << "an existing table was not refused";
    } catch (const engine::Error& e) {
        // The name must appear as it would be written in SQL: schema and table quoted, inner
        // quotes doubled.
        EXPECT_TRUE(e.message().contains("\"Архив\".\"Продажи \"\"2024\"\"\""))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("--replace")) << e.message().toStdString();
    }
    load(true);
    const auto after = server.psql(
        "SELECT count(*), count(pg_constraint.oid) FROM \"Архив\".\"Продажи \"\"2024\"\"\" "
        "LEFT JOIN pg_constraint ON conrelid = '\"Архив\".\"Продажи \"\"2024\"\"\"'::regclass");
    // Three rows and no constraint. With no match the left join keeps each row once with a null
    // oid, which count() skips. Had the old key survived, the second number would be 3, so this
    // also proves the table was made anew and not just emptied.
    EXPECT_EQ(after.out, "3|0\n") << after.err.toStdString();
    qunsetenv("PGPASSWORD");
}

// Values at the edges of their PostgreSQL types, each column loaded as a table of its own and
// read back by psql in the server's text form: numerics keep every digit and as many
// decimals as the column declares (or, undeclared, as the value has), dates before 2000 and
// far from it keep their day, and a null stays null.
TEST(PostgresSink, NumbersDatesAndTimesAtTheirEdgesReadBackByPsql) {
    testing_support::PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    qputenv("PGPASSWORD", testing_support::PostgresServer::kPassword);
    const double inf = std::numeric_limits<double>::infinity();
    // One column with its edge values. It also serves as the name of the table, so each case loads
    // into its own.
    struct EdgeCase {
        const char* name;
        engine::TFieldType type;
        int size, width, decimals;
        bool floating;
        // Some values are chosen for what they turn into. 9007199254740993 is 2^53 + 1, which no
        // double holds, so it reads back as 9.007199254740992e+15. Neither Qt nor PostgreSQL has a
        // year 0, so year -44 is 44 BC and "-1-01-01" is 1 BC. A time column takes the clock part
        // of a date and time. A text in a blob column becomes its UTF-8 bytes: "Ж" is d0 96.
        QList<Value> values;  // each followed by its text as psql shows it
        QStringList shown;
    } edgeCases[] = {
        {"N20_2",
         engine::ftFloat,
         0,
         20,
         2,
         false,
         {Value::integer(0), Value::real(-0.05), Value::real(0.05), Value::real(100),
          Value::decimal("-123456789012345678.9"), Value::real(-146.17), Value::real(9999.99)},
         {"0.00", "-0.05", "0.05", "100.00", "-123456789012345678.90", "-146.17", "9999.99"}},
        {"N19",
         engine::ftFloat,
         0,
         19,
         0,
         false,
         {Value::text("9223372036854775807"), Value::decimal("-9999999999999999999"),
          Value::text("1000000000000000000"), Value::integer(0), Value::integer(-1)},
         {"9223372036854775807", "-9999999999999999999", "1000000000000000000", "0", "-1"}},
        {"N18",
         engine::ftFloat,
         0,
         18,
         0,
         false,
         {Value::integer(-999999999999999999LL), Value::integer(10000)},
         {"-999999999999999999", "10000"}},
        {"N30_20",
         engine::ftFloat,
         0,
         30,
         20,
         false,
         {Value::decimal("1.23456789012345678901"), Value::real(0.1),
          Value::decimal("-0.00000000000000000001")},
         {"1.23456789012345678901", "0.10000000000000000000", "-0.00000000000000000001"}},
        // Undeclared decimals: the value's own, trailing zeros of a text kept.
        {"F20_2",
         engine::ftFloat,
         0,
         20,
         2,
         true,
         {Value::real(1.5e-7), Value::text("12.50"), Value::text("-0.0"), Value::text("007"),
          Value::decimal("12345678901234567890.000001"), Value::real(-1e15)},
         {"0.00000015", "12.50", "0.0", "7", "12345678901234567890.000001", "-1000000000000000"}},
        {"BCD8",
         engine::ftBCD,
         8,
         0,
         0,
         false,
         {Value::decimal("0.00000001"), Value::real(-1),
          Value::decimal("123456789012345678901234.12345678")},
         {"0.00000001", "-1.00000000", "123456789012345678901234.12345678"}},
        {"SMALL",
         engine::ftSmallint,
         0,
         0,
         0,
         false,
         {Value::integer(32767), Value::integer(-32768)},
         {"32767", "-32768"}},
        {"DBL",
         engine::ftFloat,
         0,
         0,
         0,
         false,
         {Value::real(-0.0), Value::integer(9007199254740993LL), Value::decimal("0.1"),
          Value::real(-inf), Value::real(std::nan(""))},
         {"-0", "9.007199254740992e+15", "0.1", "-Infinity", "NaN"}},
        {"DAY",
         engine::ftDate,
         0,
         0,
         0,
         false,
         {Value::date(QDate(2000, 1, 1)), Value::date(QDate(1999, 12, 31)),
          Value::date(QDate(1900, 2, 28)), Value::date(QDate(1, 1, 1)),
          Value::date(QDate(9999, 12, 31)), Value::date(QDate(-44, 3, 15)),
          Value::text("12345-03-05"), Value::text("-1-01-01")},
         {"2000-01-01", "1999-12-31", "1900-02-28", "0001-01-01", "9999-12-31", "0044-03-15 BC",
          "12345-03-05", "0001-01-01 BC"}},
        {"CLOCK",
         engine::ftTime,
         0,
         0,
         0,
         false,
         {Value::time(QTime(0, 0)), Value::time(QTime(23, 59, 59, 999)),
          Value::dateTime(QDateTime(QDate(1812, 9, 7), QTime(6, 30))), Value::text("24:00:00"),
          Value::text("07:08:09.123456")},
         {"00:00:00", "23:59:59.999", "06:30:00", "24:00:00", "07:08:09.123456"}},
        {"STAMP",
         engine::ftDateTime,
         0,
         0,
         0,
         false,
         {Value::dateTime(QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40))),
          Value::dateTime(QDateTime(QDate(1899, 12, 30), QTime(12, 0, 0, 250))),
          Value::dateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1))),
          Value::date(QDate(1999, 12, 31)), Value::text("12345-01-02 03:04:05.5"),
          Value::text("2024-02-29T23:59:59")},
         {"1969-07-20 20:17:40", "1899-12-30 12:00:00.25", "0001-01-01 00:00:00.001",
          "1999-12-31 00:00:00", "12345-01-02 03:04:05.5", "2024-02-29 23:59:59"}},
        {"FLAG",
         engine::ftBoolean,
         0,
         0,
         0,
         false,
         {Value::boolean(true), Value::integer(0)},
         {"true", "false"}},
        {"NAME",
         engine::ftString,
         20,
         0,
         0,
         false,
         {Value::text(QStringLiteral("Ёлка\t\\N")), Value::text(""), Value::integer(-5),
          Value::date(QDate(1700, 1, 2))},
         {"Ёлка\t\\N", "", "-5", "1700-01-02"}},
        {"PHOTO",
         engine::ftBlob,
         0,
         0,
         0,
         false,
         {Value::bytes(QByteArray("\0\xff\\N", 4)), Value::text(QStringLiteral("Ж"))},
         {"\\x00ff5c4e", "\\xd096"}},
    };
    export_test::RecordingProgress progress;
    for (const EdgeCase& c : edgeCases) {
        SCOPED_TRACE(c.name);
        // The two lists are matched by position, so a value without its text, or the reverse, is
        // an error in the table above.
        ASSERT_EQ(c.values.size(), c.shown.size());
        engine::FieldDefList defs;
        defs.Add("K", engine::ftInteger, 0, false);
        defs.Add(QString::fromUtf8(c.name), c.type, c.size, false);
        QList<QList<Value>> rows;
        // The key is the number of rows so far: 0 for the first value, 1 for the next. It is
        // computed before the row is added, and ORDER BY "K" later restores this order.
        for (const Value& v : c.values) rows.append({Value::integer(rows.size()), v});
        rows.append({Value::integer(rows.size()), Value()});  // and a null
        export_test::MemoryDataSet data(defs, rows);
        data.Open();
        exporting::SinkOpening opening;
        exporting::ExportColumn key{"K", engine::ftInteger};
        exporting::ExportColumn column{QString::fromUtf8(c.name), c.type};
        // The type details go only to the sink's column; the key column K keeps its defaults.
        column.size = c.size;
        column.width = c.width;
        column.decimals = c.decimals;
        column.floating = c.floating;
        // Same order as the fields of the data set, matching the indexes {0, 1} given to the feed.
        opening.columns = {key, column};
        opening.progress = &progress;
        {
            exporting::PostgresConnection connection(server.connectionString());
            exporting::PostgresSink sink(connection, "public", {QString::fromUtf8(c.name), 0},
                                         false);
            exporting::feedSinkByField(data, {0, 1}, sink, opening);
        }
        // psql prints a null as nothing by default, just like the empty text in NAME, so coalesce
        // writes the word NULL to tell them apart. The cast gives the server's own text form.
        // Column and table share a name, which fills every %1.
        const auto shown = server.psql(QStringLiteral("SELECT coalesce(\"%1\"::text, 'NULL') FROM "
                                                      "\"%1\" ORDER BY \"K\"")
                                           .arg(QString::fromUtf8(c.name)));
        ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
        // A copy, since the case is const, with the final null row added. Both sides are joined
        // into one line with bars, so a failure shows the whole column at once.
        QStringList expected = c.shown;
        expected.append("NULL");
        // psql ends each row with a line feed; none of these texts holds one of its own.
        EXPECT_EQ(QString::fromUtf8(shown.out).chopped(1).split(u'\n').join(u'|').toStdString(),
                  expected.join(u'|').toStdString());
    }

    // A value its column cannot hold is refused, naming the record; the table is not left.
    struct Refusal {
        // Names both the column and its table, which must not exist after the refusal.
        const char* name;
        engine::TFieldType type;
        int width, decimals;
        // Each is wrong in one way: 32768 is one past smallint, 2147483648 one past integer,
        // February 30 is no day, a date column takes no clock time in a text, 25:00:00 is past the
        // 24:00:00 accepted above, the timestamp lacks seconds, and "1e5" is an exponent in a
        // fixed-point column.
        Value value;
    } refusals[] = {
        {"R_SMALL", engine::ftSmallint, 0, 0, Value::integer(32768)},
        {"R_INT", engine::ftInteger, 9, 0, Value::text("2147483648")},
        {"R_DAY", engine::ftDate, 0, 0, Value::text("2024-02-30")},
        {"R_DAYTIME", engine::ftDate, 0, 0, Value::text("2024-02-03 10:00:00")},
        {"R_CLOCK", engine::ftTime, 0, 0, Value::text("25:00:00")},
        {"R_STAMP", engine::ftDateTime, 0, 0, Value::text("2024-01-01 10:00")},
        {"R_NUM", engine::ftFloat, 12, 2, Value::text("1e5")},
        {"R_DBL", engine::ftFloat, 0, 0, Value::text("много")},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        engine::FieldDefList defs;
        defs.Add(QString::fromUtf8(c.name), c.type, 0, false);
        // A null goes first, which any of these columns takes, so the refusal must name record 2
        // and comes after a row was already fed.
        export_test::MemoryDataSet data(defs, {{Value()}, {c.value}});
        data.Open();
        exporting::SinkOpening opening;
        exporting::ExportColumn column{QString::fromUtf8(c.name), c.type};
        column.width = c.width;
        column.decimals = c.decimals;
        opening.columns = {column};
        opening.progress = &progress;
        try {
            // Made inside the try, so the sink and the connection are already destroyed when the
            // catch runs, and the query below sees what the failed load really left.
            exporting::PostgresConnection connection(server.connectionString());
            exporting::PostgresSink sink(connection, "public", {QString::fromUtf8(c.name), 0},
                                         false);
            exporting::feedSinkByField(data, {0}, sink, opening);
            ADD_FAILURE() << "the value was taken";
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains("запись 2")) << e.message().toStdString();
        }
        // to_regclass gives null for a table that does not exist instead of raising an error, so
        // "t" means no trace of it. The name is quoted because unquoted capitals would be folded
        // to lower case.
        EXPECT_EQ(server
                      .psql(QStringLiteral("SELECT to_regclass('public.\"%1\"') IS NULL")
                                .arg(QString::fromUtf8(c.name)))
                      .out,
                  "t\n");
    }
    qunsetenv("PGPASSWORD");
}

}  // namespace

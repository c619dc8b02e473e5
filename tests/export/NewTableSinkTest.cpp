// The new table's sink from fixture tables made by independent tools (python3-dbf, pxlib) through
// the query to a new table, read back by dbfread and by pxlib. A failed copy must leave the
// table that was there, companions included, and no staging folder behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "common/ExportTestData.h"
#include "common/Support.h"
#include "core/Error.h"
#include "export/NewTableSink.h"
#include "query/Query.h"
#include "query/QueryFixture.h"

namespace {

using export_test::pxDump;
using testing_support::python;
using testing_support::readFile;
using testing_support::writeFile;

// dbfread's view of a table: "NAME:TYPE:LENGTH:DECIMALS" per field, then one repr per record.
QStringList dbfreadView(const QString& path) {
    // The script sees the open table as t. Strict decoding makes a byte outside the code page fail
    // the script instead of being replaced. Element 0 of the result describes the fields and
    // records start at 1. A failed run may leave the list short, so check its size or use value()
    // before indexing.
    const auto r = testing_support::dbfread(path, R"(
print('|'.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for rec in t:
    print(repr(list(rec.values())))
)",
                                            "encoding='cp1251', char_decode_errors='strict'");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

// The two inputs of a copy: the query supplies the records and the table the source's field
// definitions. The query is declared last and so is destroyed first.
struct Source {
    engine::Table table;
    engine::Query query;
    void open(const QString& dir, const QString& file, const QString& sql) {
        table.SetDatabaseName(dir + '/');
        table.SetTableName(file);
        table.Open();
        query.SetDatabaseName(dir);
        // SetSQL takes a list of lines, so the statement is split at its line breaks.
        query.SetSQL(sql.split('\n'));
        query.Open();
    }
};

// The new table as the engine reads it.
std::unique_ptr<engine::Table> opened(const QString& path) {
    // Call this only after writeTable has returned, since it opens the finished file. The table
    // stays open until the returned pointer is released.
    auto table = std::make_unique<engine::Table>();
    table->SetDatabaseName(QFileInfo(path).path() + '/');
    table->SetTableName(QFileInfo(path).fileName());
    table->Open();
    return table;
}

// Hidden entries are included so that a staging folder left behind shows up whatever its
// attributes. The listing is sorted by name, which lets two of them be compared as joined text.
QStringList hiddenEntries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Field numbers in the tests count from 1 in this order: NAME is 1, QTY 2 and BORN 4.
const char* kDbfSpec = "NAME C(20); QTY N(5,0); PRICE N(8,2); BORN D; OK L";
// Each line is one record as a Python tuple. Between them they hold quotes inside a string, an
// empty string, a zero beside a null number, a null date and a leap day.
const char* kDbfRows =
    "('Пётр', 3, 12.5, datetime.date(1990,1,31), True),"
    "('Анна \"А\"', 0, -1.25, None, False),"
    "('', None, None, datetime.date(2000,2,29), None)";

TEST(NewTableSinkTest, DBaseFromDBaseReadBackByDbfread) {
    QTemporaryDir dir;
    query_fixture::makeDBase(dir.filePath("src.dbf"), kDbfSpec, kDbfRows);
    Source src;
    // Extra columns and another order in the statement: only the chosen fields are copied.
    src.open(dir.path(), "src.dbf", "SELECT OK, PRICE, NAME, QTY, BORN FROM \"src.dbf\"");
    export_test::RecordingProgress progress;
    // The number is the field's place in the source table, not in the statement: BORN is 4 here
    // though the statement selects it fifth. The values still arrive right, so the query's columns
    // are found by name.
    const exporting::TableExportOptions options{
        dir.filePath("out/pay.dbf"), engine::ttDBase, {{"BORN", 4}, {"NAME", 1}, {"QTY", 2}}};
    // The folder has to exist before the copy; writeTable reports a missing one as an error, as
    // FailedCopyLeavesTheOldTable shows.
    QDir(dir.path()).mkdir("out");
    const QStringList files = exporting::writeTable(src.query, src.table, options, progress);
    EXPECT_EQ(files, QStringList{dir.filePath("out/pay.dbf")});
    const auto table = opened(dir.filePath("out/pay.dbf"));

    const QStringList source = dbfreadView(dir.filePath("src.dbf"));
    const QStringList out = dbfreadView(dir.filePath("out/pay.dbf"));
    ASSERT_EQ(out.size(), 4);
    // Names in the chosen order, each with the source field's kind (dbfread's type letter);
    // the engine's own definitions carry the same type and size as the source's.
    QStringList srcKinds, outKinds;
    // Sections 0 to 1 turn "QTY:N:5:0" into "QTY:N", leaving out the length and decimals, which
    // may differ for numbers.
    for (const QString& f : source[0].split('|')) srcKinds.append(f.section(':', 0, 1));
    for (const QString& f : out[0].split('|')) outKinds.append(f.section(':', 0, 1));
    EXPECT_EQ(outKinds.join(' ').toStdString(),
              QStringList({srcKinds[3], srcKinds[0], srcKinds[1]}).join(' ').toStdString());
    EXPECT_EQ(out[1].toStdString(), "[datetime.date(1990, 1, 31), 'Пётр', 3]");
    EXPECT_EQ(out[2].toStdString(), "[None, 'Анна \"А\"', 0]");
    EXPECT_EQ(out[3].toStdString(), "[datetime.date(2000, 2, 29), '', None]");
    // (A dBase N(5,0) reads back as a wider number, so only the date and the string are
    // compared by the engine's type.)
    const int srcNo[] = {4, 1, 2};
    ASSERT_EQ(table->FieldDefs().size(), 3);
    // Stops before index 2, which is QTY, the number whose width may change. srcNo counts from 1,
    // hence the minus one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(table->FieldDefs()[i].type, src.table.FieldDefs()[srcNo[i] - 1].type) << i;
        EXPECT_EQ(table->FieldDefs()[i].size, src.table.FieldDefs()[srcNo[i] - 1].size) << i;
        EXPECT_FALSE(table->FieldDefs()[i].required) << i;
    }

    // The maximum is set once, to the record count, and each record then makes one step. Idle
    // calls have only a lower bound, so more of them are allowed.
    EXPECT_EQ(progress.maxima, std::vector<qint64>{3});
    EXPECT_EQ(progress.steps, 3);
    EXPECT_GE(progress.idles, 3);
    EXPECT_EQ(table->RecordCount(), 3);
    // The chosen fields include no memo, so the table file stands alone, and the staging folder
    // must be gone by now.
    EXPECT_EQ(hiddenEntries(dir.filePath("out")).join(' ').toStdString(), "pay.dbf");
}

// Copies the same source twice, once with no record and once whole, and expects pxlib to see the
// same structure both times.
TEST(NewTableSinkTest, ParadoxFromParadoxReadBackByPxlib) {
    QTemporaryDir dir;
    // The first line gives each field as name, type and size, and the others are records with
    // tab-separated values. \N stands for null, so the second record is null everywhere but in
    // Amount.
    query_fixture::makeParadox(dir.filePath("SRC.DB"), 1251,
                               "Client:A:20\tAmount:N:8\tDay:D:4\tCount:I:4\tPaid:$:8\n"
                               "Пётр\t12.5\t1999-12-31\t7\t1.5\n"
                               "\\N\t-3\t\\N\t\\N\t\\N\n");
    for (const char* name : {"EMPTY.DB", "FULL.db"}) {
        SCOPED_TRACE(name);
        const bool empty = QString(name) == "EMPTY.DB";
        Source src;
        // The condition 1 = 0 holds for no record, so the fields of the new table must come from
        // definitions and not from data.
        src.open(dir.path(), "SRC.DB",
                 empty ? "SELECT * FROM \"SRC.DB\" WHERE 1 = 0" : "SELECT * FROM \"SRC.DB\"");
        exporting::NullProgress progress;
        // Item 1 means Paradox, whatever the extension says.
        const exporting::TableExportOptions options{
            dir.filePath(name),
            engine::ttParadox,
            {{"Client", 1}, {"Amount", 2}, {"Day", 3}, {"Count", 4}, {"Paid", 5}}};
        exporting::writeTable(src.query, src.table, options, progress);
        const auto table = opened(dir.filePath(name));

        QStringList source = pxDump(dir.filePath("SRC.DB"));
        const QStringList out = pxDump(dir.filePath(name));
        // An empty copy should match only the first line of the source's dump, with its record
        // count changed from 2 to 0.
        if (empty) source = {source[0].replace("records=2", "records=0")};
        EXPECT_EQ(out.join('\n').toStdString(), source.join('\n').toStdString());
        ASSERT_EQ(table->FieldDefs().size(), src.table.FieldDefs().size());
        for (int i = 0; i < table->FieldDefs().size(); ++i) {
            EXPECT_EQ(table->FieldDefs()[i].name, src.table.FieldDefs()[i].name);
            EXPECT_EQ(table->FieldDefs()[i].type, src.table.FieldDefs()[i].type);
            EXPECT_EQ(table->FieldDefs()[i].size, src.table.FieldDefs()[i].size);
            EXPECT_FALSE(table->FieldDefs()[i].required);
        }
    }
}

TEST(NewTableSinkTest, ExistingTableIsReplacedAndItsStaleCompanionRemoved) {
    QTemporaryDir dir;
    query_fixture::makeDBase(dir.filePath("src.dbf"), kDbfSpec, kDbfRows);
    query_fixture::makeDBase(dir.filePath("pay.dbf"), "OLD C(5); NOTE M", "('x', 'memo text')");
    // Without this the last check could pass simply because no memo file was ever made.
    ASSERT_TRUE(QFile::exists(dir.filePath("pay.dbt")));
    Source src;
    src.open(dir.path(), "src.dbf", "SELECT * FROM \"src.dbf\"");
    exporting::NullProgress progress;
    exporting::writeTable(src.query, src.table,
                          {dir.filePath("pay.dbf"), engine::ttDBase, {{"NAME", 1}}}, progress);
    const QStringList out = dbfreadView(dir.filePath("pay.dbf"));
    EXPECT_EQ(out.value(0).toStdString(), "NAME:C:20:0");
    // One line for the fields and three for the records.
    EXPECT_EQ(out.size(), 4);
    EXPECT_FALSE(QFile::exists(dir.filePath("pay.dbt")));
}

// The old table and its memo file are compared byte for byte, and the folder listing shows that
// nothing was added. The first case fails on a field the query does not return, the second on the
// target folder.
TEST(NewTableSinkTest, FailedCopyLeavesTheOldTable) {
    QTemporaryDir dir;
    query_fixture::makeDBase(dir.filePath("src.dbf"), kDbfSpec, kDbfRows);
    query_fixture::makeDBase(dir.filePath("keep.dbf"), "OLD C(5); NOTE M", "('x', 'memo text')");
    const QByteArray oldTable = readFile(dir.filePath("keep.dbf"));
    const QByteArray oldMemo = readFile(dir.filePath("keep.dbt"));
    // Taken after both tables are made and before any copy, so it is the state every failed copy
    // has to leave.
    const QStringList before = hiddenEntries(dir.path());
    struct Case {
        const char* name;
        QString file;
        QString sql;
        QList<exporting::FieldChoice> fields;
        QString message;
    };
    // The message is the part of the error text that names the cause: the absent field or the
    // absent folder.
    const Case cases[] = {
        {"field the statement lacks",
         dir.filePath("keep.dbf"),
         "SELECT NAME FROM \"src.dbf\"",
         {{"NAME", 1}, {"QTY", 2}},
         "QTY"},
        {"folder that does not exist",
         dir.filePath("none/keep.dbf"),
         "SELECT * FROM \"src.dbf\"",
         {{"NAME", 1}},
         "none"},
    };
    for (const Case& c : cases) {
        Source src;
        src.open(dir.path(), "src.dbf", c.sql);
        exporting::NullProgress progress;
        try {
            exporting::writeTable(src.query, src.table, {c.file, engine::ttDBase, c.fields},
                                  progress);
            // Records the failure without leaving the test, so the checks on the old files still
            // run. An exception of a type other than engine::Error is not caught here and ends the
            // test as failed.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(c.message))
                << c.name << ": " << e.message().toStdString();
        }
        EXPECT_EQ(readFile(dir.filePath("keep.dbf")), oldTable) << c.name;
        EXPECT_EQ(readFile(dir.filePath("keep.dbt")), oldMemo) << c.name;
        EXPECT_EQ(hiddenEntries(dir.path()).join(' ').toStdString(), before.join(' ').toStdString())
            << c.name;
    }
}

}  // namespace

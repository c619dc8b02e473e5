// Numbers of more digits than a double keeps (dBase N(20,0) account numbers, N(20,2) amounts of
// 16 to 20 digits) keep every digit on every way out: the lean and the sorted walk, an edited
// statement, text, a new dBase or Paradox table and the workbooks, read back by other programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "../engine/DBaseTestSupport.h"
#include "common/Support.h"

using namespace testing_support;

namespace {

// ID, then ACC N(20,0): integers within 64 bits and beyond them; AMT N(20,2): amounts a double
// keeps and ones it does not. Record 4 is blank.
const QList<QByteArray> kRecords = {
    " 1 1111111111111111111"
    "12345678901234567.89",
    " 2 -999999999999999999"
    "              146.17",
    " 3                   5"
    "-1234567890123456.78",
    " 4                    "
    "                    ",
    " 5 9999999999999999999"
    "                0.10",
    " 6-9999999999999999999"
    "     100000000000.00",
    " 712345678901234567890"
    "10000000000000000.00",
};

// The text form of each record (ID, ACC, AMT), by ID.
const QStringList kTextRows = {
    "",
    "1\t1111111111111111111\t12345678901234567,89",
    "2\t-999999999999999999\t146,17",
    "3\t5\t-1234567890123456,78",
    "4\t\t",
    "5\t9999999999999999999\t0,1",
    "6\t-9999999999999999999\t100000000000",
    "7\t12345678901234567890\t10000000000000000",
};

class EveryDigit : public ::testing::Test {
protected:
    void SetUp() override {
        source = dir.filePath("WIDE.DBF");
        writeFile(source,
                  dbase_test::rawTable(
                      0x03, 0xC9, {{"ID", 'N', 2, 0}, {"ACC", 'N', 20, 0}, {"AMT", 'N', 20, 2}},
                      kRecords));
    }
    ProcessResult exportCmd(const QStringList& args, const QByteArray& input = {}) {
        return run(binaryPath("src/cli/velloran-export"), args, input);
    }
    // The lines of a text export, without the line ends.
    QStringList textLines(const QString& path) {
        QStringList lines = QString::fromLatin1(readFile(path)).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    static QStringList rowsById(const QList<int>& ids) {
        QStringList rows;
        for (int id : ids) rows << kTextRows[id];
        return rows;
    }

    QTemporaryDir dir;
    QString source;
};

// SQLite's order: nulls, then numbers by value, then the numbers it holds as text (those beyond
// 64 bits and a double) by their characters. The composed ORDER BY (the sorted walk) and an
// edited statement (SQLite's own sort) give the same order.
TEST_F(EveryDigit, TextExportOfEveryWalkKeepsEveryDigit) {
    struct Case {
        const char* name;
        QStringList args;
        QByteArray statement;
        QList<int> ids;
    } cases[] = {
        {"lean walk", {}, {}, {1, 2, 3, 4, 5, 6, 7}},
        {"sorted walk", {"-s", "ACC"}, {}, {4, 2, 3, 1, 6, 7, 5}},
        {"sorted walk, descending", {"-s", "ACC", "-d"}, {}, {5, 7, 6, 1, 3, 2, 4}},
        {"sorted walk of amounts", {"-s", "AMT"}, {}, {4, 5, 2, 6, 3, 7, 1}},
        {"edited statement",
         {"-q", "-"},
         "SELECT ID, ACC, AMT FROM \"WIDE.DBF\" ORDER BY ACC",
         {4, 2, 3, 1, 6, 7, 5}},
        {"edited statement of amounts",
         {"-q", "-"},
         "SELECT ID, ACC, AMT FROM \"WIDE.DBF\" ORDER BY AMT DESC",
         {1, 7, 3, 6, 2, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath("out.txt");
        const ProcessResult r =
            exportCmd(QStringList(c.args) << "-t" << out << source, c.statement);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(textLines(out).join('\n').toStdString(),
                  rowsById(c.ids).join('\n').toStdString());
    }
}

// SQLite gets an integer where the number fits 64 bits, a double where a double keeps it, and
// the digits as text otherwise; arithmetic goes on with what it got.
TEST_F(EveryDigit, StatementsSeeIntegersWhereTheyFitAndTextOtherwise) {
    const QString out = dir.filePath("types.txt");
    const ProcessResult r = exportCmd(
        {"-q", "-", "-t", out, source},
        "SELECT ID, typeof(ACC), typeof(AMT), ACC + 1 FROM \"WIDE.DBF\" WHERE ID <= 3 ORDER BY ID");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(textLines(out),
              (QStringList{"1\tinteger\ttext\t1111111111111111112",
                           "2\tinteger\treal\t-999999999999999998", "3\tinteger\ttext\t6"}));
}

// A new dBase table keeps N(20,0) and N(20,2) and every field's bytes; a new Paradox table
// holds the numbers in BCD fields, whose every digit pxlib reads; both read back through our
// reader give the same text.
TEST_F(EveryDigit, NewTablesKeepEveryDigit) {
    const QString dbf = dir.filePath("copy.dbf");
    ASSERT_EQ(exportCmd({"--dbase", dbf, source}).exitCode, 0);
    const char* raw = R"(
print(' '.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for rec in t:
    print('|'.join(v.decode('ascii') for v in rec.values()))
)";
    const ProcessResult theirs = testing_support::dbfread(source, raw, "raw=True");
    const ProcessResult ours = testing_support::dbfread(dbf, raw, "raw=True");
    ASSERT_EQ(ours.exitCode, 0) << ours.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(ours.out), QString::fromUtf8(theirs.out));
    EXPECT_TRUE(ours.out.startsWith("ID:N:2:0 ACC:N:20:0 AMT:N:20:2\n")) << ours.out.toStdString();
    EXPECT_TRUE(ours.out.contains("12345678901234567890|10000000000000000.00"))
        << ours.out.toStdString();

    const QString db = dir.filePath("COPY.DB");
    ASSERT_EQ(exportCmd({"--paradox", db, source}).exitCode, 0);
    const ProcessResult dump = run(binaryPath("tests/px_helper"), {"dump", db, "1251"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    QStringList pxRows = QString::fromLatin1(dump.out).split(u'\n', Qt::SkipEmptyParts).mid(1);
    // pxlib writes a BCD value of no decimals with a point after it.
    const QStringList pxExpected = {
        "1\t1111111111111111111.\t12345678901234567.89",
        "2\t-999999999999999999.\t146.17",
        "3\t5.\t-1234567890123456.78",
        "4\t\\N\t\\N",
        "5\t9999999999999999999.\t0.10",
        "6\t-9999999999999999999.\t100000000000.00",
        "7\t12345678901234567890.\t10000000000000000.00",
    };
    EXPECT_EQ(pxRows.join('\n').toStdString(), pxExpected.join('\n').toStdString());

    for (const QString& table : {dbf, db}) {
        SCOPED_TRACE(table.toStdString());
        const QString out = dir.filePath("back.txt");
        ASSERT_EQ(exportCmd({"-t", out, table}).exitCode, 0);
        EXPECT_EQ(textLines(out).join('\n').toStdString(),
                  kTextRows.mid(1).join('\n').toStdString());
    }
}

// CSV and JSON lines for other programs: Python's csv and json (numbers as decimal.Decimal) read
// the very numbers dbfread finds as the source's characters.
TEST_F(EveryDigit, CsvAndJsonLinesGiveOtherProgramsEveryDigit) {
    const QString csv = dir.filePath("wide.csv");
    const QString jsonl = dir.filePath("wide.jsonl");
    ASSERT_EQ(exportCmd({"--csv", csv, source}).exitCode, 0);
    ASSERT_EQ(exportCmd({"--jsonl", jsonl, source}).exitCode, 0);
    const ProcessResult r = testing_support::dbfread(source, QStringLiteral(R"(
import csv, decimal, json
def number(text):
    text = text.strip()
    return decimal.Decimal(text) if text else None
source = [[number(v.decode('ascii')) for v in rec.values()]
          for rec in t]
with open(sys.argv[2], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
assert rows[0] == ['ID', 'ACC', 'AMT'], rows[0]
from_csv = [[decimal.Decimal(v) if v else None for v in row] for row in rows[1:]]
with open(sys.argv[3], encoding='utf-8') as f:
    objects = [json.loads(line, parse_float=decimal.Decimal) for line in f]
from_json = [[o['ID'], o['ACC'], o['AMT']] for o in objects]
assert all(isinstance(v, (int, decimal.Decimal)) or v is None for row in from_json for v in row)
print(from_csv == source, from_json == source, len(source))
print(rows[1])
)"),
                                                     "raw=True", {csv, jsonl});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(),
              "True True 7\n['1', '1111111111111111111', '12345678901234567.89']\n");
}

// A spreadsheet holds 15 digits: a number of more is a text cell of every digit (the text
// form), the others numbers. xlrd reads the .xls, openpyxl the .xlsx.
TEST_F(EveryDigit, WorkbooksGetLongNumbersAsText) {
    const char* script = R"(
import sys
path = sys.argv[1]
if path.endswith('.xlsx'):
    import openpyxl
    ws = openpyxl.load_workbook(path).active
    rows = [[c.value for c in r] for r in ws.iter_rows()]
else:
    import xlrd
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    rows = [[None if sh.cell_type(i, j) == xlrd.XL_CELL_EMPTY else sh.cell_value(i, j)
             for j in range(sh.ncols)] for i in range(sh.nrows)]
for r in rows[1:]:
    print('|'.join('' if v is None else ('%s:%r' % (type(v).__name__, v)) for v in r[1:]))
)";
    for (const char* name : {"wide.xls", "wide.xlsx"}) {
        SCOPED_TRACE(name);
        const QString book = dir.filePath(name);
        const ProcessResult r = exportCmd({"-x", book, source});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const ProcessResult cells = python(QString::fromLatin1(script), {book});
        ASSERT_EQ(cells.exitCode, 0) << cells.err.toStdString();
        const QStringList got = QString::fromUtf8(cells.out).split(u'\n', Qt::SkipEmptyParts);
        const QStringList expected = {
            "str:'1111111111111111111'|str:'12345678901234567,89'",
            "str:'-999999999999999999'|float:146.17",
            "%1:5|str:'-1234567890123456,78'",
            "|",
            "str:'9999999999999999999'|float:0.1",
            "str:'-9999999999999999999'|%1:100000000000",
            "str:'12345678901234567890'|str:'10000000000000000'",
        };
        QStringList want;
        // xlrd gives every number as a float, openpyxl a whole number as an int.
        const bool xlsx = QString::fromLatin1(name).endsWith(".xlsx");
        for (const QString& e : expected) {
            QString line = e.arg(xlsx ? "int" : "float");
            if (!xlsx) line.replace("float:100000000000", "float:100000000000.0");
            if (!xlsx) line.replace("float:5|", "float:5.0|");
            want << line;
        }
        EXPECT_EQ(got.join('\n').toStdString(), want.join('\n').toStdString());
    }
}

}  // namespace
